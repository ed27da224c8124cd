#include "platform/locale.h"

#include <windows.h>

#include <string>

namespace qorn::platform {
namespace {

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
  return ::GetUserDefaultLangID();
}

void SetUserDefaultLangIdForTesting(std::optional<uint16_t> lang_id) {
  Model().overridden = true;
  Model().value = lang_id;
}

void ResetUserDefaultLangIdForTesting() { Model() = LangModel{}; }

bool TextEqualsIgnoreCase(std::string_view a, std::string_view b) {
  const std::string left(a.substr(0, a.find('\0')));
  const std::string right(b.substr(0, b.find('\0')));
  return ::CompareStringA(0, NORM_IGNORECASE, left.c_str(), -1, right.c_str(), -1) == CSTR_EQUAL;
}

}  // namespace qorn::platform
