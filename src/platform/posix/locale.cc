#include "platform/locale.h"

#include "base/code_page.h"

namespace qorn::platform {
namespace {

constexpr uint16_t kEnglishUs = 0x0409;

struct LangModel {
  bool overridden = false;
  std::optional<uint16_t> value;
};

LangModel& Model() {
  static LangModel model;
  return model;
}

}  // namespace

std::optional<uint16_t> UserDefaultLangId() {
  if (Model().overridden) return Model().value;
  return kEnglishUs;
}

void SetUserDefaultLangIdForTesting(std::optional<uint16_t> lang_id) {
  Model().overridden = true;
  Model().value = lang_id;
}

void ResetUserDefaultLangIdForTesting() { Model() = LangModel{}; }

bool TextEqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Zero-terminated comparison: text after an embedded zero does not count.
  a = a.substr(0, a.find('\0'));
  b = b.substr(0, b.find('\0'));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (base::Cp1252Lower(static_cast<uint8_t>(a[i])) != base::Cp1252Lower(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

}  // namespace qorn::platform
