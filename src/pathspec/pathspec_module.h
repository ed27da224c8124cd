// Start-up and shutdown of the path specifier framework.
#pragma once

namespace qorn::pathspec {

// Creates PathSpecifiers(), StandardPathSpecifiers() and
// PathSpecifierClasses() in that order and registers the fifteen built-in
// classes; creates no specifier. A second call while initialised does
// nothing.
void InitializePathSpecModule();

// Destroys the three lists in the same order and clears their references.
// Specifiers still alive stay alive; destroyed later, they find no lists.
void FinalizePathSpecModule();

}  // namespace qorn::pathspec
