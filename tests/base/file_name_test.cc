/*
 * Checks the classifier that decides whether a name can stand for a plain file in one folder, and
 * the wording for its faults. The result is a single fault even where several apply, so the table
 * also fixes which one wins. Names are handled as bytes, with Windows rules for separators,
 * drives, streams and devices.
 */
#include "base/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qorn::base {
namespace {

TEST(FileName, RefusesEveryNameThatLeavesTheFolderOrNamesNoPlainFile) {
  using F = FileNameFault;
  struct Case {
    std::string name;
    FileNameFault fault;
  };
  // Where two faults meet, a separator wins over a drive ("C:\\x") and a control character over a
  // device ("CON\0x"). One letter before the colon makes a drive; a digit or a longer name makes a
  // stream. A device is known by the part before the first dot, less trailing blanks, so "CON
  // .txt" is refused. COM and LPT take one digit from 1 to 9 or a superscript such as 0xB9; COM0
  // and COM10 pass. Strings with a zero byte give their length, or they would end at it.
  const Case cases[] = {
      {"", F::kEmpty},
      // Path parts, in every spelling that reaches another folder.
      {"..\\escaped.txt", F::kPathPart},
      {"../escaped.txt", F::kPathPart},
      {"a\\..\\..\\x", F::kPathPart},
      {"sub/x", F::kPathPart},
      {"\\x", F::kPathPart},
      {"/etc/passwd", F::kPathPart},
      {"\\\\server\\share\\x", F::kPathPart},
      {"x\\", F::kPathPart},
      {".", F::kDotName},
      {"..", F::kDotName},
      // Drives and streams.
      {"C:", F::kDrive},
      {"c:x.txt", F::kDrive},
      {"C:\\x", F::kPathPart},
      {"a.txt:hidden", F::kStream},
      {"a.txt::$DATA", F::kStream},
      {"1:x", F::kStream},
      // Bytes the system drops or cuts at.
      {std::string("a.txt\0..", 8), F::kControl},
      {std::string("CON\0x", 5), F::kControl},
      {"a\tb", F::kControl},
      {"a\x1f", F::kControl},
      {"a.", F::kTrailingDotOrBlank},
      {"a ", F::kTrailingDotOrBlank},
      {"...", F::kTrailingDotOrBlank},
      {". .", F::kTrailingDotOrBlank},
      {" ", F::kTrailingDotOrBlank},
      // Devices, with and without an extension, any letter case.
      {"CON", F::kDevice},
      {"con", F::kDevice},
      {"PRN", F::kDevice},
      {"aux.h", F::kDevice},
      {"NUL.txt", F::kDevice},
      {"nul.tar.gz", F::kDevice},
      {"CON .txt", F::kDevice},
      {"COM1", F::kDevice},
      {"com9.log", F::kDevice},
      {"LPT1", F::kDevice},
      {"Lpt9.txt", F::kDevice},
      {"COM\xB9", F::kDevice},
      {"LPT\xB3.txt", F::kDevice},
      {"CONIN$", F::kDevice},
      {"conout$.txt", F::kDevice},
      // Sound names, also those close to a refused one.
      {"files.1", F::kNone},
      {"Updater.exe", F::kNone},
      {"..x", F::kNone},
      {".hidden", F::kNone},
      {"a..b", F::kNone},
      {"a b.txt", F::kNone},
      {"CONSOLE", F::kNone},
      {"NULL.txt", F::kNone},
      {"xCON", F::kNone},
      {"COM0", F::kNone},
      {"COM10", F::kNone},
      {"LPT", F::kNone},
      {"Caf\xE9.txt", F::kNone},
      {"\x80\xFF", F::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    EXPECT_EQ(CheckFileName(c.name), c.fault);
  }
}

TEST(FileName, SaysWhatIsWrong) {
  // Compares the text, not the pointers.
  EXPECT_STREQ(FileNameFaultText(CheckFileName("../x")), "has a path part");
  EXPECT_STREQ(FileNameFaultText(CheckFileName("nul.txt")), "names a device");
  EXPECT_STREQ(FileNameFaultText(CheckFileName("D:x")), "names a drive");
  EXPECT_STREQ(FileNameFaultText(CheckFileName("")), "is empty");
}

}  // namespace
}  // namespace qorn::base
