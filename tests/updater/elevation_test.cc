#include "elevation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/process.h"
#include "process/execute.h"
#include "testing/child_process.h"
#include "update/update_errors.h"

namespace qorn::update {
namespace {

// Neither Wine nor Linux shows an administrator prompt: the platform's shell
// start answers for it here, accepting (it starts the program) or declining.
TEST(ElevationTest, TheCopyRunsThroughTheShellsRunasVerbAndItsExitCodeComesBack) {
  struct Call {
    std::string verb, file, parameters;
  };
  struct Case {
    const char* name;
    std::optional<uint32_t> refusal;  // how the shell start fails, by its last error
    intptr_t inst_app;                // and by the shell's own value
    int exit_code;
    std::string error;
  };
  const Case cases[] = {
      {"accepted", std::nullopt, 0, 7, ""},
      {"declined", platform::kErrorCancelled, 0, 0, "EElevationDeclined: The administrator prompt was declined."},
      {"declined, with the shell's access-denied value", platform::kErrorCancelled, 5, 0,
       "EElevationDeclined: The administrator prompt was declined."},
      {"not started", platform::kErrorFileNotFound, 2, 0, "EUpdateFailed: Cannot start "},
  };
  const std::string program = testing_support::TestChildPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls;
    platform::ProcessStartForTesting hooks;
    hooks.shell_execute = [&](const std::string& verb, const std::string& file, const std::string& parameters,
                              platform::Handle* process, intptr_t* inst_app) {
      calls.push_back({verb, file, parameters});
      if (c.refusal) {
        platform::SetLastErrorCode(*c.refusal);
        *inst_app = c.inst_app;
        return false;
      }
      platform::Handle thread = 0;
      // The copy gets the program's own arguments; the child program here
      // reads "--exit 7" from them.
      if (platform::StartProcess("\"" + file + "\" --exit 7", process::kSwShowNormal, 0, process, &thread) != 0) {
        return false;
      }
      platform::CloseOsHandle(thread);
      return true;
    };
    platform::SetProcessStartForTesting(hooks);
    try {
      EXPECT_EQ(RunElevatedCopy(program, kElevatedArgument), c.exit_code);
      EXPECT_EQ(c.error, "");
    } catch (const errors::Exception& e) {
      const std::string error = std::string(e.ClassName()) + ": " + e.Message();
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
      EXPECT_NE(c.error, "") << error;
    }
    platform::SetProcessStartForTesting({});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "runas");
    EXPECT_EQ(calls[0].file, program);
    EXPECT_EQ(calls[0].parameters, "--elevated");
  }
}

}  // namespace
}  // namespace qorn::update
