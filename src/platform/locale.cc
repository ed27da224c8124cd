#include "platform/locale.h"

namespace qorn::platform {
namespace {

// A language set by a test, in place of the system's answer.
struct LangModel {
  bool overridden = false;
  std::optional<uint16_t> value;
};

LangModel& Model() {
  static LangModel model;
  return model;
}

}  // namespace

std::optional<uint16_t> UserDefaultLangIdFromSystem();  // each backend provides it

std::optional<uint16_t> UserDefaultLangId() {
  if (Model().overridden) return Model().value;
  return UserDefaultLangIdFromSystem();
}

void SetUserDefaultLangIdForTesting(std::optional<uint16_t> lang_id) {
  Model().overridden = true;
  Model().value = lang_id;
}

void ResetUserDefaultLangIdForTesting() { Model() = LangModel{}; }

}  // namespace qorn::platform
