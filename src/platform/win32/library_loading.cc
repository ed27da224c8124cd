#include "platform/library_loading.h"

#include <windows.h>

namespace qorn::platform {

void RestrictLibraryLoading() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  // Looked up, not imported: Windows 7 has it only with an update.
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto set_default = kernel != nullptr
                               ? reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                                     reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")))
                               : nullptr;
  if (set_default != nullptr) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetDllDirectoryW(L"");
}

}  // namespace qorn::platform
