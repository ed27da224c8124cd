/*
 * Checks the path and field helpers with tables of plain strings; they need no fixture. Each path
 * runs through both backslash functions, so one row shows what is added and what is removed.
 */
#include "support/path_text.h"

#include <gtest/gtest.h>

namespace qorn::support {
namespace {

TEST(PathText, AddAndRemoveBackslash) {
  struct Case {
    const char* path;
    const char* added;
    const char* removed;
  };
  const Case cases[] = {
      {"", "", ""},           {"C:", "C:\\", "C:"},
      {"C:\\", "C:\\", "C:"}, {"C:\\WINDOWS\\\\", "C:\\WINDOWS\\\\", "C:\\WINDOWS\\"},  // only one is removed
      {"\\", "\\", ""},       {"C:/x", "C:/x\\", "C:/x"},                               // a slash is not a backslash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(AddBackslash(c.path), c.added);
    EXPECT_EQ(RemoveBackslash(c.path), c.removed);
  }
}

TEST(PathText, GetField) {
  struct Case {
    const char* text;
    int n;
    char separator;
    const char* field;
  };
  // Fields count from 1, and a number below 1 gives the first field. Neighbouring separators
  // enclose an empty field: "1..5" splits into "1", "" and "5". A number past the last field gives
  // an empty string.
  const Case cases[] = {
      {"a;b;c", 2, ';', "b"}, {"a;b;c", 3, ';', "c"}, {"a;b;c", 4, ';', ""}, {"abc", 1, ';', "abc"},
      {"1..5", 2, '.', ""},   {"1..5", 3, '.', "5"},  {"", 1, '.', ""},      {"a;b;", 3, ';', ""},
      {";a", 1, ';', ""},     {"a;b", 0, ';', "a"},   {"a;b", -1, ';', "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
    EXPECT_EQ(GetField(c.text, c.n, c.separator), c.field);
  }
}

}  // namespace
}  // namespace qorn::support
