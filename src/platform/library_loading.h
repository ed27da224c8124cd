// Where the process may load libraries from.
#pragma once

namespace qorn::platform {

// Windows: from now on, libraries that the process or the system load by
// name come from the system folder only, never from the program's folder or
// the current folder (SetDefaultDllDirectories with
// LOAD_LIBRARY_SEARCH_SYSTEM32); where that call does not exist, the current
// folder is still dropped from the search (SetDllDirectoryW with an empty
// text). A package and its updater run from folders that others can write
// to (a downloads folder, the temp folder), where a library named like a
// system one may lie in wait. Libraries imported by the program itself are
// resolved before its first line runs; a program therefore imports only
// libraries that the system always takes from its own folder, and loads
// the others by full path.
// POSIX: nothing to do; the dynamic loader never searches the program's or
// the current folder unless told to.
// Call it first in every program's start-up. Never fails.
void RestrictLibraryLoading();

}  // namespace qorn::platform
