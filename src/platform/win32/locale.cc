#include "platform/locale.h"

#include <windows.h>

#include <string>

namespace qorn::platform {

std::optional<uint16_t> UserDefaultLangIdFromSystem() { return ::GetUserDefaultLangID(); }

bool TextEqualsIgnoreCase(std::string_view a, std::string_view b) {
  const std::string left(a.substr(0, a.find('\0')));
  const std::string right(b.substr(0, b.find('\0')));
  return ::CompareStringA(0, NORM_IGNORECASE, left.c_str(), -1, right.c_str(), -1) == CSTR_EQUAL;
}

}  // namespace qorn::platform
