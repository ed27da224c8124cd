/*
 * Checks the companion format in both directions: the exact bytes from SerializeCompanion, the
 * round trip through ParseCompanion, and the error texts for damaged bytes, unwritable values and
 * files on disk. A 16-byte header (magic, version, body size, CRC-32) precedes a body with the
 * overwrite mode, archive name, target and counted entries, with numbers stored little-endian. The
 * damage tests change a copy of one valid serialized companion. To reach a field check, a body
 * change has to be followed by Reseal, since the parser otherwise stops at the size or checksum.
 */
#include "companion/companion_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "errors/exception.h"
#include "platform/file.h"
#include "testing/archive_builder.h"

namespace qorn::companion {
namespace {

using testing_support::ScratchFolder;
using testing_support::WriteFileBytes;

// Recomputes the header's body size and checksum after a test changed the
// body, so that the field checks behind the checksum are reached.
void Reseal(std::vector<uint8_t>& bytes) {
  // Needs at least the 16 header bytes: with fewer, the subtraction would wrap around to a huge
  // size. Magic and version are left as they are.
  const uint32_t size = static_cast<uint32_t>(bytes.size() - kCompanionHeaderSize);
  // The inner call with a null buffer returns zlib's starting value and the outer one runs it over
  // the body. The header is not covered, so the size can be stored without changing the checksum.
  const uint32_t crc =
      static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data() + kCompanionHeaderSize, static_cast<uInt>(size)));
  // A body of 47 bytes gives 2F 00 00 00 at offsets 8 to 11; the checksum takes 12 to 15.
  base::StoreLe32(bytes.data() + 8, size);
  base::StoreLe32(bytes.data() + 12, crc);
}

// Turns the outcome of a parse into text for the table test. Accepted bytes give "(no error)",
// which matches none of the expected messages; an exception of another type passes through and
// fails the test.
std::string ParseError(const std::vector<uint8_t>& bytes) {
  try {
    ParseCompanion(bytes);
  } catch (const ECompanionFile& e) {
    return e.Message();
  }
  return "(no error)";
}

TEST(CompanionFileTest, WritesTheDocumentedLayoutByteForByte) {
  TCompanion companion;
  companion.Overwrite = version::owVersion;
  companion.ArchiveName = "f.1";
  companion.Target = "psWindow\\A";
  companion.Entries = {"x.dll"};
  // Written out by hand: 1 + (2 + 3) + (2 + 10) + 2 + (2 + 5) = 27 bytes. A text is preceded by
  // its 16-bit length, low byte first, and has no terminating zero.
  const std::vector<uint8_t> body = {2,                                                         // overwrite mode
                                     3,  0, 'f', '.', '1',                                      // archive name
                                     10, 0, 'p', 's', 'W', 'i', 'n', 'd', 'o', 'w', '\\', 'A',  // target
                                     1,  0,                                                     // entry count
                                     5,  0, 'x', '.', 'd', 'l', 'l'};                           // entry
  const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), body.data(), static_cast<uInt>(body.size())));
  // Magic, format version, body size and checksum take four bytes each. The size 27 fits in its
  // lowest byte, so the three above it are plain zeros.
  std::vector<uint8_t> expected = {'Q',
                                   'P',
                                   'V',
                                   'S',
                                   1,
                                   0,
                                   0,
                                   0,
                                   static_cast<uint8_t>(body.size()),
                                   0,
                                   0,
                                   0,
                                   static_cast<uint8_t>(crc),
                                   static_cast<uint8_t>(crc >> 8),
                                   static_cast<uint8_t>(crc >> 16),
                                   static_cast<uint8_t>(crc >> 24)};
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(SerializeCompanion(companion), expected);
}

TEST(CompanionFileTest, RoundTripsEveryModeAndEntryList) {
  struct Case {
    const char* name;
    TCompanion companion;
  };
  // Stays as constructed: it goes through the round trip with an empty entry list, and the checks
  // at the end pin its default texts, whose lengths the offsets in the damage test rely on.
  TCompanion defaults;
  TCompanion subset;
  subset.Overwrite = version::owVersionDate;
  // The backslash, the semicolon and the single byte E9 must come back unchanged: entries are told
  // apart by their length prefix, not by a separator, and the text is not converted to another
  // encoding.
  subset.Entries = {"bin\\Velmora.exe", "readme.txt;note", std::string("caf\xE9.txt")};
  TCompanion never;
  never.Overwrite = version::owNever;
  never.ArchiveName = "patch.1";
  never.Target = "psSystem";
  TCompanion dated;
  dated.Overwrite = version::owDate;
  // The longest text that is accepted; one character more is refused in the test for writing.
  dated.Target = std::string(kMaxCompanionText, 'x');
  const Case cases[] = {{"defaults", defaults}, {"subset", subset}, {"never", never}, {"longest target", dated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseCompanion(SerializeCompanion(c.companion)), c.companion);
  }
  EXPECT_EQ(defaults.ArchiveName, "files.1");
  EXPECT_EQ(defaults.Target, "psProgramFiles\\Velmora XQV");
  EXPECT_EQ(defaults.Overwrite, version::owAlways);
}

TEST(CompanionFileTest, DamagedBytesNameWhatIsWrong) {
  TCompanion companion;
  // With the default name and target, one entry gives a body of 1 + (2 + 7) + (2 + 26) + 2 + (2 +
  // 5) = 47 bytes, the number quoted in the size messages.
  companion.Entries = {"a.txt"};
  const std::vector<uint8_t> good = SerializeCompanion(companion);
  // Offsets into `good`: 16 mode, 17 archive name length, 19 "files.1",
  // 26 target length, 28 target (26 bytes), 54 entry count, 56 entry.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  };
  // The cases up to the flipped checksum do not reseal, since the header checks are what they aim
  // at. Setting byte 11 to 0x80 adds 2^31 to the announced 47, which gives 2147483695 when read as
  // unsigned. Flipping 0x20 in byte 30 turns the 'P' of the target into 'p', still valid text, so
  // just the checksum gives it away.
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); },
       "The companion file is damaged: it has 0 bytes, fewer than its 16-byte header"},
      {"header cut", [](auto& b) { b.resize(15); },
       "The companion file is damaged: it has 15 bytes, fewer than its 16-byte header"},
      {"other magic", [](auto& b) { b[0] = 'M'; },
       "The companion file is damaged: it is not an updater companion file"},
      {"newer format", [](auto& b) { b[4] = 2; },
       "The companion file is damaged: its format version 2 is not supported (this updater reads version 1)"},
      {"body cut", [](auto& b) { b.pop_back(); },
       "The companion file is damaged: its header announces 47 body bytes but 46 follow"},
      {"byte appended", [](auto& b) { b.push_back(0); },
       "The companion file is damaged: its header announces 47 body bytes but 48 follow"},
      {"huge size", [](auto& b) { b[11] = 0x80; },
       "The companion file is damaged: its header announces 2147483695 body bytes but 47 follow"},
      {"bit flipped", [](auto& b) { b[30] ^= 0x20; },
       "The companion file is damaged: its checksum does not match its contents"},
      {"checksum flipped", [](auto& b) { b[12] ^= 1; },
       "The companion file is damaged: its checksum does not match its contents"},
      {"ask mode",
       [](auto& b) {
         // 5 is owAsk, a value of the enumeration that a companion must not carry.
         b[16] = 5;
         Reseal(b);
       },
       "The companion file is damaged: the overwrite mode 5 is unknown"},
      {"mode 200",
       [](auto& b) {
         // The message shows the byte as unsigned, so 200 and not -56.
         b[16] = 200;
         Reseal(b);
       },
       "The companion file is damaged: the overwrite mode 200 is unknown"},
      {"text past end",
       [](auto& b) {
         // The target length goes from 26 to 255, so the text would end at 28 + 255 = 283 in a
         // file of 63 bytes.
         b[26] = 0xFF;
         Reseal(b);
       },
       "The companion file is damaged: a field runs past the end of the file"},
      {"entries past end",
       [](auto& b) {
         // The count promises a second entry, but the first one ends with the file and no bytes
         // are left for another length.
         b[54] = 2;
         Reseal(b);
       },
       "The companion file is damaged: a field runs past the end of the file"},
      {"count cut",
       [](auto& b) {
         // Cuts through the two-byte entry count: offset 54 remains, 55 is gone.
         b.resize(55);
         Reseal(b);
       },
       "The companion file is damaged: a field runs past the end of the file"},
      {"trailing byte",
       [](auto& b) {
         // The resealed header counts the extra byte as body, so the size check passes and the
         // parser has to notice the rest after the last announced entry.
         b.push_back('z');
         Reseal(b);
       },
       "The companion file is damaged: bytes follow the last entry"},
      {"archive in a folder",
       [](auto& b) {
         // Replaces the 'f' of "files.1" and keeps the length of 7, so no other field moves.
         b[19] = '\\';
         Reseal(b);
       },
       "The companion file is damaged: the archive name '\\iles.1' has a folder part"},
      {"archive name empty",
       [](auto& b) {
         // The length at 17 lies in front of the erased bytes, so its offset still holds
         // afterwards. The fields behind move up by 7 and stay readable.
         b.erase(b.begin() + 19, b.begin() + 26);
         b[17] = 0;
         Reseal(b);
       },
       "The companion file is damaged: the archive name is empty"},
      {"target empty",
       [](auto& b) {
         // Removes the 26 target bytes at 28 to 53; the length at 26 lies in front of them and
         // keeps its place.
         b.erase(b.begin() + 28, b.begin() + 54);
         b[26] = 0;
         Reseal(b);
       },
       "The companion file is damaged: the target location is empty"},
      {"zero byte in target",
       [](auto& b) {
         // The length stays 26, so the zero byte sits inside the text instead of ending it.
         b[30] = 0;
         Reseal(b);
       },
       "The companion file is damaged: a text is longer than 65535 characters or holds a zero byte"},
      {"empty entry",
       [](auto& b) {
         // Keeps the bytes up to and including the count of 1, then adds an entry with a length of
         // 0.
         b.resize(56);
         b.push_back(0);
         b.push_back(0);
         Reseal(b);
       },
       "The companion file is damaged: an entry is empty"},
  };
  // Guards the offsets: if a default text changed its length, the cases would damage other bytes
  // than they name.
  ASSERT_EQ(good.size(), 16u + 47u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    EXPECT_EQ(ParseError(bytes), c.message);
  }
}

TEST(CompanionFileTest, RefusesToWriteWhatItCouldNotReadBack) {
  struct Case {
    const char* name;
    std::function<void(TCompanion&)> change;
    std::string message;
  };
  // 65536 entries of one character would take 65536 * 3 + 40 = 196648 body bytes, well under the
  // body limit, so it is the count that is refused. Twenty entries of 60000 characters take 20 *
  // 60002 + 40 = 1200080 bytes, with the count and the text lengths in range. The 40 bytes are the
  // mode, the default name and target, and the count.
  const Case cases[] = {
      {"ask", [](TCompanion& c) { c.Overwrite = version::owAsk; }, "the overwrite mode 5 is unknown"},
      {"archive path", [](TCompanion& c) { c.ArchiveName = "../files.1"; },
       "the archive name '../files.1' has a folder part"},
      {"archive drive", [](TCompanion& c) { c.ArchiveName = "C:files.1"; },
       "the archive name 'C:files.1' has a folder part"},
      {"archive dots", [](TCompanion& c) { c.ArchiveName = ".."; }, "the archive name '..' has a folder part"},
      {"archive device", [](TCompanion& c) { c.ArchiveName = "nul.1"; }, "the archive name 'nul.1' names a device"},
      {"archive trailing dot", [](TCompanion& c) { c.ArchiveName = "files.1."; },
       "the archive name 'files.1.' ends in a dot or blank"},
      {"no target", [](TCompanion& c) { c.Target.clear(); }, "the target location is empty"},
      {"long target", [](TCompanion& c) { c.Target.assign(kMaxCompanionText + 1, 'x'); },
       "a text is longer than 65535 characters or holds a zero byte"},
      {"blank entry",
       [](TCompanion& c) {
         // The valid entry in front shows that the check goes beyond the first one.
         c.Entries = {"a", ""};
       },
       "an entry is empty"},
      {"too many entries", [](TCompanion& c) { c.Entries.assign(0x10000, "a"); }, "there are more than 65535 entries"},
      {"body over limit", [](TCompanion& c) { c.Entries.assign(20, std::string(60000, 'e')); },
       "its 1200080 bytes exceed the limit of 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The defaults can be written, as the round trip shows, so the single change is what causes
    // the error.
    TCompanion companion;
    c.change(companion);
    try {
      SerializeCompanion(companion);
      ADD_FAILURE() << "no error";
    } catch (const ECompanionFile& e) {
      EXPECT_EQ(e.Message(), "Cannot write the companion file: " + c.message);
    }
  }
}

TEST(CompanionFileTest, FilesOnDiskRoundTripAndTheirErrorsNameThePath) {
  ScratchFolder folder;
  const std::string path = folder / "Updater.PVS";
  TCompanion companion;
  companion.Overwrite = version::owNever;
  companion.Entries = {"one", "two"};
  WriteCompanionFile(path, companion);
  EXPECT_EQ(ReadCompanionFile(path), companion);

  const std::string missing = folder / "nothing.PVS";
  try {
    ReadCompanionFile(missing);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "The companion file " + missing + " is missing");
  }

  // The right magic with nothing after it, so the length is what must be reported. The path stands
  // inside the sentence here, while messages from ParseCompanion have none.
  WriteFileBytes(path, "QPVS");
  try {
    ReadCompanionFile(path);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "The companion file " + path + " is damaged: it has 4 bytes, fewer than its 16-byte header");
  }

  // One byte over the largest file: 16 + 1048576 + 1 = 1048593. The filler has a wrong magic too,
  // so the message also shows that the size is judged before the contents.
  WriteFileBytes(path, std::string(kCompanionHeaderSize + kMaxCompanionBody + 1, 'Q'));
  try {
    ReadCompanionFile(path);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "The companion file " + path + " is damaged: its 1048593 bytes exceed the limit of 1048592");
  }

  // The folder is not created on the way: the write fails, and the failure arrives as
  // ECompanionFile with the path.
  const std::string into_folder = folder / (std::string("no-such-folder") + platform::kPathSeparator + "Updater.PVS");
  try {
    WriteCompanionFile(into_folder, companion);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "Cannot write the companion file " + into_folder);
  }
}

TEST(CompanionFileTest, OverwriteNamesCoverTheFiveModesTheUpdaterApplies) {
  const std::pair<const char*, version::TOverwriteType> names[] = {{"always", version::owAlways},
                                                                   {"never", version::owNever},
                                                                   {"version", version::owVersion},
                                                                   {"date", version::owDate},
                                                                   {"versiondate", version::owVersionDate}};
  for (const auto& [name, mode] : names) {
    // Starts at a mode that is not in the table, so a parser that returned true without storing a
    // result would be caught.
    version::TOverwriteType parsed = version::owAsk;
    EXPECT_TRUE(ParseOverwriteName(name, &parsed)) << name;
    EXPECT_EQ(parsed, mode);
    EXPECT_STREQ(OverwriteName(mode), name);
  }
  // A refused name must leave the result as it was. Names match in lower case, and "ask" is
  // refused although owAsk exists.
  version::TOverwriteType parsed = version::owAlways;
  EXPECT_FALSE(ParseOverwriteName("ask", &parsed));
  EXPECT_FALSE(ParseOverwriteName("Always", &parsed));
  EXPECT_EQ(parsed, version::owAlways);
}

}  // namespace
}  // namespace qorn::companion
