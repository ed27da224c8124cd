// The system's temporary folder and closing handles with the library's error
// reporting.
#pragma once

#include <string>

#include "platform/handle.h"

namespace qorn::support {

// The temporary folder's path as the system gives it, ending with the path
// separator. Creates nothing and checks nothing. Throws EAPIRoutines
// "Cannot create a temporary file" when the system gives no folder.
std::string GetTempFolder();

// Closes `handle` (0 is left alone). With `IgnoreErrors` false a failed close
// throws ECreateFileL "Closing file" with the close's Win32 code, Routine
// "CloseHandleLE()" and Action "Closing file"; with true it never throws.
void CloseHandleLE(platform::Handle handle, bool IgnoreErrors);

}  // namespace qorn::support
