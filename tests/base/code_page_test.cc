#include "base/code_page.h"

#include <gtest/gtest.h>

namespace qorn::base {
namespace {

std::string AllBytes() {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  return all;
}

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  const std::string all = AllBytes();
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Utf16ToCp1252(Cp1252ToUtf16(all)), all);
  std::string strict;
  // No value means success here; the text comes back through the pointer.
  EXPECT_FALSE(Utf8ToCp1252Strict(Cp1252ToUtf8(all), &strict).has_value());
  EXPECT_EQ(strict, all);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(UnicodeToCp1252(Cp1252ToUnicode(static_cast<uint8_t>(b))), static_cast<uint8_t>(b));
  }
}

// The bytes 0x80-0x9F are where code pages part: each maps to its own
// character, the five undefined ones to the C1 control of their value.
TEST(CodePage, TheBytes80To9FMapByTheTable) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  // 0x80 becomes U+20AC, three bytes in UTF-8, and the undefined 0x81 becomes U+0081, written C2
  // 81. From 0xA0 on, byte and character have the same value: 0xE9 is U+00E9, written C3 A9.
  const Case cases[] = {
      {0x80, "\xE2\x82\xAC"}, {0x81, "\xC2\x81"}, {0x85, "\xE2\x80\xA6"}, {0x8A, "\xC5\xA0"},     {0x8D, "\xC2\x8D"},
      {0x8F, "\xC2\x8F"},     {0x90, "\xC2\x90"}, {0x93, "\xE2\x80\x9C"}, {0x99, "\xE2\x84\xA2"}, {0x9D, "\xC2\x9D"},
      {0x9F, "\xC5\xB8"},     {0xA0, "\xC2\xA0"}, {0xE9, "\xC3\xA9"},     {0xFF, "\xC3\xBF"},     {0x7F, "\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), std::string(1, static_cast<char>(c.byte)));
  }
}

TEST(CodePage, ReplacesWhatTheCodePageCannotHold) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string ansi;
  };
  // A well-formed character without a byte gives one '?', however long it is; malformed input
  // gives one '?' per byte, so the cut E2 82 gives two. Some literals are split because a hex
  // escape takes in as many hex digits as follow: "\x80b" would be read as one escape. The
  // embedded zero needs its length given, or the string would end at it.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"Latin-1 and 0x80-0x9F",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC\xE2\x84\xA2",
       "Gr\xFC\xDF"
       "e \x80\x99"},
      {"not in the code page", "\xE6\x97\xA5\xE6\x9C\xAC", "??"},
      {"a character beyond 16 bits",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"a lead byte at the end", "a\xC3", "a?"},
      {"a cut three-byte sequence", "\xE2\x82", "??"},
      {"an overlong zero", "\xC0\x80", "??"},
      {"an overlong slash", "\xE0\x80\xAF", "???"},
      {"an encoded surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"bytes that never lead", "\xF8\xFF", "??"},
      {"an embedded zero", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.ansi);
  }
}

TEST(CodePage, StrictConversionNamesTheFirstMiss) {
  struct Case {
    const char* name;
    std::string utf8;
    size_t offset;
    char32_t character;
  };
  // Offsets count UTF-8 bytes, not characters: the two bytes of U+00E9 put the emoji at 2. In the
  // last row '(' cannot continue C3, so the miss lies at the lead byte.
  const Case cases[] = {
      {"a character the code page lacks", "ab\xE6\x97\xA5", 2, 0x65E5},
      {"an emoji after Latin-1", "\xC3\xA9\xF0\x9F\x98\x80", 2, 0x1F600},
      {"malformed", "x\xC3(", 1, kMalformedUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed conversion must leave the output as it was, even when text before the miss could be
    // converted.
    std::string ansi = "unchanged";
    const std::optional<CodePageMiss> miss = Utf8ToCp1252Strict(c.utf8, &ansi);
    ASSERT_TRUE(miss.has_value());
    EXPECT_EQ(miss->offset, c.offset);
    EXPECT_EQ(miss->character, c.character);
    EXPECT_EQ(ansi, "unchanged");
  }
}

TEST(CodePage, ConvertsUtf8ToUtf16) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  // U+1F600 needs two UTF-16 units, D83D DE00. Malformed input gives one U+FFFD per byte, the same
  // count as the '?' above.
  const Case cases[] = {
      {"ASCII", "abc", u"abc"},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"the largest character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"malformed", "a\xC0\x80", u"a\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(CodePage, DecodesUtf16WithPairsAndLoneSurrogates) {
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string ansi;
  };
  const Case cases[] = {
      {"Latin-1 and the euro sign", u"caf\u00E9 \u20AC", "caf\xE9 \x80"},
      {"a pair is one character", u"a\U0001F600b", "a?b"},
      {"a lone high surrogate", std::u16string(u"a") + char16_t{0xD800} + u"b", "a?b"},
      {"a lone low surrogate", std::u16string(u"a") + char16_t{0xDC00}, "a?"},
      {"a high surrogate at the end", std::u16string(u"a") + char16_t{0xDBFF}, "a?"},
      {"an undefined byte's control", u"\u0081\u009D", "\x81\x9D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToCp1252(c.utf16), c.ansi);
    std::vector<uint8_t> le;
    // Spells the same text as bytes, low byte first, whatever the order of the machine running the
    // test.
    for (char16_t u : c.utf16) le.insert(le.end(), {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
    EXPECT_EQ(Utf16LeToCp1252(le), c.ansi);
    le.push_back('x');  // an odd last byte is no unit
    EXPECT_EQ(Utf16LeToCp1252(le), c.ansi);
  }
}

TEST(CodePage, FoldsTheCodePagesLetters) {
  struct Case {
    uint8_t byte, lower;
  };
  const Case cases[] = {
      {'Q', 'q'},   {'q', 'q'},   {'@', '@'},   {0xC4, 0xE4},  // A-umlaut
      {0xDE, 0xFE},                                            // thorn
      {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF},  // S-caron, OE, Z-caron, Y-diaeresis
      {0xD7, 0xD7},                                            // the multiplication sign has no partner
      {0xDF, 0xDF},                                            // sharp s has no upper case here
      {0x81, 0x81}, {0x80, 0x80}, {0xA0, 0xA0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(Cp1252Lower(c.byte), c.lower);
  }
  for (int b = 0; b < 256; ++b) {
    const uint8_t lower = Cp1252Lower(static_cast<uint8_t>(b));
    EXPECT_EQ(Cp1252Lower(lower), lower) << b;  // folding twice changes nothing
  }
  EXPECT_EQ(Cp1252Lowered("LIB\\Caf\xC9\x8A.DLL"), "lib\\caf\xE9\x9A.dll");
}

}  // namespace
}  // namespace qorn::base
