#include "pathspec/location.h"

#include <memory>

#include "base/ascii.h"
#include "errors/library_errors.h"
#include "pathspec/path_specifier.h"
#include "support/path_text.h"

namespace qorn::pathspec {
std::string ExpandLocation(const std::string& Location, storage::TComponent* InstallObject) {
  const size_t slash = Location.find('\\');
  const std::string name = Location.substr(0, slash);
  const std::string rest = slash == std::string::npos ? std::string() : Location.substr(slash + 1);

  const TPathSpecifierClassList* classes = PathSpecifierClasses();
  for (int i = 0; classes != nullptr && i < classes->Count(); ++i) {
    // A class's name is set by its constructor, so the instance is made
    // first and the class taken only when the name matches.
    std::unique_ptr<TCustomPathSpecifier> specifier(CreatePathSpecifier(classes->Items(i), nullptr));
    if (!base::AsciiEqualsIgnoreCase(specifier->SpecifierName, name)) continue;
    const std::string path = specifier->Expand(InstallObject);
    return rest.empty() ? path : support::AddBackslash(path) + rest;
  }
  throw errors::IEPathSpecifier("Could not find the path specifier");
}

}  // namespace qorn::pathspec
