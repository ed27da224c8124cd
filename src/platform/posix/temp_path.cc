/*
 * Builds the temporary folder from TMPDIR or /tmp, adding the final slash if missing.
 */
#include "platform/temp_path.h"

#include <cstdlib>

namespace qorn::platform {

uint32_t TempPath(std::string& path) {
  const char* dir = std::getenv("TMPDIR");
  path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return 0;
}

}  // namespace qorn::platform
