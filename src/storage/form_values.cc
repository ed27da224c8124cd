/*
 * Turns the tagged values of a form stream into C++ values and back into bytes. Reading goes
 * through ReadByte, PeekByte and ReadBytes, which check what remains before they touch the span
 * and share one position that only moves forward. Typed readers consume the tag before judging it,
 * so after a refused tag the position is already past it. SkipValue and SkipCollectionItems call
 * each other to find a value's end, under one depth count. The writer keeps no state but the
 * stream, so callers must write name, value and list end in order.
 */
#include "storage/form_values.h"

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/code_page.h"
#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

[[noreturn]] void InvalidValue() { throw EReadError(kInvalidPropertyValue); }

}  // namespace

FormValueReader::FormValueReader(std::span<const uint8_t> bytes, FormReadOptions options)
    : bytes_(bytes), options_(options) {}

uint8_t FormValueReader::ReadByte() {
  if (Remaining() < 1) throw EReadError(kStreamReadError);
  return bytes_[position_++];
}

uint8_t FormValueReader::PeekByte() const {
  if (Remaining() < 1) throw EReadError(kStreamReadError);
  return bytes_[position_];
}

std::span<const uint8_t> FormValueReader::ReadBytes(size_t count) {
  // Comparing with what remains, instead of adding count to the position, cannot wrap however
  // large count is. The position moves only after the check, so it never passes the span's size
  // and Remaining() cannot underflow.
  if (count > Remaining()) throw EReadError(kStreamReadError);
  std::span<const uint8_t> out = bytes_.subspan(position_, count);
  position_ += count;
  return out;
}

uint32_t FormValueReader::ReadUInt32() { return base::LoadLe32(ReadBytes(4).data()); }

std::string FormValueReader::ReadShortString() {
  const uint8_t length = ReadByte();
  const std::span<const uint8_t> b = ReadBytes(length);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

int64_t FormValueReader::ReadIntegerValue() {
  switch (ReadByte()) {
    // The cast to a signed type carries the sign into the 64-bit result: byte FF gives -1, not
    // 255.
    case vaInt8: return static_cast<int8_t>(ReadByte());
    case vaInt16: return static_cast<int16_t>(base::LoadLe16(ReadBytes(2).data()));
    case vaInt32: return static_cast<int32_t>(ReadUInt32());
    default: InvalidValue();
  }
}

std::string FormValueReader::ReadTextValue() {
  switch (ReadByte()) {
    case vaString: return ReadShortString();
    case vaLString: {
      const uint32_t n = ReadUInt32();
      const std::span<const uint8_t> b = ReadBytes(n);
      return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case vaUTF8String: {
      const uint32_t n = ReadUInt32();
      const std::span<const uint8_t> b = ReadBytes(n);
      return base::Utf8ToCp1252(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case vaWString: {
      const uint64_t units = ReadUInt32();
      // The count is held in 64 bits so that doubling cannot wrap: 80000000 hex units need
      // 100000000 hex bytes, which 32 bits would hold as 0. The check comes before the string is
      // allocated, so a false count cannot claim more memory than the input backs.
      if (units * 2 > Remaining()) throw EReadError(kStreamReadError);
      const std::span<const uint8_t> b = ReadBytes(static_cast<size_t>(units * 2));
      std::u16string text(static_cast<size_t>(units), u'\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(base::LoadLe16(&b[2 * i]));
      return base::Utf16ToCp1252(text);
    }
    default: InvalidValue();
  }
}

bool FormValueReader::ReadBooleanValue() {
  switch (ReadByte()) {
    case vaFalse: return false;
    case vaTrue: return true;
    default: InvalidValue();
  }
}

std::string FormValueReader::ReadIdentValue() {
  if (ReadByte() != vaIdent) InvalidValue();
  return ReadShortString();
}

std::vector<std::string> FormValueReader::ReadSetValue() {
  if (ReadByte() != vaSet) InvalidValue();
  std::vector<std::string> members;
  // A set carries no count: names run until one of length zero, which is consumed too. An empty
  // set is thus tag 11 and a single 0.
  for (;;) {
    std::string name = ReadShortString();
    if (name.empty()) break;
    members.push_back(std::move(name));
  }
  return members;
}

std::span<const uint8_t> FormValueReader::ReadBinaryValue() {
  if (ReadByte() != vaBinary) InvalidValue();
  const uint32_t length = ReadUInt32();
  return ReadBytes(length);
}

// Leaves a byte other than 0 in place, so a loop can test for the end and then read the same byte
// as the next tag or name length.
bool FormValueReader::EndOfList() {
  if (PeekByte() != vaNull) return false;
  ++position_;
  return true;
}

void FormValueReader::SkipCollectionItems() {
  while (!EndOfList()) {
    const uint8_t next = PeekByte();
    // The optional order index is read and dropped; its tag, 2 to 4, cannot be mistaken for the 1
    // that opens an item.
    if (next == vaInt8 || next == vaInt16 || next == vaInt32) ReadIntegerValue();
    if (ReadByte() != vaList) InvalidValue();
    while (!EndOfList()) {
      ReadShortString();
      SkipValue();
    }
  }
}

void FormValueReader::SkipValue() {
  // Level 200 is accepted, 201 refused. The count is reset before the throw because this level has
  // no Leave object yet to undo its increment; the outer ones then find 0 and leave it there.
  if (++depth_ > kMaxFormDepth) {
    depth_ = 0;
    InvalidValue();
  }
  struct Leave {
    int& depth;
    ~Leave() {
      if (depth > 0) --depth;
    }
  } leave{depth_};
  const uint8_t tag = ReadByte();
  switch (tag) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil: return;
    case vaList:
      while (!EndOfList()) SkipValue();
      return;
    case vaInt8: ReadBytes(1); return;
    case vaInt16: ReadBytes(2); return;
    case vaInt32:
    case vaSingle: ReadBytes(4); return;
    case vaExtended: ReadBytes(10); return;
    case vaCurrency:
    case vaDate:
    case vaInt64: ReadBytes(8); return;
    case vaString:
    case vaIdent: ReadShortString(); return;
    case vaBinary:
    case vaLString:
    case vaUTF8String: ReadBytes(ReadUInt32()); return;
    case vaWString: {
      const uint64_t units = ReadUInt32();
      if (units * 2 > Remaining()) throw EReadError(kStreamReadError);
      ReadBytes(static_cast<size_t>(units * 2));
      return;
    }
    case vaSet:
      while (!ReadShortString().empty()) {
      }
      return;
    case vaCollection: SkipCollectionItems(); return;
    default: InvalidValue();
  }
}

void FormValueWriter::WriteByte(uint8_t value) { out_.WriteBuffer(&value, 1); }

void FormValueWriter::WriteUInt32(uint32_t value) {
  uint8_t b[4];
  base::StoreLe32(b, value);
  out_.WriteBuffer(b, 4);
}

void FormValueWriter::WriteBytes(const void* data, size_t size) { out_.WriteBuffer(data, size); }

void FormValueWriter::WriteShortString(std::string_view text) {
  if (text.size() > 255) throw EWriteError(kStreamWriteError);
  WriteByte(static_cast<uint8_t>(text.size()));
  WriteBytes(text.data(), text.size());
}

void FormValueWriter::WriteIntegerValue(int64_t value) {
  // Ranges are tried from the narrowest up, so the first match is the shortest form: in hex, 127
  // becomes 02 7F, 128 becomes 03 80 00 and -129 becomes 03 7F FF.
  if (value >= -128 && value <= 127) {
    WriteByte(vaInt8);
    WriteByte(static_cast<uint8_t>(value));
  } else if (value >= -32768 && value <= 32767) {
    WriteByte(vaInt16);
    uint8_t b[2];
    base::StoreLe16(b, static_cast<uint16_t>(value));
    WriteBytes(b, 2);
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteByte(vaInt32);
    WriteUInt32(static_cast<uint32_t>(value));
  } else {
    WriteByte(vaInt64);
    uint8_t b[8];
    base::StoreLe64(b, static_cast<uint64_t>(value));
    WriteBytes(b, 8);
  }
}

void FormValueWriter::WriteTextValue(std::string_view ansi) {
  // One byte beyond ASCII sends the whole text to UTF-8 whatever its length, and the length
  // written is that of the converted text: the single byte E9 becomes 14 02 00 00 00 C3 A9 in hex.
  if (!base::IsAscii(ansi)) {
    const std::string utf8 = base::Cp1252ToUtf8(ansi);
    WriteByte(vaUTF8String);
    WriteUInt32(static_cast<uint32_t>(utf8.size()));
    WriteBytes(utf8.data(), utf8.size());
  } else if (ansi.size() <= 255) {
    WriteByte(vaString);
    WriteShortString(ansi);
  } else {
    WriteByte(vaLString);
    WriteUInt32(static_cast<uint32_t>(ansi.size()));
    WriteBytes(ansi.data(), ansi.size());
  }
}

void FormValueWriter::WriteBooleanValue(bool value) { WriteByte(value ? vaTrue : vaFalse); }

void FormValueWriter::WriteIdentValue(std::string_view ident) {
  WriteByte(vaIdent);
  WriteShortString(ident);
}

void FormValueWriter::WriteSetValue(const std::vector<std::string>& members) {
  WriteByte(vaSet);
  for (const std::string& m : members) WriteShortString(m);
  WriteByte(0);
}

}  // namespace qorn::storage
