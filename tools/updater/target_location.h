// The target folder of an update, from the location text of the companion
// file ("psProgramFiles\Velmora XQV"): a path specifier name and a rest.
#pragma once

#include <string>

namespace qorn::updater {

// Expands `location` with the registered path specifiers (the modules must be
// initialised). Throws IEPathSpecifier "Could not find the path specifier"
// for an unknown name, and what the specifier raises.
std::string ExpandTargetLocation(const std::string& location);

}  // namespace qorn::updater
