// Locations written as a specifier name and a rest, as the updater's
// settings give them: "psProgramFiles\Velmora XQV".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "storage/component.h"

namespace qorn::pathspec {

// Expands `Location` for `InstallObject` (may be null): the text before the
// first backslash names a registered specifier class (its SpecifierName,
// compared without regard to ASCII letter case); an instance of that class
// expands it, and the rest is appended below the result ("psWindow" alone
// gives the expanded path). When `SpecifierPath` is given it receives what
// the specifier alone gave: empty when it names no folder on this machine,
// in which case the result is the rest by itself. Throws IEPathSpecifier
// "Could not find the path specifier" when no registered class has that name
// (or the module is not initialised), and whatever the specifier's Expand
// throws.
std::string ExpandLocation(const std::string& Location, storage::TComponent* InstallObject,
                           std::string* SpecifierPath = nullptr);

// What the folder of a built-in specifier depends on, for tools that check a
// location before it is used where it will be expanded (a stand-alone
// program has no install component).
struct SpecifierTraits {
  bool known = false;                 // a built-in specifier has this name
  bool needs_install_object = false;  // expands only for the install component's objects
  bool per_user = false;              // the folder belongs to the current user
  bool other_program = false;         // the folder belongs to another program, which a machine may lack
};

// The traits of the built-in specifier named `SpecifierName` (compared
// without regard to ASCII letter case); `known` is false for any other name.
SpecifierTraits TraitsOfSpecifier(const std::string& SpecifierName);

// The names of the built-in specifiers that expand without an install
// component, in the order they are registered.
std::vector<std::string> StandAloneSpecifierNames();

// The specifier name of a location: the text before its first backslash.
std::string SpecifierNameOf(const std::string& Location);

// Why no update may ever go to the folder `Location` names, read from its
// text alone, so that it holds wherever the location is expanded: its rest
// has a "." or ".." part ("psProgramFiles\..\x"; '\' and '/' both
// separate parts), or it is a specifier of the Windows or the system folder
// with no rest ("psWindow", "psSystem\"). The reason reads after "which":
// "has \".\" or \"..\" in it", "is the Windows folder", "is the system
// folder"; nothing for any other location. Both the updater and the tool
// that writes its companion file refuse through this check.
std::optional<std::string> TargetLocationFault(const std::string& Location);

}  // namespace qorn::pathspec
