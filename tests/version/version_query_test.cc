#include "version/version_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pe/version_block.h"
#include "platform/file.h"
#include "platform/version_info.h"
#include "version/version_resource.h"

namespace qorn::version {
namespace {

// Up to `limit` DLL and EXE files of `folder`, sorted by name.
std::vector<std::string> ProgramFiles(const std::string& folder, size_t limit) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".dll" || extension == ".exe") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.size() > limit) files.resize(limit);
  return files;
}

std::vector<std::string> Fields(const TVersionInfo& i) {
  return {i.Comment,         i.CompanyName,      i.FileDescription,
          i.FileVersion,     i.InternalName,     i.LegalCopyright,
          i.LegalTradeMarks, i.OriginalFileName, std::to_string(i.TranslationLanguage),
          i.PrivateBuild,    i.ProductName,      i.ProductVersion,
          i.SpecialBuild,    i.FileOS,           i.FileType,
          i.FileSubType};
}

// The system's version.dll and the PE reader must give the same answer for
// every field of every file, in the default table and the Unicode one that
// the system's own files carry.
TEST(VersionQuery, PeReaderAgreesWithTheSystem) {
  if (!platform::HasSystemVersionInfo()) GTEST_SKIP() << "no system reader to compare with";
  std::vector<std::string> files = ProgramFiles("C:\\windows\\system32", 120);
  const std::vector<std::string> wow = ProgramFiles("C:\\windows\\syswow64", 60);
  files.insert(files.end(), wow.begin(), wow.end());
  ASSERT_GT(files.size(), 50u);
  size_t with_version = 0;
  const std::unique_ptr<VersionQuery> system = MakeSystemVersionQuery();
  const std::unique_ptr<VersionQuery> pe = MakePeVersionQuery();
  for (const std::string& file : files) {
    for (TCharacterSet charset : {csMultilingual, csUnicode}) {
      SCOPED_TRACE(file + " " + CharacterSetName(charset));
      TVersionInfo expected, actual;
      ReadVersionInfoWith(*system, file, lnUSEnglish, charset, &expected);
      ReadVersionInfoWith(*pe, file, lnUSEnglish, charset, &actual);
      EXPECT_EQ(Fields(actual), Fields(expected));
      if (!expected.FileVersion.empty() && charset == csUnicode) ++with_version;
    }
  }
  // The comparison only means something when most files have a version.
  EXPECT_GT(with_version, files.size() / 2);
}

// The Windows files shipped for the Wine emulator, where they lie on a Linux
// machine: every one that carries a version resource reads with its version
// and strings, in both image kinds.
TEST(VersionQuery, ReadsVersionsOfRealWindowsFiles) {
  size_t with_resource = 0, with_strings = 0;
  for (const char* folder :
       {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
        "/usr/lib/i386-linux-gnu/wine/i386-windows"}) {
    SCOPED_TRACE(folder);
    const std::unique_ptr<VersionQuery> pe = MakePeVersionQuery();
    for (const std::string& file : ProgramFiles(folder, 400)) {
      platform::MappedFile mapped;
      if (mapped.Open(file) != 0) continue;
      if (!pe::FindVersionBlock(std::span<const uint8_t>(mapped.data(), mapped.size()), std::nullopt)) continue;
      ++with_resource;
      SCOPED_TRACE(file);
      TVersionInfo info;
      ReadVersionInfoWith(*pe, file, lnUSEnglish, csUnicode, &info);
      EXPECT_NE(info.FileVersion, "");
      EXPECT_NE(info.FileType, "");
      if (info.OriginalFileName.empty()) ReadVersionInfoWith(*pe, file, lnUSEnglish, csMultilingual, &info);
      if (!info.OriginalFileName.empty()) ++with_strings;
    }
  }
  if (with_resource == 0) GTEST_SKIP() << "no Windows files with a version resource on this machine";
  // A few files name their string table differently; nearly all use these two.
  EXPECT_GT(with_strings, with_resource * 9 / 10);
}

}  // namespace
}  // namespace qorn::version
