/*
 * Pins down the stored form of a 176-byte file record and the rules for its texts. Values put in
 * through the setters must appear at known offsets, a copy made from the bytes must give them
 * back, and reading from a stream applies the same length limits as setting. The percentage
 * rounding checked first is also the one expected of the ratio that FillStats reports.
 */
#include "archive/file_header.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/library_errors.h"

namespace qorn::archive {
namespace {

// The result is held between 0 and 255 and does not wrap: 300 percent cut down to a byte would
// otherwise read as 44.
TEST(PercentOf, RoundsHalfToEvenAndStaysInAByte) {
  struct Case {
    double part, whole;
    int expected;
  } cases[] = {
      {2, 8, 25},    {1, 8, 12},                                 // 12.5 rounds to the even 12
      {27, 200, 14},                                             // 13.5 rounds to the even 14
      {5, 0, 0},     {0, 0, 0},                                  // no divisor
      {1, 3, 33},    {2, 3, 67},  {8, 8, 100}, {300, 100, 255},  // a file that grew when compressed
      {9, 3, 255},   {-5, 10, 0},                                // damaged sizes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.part) + "/" + std::to_string(c.whole));
    EXPECT_EQ(PercentOf(c.part, c.whole), c.expected);
  }
}

TEST(TFileHeader, FieldsSitAtTheirByteOffsets) {
  TFileHeader header;
  header.SetMarker(1);
  header.SetFileDate(42207.58055555555);
  header.SetLastDisk(3);
  // Integers are little-endian, so the low byte 0x04 belongs at offset 20 and the high byte 0x01
  // at 23. The -2 below likewise becomes FE FF FF FF.
  header.SetLastByte(0x01020304);
  header.SetStoredName("C:\\dir\\a.dll");
  header.SetNextHeader(0x11121314);
  header.SetOriginalSize(0x21222324);
  header.SetDataStart(0x31323334);
  header.SetCompressedSize(-2);
  header.SetFirstDisk(2);
  header.SetFileNumber(1999);
  header.SetFileVersion("1.2.3.4");
  const THeaderBytes& b = header.Bytes();
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[16], 3);
  EXPECT_EQ(b[20], 0x04);
  EXPECT_EQ(b[23], 0x01);
  // Texts are a length byte followed by the characters. The name field spans offsets 24 to 127,
  // which leaves 103 characters, and the version field 152 to 175, which leaves 23.
  EXPECT_EQ(b[24], 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[25]), 12), "C:\\dir\\a.dll");
  EXPECT_EQ(b[128], 0x14);
  EXPECT_EQ(b[132], 0x24);
  EXPECT_EQ(b[136], 0x34);
  EXPECT_EQ(b[140], 0xFE);
  EXPECT_EQ(b[143], 0xFF);
  EXPECT_EQ(b[144], 2);
  EXPECT_EQ(b[148], 1999 & 0xFF);
  EXPECT_EQ(b[152], 7);
  EXPECT_EQ(b[153], '1');
  // The date is an IEEE double, little-endian, at offset 8.
  EXPECT_EQ(b[15], 0x40);
  TFileHeader copy(b);
  EXPECT_EQ(copy.FileDate(), 42207.58055555555);
  EXPECT_EQ(copy.CompressedSize(), -2);
  EXPECT_EQ(copy.StoredName(), "C:\\dir\\a.dll");
  EXPECT_EQ(copy.FileVersion(), "1.2.3.4");
}

TEST(TFileHeader, TextsLongerThanTheirFieldAreRefusedWhenSet) {
  TFileHeader header;
  EXPECT_NO_THROW(header.SetStoredName(std::string(103, 'n')));
  EXPECT_THROW(header.SetStoredName(std::string(104, 'n')), errors::EQornCompress);
  EXPECT_NO_THROW(header.SetFileVersion(std::string(23, '1')));
  EXPECT_THROW(header.SetFileVersion(std::string(24, '1')), errors::EQornCompress);
  header.SetStoredName("ab");
  // Offset 27 is the first byte after the length and "ab". It held an n from the 103-character
  // name set above, so leftovers would show here.
  EXPECT_EQ(header.Bytes()[27], 0) << "bytes past the length are cleared";
}

TEST(TFileHeader, ReadFromStreamRefusesShortRecordsAndOversizedLengthBytes) {
  // The length cases below change a single byte of this record. Length 103 passes although just
  // one character was stored: reading checks the length against the field's room, not the
  // characters behind it.
  TFileHeader good;
  good.SetStoredName("x");
  std::string bytes(reinterpret_cast<const char*>(good.Bytes().data()), kFileHeaderSize);
  struct Case {
    const char* name;
    std::string input;
    bool ok;
  } cases[] = {
      {"whole record", bytes, true},
      {"one byte short", bytes.substr(0, 175), false},
      {"empty", "", false},
      {"name length 104", std::string(bytes).replace(24, 1, 1, static_cast<char>(104)), false},
      {"name length 103", std::string(bytes).replace(24, 1, 1, static_cast<char>(103)), true},
      {"version length 24", std::string(bytes).replace(152, 1, 1, static_cast<char>(24)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ViewStream stream(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
    TFileHeader header;
    if (c.ok) {
      EXPECT_NO_THROW(header.ReadFromStream(stream));
    } else {
      try {
        header.ReadFromStream(stream);
        ADD_FAILURE() << "no exception";
      } catch (const errors::EQornCompress& e) {
        EXPECT_EQ(e.Message(), kCorruptHeadersMessage);
      }
    }
  }
}

TEST(TFileHeader, IsValidNeedsANameBeyondBlanksAndControlCharacters) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"", false}, {"   ", false}, {"\t\r\n \x01", false}, {" a ", true}, {"\xE9", true}};
  // "\xE9" is negative where char is signed, so the comparison with a blank must be made on
  // unsigned values or such names would be refused.
  for (const Case& c : cases) {
    TFileHeader header;
    header.SetStoredName(c.name);
    EXPECT_EQ(header.IsValid(), c.valid) << '"' << c.name << '"';
  }
}

TEST(TFileHeader, FillStatsSetsTheFileAndClearsProgressButKeepsTotals) {
  TFileHeader header;
  header.SetStoredName("dir\\f.bin");
  header.SetOriginalSize(8);
  header.SetCompressedSize(1);
  // The current file's progress and the totals both start nonzero, so a field that is wrongly kept
  // or wrongly cleared shows up.
  TlzhFileStats stats;
  stats.BytesDone = 77;
  stats.PercentDone = 50;
  stats.Finished = true;
  stats.TotalBytesDone = 99;
  stats.TotalOriginalSize = 1000;
  header.FillStats(stats);
  EXPECT_EQ(stats.FileName, "dir\\f.bin");
  EXPECT_EQ(stats.OriginalSize, 8);
  EXPECT_EQ(stats.CompressedSize, 1);
  EXPECT_EQ(stats.Ratio, 12);
  EXPECT_EQ(stats.BytesDone, 0);
  EXPECT_EQ(stats.PercentDone, 0);
  EXPECT_FALSE(stats.Finished);
  EXPECT_EQ(stats.Header, header.Bytes());
  EXPECT_EQ(stats.TotalBytesDone, 99);
  EXPECT_EQ(stats.TotalOriginalSize, 1000);
}

}  // namespace
}  // namespace qorn::archive
