/*
 * Pins down case folding that touches the ASCII letters alone, for single characters, whole
 * strings and map keys. The tests build on each other: the first fixes the fold over the 256 byte
 * values, the next holds equality to the folded copies, and the last uses the same folding as a
 * map's order. Bytes and UTF-16 units outside A-Z and a-z must come back unchanged.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

#include <map>

namespace qorn::base {
namespace {

TEST(Ascii, FoldsOnlyTheAsciiLetters) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const char ch = static_cast<char>(c);
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    // The two letter ranges lie 32 apart: 'A' is 65 and becomes 97, 'a'.
    EXPECT_EQ(AsciiLower(ch), upper ? static_cast<char>(c + 32) : ch);
    EXPECT_EQ(AsciiUpper(ch), lower ? static_cast<char>(c - 32) : ch);
  }
  // UTF-16 units beyond ASCII, among them the fullwidth letters, stay.
  EXPECT_EQ(AsciiUpper(u'q'), u'Q');
  EXPECT_EQ(AsciiUpper(char16_t{0xFF41}), char16_t{0xFF41});
  EXPECT_EQ(AsciiLower(char16_t{0x0130}), char16_t{0x0130});
}

TEST(Ascii, ComparesWithoutCase) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // '@' and '`', like '[' and '{', also lie 32 apart, so a fold without a range check would call
  // them equal.
  const Case cases[] = {
      {"StoredItems", "storeditems", true},
      {"TFORM1", "TForm1", true},
      {"", "", true},
      {"a", "", false},
      {"abc", "abd", false},
      {"\xC4", "\xE4", false},  // Latin-1 letters are not ASCII
      {"@", "`", false},        // neighbours of the letter ranges
      {"[", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(AsciiEqualsIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(AsciiLowered(c.a) == AsciiLowered(c.b), c.equal);
    EXPECT_EQ(AsciiUppered(c.a) == AsciiUppered(c.b), c.equal);
  }
  EXPECT_TRUE(AsciiEqualsIgnoreCase(std::u16string_view(u"Version"), std::u16string_view(u"VERSION")));
  EXPECT_FALSE(AsciiEqualsIgnoreCase(std::u16string_view(u"\u00C4"), std::u16string_view(u"\u00E4")));
}

TEST(Ascii, OrdersMapKeysWithoutCase) {
  std::map<std::string, int, AsciiLessIgnoreCase> map;
  map["TTimer"] = 1;
  map["tmxStorage"] = 2;
  // Assigns to the entry that "TTimer" made, so the size stays 2 and the value becomes 3.
  map["ttimer"] = 3;  // the same key
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.find("TTIMER")->second, 3);
  EXPECT_EQ(map.begin()->first, "tmxStorage");  // "tmx" < "tti"
  EXPECT_TRUE(AsciiLessIgnoreCase{}("ab", "ABC"));
  EXPECT_FALSE(AsciiLessIgnoreCase{}("ABC", "ab"));
  // 'Z' folds to 0x7A, below 0x80; as a signed char 0x80 would be -128 and sort first.
  EXPECT_TRUE(AsciiLessIgnoreCase{}("Z", "\x80"));  // bytes compare unsigned
}

}  // namespace
}  // namespace qorn::base
