#include "platform/held_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/last_error.h"
#include "platform/posix/posix_files.h"

namespace qorn::platform {
namespace {

uint32_t Fail(uint32_t code) {
  SetLastErrorCode(code);
  return code;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Takes what `hold` asks of the descriptor: kRemove an exclusive lock, which
// LockFolder's lock of a folder in use keeps from being taken.
uint32_t TakeHold(int fd, FolderHold hold) {
  if (hold != FolderHold::kRemove) return 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return Fail(errno == EWOULDBLOCK ? kErrorSharingViolation : Win32CodeFromErrno(errno));
}

}  // namespace

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HeldFolder::~HeldFolder() { Close(); }

uint32_t HeldFolder::Open(const std::string& path, FolderHold hold) {
  Close();
  const int fd = ::open(WithoutTrailingSlashes(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno == ENOTDIR ? kErrorNotAFolder : Win32CodeFromErrno(errno));
  if (const uint32_t code = TakeHold(fd, hold); code != 0) {
    ::close(fd);
    return code;
  }
  fd_ = fd;
  return 0;
}

uint32_t HeldFolder::OpenChild(const HeldFolder& parent, const std::string& name, FolderHold hold) {
  Close();
  if (parent.fd_ < 0) return Fail(kErrorInvalidHandle);
  const int fd = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(kErrorStoppedOnSymlink);
    if (errno == ENOTDIR) {
      // O_DIRECTORY with O_NOFOLLOW gives ENOTDIR for a link to a folder too.
      struct stat info {};
      const bool link = ::fstatat(parent.fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      return Fail(link ? kErrorStoppedOnSymlink : kErrorNotAFolder);
    }
    return FailFromErrno();
  }
  if (const uint32_t code = TakeHold(fd, hold); code != 0) {
    ::close(fd);
    return code;
  }
  fd_ = fd;
  return 0;
}

bool HeldFolder::IsOpen() const { return fd_ >= 0; }

void HeldFolder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t HeldFolder::List(std::vector<HeldFolderEntry>* entries) const {
  entries->clear();
  if (fd_ < 0) return Fail(kErrorInvalidHandle);
  // A descriptor of its own: the listing owns and closes it, and its
  // position is not shared with the held one's.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailFromErrno();
  return ListOpenFolder(fd, entries);
}

uint32_t HeldFolder::Identity(FileIdentity* identity) const {
  *identity = {};
  struct stat info {};
  if (fd_ < 0) return Fail(kErrorInvalidHandle);
  if (::fstat(fd_, &info) != 0) return FailFromErrno();
  *identity = IdentityOf(info);
  return 0;
}

uint32_t HeldFolder::IsOwnedByCurrentUser(bool* owned) const {
  *owned = false;
  struct stat info {};
  if (fd_ < 0) return Fail(kErrorInvalidHandle);
  if (::fstat(fd_, &info) != 0) return FailFromErrno();
  *owned = info.st_uid == ::geteuid();
  return 0;
}

uint32_t HeldFolder::RemoveEntry(const std::string& name) {
  if (fd_ < 0) return Fail(kErrorInvalidHandle);
  struct stat info {};
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno();
  // unlinkat removes a link as itself.
  if (::unlinkat(fd_, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0) return FailFromErrno();
  return 0;
}

uint32_t HeldFolder::RemoveChild(const std::string& name, HeldFolder&& child) {
  HeldFolder held = std::move(child);
  if (fd_ < 0 || held.fd_ < 0) return Fail(kErrorInvalidHandle);
  FileIdentity expected;
  if (const uint32_t code = held.Identity(&expected); code != 0) return code;
  struct stat info {};
  if (::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno();
  if (!S_ISDIR(info.st_mode) || !(IdentityOf(info) == expected)) return Fail(kErrorFileChanged);
  if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return FailFromErrno();
  return 0;
}

uint32_t HeldFolder::SetLastWriteTime(int64_t unix_seconds) {
  if (fd_ < 0) return Fail(kErrorInvalidHandle);
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unix_seconds);
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return FailFromErrno();
  return 0;
}

}  // namespace qorn::platform
