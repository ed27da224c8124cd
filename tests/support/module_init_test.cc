#include "support/module_init.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qorn::support {
namespace {

// Registers modules out of order and records what runs.
class ModuleInitTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetModulesForTesting(); }
  void TearDown() override {
    ResetModulesForTesting();
    SetHaltForTesting(nullptr);
  }
  void Add(ModuleOrder order, const std::string& name, bool fail_start = false) {
    RegisterModule(
        order, name,
        [this, name, fail_start] {
          if (fail_start) throw std::runtime_error("start failed");
          log_.push_back("start " + name);
        },
        [this, name] { log_.push_back("stop " + name); });
  }
  std::vector<std::string> log_;
};

TEST_F(ModuleInitTest, StartsInTheFixedOrderAndStopsInReverseOnce) {
  Add(ModuleOrder::kLauncherMain, "main");
  Add(ModuleOrder::kArchive, "archive");
  Add(ModuleOrder::kPlatform, "platform");
  Add(ModuleOrder::kVersionReader, "version");
  Add(ModuleOrder::kStorage, "storage");
  Add(ModuleOrder::kPathSpecifiers, "pathspec");
  Add(ModuleOrder::kNetworkInstallLocations, "network");
  Add(ModuleOrder::kPlatform, "platform 2");
  EXPECT_EQ(ModuleNames(), (std::vector<std::string>{"platform", "platform 2", "storage", "network", "version",
                                                     "pathspec", "archive", "main"}));
  InitializeModules();
  InitializeModules();
  FinalizeModules();
  FinalizeModules();
  EXPECT_EQ(log_, (std::vector<std::string>{"start platform", "start platform 2", "start storage", "start network",
                                            "start version", "start pathspec", "start archive", "start main",
                                            "stop main", "stop archive", "stop pathspec", "stop version",
                                            "stop network", "stop storage", "stop platform 2", "stop platform"}));
}

TEST_F(ModuleInitTest, AFailedStartStopsWhatHadStarted) {
  Add(ModuleOrder::kPlatform, "platform");
  Add(ModuleOrder::kStorage, "storage");
  Add(ModuleOrder::kArchive, "archive", /*fail_start=*/true);
  Add(ModuleOrder::kLauncherMain, "main");
  EXPECT_THROW(InitializeModules(), std::runtime_error);
  EXPECT_EQ(log_, (std::vector<std::string>{"start platform", "start storage", "stop storage", "stop platform"}));
}

TEST_F(ModuleInitTest, HaltStopsTheModulesAndEndsWithTheCode) {
  SetHaltForTesting([](int code) { throw code; });
  EXPECT_THROW(Halt(9), int) << "a test's replacement runs instead";
  SetHaltForTesting(nullptr);
  EXPECT_EXIT(
      {
        RegisterModule(ModuleOrder::kPlatform, "platform", nullptr, [] { std::fputs("stop platform\n", stderr); });
        RegisterModule(ModuleOrder::kLauncherMain, "main", nullptr, [] { std::fputs("stop main\n", stderr); });
        InitializeModules();
        Halt(7);
      },
      ::testing::ExitedWithCode(7), "stop main\nstop platform");
}

}  // namespace
}  // namespace qorn::support
