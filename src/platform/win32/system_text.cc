/*
 * Turns error codes into the system's message text and relative paths into full ones. Neither
 * reports failure: a code without a message gives an empty string, and a path that cannot be
 * resolved comes back unchanged.
 */
#include "platform/system_text.h"

#include <windows.h>

#include <vector>

namespace qorn::platform {

std::string SystemErrorMessage(uint32_t code) {
  char buffer[512];
  const DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                       nullptr, code, 0, buffer, sizeof(buffer), nullptr);
  std::string text(buffer, n);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string FullPathName(const std::string& path) {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return path;
    // The length excludes the terminator only when the path fitted.
    if (n < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

}  // namespace qorn::platform
