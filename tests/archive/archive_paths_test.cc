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

TEST(FileNamePart, KeepsOnlyTheLastComponentOfAnySystem) {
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
    EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
  }
}

TEST(JoinPath, AddsASeparatorOnlyWhenNeeded) {
  EXPECT_EQ(JoinPath("", "a"), "a");
  EXPECT_EQ(JoinPath("d\\", "a"), "d\\a");
  EXPECT_EQ(JoinPath("d/", "a"), "d/a");
  EXPECT_EQ(JoinPath("d", "a"), std::string("d") + platform::kPathSeparator + "a");
}

TEST(TrimBlanks, RemovesBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(TrimBlanks(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimBlanks("\x01\x1F"), "");
}

}  // namespace
}  // namespace qorn::archive
