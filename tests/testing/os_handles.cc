/*
 * Opens a real system object and probes whether a handle value is still open, with Win32 or POSIX
 * calls chosen at compile time.
 */
#include "testing/os_handles.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qorn::testing_support {

#ifdef _WIN32
platform::Handle OpenSomeHandle() {
  return reinterpret_cast<platform::Handle>(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

bool IsOpenHandle(platform::Handle handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) != 0;
}
#else
platform::Handle OpenSomeHandle() {
  int ends[2];
  if (::pipe(ends) != 0) return 0;
  ::close(ends[1]);
  // Only the reading end stays open, leaving the caller one descriptor to close.
  return static_cast<platform::Handle>(ends[0]);
}

bool IsOpenHandle(platform::Handle handle) { return ::fcntl(static_cast<int>(handle), F_GETFD) != -1; }
#endif

}  // namespace qorn::testing_support
