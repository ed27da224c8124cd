#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/temp_path.h"

namespace qorn::platform {
namespace {

uint32_t Failed(uint32_t code) {
  SetLastErrorCode(code);
  return code;
}

// True for a real folder (no link) of this user that nobody else may open.
bool IsOwnPrivateFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

// The folder of the lock files, ending with '/'. A lock file in a folder
// others may write to (the shared /tmp) could be made first by another
// user, who would then keep every copy of the program from starting.
uint32_t LockFolderPath(std::string* folder) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    *folder = runtime;
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
    if (IsOwnPrivateFolder(*folder)) {
      *folder += '/';
      return 0;
    }
  }
  std::string temp;
  if (const uint32_t code = TempPath(temp); code != 0) return code;
  // The temporary folder may be gone (clean-up tools delete it): its missing
  // folders are made as the user's own.
  for (size_t slash = temp.find('/', 1); slash != std::string::npos; slash = temp.find('/', slash + 1)) {
    ::mkdir(temp.substr(0, slash).c_str(), 0700);
  }
  *folder = temp + "qorn-" + std::to_string(::geteuid());
  if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return Failed(Win32CodeFromErrno(errno));
  if (!IsOwnPrivateFolder(*folder)) return Failed(kErrorAccessDenied);  // somebody else's
  *folder += '/';
  return 0;
}

}  // namespace

uint32_t TakeInstanceLock(const std::string& name, Handle* lock) {
  *lock = 0;
  std::string folder;
  if (const uint32_t code = LockFolderPath(&folder); code != 0) return code;
  // The title may hold any character but '/'.
  std::string file_name = name;
  for (char& c : file_name) {
    if (c == '/') c = '_';
  }
  const int fd = ::open((folder + file_name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Failed(Win32CodeFromErrno(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    ::close(fd);
    return Failed(error_number == EWOULDBLOCK ? kErrorAlreadyExists : Win32CodeFromErrno(error_number));
  }
  *lock = static_cast<Handle>(fd);
  return 0;
}

void ReleaseInstanceLock(Handle lock) {
  if (lock != 0) ::close(static_cast<int>(lock));
}

}  // namespace qorn::platform
