#include "platform/locale.h"

#include <gtest/gtest.h>

#include <string>

namespace qorn::platform {
namespace {

// The same table holds for the system's comparison (Windows, Wine) and for
// the POSIX model of it: the letters of code page 1252 match their partners.
TEST(Locale, TextEqualsIgnoreCaseFoldsTheCodePagesLetters) {
  struct Case {
    const char* name;
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"ASCII", "Updater.EXE", "updater.exe", true},
      {"A-umlaut", "\xC4rger", "\xE4rger", true},
      {"S-caron", "\x8A", "\x9A", true},
      {"OE ligature", "\x8C", "\x9C", true},
      {"Y-diaeresis", "\x9F", "\xFF", true},
      {"different letters", "abc", "abd", false},
      {"different lengths", "abc", "abcd", false},
      {"text after a zero does not count", std::string("a\0b", 3), std::string("A\0c", 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextEqualsIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(TextKeyIgnoreCase(c.a) == TextKeyIgnoreCase(c.b), c.equal) << "the key agrees with the comparison";
  }
}

// Texts the system may compare in its own way (ignored characters, letters
// that expand): whatever it answers, the key answers the same.
TEST(Locale, TextKeyIgnoreCaseAgreesWithTheComparison) {
  const std::pair<std::string, std::string> pairs[] = {
      {"mxStoredItem1", "MXSTOREDITEM1"},
      {"a\255b", "ab"},  // a soft hyphen (0xAD) between the letters
      {"\xE6", "ae"},
      {"\xDF", "ss"},
      {"co-op", "coop"},
      {"a'b", "ab"},
      {"\xE9", "e"},
      {"\xC9", "\xE9"},
      {"x ", "x"},
      {"", std::string(1, '\0')},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " / " + b);
    EXPECT_EQ(TextKeyIgnoreCase(a) == TextKeyIgnoreCase(b), TextEqualsIgnoreCase(a, b));
  }
}

}  // namespace
}  // namespace qorn::platform
