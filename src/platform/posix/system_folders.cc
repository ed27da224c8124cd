/*
 * Gives fixed Windows paths as the host model and asks getcwd for the real current folder; a
 * failure there clears the path and turns errno into a Win32 code.
 */
#include "platform/system_folders.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "platform/last_error.h"

namespace qorn::platform {

uint32_t SystemWindowsDirectory(std::string* path) {
  *path = "C:\\WINDOWS";
  return 0;
}

uint32_t SystemSystemDirectory(std::string* path) {
  *path = "C:\\WINDOWS\\system32";
  return 0;
}

uint32_t SystemCurrentDirectory(std::string* path) {
  char buffer[PATH_MAX + 1];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    path->clear();
    return Win32CodeFromErrno(errno);
  }
  *path = buffer;
  return 0;
}

}  // namespace qorn::platform
