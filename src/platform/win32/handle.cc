/*
 * Closes a system handle, returning 0 or, on failure, an error code never zero.
 */
#include "platform/handle.h"

#include <windows.h>

namespace qorn::platform {

uint32_t CloseOsHandle(Handle handle) {
  if (::CloseHandle(reinterpret_cast<HANDLE>(handle))) return 0;
  const DWORD code = ::GetLastError();
  return code != 0 ? code : ERROR_INVALID_HANDLE;
}

}  // namespace qorn::platform
