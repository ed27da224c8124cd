// Real handles on Windows: an event.
#include "testing/os_handles.h"

#include <windows.h>

namespace qorn::testing_support {

platform::Handle OpenSomeHandle() {
  return reinterpret_cast<platform::Handle>(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
}

bool IsOpenHandle(platform::Handle handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) != 0;
}

}  // namespace qorn::testing_support
