// Stored file names: a name that a package or an archive carries and that is
// written, alone, into a folder. Such a name comes from a file someone else
// made, so it must name a plain file inside that folder, and the same file,
// on every system a package is unpacked on; Windows is the strictest:
//
//   refused                                 because
//   ""                                      it names the folder itself
//   a '\' or '/' anywhere                   a path part leads into other folders
//   "." or ".."                             the folder itself or its parent
//   a letter and ':' at the start ("C:x")   a drive
//   any other ':'                           a stream of another file ("a:s")
//   a byte below 0x20                       Windows refuses it, and the system
//                                           stops at a zero byte, so the name
//                                           written would not be the one checked
//   a trailing '.' or ' '                   Windows drops them ("a." is "a",
//                                           ". ." and "..." name folders)
//   CON PRN AUX NUL CONIN$ CONOUT$          a device, not a file; also with an
//   COM1-COM9 LPT1-LPT9, and COM/LPT with   extension ("nul.txt") and with
//   a superscript 1, 2 or 3 (0xB9, 0xB2,    blanks before it ("CON .txt");
//   0xB3)                                   letter case ignored
//
// Text only, in the system's ANSI code page; nothing here touches a file
// system. Time is linear in the name's length.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/ascii.h"

namespace qorn::base {

enum class FileNameFault : uint8_t {
  kNone,
  kEmpty,
  kPathPart,
  kDotName,
  kDrive,
  kStream,
  kControl,
  kTrailingDotOrBlank,
  kDevice,
};

namespace file_name_detail {

// True when `base` (a name without its extension) is a device name.
constexpr bool IsDeviceBase(std::string_view base) {
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (AsciiEqualsIgnoreCase(base, device)) return true;
  }
  if (base.size() != 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!AsciiEqualsIgnoreCase(stem, "COM") && !AsciiEqualsIgnoreCase(stem, "LPT")) return false;
  const auto digit = static_cast<unsigned char>(base[3]);
  // '1'-'9', and superscript one, two and three in the ANSI code page.
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

}  // namespace file_name_detail

// Why `name` cannot be written as a file inside a folder, or kNone when it
// can (the table above; the first rule that applies, in this order: empty,
// control byte, path part, drive, stream, "."/"..", trailing dot or blank,
// device).
constexpr FileNameFault CheckFileName(std::string_view name) {
  if (name.empty()) return FileNameFault::kEmpty;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return FileNameFault::kControl;
  }
  for (const char c : name) {
    if (c == '\\' || c == '/') return FileNameFault::kPathPart;
  }
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
    const char first = name[0];
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    return colon == 1 && letter ? FileNameFault::kDrive : FileNameFault::kStream;
  }
  if (name == "." || name == "..") return FileNameFault::kDotName;
  if (name.back() == '.' || name.back() == ' ') return FileNameFault::kTrailingDotOrBlank;
  if (file_name_detail::IsDeviceBase(name.substr(0, name.find('.')))) return FileNameFault::kDevice;
  return FileNameFault::kNone;
}

// What is wrong, to follow a quoted name in a message:
// "the file name "nul.txt" names a device".
constexpr const char* FileNameFaultText(FileNameFault fault) {
  switch (fault) {
    case FileNameFault::kNone: return "is sound";
    case FileNameFault::kEmpty: return "is empty";
    case FileNameFault::kPathPart: return "has a path part";
    case FileNameFault::kDotName: return "names a folder";
    case FileNameFault::kDrive: return "names a drive";
    case FileNameFault::kStream: return "names a stream (':')";
    case FileNameFault::kControl: return "holds a control character";
    case FileNameFault::kTrailingDotOrBlank: return "ends in a dot or blank";
    case FileNameFault::kDevice: return "names a device";
  }
  return "is not a file name";
}

}  // namespace qorn::base
