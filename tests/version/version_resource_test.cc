#include "version/version_resource.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "errors/exception.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/temp_path.h"
#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"

namespace qorn::version {
namespace {

using base::owAlways;
using base::owAsk;
using base::owDate;
using base::owNever;
using base::owVersion;
using base::owVersionDate;
using testing_support::PeBuilder;
using testing_support::VersionBlockBuilder;

// A folder of its own under the temporary folder, removed with its files.
class Scratch {
 public:
  // Joins the parts without adding a separator after the temporary path, so TempPath has to end in
  // one. The random number keeps test programs that run at the same time apart. EXPECT is used
  // because googletest's ASSERT macros return from the function, which a constructor does not
  // allow.
  Scratch() {
    std::string temp;
    platform::TempPath(temp);
    std::random_device random;
    path_ = temp + "qorn_version_" + std::to_string(random()) + platform::kPathSeparator;
    EXPECT_EQ(platform::CreateFolder(path_), 0u);
  }
  // Deletes the files first so that the folder is empty when it is removed. Only files made by
  // Write() are on the list; a test that creates one under Path() has to delete it itself.
  ~Scratch() {
    for (const std::string& file : files_) platform::DeleteFilePath(file);
    platform::RemoveFolder(path_);
  }
  // Returns the full path for the reader under test. A failed open or write is recorded but does
  // not stop the function, so the path is still listed for deletion.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = path_ + name;
    platform::File file;
    EXPECT_EQ(file.Open(path, platform::FileAccess::kWrite, platform::FileShare::kRead,
                        platform::FileDisposition::kCreateAlways),
              0u);
    size_t done = 0;
    EXPECT_EQ(file.Write(bytes.data(), bytes.size(), &done), 0u);
    files_.push_back(path);
    return path;
  }
  // Only forms a name and creates nothing, which is how the tests get the path of a missing file.
  std::string Path(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Shaped like the launcher's own resource: one Belgian Dutch table, one
// translation entry, strings that the default table does not have.
std::vector<uint8_t> LauncherLikeBlock() {
  return VersionBlockBuilder()
      .FileVersion(1, 1, 0, 21)
      .ProductVersion(1, 1, 0, 21)
      .FileOS(0x4)
      .FileType(1)
      .String("081304E4", "Comments", "Patch voor Velmora XQV")
      .String("081304E4", "CompanyName", "Velmora")
      .String("081304E4", "FileDescription", "Velmora XQV patch")
      .String("081304E4", "FileVersion", "9.9.9.9")
      .String("081304E4", "InternalName", "patch")
      .String("081304E4", "LegalCopyright", "(c) Velmora")
      .String("081304E4", "LegalTrademarks", "XQV")
      .String("081304E4", "OriginalFilename", "patch.exe")
      .String("081304E4", "ProductName", "Velmora XQV")
      .String("081304E4", "ProductVersion", "1.1 beta")
      .Translations({{0x0813, 0x04E4}})
      .Build();
}

TEST(VersionResource, MapsLanguagesAndCharacterSets) {
  const std::pair<TLanguage, uint16_t> languages[] = {
      {lnArabic, 0x0401},       {lnUSEnglish, 0x0409},         {lnDutch, 0x0413},
      {lnBahasa, 0x0421},       {lnSimplifiedChinese, 0x0804}, {lnSwissGerman, 0x0807},
      {lnUKEnglish, 0x0809},    {lnMexicanSpanish, 0x080A},    {lnBelgianFrench, 0x080C},
      {lnSwissItalian, 0x0810}, {lnBelgianDutch, 0x0813},      {lnNorwegianNynorsk, 0x0814},
      {lnPortuguese, 0x0816},   {lnSerboCroatian, 0x081A},     {lnCanadianFrench, 0x0C0C},
      {lnSwissFrench, 0x100C},
  };
  for (const auto& [language, id] : languages) EXPECT_EQ(LanguageToLangId(language), id) << int(language);
  // Listed in the order of the enumeration, because the loop uses the index as the character set.
  // The loop runs to kCharacterSetCount, so a new character set needs its page here or the loop
  // reads past the array.
  const uint16_t pages[] = {0, 932, 949, 950, 1200, 1250, 1251, 1252, 1253, 1254, 1255, 1256};
  for (int i = 0; i < kCharacterSetCount; ++i) EXPECT_EQ(CharacterSetToCodePage(TCharacterSet(i)), pages[i]) << i;
  // The unary plus turns each lambda into a plain function pointer. Without it the two would have
  // different types and could not share one list. 45 and 12 are values that both functions must
  // refuse.
  for (auto call : {+[] { LanguageToLangId(TLanguage(45)); }, +[] { CharacterSetToCodePage(TCharacterSet(12)); }}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const errors::Exception& e) {
      // The exact class name and the empty message pin down the plain base exception, so a derived
      // class or an added text fails here.
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), "");
    }
  }
  TLanguage language;
  EXPECT_TRUE(LanguageFromName("lnSwissFrench", &language));
  EXPECT_EQ(language, lnSwissFrench);
  EXPECT_FALSE(LanguageFromName("lnKlingon", &language));
}

TEST(VersionResource, ReadsTheFixedInformationWithDefaultSettings) {
  Scratch scratch;
  for (bool is_64bit : {false, true}) {
    const std::string file = scratch.Write(is_64bit ? "a64.exe" : "a32.exe",
                                           PeBuilder(is_64bit).AddVersion(LauncherLikeBlock(), 0x0813).Build());
    TVersionResource reader;
    reader.SetFileName(file);
    const TVersionInfo& info = reader.VersionInfo();
    EXPECT_EQ(info.FileVersion, "1.1.0.21");
    EXPECT_EQ(FileVersionOf(file), "1.1.0.21");  // what a maker stores for the updater to compare
    EXPECT_EQ(info.ProductVersion, "1.1.0.21");
    EXPECT_EQ(info.FileOS, "32 bit Windows");
    EXPECT_EQ(info.FileType, "Application");
    EXPECT_EQ(info.FileSubType, "");
    EXPECT_EQ(info.TranslationLanguage, 19);
    EXPECT_EQ(info.Comment, "");  // the default table 040904E4 is not there
    EXPECT_EQ(info.CompanyName, "");
  }
}

TEST(VersionResource, ReadsTheTableOfItsOwnLanguage) {
  Scratch scratch;
  const std::string file = scratch.Write("a.exe", PeBuilder().AddVersion(LauncherLikeBlock(), 0x0813).Build());
  TVersionResource reader;
  reader.SetFileName(file);
  // The language is set after the file name, so the reader may not settle on a table when it gets
  // the name.
  reader.SetLanguage(lnBelgianDutch);
  const TVersionInfo& info = reader.VersionInfo();
  EXPECT_EQ(info.Comment, "Patch voor Velmora XQV");
  EXPECT_EQ(info.CompanyName, "Velmora");
  EXPECT_EQ(info.LegalTradeMarks, "XQV");         // stored as LegalTrademarks
  EXPECT_EQ(info.OriginalFileName, "patch.exe");  // stored as OriginalFilename
  EXPECT_EQ(info.FileVersion, "1.1.0.21");        // never the string value
  EXPECT_EQ(info.ProductVersion, "1.1 beta");     // the string replaces the numbers
  EXPECT_EQ(info.PrivateBuild, "");
  // Another character set names another table.
  reader.SetCharacterSet(csUnicode);
  // VersionInfo() is asked again because `info` was taken under the earlier setting. With no
  // matching table the strings are empty, and ProductVersion falls back to the fixed numbers.
  EXPECT_EQ(reader.VersionInfo().Comment, "");
  EXPECT_EQ(reader.VersionInfo().ProductVersion, "1.1.0.21");
}

TEST(VersionResource, DescribesFileKinds) {
  struct Case {
    uint32_t os, type, subtype;
    std::vector<std::pair<uint16_t, uint16_t>> translations;
    const char* file_os;
    const char* file_type;
    const char* sub_type;
    uint16_t translation_language;
  };
  // The system value is judged in two halves: 0x40004 is 0x40000 (NT) with 0x4 (32 bit Windows),
  // while 0x5 fits no pair and makes the whole text Unknown. A subtype is described for drivers
  // and fonts only, so type 2 with subtype 3 stays empty. The translation language is taken when
  // there is exactly one entry; two entries give 0, as none does.
  const Case cases[] = {
      {0x40004, 3, 12, {{0x0407, 1252}}, "Windows NT with 32 bit Windows", "Device Driver", "Unknown", 7},
      {0x10001, 3, 10, {}, "Windows 3.0 or later with MS-Dos", "Device Driver", "Communications", 0},
      {0x30003, 4, 3, {{0x0409, 1200}, {0x0407, 1252}}, "32 bit OS/2 with Presentation Manager", "Font", "TrueType", 0},
      {0x40000, 4, 9, {}, "Windows NT", "Font", "Unknown", 0},
      {0x5, 2, 3, {{0x0C0C, 1252}}, "Unknown", "Dynamic-Link Library", "", 0x0C},
      {0x4, 6, 1, {}, "32 bit Windows", "Unknown", "", 0},
      {0x4, 7, 0, {}, "32 bit Windows", "Static-Link Library", "", 0},
  };
  Scratch scratch;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_os);
    VersionBlockBuilder block;
    block.FileOS(c.os).FileType(c.type, c.subtype);
    if (!c.translations.empty()) block.Translations(c.translations);
    const std::string file = scratch.Write(std::to_string(n++) + ".dll", PeBuilder().AddVersion(block.Build()).Build());
    TVersionInfo info;
    // Goes through the free function with the system query handed in, so these cases do not depend
    // on the state of a reader object.
    ReadVersionInfoWith(*MakeSystemVersionQuery(), file, lnUSEnglish, csMultilingual, &info);
    EXPECT_EQ(info.FileOS, c.file_os);
    EXPECT_EQ(info.FileType, c.file_type);
    EXPECT_EQ(info.FileSubType, c.sub_type);
    EXPECT_EQ(info.TranslationLanguage, c.translation_language);
  }
}

TEST(VersionResource, FilesWithoutVersionLeaveEverythingEmpty) {
  Scratch scratch;
  const std::string files[] = {
      scratch.Path("missing.exe"),
      scratch.Write("plain.exe", PeBuilder().Build()),
      scratch.Write("text.exe", {'h', 'e', 'l', 'l', 'o'}),
      scratch.Write("nofixed.exe", PeBuilder().AddVersion(VersionBlockBuilder().WithoutFixedInfo().Build()).Build()),
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TVersionResource reader;
    reader.SetLanguage(lnBelgianDutch);
    reader.SetFileName(file);
    const TVersionInfo& info = reader.VersionInfo();
    EXPECT_EQ(info.FileVersion, "");
    EXPECT_EQ(FileVersionOf(file), "");
    EXPECT_EQ(info.FileOS, "");
    EXPECT_EQ(info.TranslationLanguage, 0);
  }
}

TEST(VersionResource, FileNameIsStoredOnlyWhenItIsNotTheProgram) {
  std::string own;
  ASSERT_EQ(platform::OwnExecutablePath(&own), 0u);
  TVersionResource reader;
  EXPECT_EQ(reader.FileName(), own);
  EXPECT_FALSE(reader.FileNameStored());
  EXPECT_EQ(reader.Language(), lnUSEnglish);
  EXPECT_EQ(reader.CharacterSet(), csMultilingual);
  // The longer name need not exist, since setting it reads nothing that this test depends on.
  // Going back to the program's own path clears the answer again, so it follows from the current
  // name and not from whether a name was ever set.
  reader.SetFileName(own + "x");
  EXPECT_TRUE(reader.FileNameStored());
  reader.SetFileName(own);
  EXPECT_FALSE(reader.FileNameStored());
}

TEST(VersionResource, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  // 1 means the first is higher, 2 the second, 0 equal. Parts compare as numbers, so 10 beats 9
  // and 01 equals 1, even with twenty digits, which no 64 bit integer holds. If a part is not a
  // number, text order decides, with case: "a" beats "10" and "x" beats "X". When all shared parts
  // are equal the longer version wins, and an empty part is below "0".
  const Case cases[] = {
      {"1.2.10", "1.2.9", 1},
      {"1.2", "1.2.0", 2},
      {"1.2.0", "1.2", 1},
      {"", "", 0},
      {"1.b", "1.a", 1},
      {"1..5", "1.0.5", 2},
      {"2", "10", 2},
      {"1.1.0.21", "1.1.0.21", 0},
      {"1.a", "1.10", 1},
      {"01", "1", 0},
      {"99999999999999999999", "99999999999999999998", 1},
      {"1", "", 1},
      {"", "1", 2},
      {"1.x", "1.X", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TVersionResource::CompareVersions(c.a, c.b), c.result) << "'" << c.a << "' vs '" << c.b << "'";
  }
}

TEST(VersionResource, CompareFileByVersionAndRule) {
  Scratch scratch;
  const std::string versioned = scratch.Write("v.exe", PeBuilder().AddVersion(LauncherLikeBlock()).Build());
  const std::string plain = scratch.Write("p.exe", PeBuilder().Build());
  const std::string missing = scratch.Path("missing.exe");
  TVersionResource reader;
  struct Case {
    const char* version;
    std::string file;
    TOverwriteType mode;
    ReplaceDecision result;
  };
  const Case cases[] = {
      {"1.0", missing, owAlways, ReplaceDecision::kReplace},
      {"1.0", versioned, owAlways, ReplaceDecision::kReplace},
      {"1.0", missing, owNever, ReplaceDecision::kReplace},
      {"1.0", versioned, owNever, ReplaceDecision::kKeep},
      {"1.0", "   ", owNever, ReplaceDecision::kReplace},
      {"1.0", versioned, owAsk, ReplaceDecision::kAsk},
      {"1.0", versioned, TOverwriteType(9), ReplaceDecision::kUndecided},
      {"1.1.0.21", versioned, owVersion, ReplaceDecision::kSame},
      {"1.1.0.22", versioned, owVersion, ReplaceDecision::kReplace},
      {"1.1.0.3", versioned, owVersion, ReplaceDecision::kKeep},
      {"1.0", plain, owVersion, ReplaceDecision::kReplace},
      {"", plain, owVersion, ReplaceDecision::kSame},
      {"1.0", missing, owVersion, ReplaceDecision::kReplace},
      {"1.2", versioned, owVersionDate, ReplaceDecision::kReplace},
      {"1.0", versioned, owVersionDate, ReplaceDecision::kKeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.file + " mode " + std::to_string(c.mode));
    EXPECT_EQ(TVersionResource::CompareFile(reader, c.version, c.file, 0, c.mode), c.result);
  }
  // The reader keeps the last file compared by version.
  EXPECT_EQ(reader.FileName(), versioned);
}

TEST(VersionResource, CompareFileByDate) {
  Scratch scratch;
  const std::string file = scratch.Write("d.exe", PeBuilder().AddVersion(LauncherLikeBlock()).Build());
  // 2021-06-15 10:20:30 local time.
  platform::DosDateTime when;
  when.date = static_cast<uint16_t>(((2021 - 1980) << 9) | (6 << 5) | 15);
  when.time = static_cast<uint16_t>((10 << 11) | (20 << 5) | 15);
  {
    platform::File handle;
    ASSERT_EQ(handle.Open(file, platform::FileAccess::kReadWrite, platform::FileShare::kRead,
                          platform::FileDisposition::kOpenExisting),
              0u);
    ASSERT_EQ(handle.SetLastWriteTime(when), 0u);
  }
  // Day 44362 and the seconds of 10:20:30 (37,230) over those of a day.
  const double same = 44362.0 + 37230.0 / 86400.0;
  const double later = 44362.0 + 37232.0 / 86400.0;
  const double earlier = 44362.0 + 37228.0 / 86400.0;
  TVersionResource reader;
  EXPECT_EQ(TVersionResource::CompareFile(reader, "", file, same, owDate), ReplaceDecision::kSame);
  EXPECT_EQ(TVersionResource::CompareFile(reader, "", file, later, owDate), ReplaceDecision::kReplace);
  EXPECT_EQ(TVersionResource::CompareFile(reader, "", file, earlier, owDate), ReplaceDecision::kKeep);
  EXPECT_EQ(TVersionResource::CompareFile(reader, "", scratch.Path("missing"), same, owDate),
            ReplaceDecision::kUndecided);
  // Equal versions fall through to the date.
  EXPECT_EQ(TVersionResource::CompareFile(reader, "1.1.0.21", file, later, owVersionDate), ReplaceDecision::kReplace);
  EXPECT_EQ(TVersionResource::CompareFile(reader, "1.1.0.21", file, same, owVersionDate), ReplaceDecision::kSame);
  // A file held open exclusively cannot be opened: no decision.
  platform::File exclusive;
  ASSERT_EQ(exclusive.Open(file, platform::FileAccess::kRead, platform::FileShare::kExclusive,
                           platform::FileDisposition::kOpenExisting),
            0u);
  EXPECT_EQ(TVersionResource::CompareFile(reader, "", file, same, owDate), ReplaceDecision::kUndecided);
  // Nor can its version be read: it compares as a file without a version.
  EXPECT_EQ(TVersionResource::CompareFile(reader, "1.1.0.21", file, same, owVersionDate), ReplaceDecision::kReplace);
}

TEST(VersionResource, SharedReaderLivesFromStartUpToShutdown) {
  FinalizeVersionModule();
  EXPECT_EQ(SharedVersionResource(), nullptr);
  InitializeVersionModule();
  ASSERT_NE(SharedVersionResource(), nullptr);
  std::string own;
  platform::OwnExecutablePath(&own);
  EXPECT_EQ(SharedVersionResource()->FileName(), own);
  FinalizeVersionModule();
  // The accessor extraction uses recreates it when missing.
  TVersionResource& recreated = SharedVersionReader();
  EXPECT_EQ(&recreated, SharedVersionResource());
  EXPECT_EQ(recreated.FileName(), own);
  FinalizeVersionModule();
}

}  // namespace
}  // namespace qorn::version
