#include "storage/form_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

std::vector<uint8_t> Written(void (*write)(FormValueWriter&)) {
  TMemoryStream out;
  FormValueWriter writer(out);
  write(writer);
  return out.TakeBytes();
}

std::string ReadError(const std::vector<uint8_t>& bytes, void (*read)(FormValueReader&)) {
  FormValueReader reader(bytes);
  try {
    read(reader);
  } catch (const EReadError& e) {
    return e.Message();
  }
  return "no error";
}

// Integers take the smallest tag that holds them, and each boundary reads
// back as the value written.
TEST(FormValuesTest, IntegersTakeTheSmallestTagAndReadBack) {
  struct Case {
    int64_t value;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {0, {vaInt8, 0x00}},
      {127, {vaInt8, 0x7F}},
      {-128, {vaInt8, 0x80}},
      {128, {vaInt16, 0x80, 0x00}},
      {-129, {vaInt16, 0x7F, 0xFF}},
      {32767, {vaInt16, 0xFF, 0x7F}},
      {-32768, {vaInt16, 0x00, 0x80}},
      {32768, {vaInt32, 0x00, 0x80, 0x00, 0x00}},
      {INT32_MAX, {vaInt32, 0xFF, 0xFF, 0xFF, 0x7F}},
      {INT32_MIN, {vaInt32, 0x00, 0x00, 0x00, 0x80}},
      {int64_t{INT32_MAX} + 1, {vaInt64, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {-0x0102030405060708, {vaInt64, 0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TMemoryStream out;
    FormValueWriter(out).WriteIntegerValue(c.value);
    const std::vector<uint8_t> bytes = out.TakeBytes();
    EXPECT_EQ(bytes, c.bytes);
    if (bytes[0] != vaInt64) {
      FormValueReader reader(bytes);
      EXPECT_EQ(reader.ReadIntegerValue(), c.value);
      EXPECT_EQ(reader.Remaining(), 0u);
    }
    // Every tag's payload is skipped exactly.
    FormValueReader skipper(bytes);
    skipper.SkipValue();
    EXPECT_EQ(skipper.Remaining(), 0u);
  }
}

// Text: ASCII up to 255 bytes is a short string, longer a long string, and
// anything beyond ASCII goes out as UTF-8; each reads back as the same ANSI.
TEST(FormValuesTest, TextTakesItsTagAndReadsBackAsTheSameAnsi) {
  struct Case {
    std::string ansi;
    uint8_t tag;
  };
  const Case cases[] = {
      {"", vaString},
      {std::string(255, 'a'), vaString},
      {std::string(256, 'a'), vaLString},
      {"caf\xE9 \x80", vaUTF8String},
      {std::string(300, '\xE9'), vaUTF8String},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi.size());
    TMemoryStream out;
    FormValueWriter(out).WriteTextValue(c.ansi);
    const std::vector<uint8_t> bytes = out.TakeBytes();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes[0], c.tag);
    FormValueReader reader(bytes);
    EXPECT_EQ(reader.ReadTextValue(), c.ansi);
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

TEST(FormValuesTest, ShortStringsLongerThanALengthByteAreRefused) {
  TMemoryStream out;
  FormValueWriter writer(out);
  EXPECT_NO_THROW(writer.WriteShortString(std::string(255, 'x')));
  EXPECT_THROW(writer.WriteShortString(std::string(256, 'x')), EWriteError);
}

// A value cut anywhere inside its payload is "Stream read error", never a
// read past the end; a tag that does not fit is "Invalid property value".
TEST(FormValuesTest, CutAndMisfittingValuesRaiseTheirErrors) {
  const std::vector<uint8_t> whole[] = {
      Written([](FormValueWriter& w) { w.WriteIntegerValue(70000); }),
      Written([](FormValueWriter& w) { w.WriteTextValue(std::string(300, 'a')); }),
      Written([](FormValueWriter& w) { w.WriteTextValue("caf\xE9"); }),
      Written([](FormValueWriter& w) {
        w.WriteSetValue({"fsBold", "fsItalic"});
      }),
      {vaWString, 2, 0, 0, 0, 'a', 0, 'b', 0},
      {vaBinary, 3, 0, 0, 0, 1, 2, 3},
      {vaList, vaInt8, 1, vaList, vaNull, vaNull},
  };
  for (const std::vector<uint8_t>& value : whole) {
    for (size_t cut = 0; cut < value.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "tag " << int{value[0]} << " cut at " << cut);
      const std::vector<uint8_t> bytes(value.begin(), value.begin() + static_cast<ptrdiff_t>(cut));
      EXPECT_EQ(ReadError(bytes, [](FormValueReader& r) { r.SkipValue(); }), kStreamReadError);
    }
    FormValueReader reader(value);
    reader.SkipValue();
    EXPECT_EQ(reader.Remaining(), 0u);
  }
  // A wide string whose length claims more than the stream holds.
  EXPECT_EQ(ReadError({vaWString, 0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, [](FormValueReader& r) { r.ReadTextValue(); }),
            kStreamReadError);
  EXPECT_EQ(ReadError({vaIdent, 1, 'x'}, [](FormValueReader& r) { r.ReadIntegerValue(); }), kInvalidPropertyValue);
  EXPECT_EQ(ReadError({vaInt8, 1}, [](FormValueReader& r) { r.ReadTextValue(); }), kInvalidPropertyValue);
  EXPECT_EQ(ReadError({vaString, 0}, [](FormValueReader& r) { r.ReadBooleanValue(); }), kInvalidPropertyValue);
  EXPECT_EQ(ReadError({21}, [](FormValueReader& r) { r.SkipValue(); }), kInvalidPropertyValue);
}

// Lists nested as deep as the limit are skipped; one more is refused.
TEST(FormValuesTest, NestingIsBoundedWhenValuesAreSkipped) {
  const auto nested = [](int depth) {
    std::vector<uint8_t> bytes(static_cast<size_t>(depth), vaList);
    bytes.insert(bytes.end(), static_cast<size_t>(depth), vaNull);
    return bytes;
  };
  // Twice in a row: the depth is given back after each value.
  std::vector<uint8_t> twice = nested(kMaxFormDepth);
  const std::vector<uint8_t> second = nested(kMaxFormDepth);
  twice.insert(twice.end(), second.begin(), second.end());
  FormValueReader reader(twice);
  reader.SkipValue();
  reader.SkipValue();
  EXPECT_EQ(reader.Remaining(), 0u);
  EXPECT_EQ(ReadError(nested(kMaxFormDepth + 1), [](FormValueReader& r) { r.SkipValue(); }), kInvalidPropertyValue);
}

}  // namespace
}  // namespace qorn::storage
