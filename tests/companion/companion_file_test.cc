#include "companion/companion_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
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
  companion.Overwrite = base::owVersion;
  companion.ArchiveName = "f.1";
  companion.Target = "psWindow\\A";
  companion.Entries = {"x.dll"};
  const std::vector<uint8_t> body = {2,                                                         // overwrite mode
                                     3,  0, 'f', '.', '1',                                      // archive name
                                     10, 0, 'p', 's', 'W', 'i', 'n', 'd', 'o', 'w', '\\', 'A',  // target
                                     1,  0,                                                     // entry count
                                     5,  0, 'x', '.', 'd', 'l', 'l'};                           // entry
  const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), body.data(), static_cast<uInt>(body.size())));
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

// The package's settings live in the header: a file with settings other
// than the defaults carries format 3 (or 4 for format 2's body), which the
// readers that took that field as reserved refuse; its body is that of
// format 1 (or 2), unchanged.
TEST(CompanionFileTest, SettingsOtherThanTheDefaultsRaiseTheFormatVersion) {
  struct Case {
    const char* name;
    uint16_t format;
    TUiMode ui;
    bool close_apps;
    uint8_t header_version;
    uint8_t settings;
  };
  const Case cases[] = {
      {"defaults", 1, TUiMode::umFull, false, 1, 0},
      {"progress", 1, TUiMode::umProgress, false, 3, 1},
      {"silent, closing programs", 1, TUiMode::umSilent, true, 3, 6},
      {"full, closing programs", 1, TUiMode::umFull, true, 3, 4},
      {"release, defaults", 2, TUiMode::umFull, false, 2, 0},
      {"release, silent", 2, TUiMode::umSilent, false, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCompanion plain;
    plain.FormatVersion = c.format;
    plain.Entries = c.format == 1 ? std::vector<std::string>{"a.dll"} : std::vector<std::string>{};
    if (c.format == 2) plain.Operations = {{TOperationKind::okRemove, "old.dll", -1, {true, 3, {}}, {}}};
    TCompanion with_settings = plain;
    with_settings.UiMode = c.ui;
    with_settings.CloseApps = c.close_apps;
    const std::vector<uint8_t> bytes = SerializeCompanion(with_settings);
    std::vector<uint8_t> expected = SerializeCompanion(plain);
    expected[4] = c.header_version;
    expected[6] = c.settings;
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(ParseCompanion(bytes), with_settings);
  }
  TCompanion unknown;
  unknown.UiMode = static_cast<TUiMode>(3);
  try {
    SerializeCompanion(unknown);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "Cannot write the companion file: the UI mode 3 is unknown");
  }
  for (const TUiMode mode : {TUiMode::umFull, TUiMode::umProgress, TUiMode::umSilent}) {
    TUiMode parsed = TUiMode::umFull;
    EXPECT_TRUE(ParseUiModeName(UiModeName(mode), &parsed));
    EXPECT_EQ(parsed, mode);
  }
  TUiMode untouched = TUiMode::umProgress;
  EXPECT_FALSE(ParseUiModeName("quiet", &untouched));
  EXPECT_EQ(untouched, TUiMode::umProgress);
}

TEST(CompanionFileTest, RoundTripsEveryModeAndEntryList) {
  struct Case {
    const char* name;
    TCompanion companion;
  };
  TCompanion defaults;
  TCompanion subset;
  subset.Overwrite = base::owVersionDate;
  subset.Entries = {"bin\\Velmora.exe", "readme.txt;note", std::string("caf\xE9.txt")};
  TCompanion never;
  never.Overwrite = base::owNever;
  never.ArchiveName = "patch.1";
  never.Target = "psSystem";
  TCompanion dated;
  dated.Overwrite = base::owDate;
  dated.Target = std::string(kMaxCompanionText, 'x');
  const Case cases[] = {{"defaults", defaults}, {"subset", subset}, {"never", never}, {"longest target", dated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseCompanion(SerializeCompanion(c.companion)), c.companion);
  }
  EXPECT_EQ(defaults.ArchiveName, "files.1");
  EXPECT_EQ(defaults.Target, "psProgramFiles\\Velmora XQV");
  EXPECT_EQ(defaults.Overwrite, base::owAlways);
}

TEST(CompanionFileTest, DamagedBytesNameWhatIsWrong) {
  TCompanion companion;
  companion.Entries = {"a.txt"};
  const std::vector<uint8_t> good = SerializeCompanion(companion);
  // Offsets into `good`: 16 mode, 17 archive name length, 19 "files.1",
  // 26 target length, 28 target (26 bytes), 54 entry count, 56 entry.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  };
  const Case cases[] = {
      {"empty", [](auto& b) { b.clear(); },
       "The companion file is damaged: it has 0 bytes, fewer than its 16-byte header"},
      {"header cut", [](auto& b) { b.resize(15); },
       "The companion file is damaged: it has 15 bytes, fewer than its 16-byte header"},
      {"other magic", [](auto& b) { b[0] = 'M'; },
       "The companion file is damaged: it is not an updater companion file"},
      {"newer format", [](auto& b) { b[4] = 5; },
       "The companion file is damaged: its format version 5 is not supported (this updater reads versions 1 to 4)"},
      {"format 0", [](auto& b) { b[4] = 0; },
       "The companion file is damaged: its format version 0 is not supported (this updater reads versions 1 to 4)"},
      {"settings in format 1", [](auto& b) { b[6] = 2; },
       "The companion file is damaged: its format version 1 has no settings, yet its header holds 0x0002"},
      {"format 3 with the default settings", [](auto& b) { b[4] = 3; },
       "The companion file is damaged: its format version 3 is for settings other than the defaults, and it holds "
       "none"},
      {"a setting this reader does not know",
       [](auto& b) {
         b[4] = 3;
         b[7] = 0x01;
       },
       "The companion file is damaged: its settings 0x0100 hold bits this updater does not know"},
      {"UI mode 3",
       [](auto& b) {
         b[4] = 3;
         b[6] = 3;
       },
       "The companion file is damaged: the UI mode 3 is unknown"},
      {"body cut", [](auto& b) { b.pop_back(); },
       "The companion file is damaged: its header announces 47 body bytes but 46 follow"},
      {"byte appended", [](auto& b) { b.push_back(0); },
       "The companion file is damaged: its header announces 47 body bytes but 48 follow"},
      {"huge size", [](auto& b) { b[11] = 0x80; },
       "The companion file is damaged: its header announces 2147483695 body bytes, more than format 1 holds "
       "(1048576)"},
      {"bit flipped", [](auto& b) { b[30] ^= 0x20; },
       "The companion file is damaged: its checksum does not match its contents"},
      {"checksum flipped", [](auto& b) { b[12] ^= 1; },
       "The companion file is damaged: its checksum does not match its contents"},
      {"ask mode",
       [](auto& b) {
         b[16] = 5;
         Reseal(b);
       },
       "The companion file is damaged: the overwrite mode 5 is unknown"},
      {"mode 200",
       [](auto& b) {
         b[16] = 200;
         Reseal(b);
       },
       "The companion file is damaged: the overwrite mode 200 is unknown"},
      {"text past end",
       [](auto& b) {
         b[26] = 0xFF;
         Reseal(b);
       },
       "The companion file is damaged: a field runs past the end of the file"},
      {"entries past end",
       [](auto& b) {
         b[54] = 2;
         Reseal(b);
       },
       "The companion file is damaged: a field runs past the end of the file"},
      {"count cut",
       [](auto& b) {
         b.resize(55);
         Reseal(b);
       },
       "The companion file is damaged: a field runs past the end of the file"},
      {"trailing byte",
       [](auto& b) {
         b.push_back('z');
         Reseal(b);
       },
       "The companion file is damaged: bytes follow the last entry"},
      {"archive in a folder",
       [](auto& b) {
         b[19] = '\\';
         Reseal(b);
       },
       "The companion file is damaged: the archive name '\\iles.1' has a folder part"},
      {"archive name empty",
       [](auto& b) {
         b.erase(b.begin() + 19, b.begin() + 26);
         b[17] = 0;
         Reseal(b);
       },
       "The companion file is damaged: the archive name is empty"},
      {"target empty",
       [](auto& b) {
         b.erase(b.begin() + 28, b.begin() + 54);
         b[26] = 0;
         Reseal(b);
       },
       "The companion file is damaged: the target location is empty"},
      {"zero byte in target",
       [](auto& b) {
         b[30] = 0;
         Reseal(b);
       },
       "The companion file is damaged: a text is longer than 65535 characters or holds a zero byte"},
      {"empty entry",
       [](auto& b) {
         b.resize(56);
         b.push_back(0);
         b.push_back(0);
         Reseal(b);
       },
       "The companion file is damaged: an entry is empty"},
  };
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
  const Case cases[] = {
      {"ask", [](TCompanion& c) { c.Overwrite = base::owAsk; }, "the overwrite mode 5 is unknown"},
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
         c.Entries = {"a", ""};
       },
       "an entry is empty"},
      {"too many entries", [](TCompanion& c) { c.Entries.assign(0x10000, "a"); }, "there are more than 65535 entries"},
      {"body over limit", [](TCompanion& c) { c.Entries.assign(20, std::string(60000, 'e')); },
       "its 1200080 bytes exceed the limit of 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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

// A file state as the tests write it: missing, or a size and a digest of
// one repeated byte.
TFileState File(int64_t size, uint8_t fill) {
  TFileState state;
  state.Exists = true;
  state.Size = size;
  state.Sha256.fill(fill);
  return state;
}

TOperation Write(std::string path, int32_t entry, TFileState before, TFileState after) {
  return TOperation{TOperationKind::okWrite, std::move(path), entry, before, after};
}

TOperation Delta(std::string path, int32_t entry, TFileState before, TFileState after) {
  return TOperation{TOperationKind::okDelta, std::move(path), entry, before, after};
}

TOperation Remove(std::string path, TFileState before) {
  return TOperation{TOperationKind::okRemove, std::move(path), -1, before, TFileState{}};
}

TCompanion Release(std::vector<TOperation> operations) {
  TCompanion companion;
  companion.FormatVersion = kReleaseFormatVersion;
  companion.Product = "Velmora XQV";
  companion.FromVersion = "2.0";
  companion.ToVersion = "2.1";
  companion.Operations = std::move(operations);
  return companion;
}

// Format-2 files written field by field as the layout at the top of
// companion_file.h gives them, so that tests can write what the serializer
// refuses to.
class RawRelease {
 public:
  // A state: nothing for a missing file; `flag` other than 1 writes that
  // marker with nothing after it.
  struct State {
    std::optional<uint64_t> size;
    uint8_t fill = 0;
    uint8_t flag = 1;
  };

  RawRelease& Op(uint8_t kind, const std::string& path, std::optional<uint32_t> entry, State before, State after) {
    ++count_;
    writer_.PutU8(kind).PutLe16(static_cast<uint16_t>(path.size())).PutText(path);
    if (entry) writer_.PutLe32(*entry);
    for (const State& state : {before, after}) {
      if (!state.size) {
        writer_.PutU8(0);
      } else if (state.flag != 1) {
        writer_.PutU8(state.flag);
      } else {
        writer_.PutU8(1).PutLe64(*state.size);
        for (size_t i = 0; i < platform::kSha256Size; ++i) writer_.PutU8(state.fill);
      }
    }
    return *this;
  }
  RawRelease& Add(uint8_t kind, const std::string& path) {
    return Op(kind, path, kind == 3 ? std::nullopt : std::optional<uint32_t>(0), kind == 1 ? State{} : State{9, 1},
              kind == 3 ? State{} : State{5, 2});
  }
  RawRelease& Count(uint32_t count) {
    count_override_ = count;
    return *this;
  }
  RawRelease& Append(std::string_view bytes) {
    writer_.PutText(bytes);
    return *this;
  }
  RawRelease& Cut(size_t bytes) {
    ops_.resize(ops_.size() - bytes);
    return *this;
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = {'Q', 'P', 'V', 'S', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    base::ByteWriter writer(out);
    writer.PutU8(0);
    for (const std::string_view text : {"files.1", "psProgramFiles\\Velmora XQV", "Velmora XQV", "2.0", "2.1"}) {
      writer.PutLe16(static_cast<uint16_t>(text.size())).PutText(text);
    }
    writer.PutLe32(count_override_ ? *count_override_ : count_);
    out.insert(out.end(), ops_.begin(), ops_.end());
    Reseal(out);
    return out;
  }

 private:
  std::vector<uint8_t> ops_;
  base::ByteWriter writer_{ops_};
  uint32_t count_ = 0;
  std::optional<uint32_t> count_override_;
};

TEST(CompanionFileTest, ReleaseFormatWritesTheDocumentedLayoutByteForByte) {
  TCompanion companion = Release({Write("lib\\a", 7, TFileState{}, File(3, 0xAB)), Remove("b", File(258, 0xCD))});
  companion.Overwrite = base::owNever;
  companion.ArchiveName = "f.1";
  companion.Target = "psWindow\\A";
  companion.Product = "P";
  companion.FromVersion = "1";
  companion.ToVersion = "";
  std::vector<uint8_t> expected = {'Q', 'P', 'V', 'S', 2, 0, 0, 0};  // the header; its size and checksum below
  expected.resize(kCompanionHeaderSize);
  const std::vector<uint8_t> fields = {1,                                                          // overwrite mode
                                       3,  0, 'f', '.', '1',                                       // archive name
                                       10, 0, 'p', 's', 'W', 'i',  'n', 'd', 'o', 'w', '\\', 'A',  // target
                                       1,  0, 'P',                                                 // product
                                       1,  0, '1',                                                 // from version
                                       0,  0,                                                      // to version
                                       2,  0, 0,   0,                                              // operation count
                                       1,                                                          // okWrite
                                       5,  0, 'l', 'i', 'b', '\\', 'a',                            // path
                                       7,  0, 0,   0,                                              // entry
                                       0,                                                          // before: missing
                                       1,  3, 0,   0,   0,   0,    0,   0,   0};                   // after: 3 bytes
  for (const uint8_t byte : fields) expected.push_back(byte);
  expected.resize(expected.size() + 32, 0xAB);
  for (const uint8_t byte : std::initializer_list<uint8_t>{3, 1, 0, 'b', 1, 2, 1, 0, 0, 0, 0, 0, 0})
    expected.push_back(byte);  // okRemove "b", 258 bytes
  expected.resize(expected.size() + 32, 0xCD);
  expected.push_back(0);  // after: missing
  Reseal(expected);
  EXPECT_EQ(SerializeCompanion(companion), expected);
  EXPECT_EQ(ParseCompanion(expected), companion);
}

TEST(CompanionFileTest, ReleaseFormatRoundTrips) {
  struct Case {
    const char* name;
    TCompanion companion;
  };
  TCompanion texts = Release({});
  texts.Product = std::string(kMaxCompanionText, 'p');
  texts.Overwrite = base::owVersionDate;
  const Case cases[] = {
      {"no operations", Release({})},
      {"every kind",
       Release({Write("Velmora.exe", 0, File(100, 1), File(120, 2)), Write("plugins\\new.dll", 1, {}, File(0, 3)),
                Delta("lib\\core.dll", 2, File(1 << 20, 4), File((1 << 20) + 5, 5)),
                Remove("locales\\de\\old.mo", File(7, 6))})},
      {"one entry for two files", Release({Write("a.txt", 0, {}, File(1, 1)), Write("b\\a.txt", 0, {}, File(1, 1))})},
      {"a file becomes a folder", Release({Remove("data", File(1, 1)), Write("data\\x.bin", 0, {}, File(2, 2))})},
      {"a folder becomes a file", Release({Remove("DATA\\x.bin", File(1, 1)), Write("data", 0, {}, File(2, 2))})},
      {"code page names and the staging name further in",
       Release({Write("caf\xE9\\\x8A.txt", 3, {}, File(1, 1)), Write("lib\\.update-staging", 4, {}, File(1, 1)),
                Write("update~1.txt", 5, {}, File(1, 1)), Write("UPDATES~1", 6, {}, File(1, 1))})},
      {"longest path", Release({Write(std::string(200, 'd') + "\\" + std::string(53, 'f'), 0, {}, File(1, 1))})},
      {"largest sizes and entry", Release({Write("x", INT32_MAX, File(INT64_MAX, 1), File(INT64_MAX, 2))})},
      {"long texts", texts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseCompanion(SerializeCompanion(c.companion)), c.companion);
  }
}

TEST(CompanionFileTest, RelativePathsStayInsideTheTargetFolder) {
  struct Case {
    std::string path;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"a.txt", std::nullopt},
      {"plugins\\de\\x.dll", std::nullopt},
      {"...x\\.hidden\\x..y", std::nullopt},
      {std::string(kMaxRelativePathLength, 'a'), std::nullopt},
      {"", "is empty"},
      {std::string(kMaxRelativePathLength + 1, 'a'), "is longer than 254 characters"},
      {"..", "has a part \"..\" that names a folder"},
      {"..\\a.txt", "has a part \"..\" that names a folder"},
      {"lib\\..\\..\\a.txt", "has a part \"..\" that names a folder"},
      {"lib\\.\\a.txt", "has a part \".\" that names a folder"},
      {"C:\\a.txt", "is not relative: it begins with a drive or a root"},
      {"C:a.txt", "is not relative: it begins with a drive or a root"},
      {"\\a.txt", "is not relative: it begins with a drive or a root"},
      {"\\\\server\\share\\a.txt", "is not relative: it begins with a drive or a root"},
      {"lib/a.txt", "holds a '/' (its folders are separated by '\\')"},
      {"/etc/passwd", "holds a '/' (its folders are separated by '\\')"},
      {"lib\\\\a.txt", "has an empty part"},
      {"lib\\", "has an empty part"},
      {"lib\\CON", "has a part \"CON\" that names a device"},
      {"nul.txt\\a", "has a part \"nul.txt\" that names a device"},
      {"lib\\COM\xB9.dll", "has a part \"COM\xB9.dll\" that names a device"},
      {"a.dll:stream", "has a part \"a.dll:stream\" that has a drive or a stream (':')"},
      {"lib\\a::$DATA", "has a part \"a::$DATA\" that has a drive or a stream (':')"},
      {"lib.\\a", "has a part \"lib.\" that ends in a dot or blank"},
      {"lib \\a", "has a part \"lib \" that ends in a dot or blank"},
      {"a\tb", "has a part \"a\tb\" that holds a control character"},
      {"lib\\a?.txt", "has a part \"a?.txt\" that holds a character Windows refuses in names"},
      {"lib\\<a>", "has a part \"<a>\" that holds a character Windows refuses in names"},
      {".update-staging", "lies in the updater's staging folder"},
      {".Update-Staging\\journal", "lies in the updater's staging folder"},
      {"UPDATE~1\\0.new", "lies in the updater's staging folder"},
      {"updat~12", "lies in the updater's staging folder"},
      {"UP3F2A~1\\lock", "lies in the updater's staging folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CheckRelativePath(c.path), c.fault);
  }
}

TEST(CompanionFileTest, HostileReleaseBodiesAreRefused) {
  using S = RawRelease::State;
  const std::string long_path(kMaxRelativePathLength + 1, 'a');
  struct Case {
    const char* name;
    RawRelease raw;
    std::string message;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* name, RawRelease raw, const std::string& message) {
    cases.push_back({name, std::move(raw), message});
  };
  add("kind 0", std::move(RawRelease().Add(0, "a.txt")), "operation 1 has the unknown kind 0");
  add("kind 4", std::move(RawRelease().Add(1, "a").Add(4, "b")), "operation 2 has the unknown kind 4");
  add("state marker 2", std::move(RawRelease().Op(1, "a.txt", 0, S{}, S{1, 1, 2})),
      "operation 1 has a file state marked 2 (0 or 1)");
  add("negative entry", std::move(RawRelease().Op(1, "a.txt", 0xFFFFFFFF, S{}, S{1, 1})),
      "operation 1 writes a.txt but names no archive entry");
  add("negative size", std::move(RawRelease().Op(1, "a.txt", 0, S{}, S{uint64_t{1} << 63, 1})),
      "operation 1 writes a.txt and gives a file of -9223372036854775808 bytes");
  add("parent", std::move(RawRelease().Add(1, "..\\evil.dll")),
      "the path of operation 1, '..\\evil.dll', has a part \"..\" that names a folder");
  add("parent further in", std::move(RawRelease().Add(3, "lib\\..\\..\\evil.dll")),
      "the path of operation 1, 'lib\\..\\..\\evil.dll', has a part \"..\" that names a folder");
  add("drive", std::move(RawRelease().Add(1, "C:\\Windows\\evil.dll")),
      "the path of operation 1, 'C:\\Windows\\evil.dll', is not relative: it begins with a drive or a root");
  add("share", std::move(RawRelease().Add(2, "\\\\server\\share\\evil.dll")),
      "the path of operation 1, '\\\\server\\share\\evil.dll', is not relative: it begins with a drive or a root");
  add("slash", std::move(RawRelease().Add(1, "../evil.dll")),
      "the path of operation 1, '../evil.dll', holds a '/' (its folders are separated by '\\')");
  add("device", std::move(RawRelease().Add(1, "lib\\aux.dll")),
      "the path of operation 1, 'lib\\aux.dll', has a part \"aux.dll\" that names a device");
  add("stream", std::move(RawRelease().Add(3, "a.exe:Zone.Identifier")),
      "the path of operation 1, 'a.exe:Zone.Identifier', has a part \"a.exe:Zone.Identifier\" that has a drive or a "
      "stream (':')");
  add("trailing dot", std::move(RawRelease().Add(1, "lib...\\a")),
      "the path of operation 1, 'lib...\\a', has a part \"lib...\" that ends in a dot or blank");
  add("zero byte", std::move(RawRelease().Add(1, std::string("a.txt\0.exe", 10))),
      "the path of operation 1 holds a zero byte");
  add("staging folder", std::move(RawRelease().Add(1, ".update-staging\\journal")),
      "the path of operation 1, '.update-staging\\journal', lies in the updater's staging folder");
  add("staging short name", std::move(RawRelease().Add(3, "Update~1\\0.old")),
      "the path of operation 1, 'Update~1\\0.old', lies in the updater's staging folder");
  add("long path", std::move(RawRelease().Add(1, long_path)),
      "the path of operation 1, '" + long_path + "', is longer than 254 characters");
  add("one path twice", std::move(RawRelease().Add(1, "Lib\\Core.dll").Add(3, "x").Add(3, "lib\\CORE.DLL")),
      "operations 1 and 3 both name lib\\CORE.DLL");
  add("one path twice in code page letters", std::move(RawRelease().Add(1, "caf\xE9\\\x9A").Add(2, "CAF\xC9\\\x8A")),
      "operations 1 and 2 both name CAF\xC9\\\x8A");
  add("a file and a folder after", std::move(RawRelease().Add(1, "data").Add(1, "data.txt").Add(1, "Data\\x.bin")),
      "operation 1 has data as a file after the update, and operation 3 has a file inside it");
  add("a file and a folder before", std::move(RawRelease().Add(3, "lib\\x").Add(3, "LIB")),
      "operation 2 has LIB as a file before the update, and operation 1 has a file inside it");
  add("write of nothing", std::move(RawRelease().Op(1, "a.txt", 0, S{}, S{})),
      "operation 1 writes a.txt but gives no file after the update");
  add("delta without base", std::move(RawRelease().Op(2, "a.txt", 0, S{}, S{1, 1})),
      "operation 1 patches a.txt but gives no installed file");
  add("delta to nothing", std::move(RawRelease().Op(2, "a.txt", 0, S{1, 1}, S{})),
      "operation 1 patches a.txt but gives no file after the update");
  add("remove of nothing", std::move(RawRelease().Op(3, "a.txt", std::nullopt, S{}, S{})),
      "operation 1 removes a.txt but gives no installed file");
  add("remove that leaves a file", std::move(RawRelease().Op(3, "a.txt", std::nullopt, S{1, 1}, S{1, 1})),
      "operation 1 removes a.txt but gives a file after the update");
  add("count beyond the bytes", std::move(RawRelease().Count(0xFFFFFFFF)), "a field runs past the end of the file");
  add("count one more", std::move(RawRelease().Add(1, "a").Add(1, "b").Count(3)),
      "a field runs past the end of the file");
  add("operation cut", std::move(RawRelease().Add(1, "a").Cut(10)), "a field runs past the end of the file");
  add("byte after the last", std::move(RawRelease().Add(1, "a").Append("z")), "bytes follow the last operation");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseError(c.raw.Bytes()), "The companion file is damaged: " + c.message);
  }
  // The raw writer writes what the serializer does.
  EXPECT_EQ(RawRelease().Add(1, "a").Add(2, "b").Add(3, "c").Bytes(),
            SerializeCompanion(Release(
                {Write("a", 0, {}, File(5, 2)), Delta("b", 0, File(9, 1), File(5, 2)), Remove("c", File(9, 1))})));
}

TEST(CompanionFileTest, ReleaseFormatRefusesToWriteWhatItCouldNotReadBack) {
  struct Case {
    const char* name;
    TCompanion companion;
    std::string message;
  };
  TCompanion unknown = Release({});
  unknown.FormatVersion = 3;
  TCompanion entries = Release({});
  entries.Entries = {"a.txt"};
  TCompanion operations_in_1;
  operations_in_1.Operations = {Write("a", 0, {}, File(1, 1))};
  TCompanion product_in_1;
  product_in_1.Product = "Velmora XQV";
  TCompanion zero_text = Release({});
  zero_text.ToVersion = std::string("2\0", 2);
  TOperation kind_9 = Write("a", 0, {}, File(1, 1));
  kind_9.Kind = static_cast<TOperationKind>(9);
  TOperation removed_entry = Remove("a", File(1, 1));
  removed_entry.Entry = 0;
  TFileState missing_with_size;
  missing_with_size.Size = 4;
  TFileState missing_with_digest;
  missing_with_digest.Sha256[31] = 1;
  const Case cases[] = {
      {"format 3", unknown, "the format version 3 is unknown"},
      {"entries in format 2", entries, "format 2 names no entries, only operations"},
      {"operations in format 1", operations_in_1, "format 1 has no operations, product or versions"},
      {"product in format 1", product_in_1, "format 1 has no operations, product or versions"},
      {"zero byte in a version", zero_text, "a text is longer than 65535 characters or holds a zero byte"},
      {"unknown kind", Release({kind_9}), "operation 1 has the unknown kind 9"},
      {"remove with an entry", Release({removed_entry}), "operation 1 removes a but names archive entry 0"},
      {"write without an entry", Release({Write("a", -1, {}, File(1, 1))}),
       "operation 1 writes a but names no archive entry"},
      {"missing file with a size", Release({Write("a", 0, missing_with_size, File(1, 1))}),
       "operation 1 writes a and gives a size or digest for a missing file"},
      {"missing file with a digest", Release({Remove("a", File(1, 1)), Write("b", 0, {}, missing_with_digest)}),
       "operation 2 writes b and gives a size or digest for a missing file"},
      {"bad path", Release({Write("a\\..\\..\\b", 0, {}, File(1, 1))}),
       "the path of operation 1, 'a\\..\\..\\b', has a part \"..\" that names a folder"},
      {"one path twice", Release({Write("A", 0, {}, File(1, 1)), Remove("a", File(1, 1))}),
       "operations 1 and 2 both name a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      SerializeCompanion(c.companion);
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
  companion.Overwrite = base::owNever;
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

  WriteFileBytes(path, "QPVS");
  try {
    ReadCompanionFile(path);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "The companion file " + path + " is damaged: it has 4 bytes, fewer than its 16-byte header");
  }

  WriteFileBytes(path, std::string(kCompanionHeaderSize + kMaxReleaseCompanionBody + 1, 'Q'));
  try {
    ReadCompanionFile(path);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(),
              "The companion file " + path + " is damaged: its 16777233 bytes exceed the limit of 16777232");
  }

  const std::string into_folder = folder / (std::string("no-such-folder") + platform::kPathSeparator + "Updater.PVS");
  try {
    WriteCompanionFile(into_folder, companion);
    ADD_FAILURE() << "no error";
  } catch (const ECompanionFile& e) {
    EXPECT_EQ(e.Message(), "Cannot write the companion file " + into_folder);
  }
}

}  // namespace
}  // namespace qorn::companion
