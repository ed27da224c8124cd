// The launcher's whole job: unpack the stored items into a new private folder
// inside the temporary folder, run the updater (item 1) from there, wait for
// it, then delete the three unpacked files and the folder.
#pragma once

#include <string>

#include "storage/storage.h"

namespace qorn::launcher {

// The name of the private work folder inside `temp_folder` (which ends with
// a separator): "VelmoraPatch-" and 16 hexadecimal digits from the system's
// random source, ending with a separator.
std::string NewWorkFolderName(const std::string& temp_folder);

// Runs the sequence over `storage`'s items. Throws EAPIRoutines "Cannot
// create a temporary file" when there is no temporary folder or no private
// folder can be made in it, and what ExecuteAndWaitE throws ("Unable to
// execute command", ...); then the unpacked files stay in the private folder.
// A quit message during the wait ends the program (no deletion happens).
void RunSequence(storage::TmxStorage& storage);

}  // namespace qorn::launcher
