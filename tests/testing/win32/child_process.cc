// The test child's processes on Windows.
#include "testing/child_process.h"

#include <windows.h>

namespace qorn::testing_support {

const char kProgramSuffix[] = ".exe";

// A process that cannot be opened counts as not running, whatever the reason.
bool ProcessIsRunning(uint32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  // A process handle is signalled once the process ends, so a zero timeout asks without blocking.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

void KillProcess(uint32_t pid) {
  // SYNCHRONIZE is needed for the wait below: termination is asynchronous and may still be under
  // way when the call returns.
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, 5000);
  ::CloseHandle(process);
}

}  // namespace qorn::testing_support
