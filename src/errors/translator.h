// The optional process-wide message translator consulted by the install
// framework's exceptions. Nothing in the system installs one; a program or a
// test may, by pointing MessageTranslator at a translator it owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::errors {

// Translator language codes.
enum TLanguageCode : uint8_t {
  tlChineseSimplified = 0,
  tlChineseTraditional = 1,
  tlCzech = 2,
  tlDanish = 3,
  tlDutch = 4,
  tlEnglish = 5,
  tlFrench = 6,
  tlGerman = 7,
  tlGreek = 8,
  tlHebrew = 9,
  tlItalian = 10,
  tlJapanese = 11,
  tlKorean = 12,
  tlNorwegianBokmal = 13,
  tlNorwegianNynorsk = 14,
  tlPolish = 15,
  tlPortuguese = 16,
  tlRussian = 17,
  tlSpanish = 18,
  tlSwedish = 19,
  tlUserDefault = 20,
  tlVietnamese = 21,
};

struct TranslationEntry {
  int32_t Id = 0;
  std::string Text;  // at most 255 characters
};

struct TranslationTable {
  uint8_t TableLanguage = tlEnglish;
  std::vector<TranslationEntry> Entries;
};

struct TMessageTranslator {
  uint8_t TargetLanguage = tlUserDefault;
  std::vector<TranslationTable> Tables;
};

// The active translator, not owned; empty by default.
extern TMessageTranslator* MessageTranslator;

// `text`, replaced by its translation when the translator's first English
// table has an entry equal to it (whole text, letter case ignored) and the
// target table has an entry with the same Id. Never fails.
std::string Translate(std::string_view text);

// The translator language code of the user's default UI language, or nothing
// when it cannot be determined.
std::optional<uint8_t> UserLanguage();

}  // namespace qorn::errors
