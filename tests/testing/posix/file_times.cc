// File times on POSIX systems: utimensat.
#include "testing/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace qorn::testing_support {

bool SetLastWriteSeconds(const std::string& path, int64_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace qorn::testing_support
