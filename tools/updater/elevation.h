// Starting the updater again with administrator rights, for a target folder
// that the current user cannot change.
#pragma once

#include <string>

namespace qorn::update {

// The argument that marks the copy started with administrator rights: it
// never asks for them again.
inline constexpr char kElevatedArgument[] = "--elevated";

// Starts `program` through the shell's "runas" verb (Windows asks the user
// for consent) with `parameters`, and waits for it to end while the thread's
// window messages go on being processed. Returns its exit code. Throws
// EElevationDeclined when the user declined the prompt (1223), and
// EUpdateFailed when the program could not be started or waited for.
int RunElevatedCopy(const std::string& program, const std::string& parameters);

}  // namespace qorn::update
