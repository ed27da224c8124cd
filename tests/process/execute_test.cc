/*
 * Starts real child programs and checks how the process functions wait for them, capture their
 * output, report failures and react to messages. The fixture turns Halt into an exception, and
 * LongChild and ChildPid work as a pair: the child writes its id to a file, and reading it also
 * puts the child on the list that TearDown kills. Elevation is played by two hooks, one for the
 * direct start and one for the shell, so no consent prompt appears. Hooks and the message queue
 * outlive a single test, so TearDown resets both.
 */
#include "process/execute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "errors/kv_errors.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "support/module_init.h"
#include "support/temp_folder.h"
#include "testing/child_process.h"
#include "testing/os_handles.h"

namespace qorn::process {
namespace {

using testing_support::TestChildCommand;

// What a test's Halt does instead of ending the test program.
struct Halted {
  // The code Halt was given, to be compared with the one in the quit message.
  int code;
};

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exception unwinds out of the wait into the test's catch block, which lets a test see the
    // end of the program and still go on.
    support::SetHaltForTesting([](int code) { throw Halted{code}; });
    folder_ = testing_support::NewTestFolder("execute");
  }
  void TearDown() override {
    support::SetHaltForTesting(nullptr);
    platform::SetProcessStartForTesting({});
    // Some tests leave a child sleeping for 60 seconds. Just the ids that ChildPid has read are
    // known here, so a test that starts such a child has to call it.
    for (uint32_t pid : children_) testing_support::KillProcess(pid);
    int ignored = 0;
    // A quit message or tick still in the queue would otherwise be met by the next test's wait.
    while (platform::PumpPendingMessages(&ignored)) {
    }
  }
  // A child that writes its id into a file of this test's folder and sleeps.
  std::string LongChild(int sleep_ms) {
    // The path is kept in a member for ChildPid, so a second LongChild in the same test would
    // write over the first child's id. The quotes in the command hold a path with spaces together.
    pid_file_ = folder_ + "child.pid";
    return TestChildCommand("--pid-file \"" + pid_file_ + "\" --sleep " + std::to_string(sleep_ms));
  }
  uint32_t ChildPid() {
    const uint32_t pid = testing_support::ReadChildPid(pid_file_);
    // An id of 0 means that none could be read, and it must not get onto the kill list.
    if (pid != 0) children_.push_back(pid);
    return pid;
  }

  std::string folder_;
  std::string pid_file_;
  std::vector<uint32_t> children_;
};

TEST_F(ExecuteTest, WaitsForTheChildToEndWhateverItsExitCode) {
  // 259 is also the value Windows gives as the exit code of a process that is still running. A
  // wait that went by the exit code would never see this child end.
  for (int code : {0, 7, 259}) {
    SCOPED_TRACE(code);
    bool running = false;
    const auto started = std::chrono::steady_clock::now();
    ExecuteAndWaitE(running, TestChildCommand("--sleep 300 --exit " + std::to_string(code)), kSwShowNormal, -1);
    EXPECT_FALSE(running);
    // The child sleeps 300 ms; the check leaves 50 ms of slack for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  }
}

TEST_F(ExecuteTest, AMissingProgramFailsWithTheSystemCode) {
  const std::string command = "\"" + folder_ + "no such program.exe\"";
  struct Case {
    const char* name;
    bool capture;
  } cases[] = {{"started directly", false}, {"started with capture", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool running = false;
    // The old text shows that the output is emptied even when the program cannot be started.
    std::string output = "stale";
    try {
      ExecuteAndWaitExtE(running, command, kSwShowNormal, 0, c.capture ? &output : nullptr);
      FAIL() << "a missing program must raise";
    } catch (const errors::EkvInOutError& e) {
      EXPECT_STREQ(e.ClassName(), "EkvInOutError");
      EXPECT_EQ(e.Message(), "Unable to execute command");
      EXPECT_EQ(e.IoErrorCode, 2);
      EXPECT_EQ(e.Subject, command);
      // The error names ExecuteAndWaitExtE, and WinExecLE reports its own name in the next test,
      // so a message tells which function the start failed in.
      EXPECT_EQ(e.Routine, "ExecuteAndWaitExtE()");
      EXPECT_EQ(e.Action, "");
      EXPECT_EQ(e.AddrText, "");
    }
    EXPECT_FALSE(running);
    if (c.capture) {
      EXPECT_EQ(output, "");
    }
  }
}

TEST_F(ExecuteTest, WinExecLENamesItselfAndReturnsAnOwnedHandle) {
  const std::string missing = "\"" + folder_ + "missing.exe\"";
  try {
    WinExecLE(missing, kSwShowNormal);
    FAIL() << "a missing program must raise";
  } catch (const errors::EkvInOutError& e) {
    EXPECT_STREQ(e.ClassName(), "EkvInOutError");
    EXPECT_EQ(e.Message(), "Unable to execute command");
    EXPECT_EQ(e.IoErrorCode, 2);
    EXPECT_EQ(e.Subject, missing);
    EXPECT_EQ(e.Routine, "WinExecLE()");
  }

  const platform::Handle process = WinExecLE(TestChildCommand("--exit 5"), kSwShowNormal);
  ASSERT_NE(process, 0u);
  // Starting from kStillActive keeps the loop going until a real exit code has been read. It gives
  // up after 500 rounds of 10 ms, about 5 seconds, and the check below then fails.
  uint32_t code = platform::kStillActive;
  for (int i = 0; i < 500 && code == platform::kStillActive; ++i) {
    // The exit code is asked for once the process has ended, as a running one has none to give
    // yet.
    if (platform::PollProcess(process) == platform::kWaitObject0) platform::ProcessExitCode(process, &code);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(code, 5u);
  EXPECT_NO_THROW(support::CloseHandleLE(process, false));
}

// What Windows does for a standard user starting a program that needs
// elevation: CreateProcessA fails with 740 and the shell asks for consent.
TEST_F(ExecuteTest, AnElevationTheShellRefusesIsAFailureWhateverItsValue) {
  const std::string command = "\"" + folder_ + "needs admin.exe\"";
  // The rows show which code wins. A shell value of 5 is reported as it is; with 0 there, the last
  // error 1223 is taken; with both at 0, kShellStartFailed is left.
  struct Case {
    const char* name;
    intptr_t inst_app;
    uint32_t last_error;
    int32_t expected_code;
  } cases[] = {
      {"the shell's error value", 5, 0, 5},
      {"no value: the last error (consent declined)", 0, platform::kErrorCancelled, 1223},
      {"neither", 0, 0, static_cast<int32_t>(kShellStartFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shell_calls;
    // The first hook answers for the direct start and the second for the shell, which is asked
    // after the first reports that elevation is required.
    platform::SetProcessStartForTesting({[](const std::string&) { return platform::kErrorElevationRequired; },
                                         [&](const std::string& verb, const std::string& file, const std::string&,
                                             platform::Handle* process, intptr_t* inst_app) {
                                           shell_calls.push_back(verb + " " + file);
                                           *process = 0;
                                           *inst_app = c.inst_app;
                                           // This is set last, so that nothing the hook does
                                           // afterwards can replace it before the caller reads it.
                                           platform::SetLastErrorCode(c.last_error);
                                           return false;
                                         }});
    for (const bool whole_wait : {false, true}) {
      try {
        bool running = false;
        if (whole_wait) {
          ExecuteAndWaitE(running, command, kSwShowNormal, -1);
        } else {
          WinExecLE(command, kSwShowNormal);
        }
        FAIL() << "a refused elevation must raise";
      } catch (const errors::EkvInOutError& e) {
        EXPECT_EQ(e.Message(), "Unable to execute command");
        EXPECT_EQ(e.IoErrorCode, c.expected_code);
        EXPECT_EQ(e.Subject, command);
        // ExecuteAndWaitE was called, yet the error carries the name of ExecuteAndWaitExtE.
        EXPECT_EQ(e.Routine, whole_wait ? "ExecuteAndWaitExtE()" : "WinExecLE()");
      }
    }
    // Two calls give two entries, so the shell is asked once per call and a refusal is not tried
    // again.
    EXPECT_EQ(shell_calls, (std::vector<std::string>{"runas " + command, "runas " + command}));
  }
}

TEST_F(ExecuteTest, AnAcceptedElevationGivesTheShellsProcess) {
  // Any open handle will do here, because the test compares it and closes it but never waits on
  // it.
  const platform::Handle elevated = testing_support::OpenSomeHandle();
  platform::SetProcessStartForTesting({[](const std::string&) { return platform::kErrorElevationRequired; },
                                       [&](const std::string& verb, const std::string&, const std::string&,
                                           platform::Handle* process, intptr_t* inst_app) {
                                         *process = elevated;
                                         *inst_app = 42;  // a success value of the shell, not an error
                                         // If another verb were used, the hook would report
                                         // failure and WinExecLE would raise.
                                         return verb == "runas";
                                       }});
  EXPECT_EQ(WinExecLE("\"needs admin.exe\"", kSwShowNormal), elevated);
  support::CloseHandleLE(elevated, false);
}

// The whole wait after an accepted prompt: the program the shell started
// runs to its end before ExecuteAndWaitE returns.
TEST_F(ExecuteTest, AnAcceptedElevationIsWaitedForToItsEnd) {
  const std::string command = LongChild(1500);
  // Switches the start hook from refusing to letting a start through. The shell hook below calls
  // StartProcess itself and so runs into the same start hook; were this not set first, that inner
  // start would be refused too. This is also why the command is listed twice in starts.
  bool elevated = false;
  std::vector<std::string> starts;
  platform::SetProcessStartForTesting(
      {[&](const std::string& line) {
         starts.push_back(line);
         return elevated ? 0u : platform::kErrorElevationRequired;
       },
       [&](const std::string& verb, const std::string& file, const std::string&, platform::Handle* process, intptr_t*) {
         elevated = verb == "runas";
         platform::Handle thread = 0;
         if (platform::StartProcess(file, kSwShowNormal, 0, process, &thread) != 0) return false;
         // The wait needs just the process handle, so the thread handle is closed here instead of
         // leaking.
         platform::CloseOsHandle(thread);
         return true;
       }});
  bool running = false;
  const auto started = std::chrono::steady_clock::now();
  // A limit of 0 raises nothing although the child runs for 1.5 seconds: it stands for no limit,
  // as -1 does in the tests above.
  ExecuteAndWaitE(running, command, kSwShowNormal, 0);
  EXPECT_FALSE(running);
  EXPECT_EQ(starts, (std::vector<std::string>{command, command})) << "refused first, then started by the shell";
  const uint32_t pid = ChildPid();
  ASSERT_NE(pid, 0u);
  // The id comes from the child itself, so this checks the program that really ran, not just the
  // returned flag.
  EXPECT_FALSE(testing_support::ProcessIsRunning(pid));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

TEST_F(ExecuteTest, APassedTimeLimitRaisesAndLeavesTheChildRunning) {
  bool running = false;
  // The child sleeps far longer than the 5-second limit, so the wait cannot end because the child
  // did.
  const std::string command = LongChild(60000);
  const auto started = std::chrono::steady_clock::now();
  try {
    ExecuteAndWaitE(running, command, kSwShowNormal, 5);
    FAIL() << "the limit must raise";
  } catch (const errors::EkvInOutError& e) {
    EXPECT_STREQ(e.ClassName(), "EkvInOutError");
    EXPECT_EQ(e.Message(), "Application refused to terminate!");
    EXPECT_EQ(e.IoErrorCode, 533);
    EXPECT_EQ(e.Subject, command);
    EXPECT_EQ(e.Routine, "ExecuteAndWaitExtE()");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The flag is false although the child lives on, as the check below shows: it says that the wait
  // is over, not that the program has ended.
  EXPECT_FALSE(running);
  const uint32_t pid = ChildPid();
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(testing_support::ProcessIsRunning(pid));
}

TEST_F(ExecuteTest, CaptureKeepsTheFirst32768BytesAndNeverHangs) {
  // The expected size is the smaller of the bytes written and 32768: 100 stays 100, while 100000
  // is cut to 32768.
  struct Case {
    size_t written;
    size_t kept;
  } cases[] = {
      {0, 0},  // nothing written: the read must not wait
      {100, 100},
      {100000, 32768},
      {3000000, 32768},  // more than the pipe holds: the child must not block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    bool running = false;
    std::string output = "stale";
    // The 60-second limit makes a child stuck on a full pipe end in an error rather than in a test
    // that hangs.
    ExecuteAndWaitExtE(running, TestChildCommand("--write " + std::to_string(c.written)), 0, 60, &output);
    EXPECT_FALSE(running);
    EXPECT_EQ(output.size(), c.kept);
    // The content is compared as well, which shows that the start of the output is kept and not
    // its end.
    EXPECT_EQ(output, testing_support::TestChildOutput(c.kept));
  }
}

TEST_F(ExecuteTest, WindowMessagesFlowWhileWaiting) {
  std::atomic<int> ticks{0};
  const uintptr_t timer = platform::StartTimer(20, [&] { ++ticks; });
  ASSERT_NE(timer, 0u);
  bool running = false;
  ExecuteAndWaitE(running, TestChildCommand("--sleep 600"), kSwShowNormal, 0);
  platform::StopTimer(timer);
  // A tick every 20 ms would give about 30 in 600 ms. Asking for 5 leaves room for a slow machine,
  // yet a wait that pumped no messages would give none.
  EXPECT_GE(ticks.load(), 5) << "the timer must tick during the wait";
}

TEST_F(ExecuteTest, AQueuedQuitMessageEndsTheProgramWithItsCode) {
  // The message is in the queue before the wait begins, so a wait that woke just for new messages
  // would miss it. The child is started all the same, as its id below proves.
  platform::PostQuit(42);
  bool running = false;
  try {
    ExecuteAndWaitE(running, LongChild(60000), kSwShowNormal, 0);
    FAIL() << "the quit message must end the program";
  } catch (const Halted& halted) {
    EXPECT_EQ(halted.code, 42);
  }
  const uint32_t pid = ChildPid();
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(testing_support::ProcessIsRunning(pid)) << "the child is left running";
}

TEST_F(ExecuteTest, AQuitMessagePostedDuringTheWaitWakesIt) {
  // The id is taken here, on the thread that will wait; inside the lambda it would be the poster's
  // own.
  const uint32_t waiting_thread = platform::CurrentThreadId();
  std::thread poster([waiting_thread] {
    // The pause gives the wait time to begin, so that the message has to wake it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    platform::PostQuitToThread(waiting_thread, 3);
  });
  bool running = false;
  const auto started = std::chrono::steady_clock::now();
  try {
    ExecuteAndWaitE(running, LongChild(60000), kSwShowNormal, 0);
    // FAIL() would return from the test before join(), and destroying a thread that can still be
    // joined ends the whole program.
    ADD_FAILURE() << "the quit message must end the program";
  } catch (const Halted& halted) {
    EXPECT_EQ(halted.code, 3);
  }
  poster.join();
  // The result is not needed: the call puts the child on the list for TearDown, or it would sleep
  // on for a minute.
  ChildPid();
  // 30 seconds is half the child's sleep, so a wait that lasted until the child ended would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(ExecuteTest, ShellExecuteProcessStartsAFileOrGivesTheShellsError) {
  platform::Handle process = 0;
  const std::string missing = folder_ + "missing.exe";
  EXPECT_EQ(ShellExecuteProcess("open", testing_support::TestChildPath(), "--exit 4", "", 0, process, 0x40), 0);
  ASSERT_NE(process, 0u);
  support::CloseHandleLE(process, false);
  // SEE_MASK_FLAG_NO_UI: no error box for the missing file.
  EXPECT_EQ(ShellExecuteProcess("open", missing, "", "", 0, process, 0x40 | 0x400), 2) << "SE_ERR_FNF";
  // The variable still held the closed handle of the first call, so a failed start must set it to
  // 0, or the caller could close that handle again.
  EXPECT_EQ(process, 0u);
  // Where elevation is possible, this call could really start the child elevated, so it is made
  // just on systems without it.
  if (!platform::CanElevate()) {
    EXPECT_EQ(ShellExecuteProcess("runas", testing_support::TestChildPath(), "", "", 0, process, 0x40), 5)
        << "no elevation on this system";
    EXPECT_EQ(process, 0u);
  }
}

}  // namespace
}  // namespace qorn::process
