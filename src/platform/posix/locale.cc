#include "platform/locale.h"

#include "base/code_page.h"

namespace qorn::platform {

// The host model: English (US).
std::optional<uint16_t> UserDefaultLangIdFromSystem() { return 0x0409; }

bool TextEqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Zero-terminated comparison: text after an embedded zero does not count.
  a = a.substr(0, a.find('\0'));
  b = b.substr(0, b.find('\0'));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (base::Cp1252Lower(static_cast<uint8_t>(a[i])) != base::Cp1252Lower(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

std::string TextKeyIgnoreCase(std::string_view text) {
  std::string key(text.substr(0, text.find('\0')));
  for (char& c : key) c = static_cast<char>(base::Cp1252Lower(static_cast<uint8_t>(c)));
  return key;
}

}  // namespace qorn::platform
