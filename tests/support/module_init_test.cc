/*
 * Checks that a table of modules is started in order, stopped in reverse, and unwound after a
 * failed start or a halt. Start and Stop write their steps to a shared log, which the fixture
 * clears before each test and the tests compare with the expected order. The halt test writes to
 * stderr instead, because its modules stop in another process.
 */
#include "support/module_init.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorn::support {
namespace {

// What the modules of the tables below did, in order.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// The letter is a template argument, so each instance is a plain function that fits a constexpr
// table and needs no captured state.
template <char kName>
void Start() {
  Log().push_back(std::string("start ") + kName);
}
template <char kName>
void Stop() {
  Log().push_back(std::string("stop ") + kName);
}
void FailToStart() { throw std::runtime_error("start failed"); }

class ModuleInitTest : public ::testing::Test {
 protected:
  void SetUp() override { Log().clear(); }
  void TearDown() override {
    // Stops whatever a test that ended early left running, so that the next test can start its own
    // table.
    FinalizeModules();
    SetHaltForTesting(nullptr);
    SetModuleObserverForTesting(nullptr);
  }
};

TEST_F(ModuleInitTest, StartsInTheTablesOrderAndStopsInReverseOnce) {
  static constexpr ModuleEntry kTable[] = {
      {"a", Start<'a'>, Stop<'a'>},
      {"b", nullptr, Stop<'b'>},   // nothing to start
      {"c", Start<'c'>, nullptr},  // nothing to stop
      {"d", Start<'d'>, Stop<'d'>},
  };
  std::vector<std::string> observed;
  SetModuleObserverForTesting([&](const std::string& step) { observed.push_back(step); });
  InitializeModules(kTable);
  // Starting and stopping are each done twice; the repeats must add nothing to either list.
  InitializeModules(kTable);
  FinalizeModules();
  FinalizeModules();
  EXPECT_EQ(Log(), (std::vector<std::string>{"start a", "start c", "start d", "stop d", "stop b", "stop a"}));
  // The observer also sees "start b" and "stop c", whose functions are null and so leave nothing
  // in the log.
  EXPECT_EQ(observed, (std::vector<std::string>{"start a", "start b", "start c", "start d", "stop d", "stop c",
                                                "stop b", "stop a"}));
}

TEST_F(ModuleInitTest, AFailedStartStopsWhatHadStarted) {
  static constexpr ModuleEntry kTable[] = {
      {"a", Start<'a'>, Stop<'a'>},
      {"b", Start<'b'>, Stop<'b'>},
      {"failing", FailToStart, Stop<'x'>},
      {"d", Start<'d'>, Stop<'d'>},
  };
  // Neither "stop x" nor "start d" may appear: a module whose start threw is not stopped, and
  // later ones are not reached.
  EXPECT_THROW(InitializeModules(kTable), std::runtime_error);
  EXPECT_EQ(Log(), (std::vector<std::string>{"start a", "start b", "stop b", "stop a"}));
  // The program may start again after a failed start.
  Log().clear();
  static constexpr ModuleEntry kSecond[] = {{"d", Start<'d'>, Stop<'d'>}};
  InitializeModules(kSecond);
  FinalizeModules();
  EXPECT_EQ(Log(), (std::vector<std::string>{"start d", "stop d"}));
}

void StopToStderr() { std::fputs("stop platform\n", stderr); }
void StopMainToStderr() { std::fputs("stop main\n", stderr); }

TEST_F(ModuleInitTest, HaltStopsTheModulesAndEndsWithTheCode) {
  // Throwing leaves Halt without ending the test process.
  SetHaltForTesting([](int code) { throw code; });
  EXPECT_THROW(Halt(9), int) << "a test's replacement runs instead";
  // The real halt must be back before the exit test, which expects the process to end.
  SetHaltForTesting(nullptr);
  static constexpr ModuleEntry kTable[] = {
      {"platform", nullptr, StopToStderr},
      {"main", nullptr, StopMainToStderr},
  };
  // The statement runs in a child process, so the parent checks only its exit code and stderr.
  EXPECT_EXIT(
      {
        InitializeModules(kTable);
        Halt(7);
      },
      ::testing::ExitedWithCode(7), "stop main\nstop platform");
}

}  // namespace
}  // namespace qorn::support
