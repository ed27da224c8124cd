#include "target_location.h"

#include "pathspec/location.h"
#include "pathspec/pathspec_module.h"

namespace qorn::updater {

// The updater has no install object: the specifiers it can use are those that
// need none (program files, Windows and system folders, shell folders). The
// specifier classes are registered here when the program's module start-up
// has not done so.
std::string ExpandTargetLocation(const std::string& location) {
  pathspec::InitializePathSpecModule();
  return pathspec::ExpandLocation(location, nullptr);
}

}  // namespace qorn::updater
