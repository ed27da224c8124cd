#include "elevation.h"

#include "errors/format.h"
#include "platform/last_error.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "process/execute.h"
#include "update/update_errors.h"

namespace qorn::update {

int RunElevatedCopy(const std::string& program, const std::string& parameters) {
  platform::Handle process = 0;
  const intptr_t result = process::ShellExecuteProcess("runas", program, parameters, "", process::kSwShowNormal,
                                                       process, process::kShellMaskNoCloseProcess);
  // Read at once, before another system call can overwrite it.
  const uint32_t last_error = platform::GetLastErrorCode();
  // Success without a process handle also counts as a failure, since there would be nothing to
  // wait for.
  if (result != 0 || process == 0) {
    if (process != 0) platform::CloseOsHandle(process);
    // Windows tells a declined prompt by ERROR_CANCELLED, as the last error
    // or, from some shells, as the error value itself.
    if (result == platform::kErrorCancelled || last_error == platform::kErrorCancelled) {
      throw EElevationDeclined("The administrator prompt was declined.");
    }
    const uint32_t code = result != 0 ? static_cast<uint32_t>(result) : last_error;
    throw EUpdateFailed(
        errors::Format("Cannot start %s with administrator rights: %s", program, platform::SystemErrorMessage(code)));
  }
  uint32_t exit_code = platform::kStillActive;
  for (;;) {
    const uint32_t state = platform::PollProcess(process);
    if (state == platform::kWaitObject0) break;
    if (state == platform::kWaitFailed) {
      // Saved before the handle is closed, because closing may change the last error.
      const uint32_t code = platform::GetLastErrorCode();
      platform::CloseOsHandle(process);
      throw EUpdateFailed(errors::Format("Cannot wait for %s: %s", program, platform::SystemErrorMessage(code)));
    }
    platform::ProcessPendingMessages();
    // Its result is not needed: whatever ends the wait, the next turn polls the process again and
    // handles new messages.
    platform::WaitForHandleOrInput(process, platform::kInfinite, 0);
  }
  const uint32_t code = platform::ProcessExitCode(process, &exit_code);
  platform::CloseOsHandle(process);
  if (code != 0) {
    throw EUpdateFailed(errors::Format("Cannot read how %s ended: %s", program, platform::SystemErrorMessage(code)));
  }
  return static_cast<int>(exit_code);
}

}  // namespace qorn::update
