// What the POSIX backend's file, folder and held-folder calls share: the
// failure of a system call as its Win32 code, and the listing of an open
// folder.
#pragma once

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/held_folder.h"
#include "platform/last_error.h"

namespace qorn::platform {

// Records the Win32 code of errno (Win32CodeFromErrno) as the last error and
// returns it.
inline uint32_t FailFromErrno() {
  const uint32_t code = Win32CodeFromErrno(errno);
  SetLastErrorCode(code);
  return code;
}

// The entries of the folder open as `fd`, which the call takes and closes:
// each with its name, kind, link flag, date and identity, "." and ".."
// left out, in the order the system gives them; an entry that is gone by
// the time it is looked at is left out too. Links are described, never
// followed. Returns 0, or the code of the failure (the entries read till
// then stay in `entries`). Memory: the entries.
uint32_t ListOpenFolder(int fd, std::vector<HeldFolderEntry>* entries);

}  // namespace qorn::platform
