#include "platform/system_text.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace qorn::platform {

std::string SystemErrorMessage(uint32_t code) {
  wchar_t buffer[512];
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       nullptr, code, 0, buffer, 512, nullptr);
  std::string text = Narrow(std::wstring_view(buffer, n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // A code the system has no text for reads as POSIX systems show it.
  if (text.empty()) text = "Error " + std::to_string(code);
  return text;
}

std::string FullPathName(const std::string& path) {
  const std::wstring wide = Wide(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return path;
    if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

}  // namespace qorn::platform
