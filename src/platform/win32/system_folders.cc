#include "platform/system_folders.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

// Calls `get` with a 261-character buffer, and again with a larger one when
// the system says the text needs more room.
template <class Get>
uint32_t Ask(Get get, std::string* path) {
  std::vector<wchar_t> buffer(261);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SetLastError(0);
    const UINT length = get(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) {
      path->clear();
      const DWORD error = GetLastError();
      return error != 0 ? error : ERROR_INVALID_FUNCTION;
    }
    if (length < buffer.size()) {
      *path = Narrow(std::wstring_view(buffer.data()));  // up to the first zero
      return 0;
    }
    buffer.resize(length + 1);
  }
  path->clear();
  return ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace

uint32_t SystemWindowsDirectory(std::string* path) {
  return Ask([](wchar_t* b, UINT n) { return GetWindowsDirectoryW(b, n); }, path);
}

uint32_t SystemSystemDirectory(std::string* path) {
  return Ask([](wchar_t* b, UINT n) { return GetSystemDirectoryW(b, n); }, path);
}

uint32_t SystemCurrentDirectory(std::string* path) {
  return Ask([](wchar_t* b, UINT n) { return static_cast<UINT>(GetCurrentDirectoryW(n, b)); }, path);
}

}  // namespace qorn::platform
