#include "target_location.h"

#include "pathspec/location.h"

namespace qorn::updater {

// The updater has no install object: the specifiers it can use are those that
// need none (program files, Windows and system folders, shell folders).
std::string ExpandTargetLocation(const std::string& location) { return pathspec::ExpandLocation(location, nullptr); }

}  // namespace qorn::updater
