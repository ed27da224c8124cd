#include "archive/file_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "errors/library_errors.h"
#include "testing/archive_builder.h"

namespace qorn::archive {
namespace {

using testing_support::ArchiveBuilder;

// The name and the next position are all the chain tests need; the other fields keep the values a
// new TFileHeader has.
TFileHeader Named(const std::string& name, int32_t next_header) {
  TFileHeader header;
  header.SetStoredName(name);
  header.SetNextHeader(next_header);
  return header;
}

struct ReadResult {
  std::string error;  // empty: no exception
  int32_t count = 0;
  bool multi_volume = false;
};

ReadResult Read(const std::string& bytes, int64_t offset = 0) {
  TFileHeaders headers;
  base::ViewStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ReadResult result;
  try {
    headers.ReadFromStream(stream, offset);
  } catch (const errors::EQornCompress& e) {
    result.error = e.Message();
  }
  // The list is examined after the catch, so a failed read also reports what it had collected by
  // then.
  result.count = headers.Count();
  result.multi_volume = headers.MultiVolume();
  return result;
}

constexpr const char* kCountMessage = "Could not read the file header count for the compressed file";
// Expected both from a direct Add and from ReadFromStream when a stored name is blank.
constexpr const char* kInvalidMessage = "Tried to add an invalid file header";

TEST(TFileHeaders, ReadsOddArchivesAsSpecified) {
  // The builder's first argument is the count written to the archive and need not match the
  // records added: cases below claim 5, -7 or INT32_MAX with one file present.
  const std::string two = ArchiveBuilder(2, 0).AddFile("a.txt", "alpha").AddFile("b.txt", "beta").Bytes();
  const std::string blank_name = ArchiveBuilder(1, 0).AddHeader(Named("   ", 0)).Bytes();
  // Records point to themselves or back to one read before.
  const std::string loop = ArchiveBuilder(3, 0).AddHeader(Named("a", 5)).AddHeader(Named("b", 5)).Bytes();
  // The chain runs 5, 181, 5. The 400 extra bytes make the stream long enough for four whole
  // records, (757 - 5) / 176, so the revisited position must stop the read and not the size limit.
  // A count of 3 makes the reader go on to a third record.
  const std::string cycle =
      ArchiveBuilder(3, 0).AddHeader(Named("a", 181)).AddHeader(Named("b", 5)).AddBytes(std::string(400, 'x')).Bytes();
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
    int32_t count;
  } cases[] = {
      {"two files", two, "", 2},
      {"count 0", ArchiveBuilder(0, 0).Bytes(), "", 0},
      {"negative count", ArchiveBuilder(-7, 0).AddFile("a", "x").Bytes(), "", 0},
      {"empty file", "", kCountMessage, 0},
      {"count cut short", std::string("\x01\x00\x00", 3), kCountMessage, 0},
      {"no flag byte", std::string("\x01\x00\x00\x00", 4), kCountMessage, 0},
      {"ends inside the second record", two.substr(0, two.size() - 10 - 170), kCorruptHeadersMessage, 1},
      {"count larger than the records", ArchiveBuilder(5, 0).AddFile("a", "x").Bytes(), kCorruptHeadersMessage, 1},
      {"count far beyond the file", ArchiveBuilder(INT32_MAX, 0).AddFile("a", "x").Bytes(), kCorruptHeadersMessage, 1},
      {"blank stored name", blank_name, kInvalidMessage, 0},
      {"record pointing to itself", loop, kCorruptHeadersMessage, 1},
      {"records pointing to each other", cycle, kCorruptHeadersMessage, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult result = Read(c.bytes);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.count, c.count) << "headers read before a failure stay";
  }
}

// The list keeps reading order, not file order. The 0 in b is not followed, since the count of 3
// is used up there.
TEST(TFileHeaders, RecordsComeInAnyOrderNextHeaderGives) {
  // a at 5 -> c at 357 -> b at 181: the third record read lies before the
  // second one, and the first one's data region lies between them.
  const std::string bytes =
      ArchiveBuilder(3, 0).AddHeader(Named("a", 357)).AddHeader(Named("b", 0)).AddHeader(Named("c", 181)).Bytes();
  TFileHeaders headers;
  base::ViewStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  headers.ReadFromStream(stream, 0);
  ASSERT_EQ(headers.Count(), 3);
  EXPECT_EQ(headers.GetFileHeaders(0).StoredName(), "a");
  EXPECT_EQ(headers.GetFileHeaders(1).StoredName(), "c");
  EXPECT_EQ(headers.GetFileHeaders(2).StoredName(), "b");
}

// A stream of `size` bytes that finds a valid record at every position, each
// pointing to the next byte: records that overlap never visit a position
// twice, so only the stream's size can end the chain.
class OverlappingRecords final : public base::Stream {
 public:
  explicit OverlappingRecords(int64_t size) : size_(size) {}
  // Position 0 serves the 5 start bytes and other positions a record, so the start has to be
  // fetched in one read: a second read at position 4 would be counted as a record.
  size_t Read(void* buffer, size_t count) override {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (position_ == 0) {  // the start: a count of 2^31 - 1, one volume
      const uint8_t start[5] = {0xFF, 0xFF, 0xFF, 0x7F, 0};
      std::memcpy(out, start, std::min<size_t>(count, 5));
      position_ += static_cast<int64_t>(std::min<size_t>(count, 5));
      return std::min<size_t>(count, 5);
    }
    if (reads_ == 1000) return 0;  // ends a reader that does not stop
    const TFileHeader record = Named("r", static_cast<int32_t>(position_ + 1));
    std::memcpy(out, record.Bytes().data(), std::min(count, record.Bytes().size()));
    ++reads_;
    return std::min(count, record.Bytes().size());
  }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override {
    position_ = position;
    return position >= 0;
  }
  int64_t Size() const override { return size_; }
  int64_t reads_ = 0;

 private:
  int64_t size_;
  int64_t position_ = 0;
};

TEST(TFileHeaders, NoMoreRecordsAreReadThanTheStreamCouldHoldWhole) {
  // (1865 - 5) / 176 is 10.6, so ten whole records fit. Their positions run only from 5 to 14, far
  // from the end, so running off the stream cannot be what stops the reader.
  OverlappingRecords stream(5 + 10 * 176 + 100);
  TFileHeaders headers;
  EXPECT_THROW(headers.ReadFromStream(stream, 0), errors::EQornCompress);
  EXPECT_EQ(headers.Count(), 10);
  // One Read call per record: fetching a record in pieces, or starting an eleventh, would break
  // this.
  EXPECT_EQ(stream.reads_, 10);
}

TEST(TFileHeaders, ReadsAtAnOffsetAndFollowsNextHeaderFromIt) {
  // NextHeader values count from the start of the archive, so with the prefix the reader has to
  // add 1000 before each seek.
  const std::string archive = ArchiveBuilder(2, 1).AddFile("a", "alpha").AddFile("b", "beta").Bytes();
  const std::string prefix(1000, 'P');
  TFileHeaders headers;
  const std::string bytes = prefix + archive;
  base::ViewStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  headers.ReadFromStream(stream, 1000);
  ASSERT_EQ(headers.Count(), 2);
  EXPECT_TRUE(headers.MultiVolume());
  EXPECT_EQ(headers.GetFileHeaders(1).StoredName(), "b");
  // From 999 the count is made of the P (0x50) and the first three count bytes 2, 0, 0: 592
  // records, more than this stream can hold.
  EXPECT_NE(Read(bytes, 999).error, "") << "a wrong offset reads garbage";
}

TEST(TFileHeaders, ReadingAgainReplacesTheList) {
  const std::string two = ArchiveBuilder(2, 0).AddFile("a", "1").AddFile("b", "2").Bytes();
  const std::string one = ArchiveBuilder(1, 0).AddFile("c", "3").Bytes();
  TFileHeaders headers;
  base::ViewStream first(reinterpret_cast<const uint8_t*>(two.data()), two.size());
  headers.ReadFromStream(first, 0);
  base::ViewStream second(reinterpret_cast<const uint8_t*>(one.data()), one.size());
  // The same object is filled again without being cleared, so a reader that appended would end
  // with three entries.
  headers.ReadFromStream(second, 0);
  ASSERT_EQ(headers.Count(), 1);
  EXPECT_EQ(headers.GetFileHeaders(0).StoredName(), "c");
}

TEST(TFileHeaders, GetFileHeadersNamesABadIndex) {
  TFileHeaders headers;
  headers.Add(std::make_unique<TFileHeader>(Named("a", 0)));
  for (int32_t index : {-1, 1}) {
    try {
      headers.GetFileHeaders(index);
      ADD_FAILURE() << index;
    } catch (const errors::EQornCompress& e) {
      EXPECT_EQ(e.Message(), std::to_string(index) + " is an invalid TFileHeader index in TFileHeaders.GetFileHeaders");
    }
  }
}

TEST(TFileHeaders, AddRefusesAnInvalidHeader) {
  TFileHeaders headers;
  try {
    headers.Add(std::make_unique<TFileHeader>(Named(" \t", 0)));
    ADD_FAILURE();
  } catch (const errors::EQornCompress& e) {
    EXPECT_EQ(e.Message(), kInvalidMessage);
  }
  EXPECT_EQ(headers.Count(), 0);
}

TEST(TFileHeaders, IndexOfComparesTheNameBeforeTheSemicolonWithoutCase) {
  TFileHeaders headers;
  EXPECT_EQ(headers.IndexOf("a"), -1) << "empty list";
  headers.Add(std::make_unique<TFileHeader>(Named("C:\\Dir\\Setup.EXE", 0)));
  headers.Add(std::make_unique<TFileHeader>(Named("b", 0)));
  headers.Add(std::make_unique<TFileHeader>(Named("B", 0)));
  struct Case {
    std::string entry;
    int32_t index;
  } cases[] = {
      {"c:\\dir\\setup.exe", 0},
      {"C:\\DIR\\SETUP.EXE;1.0;whatever", 0},
      {"b", 1},
      {"B;", 1},
      {"setup.exe", -1},  // the whole stored name must match
      {";b", -1},
      {"", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(headers.IndexOf(c.entry), c.index) << c.entry;

  // The names of a list cleared, or read again from another archive, are
  // gone from the lookup.
  headers.Clear();
  EXPECT_EQ(headers.IndexOf("b"), -1);
  headers.Add(std::make_unique<TFileHeader>(Named("x", 0)));
  headers.Add(std::make_unique<TFileHeader>(Named("B", 0)));
  EXPECT_EQ(headers.IndexOf("b"), 1);
  const std::string other = ArchiveBuilder(1, 0).AddFile("y", "").Bytes();
  base::ViewStream stream(reinterpret_cast<const uint8_t*>(other.data()), other.size());
  headers.ReadFromStream(stream, 0);
  EXPECT_EQ(headers.IndexOf("b"), -1);
  EXPECT_EQ(headers.IndexOf("Y"), 0);
}

TEST(TFileHeaders, ResetStatsSumsEveryHeaderAndClearsProgress) {
  TFileHeaders headers;
  const char* names[] = {"f0", "f1", "f2"};
  for (int i = 0; i < 3; ++i) {
    auto header = std::make_unique<TFileHeader>(Named(names[i], 0));
    header->SetOriginalSize(100);
    header->SetCompressedSize(i == 0 ? 25 : 50);
    headers.Add(std::move(header));
  }
  TlzhFileStats stats;
  stats.TotalBytesDone = 5;
  stats.TotalPercentDone = 9;
  stats.Finished = true;
  stats.BytesDone = 3;
  headers.ResetStats(stats);
  EXPECT_EQ(stats.TotalOriginalSize, 300);
  EXPECT_EQ(stats.TotalCompressedSize, 125);
  EXPECT_EQ(stats.TotalRatio, 42);  // 41.67
  EXPECT_EQ(stats.TotalBytesDone, 0);
  EXPECT_EQ(stats.TotalPercentDone, 0);
  EXPECT_FALSE(stats.Finished);
  EXPECT_EQ(stats.BytesDone, 3) << "the current file's fields are not ResetStats' business";

  // SumTotals refreshes the size totals alone. The planted ratio 7 and progress 11 must survive
  // it, while ResetStats would recompute one and clear the other.
  stats.TotalOriginalSize = 1;
  stats.TotalRatio = 7;
  stats.TotalBytesDone = 11;
  headers.SumTotals(stats);
  EXPECT_EQ(stats.TotalOriginalSize, 300);
  EXPECT_EQ(stats.TotalRatio, 7);
  EXPECT_EQ(stats.TotalBytesDone, 11);
}

}  // namespace
}  // namespace qorn::archive
