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

TEST(ArchivePaths, StoredNamesSplitAsWindowsPathsOnEverySystem) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"a.dll", "a.dll"},
      {"..\\..\\a.dll", "a.dll"},
      {"../../a.dll", "a.dll"},
      {"C:\\Windows\\system32\\a.dll", "a.dll"},
      {"C:a.dll", "a.dll"},
      {"/etc/a.dll", "a.dll"},
      {"\\\\server\\share\\a.dll", "a.dll"},
      {"dir\\", ""},
      {"dir/..", ".."},
      // A stream stays part of the name, which is then refused rather than
      // silently extracted under another name.
      {"a.dll:stream", "a.dll:stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(base::NamePart(c.path, kStoredNamePaths), c.name) << c.path;
}

TEST(ArchivePaths, ANameInAFolderGetsTheHostsSeparatorUnlessOneEndsTheFolder) {
  const std::string sep(1, platform::kPathSeparator);
  struct Case {
    std::string folder;
    std::string expected;
  } cases[] = {
      {"", "a"},
      {"d", "d" + sep + "a"},
      {"d" + sep, "d" + sep + "a"},
      // A folder ending in ':' is a folder like any other: "D:" is the drive's
      // root on Windows, "vol:" a folder name on POSIX.
      {"D:", "D:" + sep + "a"},
      {"vol:", "vol:" + sep + "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathInFolder(c.folder, "a"), c.expected) << c.folder;
  EXPECT_EQ(PathInFolder("d/", "a"), "d/a");
}

}  // namespace
}  // namespace qorn::archive
