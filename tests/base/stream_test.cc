/*
 * Checks the stream interface through a growing memory stream, a read-only view and a source that
 * moves one byte per call. Read and Write may handle fewer bytes than asked and return 0 when
 * nothing more can move; ReadFully and WriteFully loop over them until the count is met or that
 * happens. Reads and writes share one position, which may lie past the end.
 */
#include "base/stream.h"

#include <gtest/gtest.h>

#include <string>

namespace qorn::base {
namespace {

// Short reads are fine, since only the n bytes received are appended. The piece must not be 0: a
// read of no bytes returns 0, which ends the loop at once.
std::string ReadAll(Stream& stream, size_t piece) {
  std::string out;
  std::string buffer(piece, '\0');
  for (size_t n; (n = stream.Read(buffer.data(), buffer.size())) != 0;) out.append(buffer, 0, n);
  return out;
}

TEST(MemoryStream, GrowsOverwritesAndSizes) {
  MemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5u);
  EXPECT_EQ(s.Position(), 5);
  ASSERT_TRUE(s.Seek(1));
  EXPECT_EQ(s.Write("EL", 2), 2u);
  ASSERT_TRUE(s.Seek(8));  // past the end: the gap fills with zeros
  EXPECT_EQ(s.Write("!", 1), 1u);
  // "hello" ends at 5 and the write starts at 8, so bytes 5 to 7 are the zeros of the gap. The
  // length 9 keeps the literal from ending at the first of them.
  EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), std::string("hELlo\0\0\0!", 9));
  // A refused seek leaves the position at 9, just after the last write.
  EXPECT_FALSE(s.Seek(-1));
  EXPECT_EQ(s.Position(), 9);
  ASSERT_TRUE(s.SetSize(3));
  EXPECT_EQ(s.Position(), 3);  // moved back to the cut end
  EXPECT_FALSE(s.SetSize(-1));
  ASSERT_TRUE(s.Seek(0));
  EXPECT_EQ(ReadAll(s, 2), "hEL");
  EXPECT_EQ(s.TakeBytes().size(), 3u);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, WriteAcrossTheEndOverwritesThenAppends) {
  MemoryStream s;
  s.Reserve(16);
  // Kept to show at the end that no write moved the storage; it would dangle if one had.
  const uint8_t* memory = s.Bytes().data();
  ASSERT_EQ(s.Write("hello", 5), 5u);
  ASSERT_TRUE(s.Seek(3));
  // From position 3, "LO" overwrites the last two bytes and "OK" is appended, so the size grows by
  // 2, not 4.
  EXPECT_EQ(s.Write("LOOK", 4), 4u);
  EXPECT_EQ(s.Position(), 7);
  EXPECT_EQ(std::string(s.Bytes().begin(), s.Bytes().end()), "helLOOK");
  ASSERT_TRUE(s.Seek(16));
  EXPECT_EQ(s.Write("", 0), 0u);  // nothing written: the size stays
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(s.Bytes().data(), memory);  // within the reserved room nothing moved
}

TEST(ViewStream, ReadsInPlaceAndRefusesWrites) {
  const std::string text = "view of bytes";
  ViewStream s(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(s.Size(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(ReadAll(s, 4), text);
  EXPECT_EQ(s.Write("x", 1), 0u);
  EXPECT_FALSE(s.SetSize(1));
  // Seeking past the end succeeds here too; only the read then finds nothing.
  ASSERT_TRUE(s.Seek(100));
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0u);
  ASSERT_TRUE(s.Seek(5));
  std::string part(2, '\0');
  EXPECT_EQ(s.ReadFully(part.data(), 2), 2u);
  EXPECT_EQ(part, "of");
}

// A stream that hands out one byte per call, as a pipe or a slow device may.
class Trickle : public Stream {
 public:
  explicit Trickle(std::string text) : text_(std::move(text)) {}
  size_t Read(void* buffer, size_t count) override {
    if (count == 0 || at_ >= text_.size()) return 0;
    static_cast<char*>(buffer)[0] = text_[at_++];
    return 1;
  }
  size_t Write(const void* buffer, size_t count) override {
    if (count == 0 || written_.size() >= limit_) return 0;
    written_ += static_cast<const char*>(buffer)[0];
    return 1;
  }
  int64_t Position() const override { return static_cast<int64_t>(at_); }
  bool Seek(int64_t) override { return false; }
  int64_t Size() const override { return -1; }

  std::string written_;
  // Once this many bytes are taken, writes return 0, as on a full device.
  size_t limit_ = 3;

 private:
  std::string text_;
  size_t at_ = 0;
};

TEST(Stream, ReadFullyAndWriteFullyGatherShortCounts) {
  Trickle s("abcdef");
  std::string buffer(10, '\0');
  EXPECT_EQ(s.ReadFully(buffer.data(), 4), 4u);
  EXPECT_EQ(buffer.substr(0, 4), "abcd");
  // Four of the six bytes are gone, so a request for 10 gets 2; the following read returns 0 and
  // ends the loop.
  EXPECT_EQ(s.ReadFully(buffer.data(), 10), 2u);  // the data ends
  EXPECT_EQ(s.WriteFully("wxyz", 4), 3u);         // the stream takes no more
  EXPECT_EQ(s.written_, "wxy");
}

}  // namespace
}  // namespace qorn::base
