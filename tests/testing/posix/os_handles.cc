// Real handles on POSIX systems: a pipe's reading end.
#include "testing/os_handles.h"

#include <fcntl.h>
#include <unistd.h>

namespace qorn::testing_support {

platform::Handle OpenSomeHandle() {
  int ends[2];
  if (::pipe(ends) != 0) return 0;
  ::close(ends[1]);
  return static_cast<platform::Handle>(ends[0]);
}

bool IsOpenHandle(platform::Handle handle) { return ::fcntl(static_cast<int>(handle), F_GETFD) != -1; }

}  // namespace qorn::testing_support
