// Libraries of the system that the backend loads on first use: by full path
// from the system folder, never one that lies beside the program or on the
// search path. A library that is not one of those the system always takes
// from its own folder (version.dll, rstrtmgr.dll, mapi32.dll) would
// otherwise be loaded from beside a downloaded package, and a program's
// static imports are resolved before its first line runs.
#pragma once

#include <windows.h>

#include <string>

namespace qorn::platform {

// The library `file_name` (a bare name such as L"version.dll") of the system
// folder, loaded; null when the system folder is unknown or the library is
// not there. The caller owns the loaded module (FreeLibrary lets it go).
inline HMODULE LoadSystemLibrary(const wchar_t* file_name) {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, length) + L"\\" + file_name;
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The exported function `name` of `module` as a `Function` pointer; null
// when the library has no such export.
template <class Function>
Function ProcedureOf(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace qorn::platform
