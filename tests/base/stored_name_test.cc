#include "base/stored_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qorn::base {
namespace {

TEST(StoredName, PlainFileNamesPass) {
  // Near misses: COM10, LPT0 and bare COM lack the single digit 1 to 9, and 0xB4 is not one of the
  // superscript digits 0xB9, 0xB2 and 0xB3. A device word after the first dot, as in "x.con", or
  // after other text does no harm.
  const std::string_view names[] = {
      "files.1",    "Updater.exe", "a",           "...x",     ".hidden",   "x..y",  "CONSOLE.txt",
      "NULL",       "COM10",       "LPT0",        "COM",      "auxiliary", "con_",  "x.con",
      "my nul.txt", "Caf\xE9.txt", "\x80uro.dat", " leading", "COM\xB4",   "a b.c",
  };
  for (std::string_view name : names) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(CheckStoredName(name), std::nullopt);
  }
}

TEST(StoredName, NamesThatLeadElsewhereOrRenameAreRefused) {
  struct Case {
    std::string_view name;
    std::string_view reason;
  };
  // The order of reasons shows where faults overlap. A control character comes before a folder
  // part, as in the name with both a zero byte and a backslash, and a folder part before a drive
  // ("C:\\x"). A device comes before a trailing dot ("CON.").
  const Case cases[] = {
      {"", "is empty"},
      {"..\\x", "has a folder part"},
      {"../x", "has a folder part"},
      {"a\\b", "has a folder part"},
      {"\\x", "has a folder part"},
      {"/etc/passwd", "has a folder part"},
      {"\\\\server\\share\\x", "has a folder part"},
      {"C:\\x", "has a folder part"},
      {"x\\", "has a folder part"},
      {".", "names a folder"},
      {"..", "names a folder"},
      {"C:x", "has a drive or a stream (':')"},
      {"C:", "has a drive or a stream (':')"},
      {"x.dll:stream", "has a drive or a stream (':')"},
      {"x:$DATA", "has a drive or a stream (':')"},
      {"CON", "names a device"},
      {"con", "names a device"},
      {"Prn.log", "names a device"},
      {"AUX.tar.gz", "names a device"},
      {"NUL", "names a device"},
      {"nul.txt", "names a device"},
      {"NUL .txt", "names a device"},
      {"COM1", "names a device"},
      {"com9.bin", "names a device"},
      {"LPT1", "names a device"},
      {"Lpt9.x", "names a device"},
      {"COM\xB9", "names a device"},
      {"LPT\xB2.txt", "names a device"},
      {"x.", "ends in a dot or blank"},
      {"x ", "ends in a dot or blank"},
      {"...", "ends in a dot or blank"},
      {"CON.", "names a device"},
      {"CONIN$", "names a device"},
      {"conout$.txt", "names a device"},
      // The system ends a name at a zero byte: what is checked must be what
      // is written.
      {std::string_view("x.txt\0..\\y", 10), "holds a control character"},
      {std::string_view("CON\0x", 5), "holds a control character"},
      {"a\tb", "holds a control character"},
      {"a\x1f", "holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(CheckStoredName(c.name), std::optional<std::string_view>(c.reason));
  }
}

TEST(StoredName, PlainFileNamesAlsoRefuseWhatWindowsRefusesInAnyName) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"a.txt", std::nullopt},
      {"Caf\xE9 (1).txt", std::nullopt},
      {"a*b", "holds a character Windows refuses in names"},
      {"a?b", "holds a character Windows refuses in names"},
      {"\"a\"", "holds a character Windows refuses in names"},
      {"<a>", "holds a character Windows refuses in names"},
      {"a|b", "holds a character Windows refuses in names"},
      // The stored-name reasons come first.
      {"a\\b?", "has a folder part"},
      {"CON", "names a device"},
      {"", "is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(CheckPlainFileName(c.name), c.reason);
  }
}

}  // namespace
}  // namespace qorn::base
