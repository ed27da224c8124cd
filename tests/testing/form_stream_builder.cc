/*
 * Encodes form-stream fields as bytes appended to one growing vector. Each method returns the
 * builder, so a chain of calls reads in stream order. The value methods write a tag byte and then
 * the payload, while names go out as bare length-prefixed text. Nesting is not tracked, so the
 * caller must close lists itself with End().
 */
#include "testing/form_stream_builder.h"

#include "base/bytes.h"

namespace qorn::testing_support {

FormStreamBuilder& FormStreamBuilder::Signature() { return Raw({'T', 'P', 'F', '0'}); }

FormStreamBuilder& FormStreamBuilder::Byte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

FormStreamBuilder& FormStreamBuilder::U32(uint32_t value) {
  base::ByteWriter(bytes_).PutLe32(value);
  return *this;
}

FormStreamBuilder& FormStreamBuilder::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// The length is one byte, so it matches the text only up to 255 bytes; longer strings need LStr.
FormStreamBuilder& FormStreamBuilder::Short(std::string_view text) {
  Byte(static_cast<uint8_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

FormStreamBuilder& FormStreamBuilder::Object(std::string_view class_name, std::string_view name) {
  return Short(class_name).Short(name);
}

// For example, 127 gives 02 7F, 128 gives 03 80 00 and 40000 gives 04 40 9C 00 00. The value must
// fit in 32 bits.
FormStreamBuilder& FormStreamBuilder::Int(int64_t value) {
  if (value >= -128 && value <= 127) return Int8(static_cast<int8_t>(value));
  if (value >= -32768 && value <= 32767) return Int16(static_cast<int16_t>(value));
  return Int32(static_cast<int32_t>(value));
}

FormStreamBuilder& FormStreamBuilder::Int8(int8_t value) { return Byte(2).Byte(static_cast<uint8_t>(value)); }

FormStreamBuilder& FormStreamBuilder::Int16(int16_t value) {
  Byte(3);
  base::ByteWriter(bytes_).PutLe16(static_cast<uint16_t>(value));
  return *this;
}

FormStreamBuilder& FormStreamBuilder::Int32(int32_t value) { return Byte(4).U32(static_cast<uint32_t>(value)); }

FormStreamBuilder& FormStreamBuilder::Str(std::string_view text) { return Byte(6).Short(text); }

FormStreamBuilder& FormStreamBuilder::LStr(std::string_view text) {
  Byte(12).U32(static_cast<uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

FormStreamBuilder& FormStreamBuilder::Utf8(std::string_view text) {
  Byte(20).U32(static_cast<uint32_t>(text.size()));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

// The count is in UTF-16 units, not bytes: two units store 2, followed by four bytes.
FormStreamBuilder& FormStreamBuilder::Wide(const std::u16string& text) {
  Byte(18).U32(static_cast<uint32_t>(text.size()));
  for (char16_t c : text) base::ByteWriter(bytes_).PutLe16(c);
  return *this;
}

FormStreamBuilder& FormStreamBuilder::Ident(std::string_view text) { return Byte(7).Short(text); }

FormStreamBuilder& FormStreamBuilder::Bool(bool value) { return Byte(value ? 9 : 8); }

// A zero length byte ends the list, so an empty member would end it early.
FormStreamBuilder& FormStreamBuilder::Set(const std::vector<std::string>& members) {
  Byte(11);
  for (const std::string& m : members) Short(m);
  return Byte(0);
}

FormStreamBuilder& FormStreamBuilder::Binary(const std::vector<uint8_t>& bytes) {
  Byte(10).U32(static_cast<uint32_t>(bytes.size()));
  return Raw(bytes);
}

// The outer length also covers the inner four-byte length: 4 data bytes with no extra store 8,
// then 4.
FormStreamBuilder& FormStreamBuilder::StoredItem(const std::vector<uint8_t>& data, uint32_t extra) {
  Prop("StoredItem")
      .Byte(10)
      .U32(static_cast<uint32_t>(data.size() + 4 + extra))
      .U32(static_cast<uint32_t>(data.size()));
  Raw(data);
  bytes_.insert(bytes_.end(), extra, 0);
  return *this;
}

}  // namespace qorn::testing_support
