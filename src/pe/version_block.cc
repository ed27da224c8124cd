/*
 * Finds a PE file's version resource and answers path queries on its node tree without copying the
 * block. FindVersionBlock picks the resource; QueryVersionValue reads the root and walks down one
 * path component at a time through FindChild, which parses siblings with ReadNode. ReadNode does
 * the bounds checks, so the other helpers rely on the offsets in a Node it returned. Values come
 * back as spans into the caller's block, which must outlive them; VersionTextToAnsi and
 * DecodeFixedFileInfo turn such spans into text or numbers.
 */
#include "pe/version_block.h"

#include <new>
#include <vector>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/code_page.h"
#include "pe/pe_image.h"

namespace qorn::pe {
namespace {

struct Node {
  size_t start = 0;  // offset of the node in the block
  size_t end = 0;    // start + wLength
  size_t key_start = 0;
  size_t key_units = 0;    // UTF-16 units of the key, without the zero
  size_t value_start = 0;  // may equal end for an empty value
  size_t value_bytes = 0;  // clipped to the node
  uint16_t value_length = 0;
  bool is_text = false;
  size_t children = 0;  // offset of the first child
};

// Rounds the distance from `base` up to a multiple of 4, so padding counts from the node's start:
// base 8, offset 38 gives 8 + 32 = 40.
size_t Align4(size_t base, size_t offset) { return base + ((offset - base + 3) & ~size_t{3}); }

uint16_t U16(std::span<const uint8_t> b, size_t at) { return base::LoadLe16(b.data() + at); }

// Reads the node at `start`, which must end by `limit`.
std::optional<Node> ReadNode(std::span<const uint8_t> block, size_t start, size_t limit) {
  // The order matters: `start > limit` is ruled out before the subtraction, which would wrap
  // otherwise.
  if (limit > block.size() || start > limit || limit - start < 6) return std::nullopt;
  Node node;
  node.start = start;
  const uint16_t length = U16(block, start);
  // The minimum of 6 also guarantees that FindChild moves forward; a zero length would keep it on
  // the same node.
  if (length < 6 || length > limit - start) return std::nullopt;
  node.end = start + length;
  node.value_length = U16(block, start + 2);
  node.is_text = U16(block, start + 4) == 1;
  node.key_start = start + 6;
  size_t at = node.key_start;
  while (true) {
    if (node.end - at < 2) return std::nullopt;  // key without its zero
    if (U16(block, at) == 0) break;
    at += 2;
  }
  node.key_units = (at - node.key_start) / 2;
  node.value_start = Align4(start, at + 2);
  // Padding after the key may run past the node's end; clamping keeps the subtraction below from
  // wrapping and yields an empty value.
  if (node.value_start > node.end) node.value_start = node.end;
  const size_t declared = size_t{node.value_length} * (node.is_text ? 2 : 1);
  node.value_bytes = declared < node.end - node.value_start ? declared : node.end - node.value_start;
  // Uses the declared size, not the clipped one: a value that claims more than the node holds puts
  // `children` at or past `end`, so FindChild sees none.
  node.children = Align4(start, node.value_start + declared);
  return node;
}

bool KeyMatches(std::span<const uint8_t> block, const Node& node, std::string_view name) {
  if (node.key_units != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t stored = U16(block, node.key_start + 2 * i);
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into a
    // different UTF-16 unit.
    const char16_t wanted = static_cast<unsigned char>(name[i]);
    if (base::AsciiUpper(stored) != base::AsciiUpper(wanted)) return false;
  }
  return true;
}

// Returns the first match among direct children. An unreadable sibling ends the search, since its
// length is what locates the next one.
std::optional<Node> FindChild(std::span<const uint8_t> block, const Node& parent, std::string_view name) {
  size_t at = parent.children;
  while (at < parent.end) {
    const std::optional<Node> child = ReadNode(block, at, parent.end);
    if (!child) return std::nullopt;
    if (KeyMatches(block, *child, name)) return child;
    at = Align4(at, child->end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<VersionValue> QueryVersionValue(std::span<const uint8_t> block, std::string_view sub_block) {
  std::optional<Node> node = ReadNode(block, 0, block.size());
  if (!node) return std::nullopt;
  // For "\VarFileInfo\Translation", `at` skips to 1, the first component ends at 12, and the
  // second runs from 13 to the end. With no components, `node` stays the root.
  size_t at = 0;
  while (at < sub_block.size()) {
    if (sub_block[at] == '\\') {
      ++at;
      continue;
    }
    size_t next = sub_block.find('\\', at);
    if (next == std::string_view::npos) next = sub_block.size();
    node = FindChild(block, *node, sub_block.substr(at, next - at));
    if (!node) return std::nullopt;
    at = next;
  }
  VersionValue value;
  value.bytes = block.subspan(node->value_start, node->value_bytes);
  // Stored unclipped and in UTF-16 units for text, so it can differ from `bytes.size()`.
  value.length = node->value_length;
  value.is_text = node->is_text;
  return value;
}

std::string VersionTextToAnsi(std::span<const uint8_t> utf16) {
  size_t units = 0;
  while (2 * units + 1 < utf16.size() && U16(utf16, 2 * units) != 0) ++units;
  return base::Utf16LeToCp1252(utf16.first(2 * units));
}

std::optional<FixedFileInfo> DecodeFixedFileInfo(std::span<const uint8_t> value) {
  if (value.size() < kFixedFileInfoSize) return std::nullopt;
  base::ByteReader r(value);
  FixedFileInfo info;
  // The list order is the stored layout: 13 reads of 4 bytes consume exactly the 52 checked above.
  for (uint32_t FixedFileInfo::*field :
       {&FixedFileInfo::signature, &FixedFileInfo::struct_version, &FixedFileInfo::file_version_ms,
        &FixedFileInfo::file_version_ls, &FixedFileInfo::product_version_ms, &FixedFileInfo::product_version_ls,
        &FixedFileInfo::file_flags_mask, &FixedFileInfo::file_flags, &FixedFileInfo::file_os, &FixedFileInfo::file_type,
        &FixedFileInfo::file_subtype, &FixedFileInfo::file_date_ms, &FixedFileInfo::file_date_ls}) {
    info.*field = r.ReadLe32();
  }
  return info;
}

std::optional<FixedFileInfo> ReadFixedFileInfo(std::span<const uint8_t> block) {
  const std::optional<VersionValue> root = QueryVersionValue(block, "\\");
  if (!root) return std::nullopt;
  return DecodeFixedFileInfo(root->bytes);
}

std::optional<std::span<const uint8_t>> FindVersionBlock(std::span<const uint8_t> file,
                                                         std::optional<uint16_t> preferred_language) noexcept {
  // The function is noexcept, so an exception escaping it would end the process; the allocating
  // work therefore stays inside this block.
  try {
    const PeImage image(file);
    const std::vector<ResourceLeaf> leaves =
        image.FindResourceLanguages(ResourceId::Number(kResourceTypeVersion), ResourceId::Number(1));
    if (leaves.empty()) return std::nullopt;
    std::vector<uint16_t> order = {0x0000};
    if (preferred_language) order.push_back(*preferred_language);
    order.push_back(0x0409);
    // The fallback when no listed language matches; it needs the empty check above.
    const ResourceLeaf* chosen = &leaves.front();
    bool found = false;
    // Languages form the outer loop so that preference beats resource order: with leaves 0x0409
    // and 0x0407 and 0x0407 preferred, the second leaf wins.
    for (uint16_t language : order) {
      for (const ResourceLeaf& leaf : leaves) {
        if (leaf.language == language) {
          chosen = &leaf;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    return image.ResourceData(*chosen);
  } catch (const EPeFormat&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    // The lookup's memory is bounded by the file's size; a system short of
    // that much answers as for a file without a version.
    return std::nullopt;
  }
}

}  // namespace qorn::pe
