#include "archive/archive_paths.h"

#include <gtest/gtest.h>

#include "platform/file.h"

namespace qorn::archive {
namespace {

TEST(VolumeFileName, ReplacesOrAppendsTheExtension) {
  struct Case {
    std::string name;
    int number;
    std::string expected;
  } cases[] = {
      {"files.1", 2, "files.2"},
      {"files.12", 3, "files.3"},
      {"files", 1, "files.1"},
      {"a.b.c", 10, "a.b.10"},
      {"C:\\dir.x\\files", 2, "C:\\dir.x\\files.2"},  // a dot in a folder is no extension
      {"/tmp/dir.x/files.1", 4, "/tmp/dir.x/files.4"},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeFileName(c.name, c.number), c.expected) << c.name;
}

TEST(ArchivePaths, StoredNamesSplitAtTheDelimitersOfAnySystem) {
  struct Case {
    std::string path;
    std::string name;
    std::string folder;
  } cases[] = {
      {"a.dll", "a.dll", ""},
      {"..\\..\\a.dll", "a.dll", "..\\.."},
      {"../../a.dll", "a.dll", "../.."},
      {"C:\\Windows\\system32\\a.dll", "a.dll", "C:\\Windows\\system32"},
      {"C:a.dll", "a.dll", "C"},
      {"/etc/a.dll", "a.dll", "/etc"},
      {"\\\\server\\share\\a.dll", "a.dll", "\\\\server\\share"},
      {"dir\\", "", "dir"},
      {"dir/..", "..", "dir"},
      {"a.dll:stream", "stream", "a.dll"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::NamePart(c.path, kArchivePaths), c.name) << c.path;
    EXPECT_EQ(base::FolderPart(c.path, kArchivePaths), c.folder) << c.path;
  }
}

TEST(ArchivePaths, JoinsWithTheHostsSeparatorOnlyWhenNeeded) {
  EXPECT_EQ(base::JoinPath("", "a", kArchivePaths), "a");
  EXPECT_EQ(base::JoinPath("d\\", "a", kArchivePaths), "d\\a");
  EXPECT_EQ(base::JoinPath("d/", "a", kArchivePaths), "d/a");
  EXPECT_EQ(base::JoinPath("C:", "a", kArchivePaths), "C:a");
  EXPECT_EQ(base::JoinPath("d", "a", kArchivePaths), std::string("d") + platform::kPathSeparator + "a");
}

}  // namespace
}  // namespace qorn::archive
