// Whether a name read from a stored file (a payload item's file name, the
// target an archive entry is extracted to) can be created as one file inside
// the folder it is extracted to, on every system the files are extracted on.
//
// A sound name is one plain file name. Refused, with the reason as text:
//
//   name                          why it is refused
//   ""                            names no file
//   "a\b", "a/b"                  a folder part leads elsewhere (also a root
//                                 "\x" and a share "\\server\share\x")
//   ".", ".."                     the folder itself or its parent
//   "C:x", "x.dll:stream"         a drive, or a stream of a file (':')
//   "a\tb", "a.txt\0.."           a control byte (below 0x20): Windows refuses
//                                 it, and the system ends a name at a zero
//                                 byte, so the file would get another name
//   "CON", "nul.txt", "COM1 .x"   a device: CON, PRN, AUX, NUL, CONIN$,
//                                 CONOUT$, COM1-COM9 and LPT1-LPT9 (also
//                                 with the code page's
//                                 superscript digits 0xB9, 0xB2, 0xB3), in any
//                                 letter case, with or without an extension
//   "x.", "x "                    Windows drops a trailing dot or blank, so
//                                 the file would get another name
//
// A plain file name (CheckPlainFileName) is a sound stored name that also
// holds none of the other characters Windows refuses in any name:
//
//   "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b"
//
// The checks are text only (nothing touches a file system), linear in the
// name's length, and never throw.
#pragma once

#include <optional>
#include <string_view>

#include "base/ascii.h"

namespace qorn::base {

namespace stored_name_detail {

// True when `stem` (the name before its first dot, trailing blanks removed)
// names a device.
constexpr bool IsDeviceStem(std::string_view stem) {
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (AsciiEqualsIgnoreCase(stem, device)) return true;
  }
  if (stem.size() != 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!AsciiEqualsIgnoreCase(prefix, "COM") && !AsciiEqualsIgnoreCase(prefix, "LPT")) return false;
  const auto digit = static_cast<unsigned char>(stem[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace stored_name_detail

// Nothing for a sound file name; otherwise why it is refused ("is empty",
// "holds a control character", "has a folder part", "names a folder", "has
// a drive or a stream (':')", "names a device", "ends in a dot or blank").
constexpr std::optional<std::string_view> CheckStoredName(std::string_view name) {
  if (name.empty()) return "is empty";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return "holds a control character";
  }
  if (name.find_first_of("\\/") != std::string_view::npos) return "has a folder part";
  if (name == "." || name == "..") return "names a folder";
  if (name.find(':') != std::string_view::npos) return "has a drive or a stream (':')";
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stored_name_detail::IsDeviceStem(stem)) return "names a device";
  if (name.back() == '.' || name.back() == ' ') return "ends in a dot or blank";
  return std::nullopt;
}

// Nothing for a name that can only name one file inside its folder on
// Windows; otherwise why it is refused: CheckStoredName's reasons, or "holds
// a character Windows refuses in names".
constexpr std::optional<std::string_view> CheckPlainFileName(std::string_view name) {
  if (const std::optional<std::string_view> fault = CheckStoredName(name)) return fault;
  if (name.find_first_of("*?\"<>|") != std::string_view::npos) return "holds a character Windows refuses in names";
  return std::nullopt;
}

}  // namespace qorn::base
