// Registry contents as REGEDIT4 text, the format the system's registry
// editor imports, so that one fixture file serves the registry model and the
// real registry alike:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Velmora]        a key (created with its parents)
//   ;@access=read                               only KEY_READ is granted on it
//   "Name"="text with \"quotes\" and \\"         REG_SZ
//   "Path"=hex(2):25,00,...                     REG_EXPAND_SZ as bytes (ANSI here)
//   "Count"=dword:0000002a                      REG_DWORD
//   "Blob"=hex:01,02,\                          REG_BINARY; a trailing backslash
//          03                                   continues the list on the next line
//   @="default value"                           the key's unnamed value
//   "Gone"=-                                    deletes a value
//   [-HKEY_CURRENT_USER\Software\Old]           deletes a key and its subkeys
//
// Lines starting with ';' are comments; ";@access=read" is this system's own
// annotation (the registry editor ignores it as a comment). Parsing stops at
// the first error, reported with its line number.
//
// A text parser, not a system call: it needs nothing from the platform
// layer, which uses it (the POSIX registry model loads such text, the Windows
// backend writes it to the real registry for tests), as do the test fixtures.
//
// Work and memory are linear in the text's size: one pass over the lines,
// values hold at most the bytes their text spells out.
//
// Fuzz target: tests/fuzz/reg_text_fuzzer.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::regtext {

// The registry's value types that the text names (the system's numbers);
// "hex(N):" gives any other.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

struct RegTextValue {
  std::string name;  // empty for the unnamed value
  bool remove = false;
  uint32_t type = kRegSz;
  std::vector<uint8_t> data;  // strings include their closing zero
};

struct RegTextKey {
  std::string root;  // "HKEY_CURRENT_USER", ...
  std::string path;  // below the root, without leading or trailing backslash
  bool remove = false;
  bool read_only = false;
  std::vector<RegTextValue> values;
};

struct RegText {
  std::vector<RegTextKey> keys;
};

// Parses `text`. On failure returns nothing and sets `error` to
// "line N: what is wrong".
std::optional<RegText> ParseRegText(std::string_view text, std::string* error);

}  // namespace qorn::regtext
