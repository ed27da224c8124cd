/*
 * Checks fixed-width loads and stores, the overflow-proof range test, and the reader and writer
 * for byte buffers. The reader moves a position through borrowed input, while its absolute reads
 * leave that position alone. The writer appends to a vector the caller owns and patches bytes
 * already there. A range that does not fit ends in ByteRangeError, or in the error a caller's
 * handler throws in its place.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace qorn::base {
namespace {

TEST(Bytes, LoadsAndStoresEveryWidthInItsOrder) {
  const std::array<uint8_t, 8> bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(LoadLe16(bytes.data()), 0x2301u);
  EXPECT_EQ(LoadLe32(bytes.data()), 0x67452301u);
  EXPECT_EQ(LoadLe64(bytes.data()), 0xEFCDAB8967452301u);
  EXPECT_EQ(LoadBe32(bytes.data()), 0x01234567u);

  std::array<uint8_t, 8> out{};
  StoreLe64(out.data(), 0xEFCDAB8967452301u);
  EXPECT_EQ(out, bytes);
  // Clearing first matters: the two stores below fill bytes 0 to 5 only, and the 64-bit load
  // expects zeros in its top 16 bits.
  out = {};
  StoreLe32(out.data(), 0x67452301u);
  StoreLe16(out.data() + 4, 0xAB89);
  EXPECT_EQ(LoadLe64(out.data()), 0x0000AB8967452301u);
  // Stored big-endian, the bytes are 01 23 45 67, which a little-endian load reads as 0x67452301.
  StoreBe32(out.data(), 0x01234567u);
  EXPECT_EQ(LoadLe32(out.data()), 0x67452301u);
}

TEST(Bytes, RangeFitsWithoutOverflow) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t offset, count, size;
    bool fits;
  };
  // The kMax rows wrap when offset and count are added: 1 + kMax gives 0, which would seem to fit
  // in 4. An empty range at the very end fits (4, 0, 4), but one starting past it does not (5, 0,
  // 4).
  const Case cases[] = {
      {0, 0, 0, true},  {0, 1, 0, false},    {4, 0, 4, true},     {5, 0, 4, false},          {2, 2, 4, true},
      {2, 3, 4, false}, {1, kMax, 4, false}, {kMax, 1, 4, false}, {kMax, kMax, kMax, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count << " in " << c.size);
    EXPECT_EQ(RangeFits(c.offset, c.count, c.size), c.fits);
  }
}

TEST(ByteReader, ReadsInOrderAndViewsTheInput) {
  const std::vector<uint8_t> bytes = {0x7F, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0, 0, 0, 0, 0x80, 'a', 'b'};
  ByteReader r(bytes);
  EXPECT_EQ(r.PeekU8(), 0x7F);
  EXPECT_EQ(r.ReadU8(), 0x7F);
  EXPECT_EQ(r.ReadLe16(), 0x1234);
  EXPECT_EQ(r.ReadLe32(), 0x12345678u);
  EXPECT_EQ(r.ReadLe64(), 0x8000000000000001u);
  EXPECT_EQ(r.Remaining(), 2u);
  const std::string_view text = r.ReadText(2);
  EXPECT_EQ(text, "ab");
  // The reads before took 1 + 2 + 4 + 8 = 15 bytes. The text points into the input itself, so it
  // is valid only as long as that vector's storage is.
  EXPECT_EQ(static_cast<const void*>(text.data()), static_cast<const void*>(bytes.data() + 15));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(r.Le32At(3), 0x12345678u);
  EXPECT_EQ(r.Le16At(15), 0x6261);
  EXPECT_EQ(r.Position(), bytes.size());  // absolute reads leave the position
  r.Seek(1);
  EXPECT_EQ(r.ReadBytes(2).size(), 2u);
  // The end itself is a valid position; one byte beyond it is refused, as the next test shows.
  r.Seek(bytes.size());
  EXPECT_TRUE(r.AtEnd());
}

// Every read that would pass the end fails with the range it wanted and
// leaves the position where it was.
TEST(ByteReader, ReadsPastTheEndFailAndKeepThePosition) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    size_t start;
    void (*read)(ByteReader&);
    uint64_t offset, count;
  };
  // The last two numbers are the range the error must report. A failed seek reports its target
  // with a count of 0. In the last row the offset is 2^64 - 2, so adding 4 would wrap to 2 and
  // seem to lie inside the five bytes.
  const Case cases[] = {
      {"u8 at the end", 5, [](ByteReader& r) { r.ReadU8(); }, 5, 1},
      {"peek at the end", 5, [](ByteReader& r) { r.PeekU8(); }, 5, 1},
      {"le16 across the end", 4, [](ByteReader& r) { r.ReadLe16(); }, 4, 2},
      {"le32 across the end", 2, [](ByteReader& r) { r.ReadLe32(); }, 2, 4},
      {"le64 longer than all", 0, [](ByteReader& r) { r.ReadLe64(); }, 0, 8},
      {"bytes of a huge count", 1, [](ByteReader& r) { r.ReadBytes(~uint64_t{0}); }, 1, ~uint64_t{0}},
      {"skip past the end", 3, [](ByteReader& r) { r.Skip(3); }, 3, 3},
      {"seek past the end", 0, [](ByteReader& r) { r.Seek(6); }, 6, 0},
      {"absolute read at a huge offset", 0, [](ByteReader& r) { r.Le32At(~uint64_t{0} - 1); }, ~uint64_t{0} - 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(bytes);
    r.Seek(c.start);
    try {
      c.read(r);
      ADD_FAILURE() << "no failure";
    } catch (const ByteRangeError& e) {
      EXPECT_EQ(e.Offset(), c.offset);
      EXPECT_EQ(e.Count(), c.count);
      EXPECT_EQ(e.Size(), 5u);
    }
    EXPECT_EQ(r.Position(), c.start);
  }
}

struct CallerError {
  uint64_t offset;
};

TEST(ByteReader, AnOverrunHandlerRaisesTheCallersError) {
  const std::vector<uint8_t> bytes = {1, 2};
  // The handler gets the range error and may throw a type of its own in its place. ReadU8 has
  // moved the position to 1, so that is the offset handed on.
  ByteReader r(bytes, [](const ByteRangeError& e) { throw CallerError{e.Offset()}; });
  r.ReadU8();
  try {
    r.ReadLe16();
    ADD_FAILURE() << "no failure";
  } catch (const CallerError& e) {
    EXPECT_EQ(e.offset, 1u);
  }
  // A handler that returns does not let the read go on.
  ByteReader lax(bytes, [](const ByteRangeError&) {});
  EXPECT_THROW(lax.ReadLe32(), ByteRangeError);
}

TEST(ByteWriter, AppendsAndPatches) {
  // The byte already present shows that the writer appends. It also counts in Size() and in the
  // patch offsets, which start at the front of the vector.
  std::vector<uint8_t> out = {0xEE};
  ByteWriter w(out);
  w.PutU8(1).PutLe16(0x0302).PutLe32(0x07060504).PutLe64(0x0F0E0D0C0B0A0908).PutBe32(0x10111213);
  w.PutText("ab").PutBytes(std::vector<uint8_t>{0xFF}).PutZeros(2);
  const std::vector<uint8_t> expected = {0xEE, 1,  2,  3,    4,    5,    6,    7,   8,   9,    10, 11, 12,
                                         13,   14, 15, 0x10, 0x11, 0x12, 0x13, 'a', 'b', 0xFF, 0,  0};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(w.Size(), expected.size());
  w.PatchLe32(1, 0xA1A2A3A4);
  w.PatchLe16(out.size() - 2, 0xBEEF);
  EXPECT_EQ(LoadLe32(out.data() + 1), 0xA1A2A3A4u);
  EXPECT_EQ(LoadLe16(out.data() + out.size() - 2), 0xBEEF);
  // Offset 22 plus 4 bytes would end at 26, past the 25 written. In the next line the sum would
  // wrap to 1. Neither failed patch may lengthen the vector.
  EXPECT_THROW(w.PatchLe32(out.size() - 3, 0), ByteRangeError);
  EXPECT_THROW(w.PatchLe16(~uint64_t{0}, 0), ByteRangeError);
  EXPECT_EQ(out.size(), expected.size());
}

}  // namespace
}  // namespace qorn::base
