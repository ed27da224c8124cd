// The values of a form stream: a tag byte and its payload (integers
// little-endian), read in place with every length checked, and written with
// the smallest tag that holds them. The tags are listed in form_stream.h.
//
// Bounds: a reader never reads past its span; nesting of lists and
// collections skipped as values is limited to kMaxFormDepth, so time is
// linear in the input and the stack is bounded.
//
// Fuzz target: tests/fuzz/form_stream_fuzzer.cc (through the component
// reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/streams.h"

namespace qorn::storage {

enum FormValueTag : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};

inline constexpr uint32_t kFormSignature = 0x30465054;  // "TPF0"

// Nesting of child objects, collections and list values deeper than this is
// not a form anyone wrote; readers refuse it ("Invalid stream format" for
// objects and collections, "Invalid property value" for values), which keeps
// hostile input from exhausting the stack.
inline constexpr int kMaxFormDepth = 200;

struct FormReadOptions {
  // true: binary values ("StoredItem") stay views of the input, which must
  // then outlive the components read; false: they are copied.
  bool keep_views = true;
};

// Bounded reading of values from bytes that stay where they are. Every read
// checks the remaining length first; running out raises "Stream read error".
class FormValueReader {
 public:
  FormValueReader(std::span<const uint8_t> bytes, FormReadOptions options = {});

  size_t Position() const { return position_; }
  size_t Remaining() const { return bytes_.size() - position_; }
  const FormReadOptions& Options() const { return options_; }

  uint8_t ReadByte();
  uint8_t PeekByte() const;
  uint32_t ReadUInt32();
  std::string ReadShortString();  // length byte + bytes
  // The bytes at the position, advanced past; a view into the input.
  std::span<const uint8_t> ReadBytes(size_t count);

  // Value readers: read a tag and its payload; a tag that does not fit
  // raises "Invalid property value".
  int64_t ReadIntegerValue();               // tags 2, 3, 4
  std::string ReadTextValue();              // tags 6, 12, 18, 20 -> ANSI
  bool ReadBooleanValue();                  // tags 8, 9
  std::string ReadIdentValue();             // tag 7
  std::vector<std::string> ReadSetValue();  // tag 11
  // Tag 10: the value's bytes (L of them) as a view.
  std::span<const uint8_t> ReadBinaryValue();
  // Skips one value of any tag 0..20 (lists, sets, collections recursively).
  void SkipValue();
  // True (and consumes it) when the next byte is the 0 ending a list.
  bool EndOfList();

 private:
  void SkipCollectionItems();
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  FormReadOptions options_;
  int depth_ = 0;
};

class FormValueWriter {
 public:
  explicit FormValueWriter(TStream& out) : out_(out) {}

  void WriteByte(uint8_t value);
  void WriteUInt32(uint32_t value);
  void WriteBytes(const void* data, size_t size);
  void WriteShortString(std::string_view text);  // throws EWriteError past 255
  void WritePropertyName(std::string_view name) { WriteShortString(name); }

  void WriteIntegerValue(int64_t value);  // smallest of tags 2, 3, 4 (19 past 32 bits)
  void WriteTextValue(std::string_view ansi);
  void WriteBooleanValue(bool value);
  void WriteIdentValue(std::string_view ident);
  void WriteSetValue(const std::vector<std::string>& members);
  void WriteListEnd() { WriteByte(vaNull); }

 private:
  TStream& out_;
};

}  // namespace qorn::storage
