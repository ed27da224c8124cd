#include "pe/version_block.h"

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

size_t Align4(size_t base, size_t offset) { return base + ((offset - base + 3) & ~size_t{3}); }

uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Reads the node at `start`, which must end by `limit`.
std::optional<Node> ReadNode(std::span<const uint8_t> block, size_t start, size_t limit) {
  if (limit > block.size() || start > limit || limit - start < 6) return std::nullopt;
  Node node;
  node.start = start;
  const uint16_t length = U16(block, start);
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
  if (node.value_start > node.end) node.value_start = node.end;
  const size_t declared = size_t{node.value_length} * (node.is_text ? 2 : 1);
  node.value_bytes = declared < node.end - node.value_start ? declared : node.end - node.value_start;
  node.children = Align4(start, node.value_start + declared);
  return node;
}

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool KeyMatches(std::span<const uint8_t> block, const Node& node, std::string_view name) {
  if (node.key_units != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t stored = U16(block, node.key_start + 2 * i);
    const char16_t wanted = static_cast<unsigned char>(name[i]);
    if (UpperAscii(stored) != UpperAscii(wanted)) return false;
  }
  return true;
}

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

// Windows-1252 has these characters in 0x80-0x9F; the rest of 0xA0-0xFF is
// Latin-1.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char ToCp1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::optional<VersionValue> QueryVersionValue(std::span<const uint8_t> block, std::string_view sub_block) {
  std::optional<Node> node = ReadNode(block, 0, block.size());
  if (!node) return std::nullopt;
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
  value.length = node->value_length;
  value.is_text = node->is_text;
  return value;
}

std::string VersionTextToAnsi(std::span<const uint8_t> utf16) {
  std::string text;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const char16_t c = U16(utf16, i);
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < utf16.size()) {
      const char16_t low = U16(utf16, i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) i += 2;  // a pair is one character
      text += '?';
      continue;
    }
    text += ToCp1252(c);
  }
  return text;
}

std::optional<FixedFileInfo> ReadFixedFileInfo(std::span<const uint8_t> block) {
  const std::optional<VersionValue> root = QueryVersionValue(block, "\\");
  if (!root || root->bytes.size() < kFixedFileInfoSize) return std::nullopt;
  uint32_t fields[13];
  for (size_t i = 0; i < 13; ++i) fields[i] = ReadU32(root->bytes, i * 4, "Fixed file information");
  FixedFileInfo info;
  info.signature = fields[0];
  info.struct_version = fields[1];
  info.file_version_ms = fields[2];
  info.file_version_ls = fields[3];
  info.product_version_ms = fields[4];
  info.product_version_ls = fields[5];
  info.file_flags_mask = fields[6];
  info.file_flags = fields[7];
  info.file_os = fields[8];
  info.file_type = fields[9];
  info.file_subtype = fields[10];
  info.file_date_ms = fields[11];
  info.file_date_ls = fields[12];
  return info;
}

std::optional<std::span<const uint8_t>> FindVersionBlock(std::span<const uint8_t> file,
                                                         std::optional<uint16_t> preferred_language) {
  try {
    const PeImage image(file);
    const std::vector<ResourceLeaf> leaves =
        image.FindResourceLanguages(ResourceId::Number(kResourceTypeVersion), ResourceId::Number(1));
    if (leaves.empty()) return std::nullopt;
    std::vector<uint16_t> order = {0x0000};
    if (preferred_language) order.push_back(*preferred_language);
    order.push_back(0x0409);
    const ResourceLeaf* chosen = &leaves.front();
    bool found = false;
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
  }
}

}  // namespace qorn::pe
