/*
 * Gets the user's language from Windows, and compares text or builds sort keys without regard to
 * case.
 */
#include "platform/locale.h"

#include <windows.h>

#include <string>

namespace qorn::platform {

std::optional<uint16_t> UserDefaultLangIdFromSystem() { return ::GetUserDefaultLangID(); }

bool TextEqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Without a NUL, find gives npos and the whole text is kept; otherwise the text ends there.
  const std::string left(a.substr(0, a.find('\0')));
  const std::string right(b.substr(0, b.find('\0')));
  return ::CompareStringA(0, NORM_IGNORECASE, left.c_str(), -1, right.c_str(), -1) == CSTR_EQUAL;
}

std::string TextKeyIgnoreCase(std::string_view text) {
  const std::string source(text.substr(0, text.find('\0')));
  // This first call only measures, so the key can be allocated before it is filled.
  const int size = ::LCMapStringA(0, LCMAP_SORTKEY | NORM_IGNORECASE, source.c_str(), -1, nullptr, 0);
  if (size <= 0) return source;
  std::string key(static_cast<size_t>(size), '\0');
  const int written = ::LCMapStringA(0, LCMAP_SORTKEY | NORM_IGNORECASE, source.c_str(), -1, key.data(), size);
  key.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return key;
}

}  // namespace qorn::platform
