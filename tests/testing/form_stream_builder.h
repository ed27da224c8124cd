// Builds form-stream bytes by hand, value by value, for reader tests and fuzz
// seeds: each call appends one field in the stream's encoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::testing_support {

class FormStreamBuilder {
 public:
  FormStreamBuilder& Signature();  // "TPF0"
  FormStreamBuilder& Byte(uint8_t value);
  FormStreamBuilder& U32(uint32_t value);
  FormStreamBuilder& Raw(const std::vector<uint8_t>& bytes);
  FormStreamBuilder& Short(std::string_view text);  // length byte + bytes
  // An object header: class name and object name.
  FormStreamBuilder& Object(std::string_view class_name, std::string_view name);
  FormStreamBuilder& Prop(std::string_view name) { return Short(name); }
  FormStreamBuilder& End() { return Byte(0); }

  // Values.
  FormStreamBuilder& Int(int64_t value);  // narrowest of tags 2, 3, 4
  FormStreamBuilder& Int8(int8_t value);
  FormStreamBuilder& Int16(int16_t value);
  FormStreamBuilder& Int32(int32_t value);
  FormStreamBuilder& Str(std::string_view text);        // tag 6
  FormStreamBuilder& LStr(std::string_view text);       // tag 12
  FormStreamBuilder& Utf8(std::string_view text);       // tag 20
  FormStreamBuilder& Wide(const std::u16string& text);  // tag 18
  FormStreamBuilder& Ident(std::string_view text);      // tag 7
  FormStreamBuilder& Bool(bool value);
  FormStreamBuilder& Set(const std::vector<std::string>& members);
  FormStreamBuilder& Binary(const std::vector<uint8_t>& bytes);  // tag 10, L, bytes
  // A "StoredItem" value: tag 10, L = S + 4 + extra, S, data, `extra` zeros.
  FormStreamBuilder& StoredItem(const std::vector<uint8_t>& data, uint32_t extra = 0);

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace qorn::testing_support
