/*
 * Looks up message texts in the active translator's tables, with English as the key language.
 * Translate finds the English entry for the text, then searches the target table for the same Id;
 * UserLanguage supplies the target when the translator asks for the user's default. A step that
 * finds nothing leaves the text as it was.
 */
#include "errors/translator.h"

#include "platform/locale.h"

namespace qorn::errors {

TMessageTranslator* MessageTranslator = nullptr;

namespace {

// The first table wins when two have the same language.
const TranslationTable* FindTable(const TMessageTranslator& translator, uint8_t language) {
  for (const TranslationTable& table : translator.Tables) {
    if (table.TableLanguage == language) return &table;
  }
  return nullptr;
}

}  // namespace

std::string Translate(std::string_view text) {
  std::string result(text);
  const TMessageTranslator* translator = MessageTranslator;
  if (translator == nullptr) return result;
  const TranslationTable* source = FindTable(*translator, tlEnglish);
  if (source == nullptr) return result;
  const TranslationEntry* source_entry = nullptr;
  for (const TranslationEntry& entry : source->Entries) {
    if (platform::TextEqualsIgnoreCase(entry.Text, text)) {
      source_entry = &entry;
      break;
    }
  }
  if (source_entry == nullptr) return result;
  const TranslationTable* target = nullptr;
  // tlUserDefault is a request, not the language of a table. If the user's language can't be
  // determined, target stays null and the text is returned unchanged.
  if (translator->TargetLanguage == tlUserDefault) {
    if (const std::optional<uint8_t> user = UserLanguage()) target = FindTable(*translator, *user);
  } else {
    target = FindTable(*translator, translator->TargetLanguage);
  }
  if (target == nullptr) return result;
  for (const TranslationEntry& entry : target->Entries) {
    if (entry.Id == source_entry->Id) return entry.Text;
  }
  return result;
}

std::optional<uint8_t> UserLanguage() {
  const std::optional<uint16_t> lang_id = platform::UserDefaultLangId();
  if (!lang_id) return std::nullopt;
  // A Windows language id has the primary language in its low 10 bits and the sublanguage in the 6
  // above: 0x0814 gives 0x14 and 2, hence Nynorsk.
  const unsigned primary = *lang_id & 0x3FF;
  const unsigned sublanguage = (*lang_id >> 10) & 0x3F;
  switch (primary) {
    // 0x0404 has sublanguage 1 and gives traditional, 0x0804 has 2 and gives simplified.
    case 0x04: return sublanguage == 1 ? tlChineseTraditional : tlChineseSimplified;
    case 0x05: return tlCzech;
    case 0x06: return tlDanish;
    case 0x07: return tlGerman;
    case 0x08: return tlGreek;
    case 0x0A: return tlSpanish;
    case 0x0C: return tlFrench;
    case 0x0D: return tlHebrew;
    case 0x10: return tlItalian;
    case 0x11: return tlJapanese;
    case 0x12: return tlKorean;
    case 0x13: return tlDutch;
    case 0x14:
      // Norwegian without a known variant reads best in Bokmal.
      return sublanguage == 2 ? tlNorwegianNynorsk : tlNorwegianBokmal;
    case 0x15: return tlPolish;
    case 0x16: return tlPortuguese;
    case 0x19: return tlRussian;
    case 0x1D: return tlSwedish;
    case 0x2A: return tlVietnamese;
    // With English as the target, the result is the table's own spelling, which may differ from
    // the text in letter case.
    default: return tlEnglish;
  }
}

}  // namespace qorn::errors
