// Builds VS_VERSIONINFO blocks in memory for tests, byte for byte as
// resource compilers lay them out (4-byte aligned nodes, UTF-16 keys and
// texts, text lengths counted in UTF-16 units with the closing zero).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qorn::testing_support {

class VersionBlockBuilder {
 public:
  VersionBlockBuilder& FileVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  VersionBlockBuilder& ProductVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  VersionBlockBuilder& FileOS(uint32_t value);
  VersionBlockBuilder& FileType(uint32_t value, uint32_t subtype = 0);
  // A text in the string table `table` ("040904E4"); tables appear in the
  // order first used. The value is UTF-8 and stored as UTF-16.
  VersionBlockBuilder& String(const std::string& table, const std::string& key, const std::string& value);
  // Translation entries: (language, code page) pairs.
  VersionBlockBuilder& Translations(std::vector<std::pair<uint16_t, uint16_t>> entries);
  // Leaves the fixed file information out (the root gets an empty value).
  VersionBlockBuilder& WithoutFixedInfo();

  std::vector<uint8_t> Build() const;

  // One node: header, key, value (text values as UTF-16 with a zero),
  // children. Exposed for tests that lay out unusual blocks.
  static std::vector<uint8_t> Node(const std::u16string& key, bool is_text, const std::vector<uint8_t>& value,
                                   uint16_t value_length, const std::vector<std::vector<uint8_t>>& children);
  static std::vector<uint8_t> TextNode(const std::string& key, const std::string& value);

 private:
  uint32_t file_ms_ = 0, file_ls_ = 0, product_ms_ = 0, product_ls_ = 0;
  uint32_t file_os_ = 4, file_type_ = 1, file_subtype_ = 0;
  bool fixed_info_ = true;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> tables_;
  std::vector<std::pair<uint16_t, uint16_t>> translations_;
  bool has_translations_ = false;
};

}  // namespace qorn::testing_support
