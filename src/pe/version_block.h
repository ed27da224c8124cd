// Reading a version resource (VS_VERSIONINFO) the way version.dll answers
// queries on it, for systems that have no version.dll.
//
// A block is a tree of nodes; every node starts on a 4-byte boundary:
//
//   offset  size  field
//   0       2     wLength: bytes of the node, children included
//   2       2     wValueLength: bytes of the value (UTF-16 units for text)
//   4       2     wType: 1 text, 0 binary
//   6       2n    szKey: UTF-16, zero-terminated
//           pad   to a 4-byte boundary
//           v     Value
//           pad   to a 4-byte boundary
//           ...   children, each padded to a 4-byte boundary
//
// The root's value is VS_FIXEDFILEINFO (52 bytes); its children are
// "StringFileInfo" (string tables named by language and code page in eight
// hexadecimal digits, holding text values) and "VarFileInfo" ("Translation":
// pairs of 16-bit language and code page). Every length is checked against
// the enclosing node and the block; a node that does not fit ends the search
// as "not found", so a damaged block answers like a block without the value.
//
// Fuzz target: tests/fuzz/pe_version_fuzzer.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qorn::pe {

inline constexpr size_t kFixedFileInfoSize = 52;

struct VersionValue {
  std::span<const uint8_t> bytes;  // the value's bytes, within the block
  uint16_t length = 0;             // wValueLength as stored
  bool is_text = false;
};

// Answers `sub_block` as VerQueryValue does: components separated by
// backslashes (empty ones skipped), each matched against the children's keys
// without regard to ASCII letter case; "\" is the root's own value. Nothing
// when a component is missing or the block is malformed.
std::optional<VersionValue> QueryVersionValue(std::span<const uint8_t> block, std::string_view sub_block);

// The text of a text value as VerQueryValueA returns it: the UTF-16 units up
// to the first zero (or the end of the value's node), converted to the ANSI
// code page (Windows-1252, base/code_page.h; characters it lacks become '?').
std::string VersionTextToAnsi(std::span<const uint8_t> utf16);

// The fixed file information (VS_FIXEDFILEINFO): 13 little-endian 32-bit
// fields in this order.
struct FixedFileInfo {
  uint32_t signature = 0;
  uint32_t struct_version = 0;
  uint32_t file_version_ms = 0;
  uint32_t file_version_ls = 0;
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
  uint32_t file_flags_mask = 0;
  uint32_t file_flags = 0;
  uint32_t file_os = 0;
  uint32_t file_type = 0;
  uint32_t file_subtype = 0;
  uint32_t file_date_ms = 0;
  uint32_t file_date_ls = 0;
};
// Decodes the structure from the root's value, as VerQueryValue("\\")
// gives it; nothing when the value is shorter than the structure.
std::optional<FixedFileInfo> DecodeFixedFileInfo(std::span<const uint8_t> value);
// The fixed file information of `block`'s root; nothing when the root's
// value is shorter than the structure.
std::optional<FixedFileInfo> ReadFixedFileInfo(std::span<const uint8_t> block);

// The version block of a PE file's bytes: the resource of type 16 and name 1,
// in the language the system would pick: language-neutral first, then
// `preferred_language`, then English (US), then the first one present.
// Nothing when the file is not a readable PE image or has no such resource,
// and when memory runs out: it never throws. O(n) time and memory for a file
// of n bytes (pe_image.h).
std::optional<std::span<const uint8_t>> FindVersionBlock(std::span<const uint8_t> file,
                                                         std::optional<uint16_t> preferred_language) noexcept;

}  // namespace qorn::pe
