/*
 * Checks both outcomes of ParseRegText. One well-formed text exercises the accepted syntax and is
 * compared field by field with the parsed keys, and a table of malformed texts is compared with
 * the exact error, line number included. A failed parse returns an empty optional and puts its
 * reason in the string passed by pointer, so the first test asserts success before it looks inside
 * the result.
 */
#include "regtext/reg_text.h"

#include <gtest/gtest.h>

namespace qorn::regtext {
namespace {

TEST(RegText, ReadsKeysValuesAndAnnotations) {
  std::string error;
  // Blank lines may come before the header, and the key's trailing backslash is dropped, so the
  // path below is Software\A. The access annotation applies to the key above it, while an ordinary
  // comment has no effect.
  const auto parsed = ParseRegText(
      "\r\nREGEDIT4\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\A\\]\r\n"
      ";@access=read\r\n"
      "; a comment\r\n"
      "\"Text\"=\"say \\\"hi\\\" C:\\\\\"\r\n"
      "@=\"unnamed\"\r\n"
      "\"N\" = dword:0000002A\r\n"
      "\"B\"=hex:01, 02,\\\r\n"
      "    FF\r\n"
      "\"E\"=hex(2):41,00\r\n"
      "\"Gone\"=-\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n",
      &error);
  ASSERT_TRUE(parsed.has_value()) << error;
  ASSERT_EQ(parsed->keys.size(), 2u);
  const RegTextKey& key = parsed->keys[0];
  EXPECT_EQ(key.root, "HKEY_CURRENT_USER");
  EXPECT_EQ(key.path, "Software\\A");
  EXPECT_TRUE(key.read_only);
  ASSERT_EQ(key.values.size(), 6u);
  EXPECT_EQ(key.values[0].name, "Text");
  // The data holds 12 characters and a terminating zero. The explicit length 13 keeps that zero,
  // which a plain C string would lose.
  EXPECT_EQ(std::string(key.values[0].data.begin(), key.values[0].data.end()), std::string("say \"hi\" C:\\\0", 13));
  EXPECT_EQ(key.values[1].name, "");
  EXPECT_EQ(key.values[2].type, kRegDword);
  // A dword is stored low byte first: 0000002A becomes 2A 00 00 00.
  EXPECT_EQ(key.values[2].data, (std::vector<uint8_t>{0x2A, 0, 0, 0}));
  EXPECT_EQ(key.values[3].type, kRegBinary);
  // Spaces after a comma and the indentation of a continued line are skipped, so the list split
  // over two lines gives three bytes.
  EXPECT_EQ(key.values[3].data, (std::vector<uint8_t>{1, 2, 0xFF}));
  EXPECT_EQ(key.values[4].type, kRegExpandSz);
  EXPECT_TRUE(key.values[5].remove);
  EXPECT_TRUE(parsed->keys[1].remove);
  EXPECT_EQ(parsed->keys[1].root, "HKEY_LOCAL_MACHINE");
}

TEST(RegText, MalformedTextNamesTheLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "line 0: expected the header REGEDIT4"},
      {"Windows Registry Editor Version 5.00\n", "line 1: expected the header REGEDIT4"},
      {"REGEDIT4\n\"A\"=\"b\"\n", "line 2: value outside a key"},
      {"REGEDIT4\n[HKEY_NOWHERE\\x]\n", "line 2: unknown root key 'HKEY_NOWHERE'"},
      {"REGEDIT4\n[HKEY_USERS\\x\n", "line 2: key name without a closing ']'"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=\"b\n", "line 3: text without a closing quote"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=\"\\n\"\n", "line 3: unknown escape '\\n'"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\" \"b\"\n", "line 3: expected '=' after the value name"},
      {"REGEDIT4\n[HKEY_USERS]\nA=\"b\"\n", "line 3: expected a quoted text"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=dword:2a\n", "line 3: a dword needs exactly 8 hexadecimal digits"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=dword:0000002g\n", "line 3: a dword needs exactly 8 hexadecimal digits"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=hex:01,2\n", "line 3: expected two hexadecimal digits per byte"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=hex:01 02\n", "line 3: expected ',' between bytes"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=hex:01,\\\n", "line 3: byte list continues past the end of the text"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=hex(zz):01\n", "line 3: bad value type in hex(...)"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=\"b\" x\n", "line 3: unexpected text after the value"},
      {"REGEDIT4\n[HKEY_USERS]\n\"A\"=word:1\n", "line 3: unknown value form"},
      {"REGEDIT4\n;@access=read\n", "line 2: access annotation outside a key"},
      {"REGEDIT4\n[-HKEY_USERS\\x]\n\"A\"=\"b\"\n", "line 3: value in a key that is being deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseRegText(c.text, &error).has_value());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace qorn::regtext
