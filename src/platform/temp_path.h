// The system's temporary folder.
#pragma once

#include <cstdint>
#include <string>

namespace qorn::platform {

// Stores the temporary folder's path, as the system gives it and ending with
// the path separator, in `path`. Returns 0, or the Win32 code of the failure
// (then `path` is empty). `path` may also come back empty with 0 when the
// system answers with an empty text. The Windows backend asks GetTempPathW
// (a path of any length, in UTF-8); the POSIX backend takes $TMPDIR, else
// /tmp.
uint32_t TempPath(std::string& path);

}  // namespace qorn::platform
