#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/posix/posix_files.h"

namespace qorn::platform {
namespace {

uint32_t SyncOpened(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return FailFromErrno();
  const bool synced = ::fsync(fd) == 0;
  const uint32_t code = synced ? 0 : FailFromErrno();
  ::close(fd);
  return code;
}

}  // namespace

uint32_t FlushFolder(const std::string& path) { return SyncOpened(path, O_RDONLY | O_DIRECTORY); }

uint32_t MoveFileWriteThrough(const std::string& from, const std::string& to) { return MoveFilePath(from, to); }

uint32_t FlushFilePath(const std::string& path) {
  // fsync works on a descriptor opened for reading too, and the file's
  // permissions may allow no more.
  return SyncOpened(path, O_RDONLY | O_NOFOLLOW);
}

uint32_t CheckFolderTrust(const std::string& path, FolderTrust* trust) {
  *trust = FolderTrust::kMissing;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return FailFromErrno();
  if (S_ISLNK(info.st_mode)) {
    *trust = FolderTrust::kLink;
  } else if (!S_ISDIR(info.st_mode)) {
    *trust = FolderTrust::kNotAFolder;
  } else if (info.st_uid != ::geteuid()) {
    *trust = FolderTrust::kOtherOwner;
  } else if ((info.st_mode & 077) != 0) {
    *trust = FolderTrust::kOpenToOthers;
  } else {
    *trust = FolderTrust::kTrusted;
  }
  return 0;
}

uint32_t EntryKindOf(const std::string& path, EntryKind* kind) {
  *kind = EntryKind::kMissing;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return FailFromErrno();
  }
  *kind = S_ISLNK(info.st_mode) ? EntryKind::kLink : S_ISDIR(info.st_mode) ? EntryKind::kFolder : EntryKind::kFile;
  return 0;
}

uint32_t FreeDiskSpace(const std::string& path, int64_t* bytes) {
  *bytes = 0;
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return FailFromErrno();
  const unsigned __int128 free = static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
  *bytes = free > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(free);
  return 0;
}

uint32_t StoredNameOf(const std::string& path, std::string* name) {
  name->clear();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return FailFromErrno();
  *name = std::string(base::NamePart(path, kNativePaths));
  return 0;
}

bool PathFitsSystem(const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  size_t part = 0;
  for (const char c : path) {
    part = c == '/' ? 0 : part + 1;
    if (part > NAME_MAX) return false;
  }
  return true;
}

}  // namespace qorn::platform
