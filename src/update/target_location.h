// The target folder of an update, from the location text of the companion
// file ("psProgramFiles\Velmora XQV"): a path specifier name and a rest.
#pragma once

#include <string>

#include "update/update_plan.h"

namespace qorn::update {

// Expands `location` with the registered path specifiers (the modules must be
// initialised), telling also what the specifier alone gave. Throws
// IEPathSpecifier "Could not find the path specifier" for an unknown name,
// and what the specifier raises.
ExpandedLocation ExpandTargetLocation(const std::string& location);

}  // namespace qorn::update
