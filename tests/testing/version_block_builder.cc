/*
 * Assembles a version resource from the inside out. The setters only record values and return the
 * builder for chaining; Build turns them into nested nodes, text nodes first, then tables, then
 * the root. Each node is laid out in its own buffer and copied whole into its parent, which works
 * because a parent pads to four bytes before every child. Build changes nothing in the builder, so
 * it can be called again after further setters.
 */
#include "testing/version_block_builder.h"

#include "base/code_page.h"
#include "testing/pe_builder.h"

namespace qorn::testing_support {
namespace {

// Pads relative to `base`, the offset where the node starts in `out`.
void Pad4(std::vector<uint8_t>& out, size_t base) {
  while ((out.size() - base) % 4) out.push_back(0);
}

}  // namespace

// The caller supplies `value_length` because its unit depends on the value: UTF-16 units for text,
// bytes for binary data. It is written as given and not checked against `value`.
std::vector<uint8_t> VersionBlockBuilder::Node(const std::u16string& key, bool is_text,
                                               const std::vector<uint8_t>& value, uint16_t value_length,
                                               const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> out;
  // Holds the place of the node's length, known only once the children are in.
  AppendU16(out, 0);
  AppendU16(out, value_length);
  AppendU16(out, is_text ? 1 : 0);
  for (char16_t c : key) AppendU16(out, c);
  AppendU16(out, 0);
  Pad4(out, 0);
  out.insert(out.end(), value.begin(), value.end());
  for (const std::vector<uint8_t>& child : children) {
    Pad4(out, 0);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The length includes padding between children but none after the last one; the parent adds
  // that. It has 16 bits, so a node must stay below 65,536 bytes.
  PutU16(out, 0, static_cast<uint16_t>(out.size()));
  return out;
}

std::vector<uint8_t> VersionBlockBuilder::TextNode(const std::string& key, const std::string& value) {
  const std::u16string text = base::Utf8ToUtf16(value);
  std::vector<uint8_t> bytes;
  for (char16_t c : text) AppendU16(bytes, c);
  AppendU16(bytes, 0);
  // The closing zero counts: "1.0" gives a length of 4 and 8 bytes of value.
  return Node(base::Utf8ToUtf16(key), true, bytes, static_cast<uint16_t>(text.size() + 1), {});
}

VersionBlockBuilder& VersionBlockBuilder::FileVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  file_ms_ = (uint32_t{a} << 16) | b;
  file_ls_ = (uint32_t{c} << 16) | d;
  return *this;
}

VersionBlockBuilder& VersionBlockBuilder::ProductVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  product_ms_ = (uint32_t{a} << 16) | b;
  product_ls_ = (uint32_t{c} << 16) | d;
  return *this;
}

VersionBlockBuilder& VersionBlockBuilder::FileOS(uint32_t value) {
  file_os_ = value;
  return *this;
}

VersionBlockBuilder& VersionBlockBuilder::FileType(uint32_t value, uint32_t subtype) {
  file_type_ = value;
  file_subtype_ = subtype;
  return *this;
}

VersionBlockBuilder& VersionBlockBuilder::String(const std::string& table, const std::string& key,
                                                 const std::string& value) {
  // A linear search keeps tables in order of first use. A key given twice is stored twice, not
  // replaced.
  for (auto& [name, strings] : tables_) {
    if (name == table) {
      strings.emplace_back(key, value);
      return *this;
    }
  }
  tables_.push_back({table, {{key, value}}});
  return *this;
}

VersionBlockBuilder& VersionBlockBuilder::Translations(std::vector<std::pair<uint16_t, uint16_t>> entries) {
  translations_ = std::move(entries);
  // Kept apart from the list, so that an empty list still produces a Translation node.
  has_translations_ = true;
  return *this;
}

VersionBlockBuilder& VersionBlockBuilder::WithoutFixedInfo() {
  fixed_info_ = false;
  return *this;
}

std::vector<uint8_t> VersionBlockBuilder::Build() const {
  std::vector<uint8_t> fixed;
  if (fixed_info_) {
    // Thirteen 32-bit fields, so the root's value length is 52, or 0 without them.
    const uint32_t fields[13] = {0xFEEF04BDu,   0x00010000u, file_ms_, file_ls_, product_ms_,
                                 product_ls_,   0x3F,        0,        file_os_, file_type_,
                                 file_subtype_, 0,           0};
    for (uint32_t f : fields) AppendU32(fixed, f);
  }
  std::vector<std::vector<uint8_t>> children;
  if (!tables_.empty()) {
    std::vector<std::vector<uint8_t>> tables;
    for (const auto& [name, strings] : tables_) {
      std::vector<std::vector<uint8_t>> texts;
      for (const auto& [key, value] : strings) texts.push_back(TextNode(key, value));
      tables.push_back(Node(base::Utf8ToUtf16(name), true, {}, 0, texts));
    }
    children.push_back(Node(u"StringFileInfo", true, {}, 0, tables));
  }
  if (has_translations_) {
    std::vector<uint8_t> value;
    for (const auto& [language, codepage] : translations_) {
      AppendU16(value, language);
      AppendU16(value, codepage);
    }
    // Translation is binary, so its length counts bytes: one pair gives 4.
    children.push_back(Node(u"VarFileInfo", true, {}, 0,
                            {Node(u"Translation", false, value, static_cast<uint16_t>(value.size()), {})}));
  }
  return Node(u"VS_VERSION_INFO", false, fixed, static_cast<uint16_t>(fixed.size()), children);
}

}  // namespace qorn::testing_support
