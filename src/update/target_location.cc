#include "update/target_location.h"

#include "pathspec/location.h"
#include "platform/host_text.h"

namespace qorn::update {

// The updater has no install object: the specifiers it can use are those that
// need none (program files, Windows and system folders, shell folders). The
// specifier classes come from the program's start-up table.
ExpandedLocation ExpandTargetLocation(const std::string& location) {
  ExpandedLocation expanded;
  // The location is stored text (code page 1252); the path it gives is the
  // host's, so its rest is taken in the host's text.
  expanded.path = pathspec::ExpandLocation(platform::AnsiToHostText(location), nullptr, &expanded.specifier_path);
  return expanded;
}

}  // namespace qorn::update
