// Locations written as a specifier name and a rest, as the updater's
// settings give them: "psProgramFiles\Velmora XQV".
#pragma once

#include <string>

#include "storage/component.h"

namespace qorn::pathspec {

// Expands `Location` for `InstallObject` (may be null): the text before the
// first backslash names a registered specifier class (its SpecifierName,
// compared without regard to ASCII letter case); an instance of that class
// expands it, and the rest is appended below the result ("psWindow" alone
// gives the expanded path). Throws IEPathSpecifier "Could not find the path
// specifier" when no registered class has that name (or the module is not
// initialised), and whatever the specifier's Expand throws.
std::string ExpandLocation(const std::string& Location, storage::TComponent* InstallObject);

}  // namespace qorn::pathspec
