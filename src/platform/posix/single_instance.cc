#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/temp_path.h"

namespace qorn::platform {

uint32_t TakeInstanceLock(const std::string& name, Handle* lock) {
  *lock = 0;
  std::string folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    folder = runtime;
    if (folder.back() != '/') folder += '/';
  } else if (const uint32_t code = TempPath(folder); code != 0) {
    return code;
  }
  // The title may hold any character but '/'.
  std::string file_name = name;
  for (char& c : file_name) {
    if (c == '/') c = '_';
  }
  const int fd = ::open((folder + file_name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const uint32_t code = Win32CodeFromErrno(errno);
    SetLastErrorCode(code);
    return code;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(fd);
    const uint32_t code = error_number == EWOULDBLOCK ? kErrorAlreadyExists : Win32CodeFromErrno(error_number);
    SetLastErrorCode(code);
    return code;
  }
  *lock = static_cast<Handle>(fd);
  return 0;
}

void ReleaseInstanceLock(Handle lock) {
  if (lock != 0) ::close(static_cast<int>(lock));
}

}  // namespace qorn::platform
