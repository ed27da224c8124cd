// Operating-system handles as the portable core sees them: a Win32 HANDLE on
// Windows, a file descriptor on POSIX systems, both carried as an integer.
#pragma once

#include <cstdint>

namespace qorn::platform {

using Handle = uintptr_t;

// Closes `handle`. Returns 0, or the Win32 code of the failure (6 for a handle
// that is not open); the code is also left as the thread's last error.
uint32_t CloseOsHandle(Handle handle);

}  // namespace qorn::platform
