/*
 * Fetches the temporary folder's path, returning 0, or a nonzero error code with the path left
 * empty.
 */
#include "platform/temp_path.h"

#include <windows.h>

namespace qorn::platform {

uint32_t TempPath(std::string& path) {
  char buffer[261] = {};
  path.clear();
  const DWORD length = ::GetTempPathA(261, buffer);
  if (length == 0) {
    const DWORD code = ::GetLastError();
    return code != 0 ? code : ERROR_PATH_NOT_FOUND;
  }
  path = buffer;  // up to the terminating zero
  return 0;
}

}  // namespace qorn::platform
