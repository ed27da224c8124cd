// ASCII letter case: the rule for names that are compared without regard to
// case (property, class and component names, resource and version-block
// keys, archive stored names, path specifier names). Only 'A'-'Z' and
// 'a'-'z' fold; every other unit, 8-bit or UTF-16, stays as it is. Text in
// the user's code page is compared through the platform (locale rules) or
// through the code page's own folding (code_page.h), never here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorn::base {

template <class Char>
constexpr Char AsciiLower(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
constexpr Char AsciiUpper(Char c) {
  return (c >= Char('a') && c <= Char('z')) ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <class Char>
constexpr bool AsciiEqualsIgnoreCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

constexpr bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  return AsciiEqualsIgnoreCase<char>(a, b);
}

constexpr bool AsciiEqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return AsciiEqualsIgnoreCase<char16_t>(a, b);
}

// True when every byte is below 0x80: the text is the same in every
// ASCII-based code page and in UTF-8.
constexpr bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

inline std::string AsciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

inline std::string AsciiUppered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Orders texts as their ASCII-lowered forms would sort: a comparator for
// maps keyed by case-insensitive names.
struct AsciiLessIgnoreCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
      const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

}  // namespace qorn::base
