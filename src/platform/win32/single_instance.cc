#include "platform/single_instance.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace qorn::platform {

uint32_t TakeInstanceLock(const std::string& name, Handle* lock) {
  ::SetLastError(0);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, Wide(name).c_str());
  const DWORD code = ::GetLastError();
  *lock = reinterpret_cast<Handle>(mutex);
  if (mutex == nullptr) return code != 0 ? code : ERROR_INVALID_HANDLE;
  return code == ERROR_ALREADY_EXISTS ? ERROR_ALREADY_EXISTS : 0;
}

void ReleaseInstanceLock(Handle lock) {
  if (lock != 0) ::CloseHandle(reinterpret_cast<HANDLE>(lock));
}

}  // namespace qorn::platform
