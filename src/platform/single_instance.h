// A lock that only one running copy of a program can hold, named after the
// program's title, held until it is released or the program ends.
//
// Windows: a named mutex (CreateMutexW: no security attributes, not
// initially owned); the copy that finds it existing sees 183. POSIX: a lock
// file "<name>.lock" locked with flock, in a folder that only the user can
// open: $XDG_RUNTIME_DIR when it is such a folder, else "qorn-<user id>" in
// the temporary folder (made with mode 0700, refused with 5 when another
// user made it first); a copy that finds the file locked sees 183.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace qorn::platform {

// Takes the lock named `name`. Returns 0 when this copy holds it, 183
// (ERROR_ALREADY_EXISTS) when another copy does, or the code of a failure.
// *lock is the handle to release with ReleaseInstanceLock; on Windows it is
// also set when the mutex existed (the handle refers to the other copy's
// mutex), 0 when none was returned.
uint32_t TakeInstanceLock(const std::string& name, Handle* lock);
void ReleaseInstanceLock(Handle lock);

}  // namespace qorn::platform
