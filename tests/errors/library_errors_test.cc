/*
 * Checks the texts and the class tree of the library's errors, the mapping of the user language
 * and the Format function. A message is looked up by its text in the English table, and its Id
 * then picks the entry in the target language's table. The translator and the user language
 * override outlive a single call, so tests that set them must put them back before the next test
 * runs.
 */
#include "errors/library_errors.h"

#include <gtest/gtest.h>

#include "errors/kv_errors.h"
#include "platform/locale.h"

namespace qorn::errors {
namespace {

// Installs a translator with an English and a French table for one test.
class TranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    translator_.TargetLanguage = tlFrench;
    // The Ids link the tables: Id 1 stands in each, Id 2 has no German entry and Id 3 only an
    // English one. English must stay second, since a test below erases begin() + 1.
    translator_.Tables = {
        {tlGerman, {{1, "Pfadbezeichner nicht gefunden"}}},
        {tlEnglish,
         {{1, "Could not find the path specifier"},
          {2, "%s must be a %s to use the %s path specifier"},
          {3, "Only in English"}}},
        {tlFrench,
         {{1, "Impossible de trouver le spécificateur de chemin"},
          {2, "%s doit être un %s pour utiliser le spécificateur %s"}}},
    };
    MessageTranslator = &translator_;
  }
  // MessageTranslator points at a member of this fixture, so it is cleared before the fixture is
  // destroyed.
  void TearDown() override {
    MessageTranslator = nullptr;
    platform::ResetUserDefaultLangIdForTesting();
  }
  TMessageTranslator translator_;
};

TEST(LibraryErrors, WithoutTranslatorMessagesStayAsGiven) {
  EXPECT_EQ(IEPathSpecifier("Could not find the path specifier").Message(), "Could not find the path specifier");
  EXPECT_EQ(IEInstall(kFormat, "%s must be a %s (%d)", "Obj", "TFileRelated", 42).Message(),
            "Obj must be a TFileRelated (42)");
  EXPECT_EQ(EQornCompress(Format("Header %d of %s", 3, "a.1")).Message(), "Header 3 of a.1");
  EXPECT_EQ(EqcDiskFull().Message(), "The disk is full");
  EXPECT_EQ(EqcAborted().Message(), "Operation aborted by user");
}

TEST_F(TranslatorTest, TranslatesWholeMessagesWithoutRegardToCase) {
  // Only the letter case is ignored: an extra full stop or a missing tail makes the lookup fail,
  // and the message stays as given.
  struct Case {
    const char* message;
    const char* expected;
  } cases[] = {
      {"Could not find the path specifier", "Impossible de trouver le spécificateur de chemin"},
      {"COULD NOT FIND THE PATH SPECIFIER", "Impossible de trouver le spécificateur de chemin"},
      {"Could not find the path specifier.", "Could not find the path specifier."},
      {"Could not find the path", "Could not find the path"},
      {"Only in English", "Only in English"},  // no French entry with that Id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(IEPathSpecifier(c.message).Message(), c.expected);
  }
}

TEST_F(TranslatorTest, FormatIsTranslatedAndArgumentsAreNot) {
  // The first argument is itself a message with a French entry. It stays English because only the
  // format, Id 2, is looked up.
  const IEPathSpecifier e(kFormat, "%s must be a %s to use the %s path specifier", "Could not find the path specifier",
                          "TFileRelated", "psMainArchiveFile");
  EXPECT_EQ(e.Message(),
            "Could not find the path specifier doit être un TFileRelated pour utiliser le spécificateur "
            "psMainArchiveFile");
}

TEST_F(TranslatorTest, SubsystemErrorsAreNeverTranslated) {
  // The same text becomes French in an IEPathSpecifier, so an unchanged message shows that these
  // classes are left out of translation.
  EXPECT_EQ(EQornCompress("Could not find the path specifier").Message(), "Could not find the path specifier");
  EXPECT_EQ(EAPIRoutines("Could not find the path specifier").Message(), "Could not find the path specifier");
}

TEST_F(TranslatorTest, UserDefaultTargetFollowsTheUserLanguage) {
  translator_.TargetLanguage = tlUserDefault;
  platform::SetUserDefaultLangIdForTesting(0x0407);  // German (Germany)
  EXPECT_EQ(Translate("could not find the path specifier"), "Pfadbezeichner nicht gefunden");
  platform::SetUserDefaultLangIdForTesting(std::nullopt);  // the language cannot be determined
  EXPECT_EQ(Translate("could not find the path specifier"), "could not find the path specifier");
  // The French entry is still there, but without the English table no Id can be found for the
  // text.
  translator_.Tables.erase(translator_.Tables.begin() + 1);  // no English table left
  translator_.TargetLanguage = tlFrench;
  EXPECT_EQ(Translate("Could not find the path specifier"), "Could not find the path specifier");
}

TEST(LibraryErrors, UserLanguageMapsPrimaryAndSublanguage) {
  // The low ten bits of a language id are the primary language, the rest the sublanguage. 0x0404
  // and 0x0804 share primary 4, and sublanguage 1 or 2 decides between the Chinese codes. 0x040E
  // has a primary found in no other row and gives tlEnglish.
  struct Case {
    uint16_t lang_id;
    uint8_t code;
  } cases[] = {{0x0804, tlChineseSimplified},
               {0x0404, tlChineseTraditional},
               {0x0405, tlCzech},
               {0x0406, tlDanish},
               {0x0407, tlGerman},
               {0x0408, tlGreek},
               {0x0C0A, tlSpanish},
               {0x040C, tlFrench},
               {0x040D, tlHebrew},
               {0x0410, tlItalian},
               {0x0411, tlJapanese},
               {0x0412, tlKorean},
               {0x0813, tlDutch},
               {0x0414, tlNorwegianBokmal},
               {0x0814, tlNorwegianNynorsk},
               {0x0415, tlPolish},
               {0x0416, tlPortuguese},
               {0x0419, tlRussian},
               {0x041D, tlSwedish},
               {0x042A, tlVietnamese},
               {0x0409, tlEnglish},
               {0x0809, tlEnglish},
               {0x040E, tlEnglish}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang_id);
    platform::SetUserDefaultLangIdForTesting(c.lang_id);
    EXPECT_EQ(UserLanguage(), c.code);
  }
  // A plain TEST has no TearDown of the fixture to rely on, so the override is reset by hand.
  platform::ResetUserDefaultLangIdForTesting();
}

TEST(LibraryErrors, CatchingFollowsTheClassTree) {
  // Taking e by value under its own type matters: throw uses the static type, so a base reference
  // would slice the class away.
  auto caught_as_compress = [](auto e) {
    try {
      throw e;
    } catch (const EQornCompress&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  EXPECT_TRUE(caught_as_compress(EqcDiskFull()));
  EXPECT_TRUE(caught_as_compress(EqcAborted()));
  EXPECT_FALSE(caught_as_compress(EAPIRoutines("x")));

  // Handlers are tried in order, so the one for EInOutError stands first to expose a library class
  // that is also an I/O error.
  auto caught_as_root = [](auto e) {
    try {
      throw e;
    } catch (const EInOutError&) {
      return false;  // no library class is an I/O error
    } catch (const ECustomQornwellAbnormal&) {
      return true;
    } catch (...) {
      return false;
    }
  };
  EXPECT_TRUE(caught_as_root(EqcAborted()));
  EXPECT_TRUE(caught_as_root(EAPIRoutines("x")));
  EXPECT_TRUE(caught_as_root(IEPathSpecifierClassList("x")));
  EXPECT_TRUE(caught_as_root(IEInstall("x")));
  EXPECT_FALSE(caught_as_root(ECreateFileL("x")));
}

TEST(Format, HandlesPlaceholdersWidthsAndMissingArguments) {
  // 7.6 rounds to 8 and is padded to width 3, which with the space before it makes three spaces.
  // The empty %s leaves the leading space.
  EXPECT_EQ(Format("%s (Time to go %3.0f seconds)", "", 7.6), " (Time to go   8 seconds)");
  EXPECT_EQ(Format("%d%%", 45), "45%");
  EXPECT_EQ(Format("(Addr : %X)", 0x4a3bu), "(Addr : 4A3B)");
  // A missing argument gives nothing, a text given to %d gives 0, and the unknown placeholder %q
  // is copied as it stands.
  EXPECT_EQ(Format("%s and %s", "one"), "one and ");
  EXPECT_EQ(Format("%d items", "text"), "0 items");
  EXPECT_EQ(Format("50%q"), "50%q");
}

}  // namespace
}  // namespace qorn::errors
