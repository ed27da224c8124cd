/*
 * Checks path handling that works on text alone, with a style that says which characters separate
 * and whether drives count. A path splits into a root that is never cut, the folder and the last
 * name; joining, trimming and folder comparison are tested beside it. Running the same kind of
 * input through Windows and POSIX styles shows what depends on the style.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

namespace qorn::base {
namespace {

TEST(PathText, SplitsWindowsPathsAboveTheirRoot) {
  struct Case {
    std::string_view path;
    size_t root;
    std::string_view folder, name;
  };
  // The root keeps its separator, other folders lose theirs: "C:\\x" gives "C:\\", but
  // "a\\b\\x.dll" gives "a\\b". For a share the root covers server and share: 2 + 6 + 1 + 5 = 14
  // characters, and 15 with the separator after it. "C:x" has the root "C:" because it is relative
  // to that drive's current folder.
  const Case cases[] = {
      {"", 0, "", ""},
      {"x.dll", 0, "", "x.dll"},
      {"a\\b\\x.dll", 0, "a\\b", "x.dll"},
      {"a/b\\x.dll", 0, "a/b", "x.dll"},
      {"a\\b\\", 0, "a\\b", ""},
      {"\\x", 1, "\\", "x"},
      {"\\", 1, "\\", ""},
      {"C:", 2, "C:", ""},
      {"C:x", 2, "C:", "x"},
      {"C:\\", 3, "C:\\", ""},
      {"C:\\x", 3, "C:\\", "x"},
      {"c:/Windows/x", 3, "c:/Windows", "x"},
      {"C:\\Windows\\System32", 3, "C:\\Windows", "System32"},
      {"\\\\server\\share", 14, "\\\\server\\share", ""},
      {"\\\\server\\share\\", 15, "\\\\server\\share\\", ""},
      {"\\\\server\\share\\x", 15, "\\\\server\\share\\", "x"},
      {"\\\\server\\share\\a\\x", 15, "\\\\server\\share\\a", "x"},
      {"\\\\server", 8, "\\\\server", ""},
      {"//server/share/x", 15, "//server/share/", "x"},
      {"1:x", 0, "", "1:x"},  // not a drive letter
      {"ab:c", 0, "", "ab:c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(RootLength(c.path, kWindowsPaths), c.root);
    EXPECT_EQ(HasRoot(c.path, kWindowsPaths), c.root > 0);
    EXPECT_EQ(FolderPart(c.path, kWindowsPaths), c.folder);
    EXPECT_EQ(NamePart(c.path, kWindowsPaths), c.name);
  }
}

TEST(PathText, SplitsPosixPathsAtSlashesOnly) {
  struct Case {
    std::string_view path;
    size_t root;
    std::string_view folder, name;
  };
  // Backslash and colon are ordinary characters here, so "C:\\x" is one name without a root. A
  // leading "//" is no share: the root is one character, and the folder "//net" is cut at the last
  // slash.
  const Case cases[] = {
      {"/tmp/x", 1, "/tmp", "x"}, {"/x", 1, "/", "x"},       {"/", 1, "/", ""},
      {"a/b", 0, "a", "b"},       {"C:\\x", 0, "", "C:\\x"}, {"//net/x", 1, "//net", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(RootLength(c.path, kPosixPaths), c.root);
    EXPECT_EQ(FolderPart(c.path, kPosixPaths), c.folder);
    EXPECT_EQ(NamePart(c.path, kPosixPaths), c.name);
  }
}

TEST(PathText, AStyleOfOwnSeparatorsSplitsAtEachOfThem) {
  // With the colon as a separator and no drives, "C:x.dll" loses its colon and gives the folder
  // "C", where kWindowsPaths gives "C:".
  constexpr PathStyle kAnyDelimiter{"\\/:", '/', false};
  struct Case {
    std::string_view path, folder, name;
  };
  const Case cases[] = {
      {"..\\..\\x.dll", "..\\..", "x.dll"},
      {"C:\\Windows\\x.dll", "C:\\Windows", "x.dll"},
      {"C:x.dll", "C", "x.dll"},
      {"file.txt:stream", "file.txt", "stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(FolderPart(c.path, kAnyDelimiter), c.folder);
    EXPECT_EQ(NamePart(c.path, kAnyDelimiter), c.name);
  }
}

TEST(PathText, JoinsWithOneSeparator) {
  struct Case {
    std::string_view folder, name;
    PathStyle style;
    std::string_view joined;
  };
  // A separator is added unless the folder is empty, already ends in one or is a bare drive;
  // "C:\\x" would be another place than "C:x". One already there is kept as written, so "a/" gives
  // "a/x" even in the Windows style. In the POSIX style a backslash does not separate, hence
  // "a\\/x". An empty name still gets the separator.
  const Case cases[] = {
      {"", "x", kWindowsPaths, "x"},         {"a", "x", kWindowsPaths, "a\\x"},
      {"a\\", "x", kWindowsPaths, "a\\x"},   {"a/", "x", kWindowsPaths, "a/x"},
      {"C:", "x", kWindowsPaths, "C:x"},  // the drive's current folder
      {"C:\\", "x", kWindowsPaths, "C:\\x"}, {"\\\\server\\share", "x", kWindowsPaths, "\\\\server\\share\\x"},
      {"a", "x", kPosixPaths, "a/x"},        {"a\\", "x", kPosixPaths, "a\\/x"},
      {"/", "x", kPosixPaths, "/x"},         {"a", "", kPosixPaths, "a/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + std::string(c.name));
    EXPECT_EQ(JoinPath(c.folder, c.name, c.style), c.joined);
  }
}

TEST(PathText, TrimsBlanksAndControlCharacters) {
  struct Case {
    std::string_view text, trimmed;
  };
  // Trimming stops at the first other character on either side, so the inner blank stays. 0xA0, a
  // no-break space in code page 1252, is not trimmed.
  const Case cases[] = {
      {"  a b \t\r\n", "a b"}, {"   ", ""}, {"", ""}, {"\x01\x1F", ""}, {"x", "x"}, {" \xA0 ", "\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(TrimBlanks(c.text), c.trimmed);
  }
}

TEST(PathText, ComparesFoldersByTheirText) {
  struct Case {
    std::string_view a, b;
    bool windows, posix;
  };
  // One trailing separator does not count, unless it belongs to the root. The styles part over the
  // rest: in the POSIX columns letter case matters and a backslash does not equal a slash.
  const Case cases[] = {
      {"C:\\Program Files\\App", "c:\\program files\\app\\", true, false},
      {"C:\\App\\", "C:\\App", true, false},
      {"C:\\", "C:", false, false},  // the root keeps its separator: C: alone is a drive's current folder
      {"C:\\", "c:/", true, false},
      {"C:/Windows/System32", "C:\\WINDOWS\\system32", true, false},  // any separator matches any other
      {"/opt/app/", "/opt/app", true, true},
      {"/opt/App", "/opt/app", true, false},  // letter case counts where paths have no drives
      {"/opt/app", "/opt/apps", false, false},
      {"C:\\App\xC9", "C:\\APP\xE9", false, false},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(SameFolder(c.a, c.b, kWindowsPaths), c.windows);
    EXPECT_EQ(SameFolder(c.a, c.b, kPosixPaths), c.posix);
  }
}

}  // namespace
}  // namespace qorn::base
