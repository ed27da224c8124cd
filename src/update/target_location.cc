#include "update/target_location.h"

#include "pathspec/location.h"

namespace qorn::update {

// The updater has no install object: the specifiers it can use are those that
// need none (program files, Windows and system folders, shell folders). The
// specifier classes come from the program's start-up table.
ExpandedLocation ExpandTargetLocation(const std::string& location) {
  ExpandedLocation expanded;
  expanded.path = pathspec::ExpandLocation(location, nullptr, &expanded.specifier_path);
  return expanded;
}

}  // namespace qorn::update
