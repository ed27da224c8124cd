// The ANSI code page of the system's 8-bit texts, Windows-1252, and its
// conversions to and from Unicode (UTF-8 and UTF-16): the one table every
// reader, writer and printer uses.
//
//   byte        character
//   0x00-0x7F   U+0000-U+007F (ASCII)
//   0x80-0x9F   the table below (euro sign, quotation marks, dashes, ...)
//   0xA0-0xFF   U+00A0-U+00FF (Latin-1)
//
// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the C1 controls of the same value and back, as the system's
// own conversion does, so every byte survives a round trip through Unicode.
//
// Converting to the code page comes in two forms: the replacing one puts '?'
// for each character the code page lacks and for each byte of malformed
// UTF-8 (what the stored formats and the version reader specify), the strict
// one reports the first such character instead. UTF-8 is well-formed only in
// its shortest form, without surrogates and up to U+10FFFF. Every conversion
// is linear in its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"

namespace qorn::base {

// Unicode of the code page's bytes 0x80-0x9F.
inline constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// What replaces a character the code page cannot hold.
inline constexpr char kCp1252Replacement = '?';

constexpr char32_t Cp1252ToUnicode(uint8_t byte) {
  return (byte >= 0x80 && byte < 0xA0) ? kCp1252High[byte - 0x80] : byte;
}

// The byte of `character`, or nothing when the code page has no such byte.
constexpr std::optional<uint8_t> UnicodeToCp1252(char32_t character) {
  if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<uint8_t>(character);
  for (uint8_t i = 0; i < 32; ++i) {
    if (kCp1252High[i] == character) return static_cast<uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

// The lower-case letter of a code page byte (ASCII, Latin-1 and the
// letters Š, Œ, Ž, Ÿ of 0x80-0x9F); other bytes stay as they are.
constexpr uint8_t Cp1252Lower(uint8_t byte) {
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) {
    return static_cast<uint8_t>(byte + 0x20);
  }
  switch (byte) {
    case 0x8A:
    case 0x8C:
    case 0x8E: return static_cast<uint8_t>(byte + 0x10);
    case 0x9F: return 0xFF;
    default: return byte;
  }
}

// `text` with every letter lowered by Cp1252Lower. Windows' file systems
// compare names through a case table that pairs exactly these letters of the
// code page, so two names are one file there when their lowered texts are equal.
inline std::string Cp1252Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(Cp1252Lower(static_cast<uint8_t>(c)));
  return lowered;
}

inline void AppendUtf8(std::string* out, char32_t character) {
  if (character < 0x80) {
    out->push_back(static_cast<char>(character));
  } else if (character < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (character >> 6)));
    out->push_back(static_cast<char>(0x80 | (character & 0x3F)));
  } else if (character < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (character >> 12)));
    out->push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (character & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (character >> 18)));
    out->push_back(static_cast<char>(0x80 | ((character >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (character & 0x3F)));
  }
}

// A UTF-8 sequence that is not well-formed decodes as this value.
inline constexpr char32_t kMalformedUtf8 = 0xFFFFFFFF;

// Decodes the character at `*at` and moves past it; a malformed sequence
// gives kMalformedUtf8 and moves past its first byte only.
constexpr char32_t DecodeUtf8(std::string_view utf8, size_t* at) {
  const auto lead = static_cast<uint8_t>(utf8[*at]);
  size_t extra = 0;
  char32_t character = 0;
  char32_t least = 0;  // the smallest value this length may encode
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    character = lead & 0x1F;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    character = lead & 0x0F;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    character = lead & 0x07;
    least = 0x10000;
  } else {
    ++*at;
    return kMalformedUtf8;
  }
  if (utf8.size() - *at <= extra) {
    ++*at;
    return kMalformedUtf8;
  }
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<uint8_t>(utf8[*at + k]);
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return kMalformedUtf8;
    }
    character = (character << 6) | (next & 0x3F);
  }
  if (character < least || character > 0x10FFFF || (character >= 0xD800 && character < 0xE000)) {
    ++*at;
    return kMalformedUtf8;
  }
  *at += extra + 1;
  return character;
}

// Decodes the UTF-16 character at `*at` of `count` units read by `unit(i)`
// and moves past it: a surrogate pair is one character, a lone surrogate
// stands for itself (and has no byte in the code page).
template <class UnitAt>
constexpr char32_t DecodeUtf16(UnitAt unit, size_t count, size_t* at) {
  const char32_t first = unit(*at);
  ++*at;
  if (first >= 0xD800 && first < 0xDC00 && *at < count) {
    const char32_t second = unit(*at);
    if (second >= 0xDC00 && second < 0xE000) {
      ++*at;
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  return first;
}

inline void AppendUtf16(std::u16string* out, char32_t character) {
  if (character < 0x10000) {
    out->push_back(static_cast<char16_t>(character));
  } else {
    character -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (character >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (character & 0x3FF)));
  }
}

// Unicode to Unicode: malformed UTF-8 becomes U+FFFD, one per byte that
// cannot start a character.
inline std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const char32_t character = DecodeUtf8(utf8, &at);
    AppendUtf16(&out, character == kMalformedUtf8 ? char32_t{0xFFFD} : character);
  }
  return out;
}

inline std::string Cp1252ToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (const char c : ansi) AppendUtf8(&out, Cp1252ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

inline std::u16string Cp1252ToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (const char c : ansi) out.push_back(static_cast<char16_t>(Cp1252ToUnicode(static_cast<uint8_t>(c))));
  return out;
}

inline char ToCp1252OrReplacement(char32_t character) {
  const std::optional<uint8_t> byte = UnicodeToCp1252(character);
  return byte ? static_cast<char>(*byte) : kCp1252Replacement;
}

// Replacing conversions: '?' for what the code page cannot hold.
inline std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) out.push_back(ToCp1252OrReplacement(DecodeUtf8(utf8, &at)));
  return out;
}

inline std::string Utf16ToCp1252(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  size_t at = 0;
  const auto unit = [utf16](size_t i) { return utf16[i]; };
  while (at < utf16.size()) out.push_back(ToCp1252OrReplacement(DecodeUtf16(unit, utf16.size(), &at)));
  return out;
}

// UTF-16 held as little-endian bytes; an odd last byte is ignored.
inline std::string Utf16LeToCp1252(std::span<const uint8_t> bytes) {
  const size_t units = bytes.size() / 2;
  std::string out;
  out.reserve(units);
  size_t at = 0;
  const auto unit = [bytes](size_t i) { return LoadLe16(bytes.data() + 2 * i); };
  while (at < units) out.push_back(ToCp1252OrReplacement(DecodeUtf16(unit, units, &at)));
  return out;
}

// The first character a strict conversion could not convert.
struct CodePageMiss {
  size_t offset = 0;       // of its first byte in the input
  char32_t character = 0;  // kMalformedUtf8 for malformed UTF-8
};

// Strict conversion: all of `utf8` into `*ansi` and nothing, or `*ansi`
// unchanged and the first character the code page cannot hold.
inline std::optional<CodePageMiss> Utf8ToCp1252Strict(std::string_view utf8, std::string* ansi) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t start = at;
    const char32_t character = DecodeUtf8(utf8, &at);
    const std::optional<uint8_t> byte = character == kMalformedUtf8 ? std::nullopt : UnicodeToCp1252(character);
    if (!byte) return CodePageMiss{start, character};
    out.push_back(static_cast<char>(*byte));
  }
  *ansi = std::move(out);
  return std::nullopt;
}

}  // namespace qorn::base
