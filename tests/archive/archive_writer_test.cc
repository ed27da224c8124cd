#include "archive/archive_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "archive/file_headers.h"
#include "base/dos_date.h"
#include "errors/library_errors.h"
#include "platform/file.h"
#include "testing/archive_builder.h"
#include "testing/file_times.h"

namespace qorn::archive {
namespace {

using testing_support::RandomBytes;
using testing_support::ReadFileBytes;
using testing_support::ScratchFolder;

// Leaves source_path unset, so the content comes from data. The date 42207.5 is noon on 22 July
// 2015; a half day is exact in a double, which lets the tests compare dates with plain equality.
ArchiveInput Memory(const std::string& name, const std::string& data, const std::string& version = "") {
  ArchiveInput input;
  input.stored_name = name;
  input.data = data;
  input.version = version;
  input.file_date = 42207.5;
  return input;
}

// expected_size must be no smaller than the real content, since uncompress fails when its output
// buffer is too small. The result is cut to the size zlib reports, so a short stream shows up as a
// mismatch and not as trailing zeros.
std::string Inflate(const std::string& stream, size_t expected_size) {
  std::string out(expected_size, '\0');
  uLongf size = static_cast<uLongf>(expected_size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                       static_cast<uLong>(stream.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// Some callers pass a temporary string, so the headers returned here must not depend on bytes once
// the read is over.
std::unique_ptr<TFileHeaders> ReadHeaders(const std::string& bytes) {
  auto headers = std::make_unique<TFileHeaders>();
  base::ViewStream stream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  headers->ReadFromStream(stream, 0);
  return headers;
}

TEST(WriteArchive, OneFileHasEachHeaderFollowedByItsStream) {
  ScratchFolder folder;
  const std::string text(5000, 'a');
  const std::string noise = RandomBytes(3000, 1);
  const auto written =
      WriteArchive(folder / "files.1", {Memory("C:\\src\\a.txt", text, "1.2.0.3"), Memory("b.bin", noise)}, {});
  ASSERT_EQ(written, std::vector<std::string>{folder / "files.1"});
  const std::string bytes = ReadFileBytes(written[0]);
  auto headers = ReadHeaders(bytes);
  ASSERT_EQ(headers->Count(), 2);
  EXPECT_FALSE(headers->MultiVolume());
  // The first record follows the 4-byte count and the volume flag. Each turn then moves on to
  // where the record just read says the next one is.
  int32_t position = 5;
  const std::string contents[] = {text, noise};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TFileHeader& h = headers->GetFileHeaders(i);
    EXPECT_EQ(h.Marker(), 1);
    EXPECT_EQ(h.FileNumber(), i);
    EXPECT_EQ(h.FirstDisk(), 0);
    EXPECT_EQ(h.LastDisk(), 0);
    EXPECT_EQ(h.FileDate(), 42207.5);
    EXPECT_EQ(h.DataStart(), position + 176);
    // LastByte is inclusive: a 20-byte stream starting at 181 ends at 200, and the next record
    // begins at 201.
    EXPECT_EQ(h.LastByte(), h.DataStart() + h.CompressedSize() - 1);
    EXPECT_EQ(h.NextHeader(), h.LastByte() + 1);
    EXPECT_EQ(h.OriginalSize(), static_cast<int32_t>(contents[i].size()));
    const std::string stream = bytes.substr(h.DataStart(), h.CompressedSize());
    EXPECT_EQ(static_cast<uint8_t>(stream[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(stream[1]), 0xDA) << "maximum compression";
    EXPECT_EQ(Inflate(stream, contents[i].size()), contents[i]);
    position = h.NextHeader();
  }
  EXPECT_EQ(headers->GetFileHeaders(0).FileVersion(), "1.2.0.3");
  EXPECT_EQ(position, static_cast<int32_t>(bytes.size())) << "the last NextHeader is the archive's length";
}

TEST(WriteArchive, PrecompressedEntriesAreStoredAsTheyAre) {
  ScratchFolder folder;
  const std::string text(20000, 't');
  const std::string noise = RandomBytes(70000, 2);
  testing_support::WriteFileBytes(folder / "dated.bin", noise);
  const std::string stream = testing_support::ZlibCompress("a delta's bytes", 1);
  ArchiveInput dated;  // the date comes from the source, the data from the stream
  dated.stored_name = "lib\\dated.bin";
  dated.source_path = folder / "dated.bin";
  dated.precompressed = PrecompressedData{std::vector<uint8_t>(stream.begin(), stream.end()), 15};
  ArchiveInput given = Memory("given.bin", "");
  given.data.reset();
  given.precompressed = dated.precompressed;
  const std::vector<ArchiveInput> inputs = {Memory("a.txt", text), dated, Memory("b.bin", noise), given};
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    ArchiveWriteOptions options;
    options.jobs = jobs;
    const std::string bytes = ReadFileBytes(WriteArchive(folder / "files.1", inputs, options)[0]);
    auto headers = ReadHeaders(bytes);
    ASSERT_EQ(headers->Count(), 4);
    platform::DosDateTime when;
    ASSERT_EQ(platform::GetFileDosTime(folder / "dated.bin", &when), 0u);
    const std::string contents[] = {text, "a delta's bytes", noise, "a delta's bytes"};
    for (int32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const TFileHeader& h = headers->GetFileHeaders(i);
      EXPECT_EQ(h.OriginalSize(), static_cast<int32_t>(contents[i].size()));
      EXPECT_EQ(Inflate(bytes.substr(h.DataStart(), h.CompressedSize()), contents[i].size()), contents[i]);
      // What the size ahead of writing says is what the archive holds.
      EXPECT_EQ(CompressedEntrySize(inputs[i], 9), h.CompressedSize());
    }
    EXPECT_EQ(bytes.substr(headers->GetFileHeaders(1).DataStart(), stream.size()), stream);
    EXPECT_EQ(headers->GetFileHeaders(1).FileDate(), DateTimeFromDosDateTime(when));
    EXPECT_EQ(headers->GetFileHeaders(3).FileDate(), 42207.5);
  }
}

// The second zlib byte carries the level in its top two bits: 0x01 gives 0, 0x9C gives 2 and 0xDA
// gives 3. Levels 0 and 1 share 0x01, so the size check at the end is what tells stored data from
// compressed.
TEST(WriteArchive, LevelsMapToZlibLevels) {
  ScratchFolder folder;
  struct Case {
    int level;
    uint8_t flag_byte;
  } cases[] = {{0, 0x01}, {1, 0x01}, {6, 0x9C}, {9, 0xDA}};
  for (const Case& c : cases) {
    ArchiveWriteOptions options;
    options.zlib_level = c.level;
    const std::string name = folder / ("l" + std::to_string(c.level));
    WriteArchive(name, {Memory("x", std::string(1000, 'x'))}, options);
    const std::string bytes = ReadFileBytes(name);
    // Byte 182 is 5 + 176 + 1, the second byte of the first stream.
    EXPECT_EQ(static_cast<uint8_t>(bytes[182]), c.flag_byte) << c.level;
  }
  const std::string stored = ReadFileBytes(folder / "l0");
  // The 11 extra bytes are zlib's 2-byte header, a 5-byte stored-block header and the 4-byte
  // Adler-32 checksum.
  EXPECT_EQ(stored.size(), 5u + 176 + 1000 + 11) << "level 0 stores the bytes";
}

TEST(WriteArchive, VolumesHoldEveryHeaderInTheFirstAndSpreadTheData) {
  ScratchFolder folder;
  const std::string big = RandomBytes(2500, 7);
  const std::string small(300, 's');
  ArchiveWriteOptions options;
  // With 5 + 2 * 176 = 357 bytes of headers, volume 1 has room for 643 data bytes. Volume 2 takes
  // 1000 more, and the remaining 860 or so of the random stream go to volume 3, leaving room there
  // for the small one.
  options.volume_size = 1000;
  const auto written = WriteArchive(folder / "set.1", {Memory("big", big), Memory("small", small)}, options);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[2], folder / "set.3");
  std::string volumes[3];
  for (int i = 0; i < 3; ++i) {
    volumes[i] = ReadFileBytes(written[i]);
    EXPECT_LE(volumes[i].size(), 1000u);
  }
  EXPECT_EQ(volumes[0].size(), 1000u);
  EXPECT_EQ(volumes[1].size(), 1000u);
  auto headers = ReadHeaders(volumes[0]);
  ASSERT_EQ(headers->Count(), 2);
  EXPECT_TRUE(headers->MultiVolume());
  const TFileHeader& first = headers->GetFileHeaders(0);
  const TFileHeader& second = headers->GetFileHeaders(1);
  EXPECT_EQ(first.NextHeader(), 5 + 176);
  EXPECT_EQ(first.FirstDisk(), 1) << "never 0 in a multi-volume archive";
  EXPECT_EQ(first.DataStart(), 5 + 2 * 176);
  EXPECT_EQ(first.LastDisk(), 3);
  // DataStart counts from the start of the stream's first volume and LastByte from the start of
  // its last one, so neither is an offset into the joined stream.
  const std::string stream =
      volumes[0].substr(first.DataStart()) + volumes[1] + volumes[2].substr(0, first.LastByte() + 1);
  EXPECT_EQ(static_cast<int32_t>(stream.size()), first.CompressedSize());
  EXPECT_EQ(Inflate(stream, big.size()), big);
  EXPECT_EQ(second.FirstDisk(), 3);
  EXPECT_EQ(second.DataStart(), first.LastByte() + 1);
  EXPECT_EQ(second.LastDisk(), 3);
  EXPECT_EQ(Inflate(volumes[2].substr(second.DataStart(), second.CompressedSize()), small.size()), small);
}

TEST(WriteArchive, AStreamEndingAtAVolumesEndStartsTheNextOneOnTheNextVolume) {
  ScratchFolder folder;
  ArchiveWriteOptions options;
  options.zlib_level = 0;                   // 100 bytes stored: a 111-byte stream
  options.volume_size = 5 + 2 * 176 + 111;  // volume 1 ends with the first stream
  const auto written = WriteArchive(folder / "v", {Memory("a", std::string(100, 'a')), Memory("b", "bb")}, options);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0], folder / "v.1");
  auto headers = ReadHeaders(ReadFileBytes(written[0]));
  EXPECT_EQ(headers->GetFileHeaders(0).LastDisk(), 1);
  EXPECT_EQ(headers->GetFileHeaders(0).LastByte(), options.volume_size - 1);
  // The full volume offers no byte for the second stream, so its record names volume 2 at offset 0
  // rather than a position past the end of volume 1.
  EXPECT_EQ(headers->GetFileHeaders(1).FirstDisk(), 2);
  EXPECT_EQ(headers->GetFileHeaders(1).DataStart(), 0);
}

TEST(WriteArchive, FileDateIsTheSourcesLastWriteTimeInDosResolution) {
  ScratchFolder folder;
  const std::string source = folder / "src.txt";
  testing_support::WriteFileBytes(source, "content");
  const platform::DosDateTime when{static_cast<uint16_t>((35 << 9) | (7 << 5) | 22),
                                   static_cast<uint16_t>((13 << 11) | (56 << 5) | 7)};
  {
    platform::File file;
    ASSERT_EQ(file.Open(source, platform::FileAccess::kReadWrite, platform::FileShare::kReadWrite,
                        platform::FileDisposition::kOpenExisting),
              0u);
    ASSERT_EQ(file.SetLastWriteTime(when), 0u);
  }
  ArchiveInput input;
  input.stored_name = source;
  input.source_path = source;
  WriteArchive(folder / "a.1", {input}, {});
  auto headers = ReadHeaders(ReadFileBytes(folder / "a.1"));
  // 2015-07-22 (day 42207) 13:56:14, the seconds of the day over 86,400.
  EXPECT_EQ(headers->GetFileHeaders(0).FileDate(), 42207.0 + 50174.0 / 86400.0);
  EXPECT_EQ(headers->GetFileHeaders(0).OriginalSize(), 7);
}

TEST(WriteArchive, RefusesWhatCouldNotBeReadBackAndLeavesNoFiles) {
  ScratchFolder folder;
  ArchiveWriteOptions small_volumes;
  small_volumes.volume_size = 5 + 176;
  ArchiveInput missing;
  missing.stored_name = "missing";
  missing.source_path = folder / "no-such-file";
  // Many distinct names, then one that differs from an early one in letter
  // case only.
  std::vector<ArchiveInput> many;
  for (int i = 0; i < 100000; ++i) many.push_back(Memory("dir\\File" + std::to_string(i), ""));
  many.push_back(Memory("DIR\\file17", ""));
  // Sources dated where DOS dates end, on every system alike.
  std::vector<ArchiveInput> dated;
  for (const auto& [name, seconds] : {std::pair<std::string, int64_t>{"2110.txt", 4431024000},    // 2110-06-01 UTC
                                      std::pair<std::string, int64_t>{"1979.txt", 297043200}}) {  // 1979-06-01 UTC
    testing_support::WriteFileBytes(folder / name, "dated");
    ASSERT_TRUE(testing_support::SetLastWriteSeconds(folder / name, seconds));
    ArchiveInput input;
    input.stored_name = name;
    input.source_path = folder / name;
    dated.push_back(input);
  }
  ArchiveInput given_2108 = Memory("late", "x");
  given_2108.file_date = 75972.0;  // 2108-01-01
  ArchiveInput given_1979 = Memory("early", "x");
  given_1979.file_date = 29220.5;  // 1979-12-31 12:00
  ArchiveInput empty_stream = Memory("d", "");
  empty_stream.precompressed = PrecompressedData{{}, 0};
  ArchiveInput undated_stream;
  undated_stream.stored_name = "u";
  undated_stream.precompressed = PrecompressedData{{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, 0};
  struct Case {
    const char* name;
    std::vector<ArchiveInput> files;
    ArchiveWriteOptions options;
    std::string message;
  } cases[] = {
      {"long name",
       {Memory(std::string(104, 'n'), "x")},
       {},
       "The stored name " + std::string(104, 'n') + " is longer than 103 characters"},
      {"long version",
       {Memory("a", "x", std::string(24, '1'))},
       {},
       "The version " + std::string(24, '1') + " of a is longer than 23 characters"},
      {"blank name", {Memory("  ", "x")}, {}, "A stored name must not be blank"},
      {"device",
       {Memory("dir\\con.txt", "x")},
       {},
       "The stored name dir\\con.txt cannot be extracted: its file name \"con.txt\" names a device"},
      {"stream",
       {Memory("a.txt:s", "x")},
       {},
       "The stored name a.txt:s cannot be extracted: its file name \"a.txt:s\" has a drive or a stream (':')"},
      {"folder", {Memory("dir/", "x")}, {}, "The stored name dir/ cannot be extracted: its file name \"\" is empty"},
      {"duplicate", {Memory("Dir\\A", "x"), Memory("dir\\a", "y")}, {}, "The stored name dir\\a is given twice"},
      {"duplicate among many", many, {}, "The stored name DIR\\file17 is given twice"},
      {"volume too small",
       {Memory("a", "x"), Memory("b", "y")},
       small_volumes,
       "A volume of 181 bytes cannot hold the 2 header records"},
      {"missing source", {Memory("a", "x"), missing}, {}, "Cannot open the file " + (folder / "no-such-file")},
      {"semicolon",
       {Memory("dir;1\\a.txt", "x")},
       {},
       "The stored name dir;1\\a.txt cannot be extracted: an entry names a file by its text up to a \";\""},
      // The stored name is code page 1252; the message is the host's text, UTF-8.
      {"semicolon after a letter beyond ASCII",
       {Memory("caf\xE9;1.txt", "x")},
       {},
       "The stored name caf\xC3\xA9;1.txt cannot be extracted: an entry names a file by its text up to a \";\""},
      {"date given after 2107",
       {given_2108},
       {},
       "The date of late lies outside the years 1980 to 2107, which no extracted file can have"},
      {"date given before 1980",
       {Memory("a", "x"), given_1979},
       {},
       "The date of early lies outside the years 1980 to 2107, which no extracted file can have"},
      {"source dated after 2107",
       {Memory("a", "x"), dated[0]},
       {},
       "The file " + (folder / "2110.txt") +
           " is dated outside the years 1980 to 2107, which no extracted file can have"},
      {"source dated before 1980",
       {dated[1]},
       {},
       "The file " + (folder / "1979.txt") +
           " is dated outside the years 1980 to 2107, which no extracted file can have"},
      {"empty stream", {empty_stream}, {}, "The compressed data of d is empty or its sizes lie beyond 2 GiB"},
      {"undated stream", {undated_stream}, {}, "No date was given for u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      WriteArchive(folder / "out.1", c.files, c.options);
      ADD_FAILURE() << "no exception";
    } catch (const errors::EQornCompress& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(platform::FileExists(folder / "out.1"));
  }
}

}  // namespace
}  // namespace qorn::archive
