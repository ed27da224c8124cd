#include "pathspec/location.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/ascii.h"
#include "errors/library_errors.h"
#include "pathspec/builtin_specifiers.h"
#include "pathspec/path_specifier.h"
#include "support/path_text.h"

namespace qorn::pathspec {

// Without a backslash find gives npos and substr then takes the whole text, so "psWindow" is its
// own name.
std::string SpecifierNameOf(const std::string& Location) { return Location.substr(0, Location.find('\\')); }

std::optional<std::string> TargetLocationFault(const std::string& Location) {
  const size_t slash = Location.find('\\');
  std::string_view rest =
      slash == std::string::npos ? std::string_view() : std::string_view(Location).substr(slash + 1);
  bool names_below = false;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find_first_of("\\/"), rest.size());
    const std::string_view part = rest.substr(0, end);
    if (part == "." || part == "..") return std::string("has \".\" or \"..\" in it");
    names_below = names_below || !part.empty();
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  if (names_below) return std::nullopt;
  // The folders whose files belong to the system: a location that is one of
  // them alone would have an update replace the system's files.
  constexpr struct {
    BuiltinSpecifier specifier;
    const char* why;
  } kSystemFolders[] = {
      {BuiltinSpecifier::kWindow, "is the Windows folder"},
      {BuiltinSpecifier::kSystem, "is the system folder"},
  };
  const std::string name = SpecifierNameOf(Location);
  for (const auto& folder : kSystemFolders) {
    if (base::AsciiEqualsIgnoreCase(name, BuiltinSpecifierRowOf(folder.specifier).specifier_name)) {
      return std::string(folder.why);
    }
  }
  return std::nullopt;
}

std::string ExpandLocation(const std::string& Location, storage::TComponent* InstallObject,
                           std::string* SpecifierPath) {
  const size_t slash = Location.find('\\');
  const std::string name = SpecifierNameOf(Location);
  const std::string rest = slash == std::string::npos ? std::string() : Location.substr(slash + 1);

  const TPathSpecifierClassList* classes = PathSpecifierClasses();
  // A null list skips the loop and ends in the same exception as an unknown name.
  for (int i = 0; classes != nullptr && i < classes->Count(); ++i) {
    // A class's name is set by its constructor, so the instance is made
    // first and the class taken only when the name matches.
    std::unique_ptr<TCustomPathSpecifier> specifier(CreatePathSpecifier(classes->Items(i), nullptr));
    // The instance is destroyed on continue, which also takes it out of PathSpecifiers() again.
    if (!base::AsciiEqualsIgnoreCase(specifier->SpecifierName, name)) continue;
    const std::string path = specifier->Expand(InstallObject);
    if (SpecifierPath != nullptr) *SpecifierPath = path;
    return rest.empty() ? path : support::AddBackslash(path) + rest;
  }
  throw errors::IEPathSpecifier("Could not find the path specifier");
}

SpecifierTraits TraitsOfSpecifier(const std::string& SpecifierName) {
  for (const BuiltinSpecifier which : kBuiltinSpecifiers) {
    const BuiltinSpecifierRow& row = BuiltinSpecifierRowOf(which);
    if (!base::AsciiEqualsIgnoreCase(row.specifier_name, SpecifierName)) continue;
    // A specifier that checks its install object expands only for one.
    return SpecifierTraits{true, row.validate != nullptr, row.per_user, row.other_program};
  }
  return SpecifierTraits{};
}

std::vector<std::string> StandAloneSpecifierNames() {
  std::vector<std::string> names;
  for (const BuiltinSpecifier which : kBuiltinSpecifiers) {
    const BuiltinSpecifierRow& row = BuiltinSpecifierRowOf(which);
    if (row.validate == nullptr) names.push_back(row.specifier_name);
  }
  return names;
}

}  // namespace qorn::pathspec
