#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "platform/last_error.h"
#include "platform/posix/posix_files.h"

namespace qorn::platform {
namespace {

// As FailFromErrno(), but a missing parent folder reads as "path not found"
// (3), the way Windows tells a missing folder from a missing file.
uint32_t FailFor(const std::string& path) {
  if (errno == ENOENT) {
    const size_t slash = path.find_last_of('/');
    struct stat info {};
    if (slash != std::string::npos && slash > 0 && ::stat(path.substr(0, slash).c_str(), &info) != 0) {
      SetLastErrorCode(kErrorPathNotFound);
      return kErrorPathNotFound;
    }
  }
  return FailFromErrno();
}

// The DOS words of a file time in local time: 87 outside 1980-2107, as
// Windows refuses such a date.
uint32_t ToDos(time_t seconds, DosDateTime* when) {
  std::tm local{};
  // A leap second (tm_sec 60) is the last second of its minute.
  if (localtime_r(&seconds, &local) == nullptr ||
      !base::DosDateTimeFromCivil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                   local.tm_sec > 59 ? 59 : local.tm_sec, 0},
                                  when)) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  return 0;
}

// The file time of DOS words read as local time: 87 for words that are no
// real date and time.
uint32_t FromDos(DosDateTime when, time_t* seconds) {
  base::CivilTime civil;
  if (!base::CivilFromDosDateTime(when, &civil)) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  std::tm local{};
  local.tm_year = civil.year - 1900;
  local.tm_mon = civil.month - 1;
  local.tm_mday = civil.day;
  local.tm_hour = civil.hour;
  local.tm_min = civil.minute;
  local.tm_sec = civil.second;
  local.tm_isdst = -1;
  *seconds = mktime(&local);
  return 0;
}

}  // namespace

// The source is left with -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { Close(); }

uint32_t File::OpenWith(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition,
                        bool follow) {
  Close();
  int flags = O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  switch (access) {
    case FileAccess::kRead: flags |= O_RDONLY; break;
    case FileAccess::kWrite: flags |= O_WRONLY; break;
    case FileAccess::kReadWrite: flags |= O_RDWR; break;
  }
  switch (disposition) {
    case FileDisposition::kOpenExisting: break;
    case FileDisposition::kCreateAlways: flags |= O_CREAT; break;
    case FileDisposition::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileDisposition::kOpenAlways: flags |= O_CREAT; break;
  }
  struct stat info {};
  if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) == 0 && S_ISDIR(info.st_mode)) {
    SetLastErrorCode(kErrorAccessDenied);
    return kErrorAccessDenied;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      SetLastErrorCode(kErrorFileExists);
      return kErrorFileExists;
    }
    if (errno == ELOOP && !follow) {
      SetLastErrorCode(kErrorStoppedOnSymlink);
      return kErrorStoppedOnSymlink;
    }
    return FailFor(path);
  }
  // Sharing: an exclusive open takes an exclusive advisory lock, any other
  // open a shared one; a conflict reads as a sharing violation.
  const int lock = share == FileShare::kExclusive ? LOCK_EX : LOCK_SH;
  if (::flock(fd, lock | LOCK_NB) != 0) {
    ::close(fd);
    SetLastErrorCode(kErrorSharingViolation);
    return kErrorSharingViolation;
  }
  // Cut only what has bytes, once the lock is held: cutting an empty (new)
  // file changes nothing, yet some file systems (ext4) take any cut to
  // nothing as a file being replaced and write it out when it is closed.
  if (disposition == FileDisposition::kCreateAlways) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || (opened.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
      const uint32_t code = FailFromErrno();
      ::close(fd);
      return code;
    }
  }
  fd_ = fd;
  return 0;
}

uint32_t File::Open(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition) {
  return OpenWith(path, access, share, disposition, true);
}

uint32_t File::OpenNoFollow(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition) {
  return OpenWith(path, access, share, disposition, false);
}

bool File::IsOpen() const { return fd_ >= 0; }

Handle File::NativeHandle() const { return fd_ >= 0 ? static_cast<Handle>(fd_) : 0; }

uint32_t File::FinalPath(std::string* path) const {
  path->clear();
  if (fd_ < 0) return kErrorInvalidHandle;
  char buffer[PATH_MAX] = {};
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd_)).c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return FailFromErrno();
  path->assign(buffer, static_cast<size_t>(n));
  return 0;
}

uint32_t File::Identity(FileIdentity* identity) const {
  *identity = {};
  struct stat info {};
  if (fd_ < 0) return kErrorInvalidHandle;
  if (::fstat(fd_, &info) != 0) return FailFromErrno();
  *identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return 0;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

uint32_t File::Read(void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*done < size) {
    const ssize_t n = ::read(fd_, out + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno();
    }
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

uint32_t File::Write(const void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (fd_ < 0) return kErrorInvalidHandle;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (*done < size) {
    const ssize_t n = ::write(fd_, in + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailFromErrno();
    }
    if (n == 0) {
      SetLastErrorCode(kErrorDiskFull);
      return kErrorDiskFull;
    }
    *done += static_cast<size_t>(n);
  }
  return 0;
}

uint32_t File::Seek(int64_t position) {
  if (fd_ < 0) return kErrorInvalidHandle;
  if (position < 0) return kErrorInvalidParameter;  // ERROR_NEGATIVE_SEEK is 131; keep it simple
  if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) return FailFromErrno();
  return 0;
}

uint32_t File::Tell(int64_t* position) const {
  if (fd_ < 0) return kErrorInvalidHandle;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return FailFromErrno();
  *position = at;
  return 0;
}

uint32_t File::Size(int64_t* size) const {
  struct stat info {};
  if (fd_ < 0) return kErrorInvalidHandle;
  if (::fstat(fd_, &info) != 0) return FailFromErrno();
  *size = info.st_size;
  return 0;
}

uint32_t File::SetSize(int64_t size) {
  if (fd_ < 0) return kErrorInvalidHandle;
  if (size < 0) return kErrorInvalidParameter;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return FailFromErrno();
  return Seek(size);
}

uint32_t File::GetLastWriteTime(DosDateTime* when) const {
  struct stat info {};
  if (fd_ < 0) return kErrorInvalidHandle;
  if (::fstat(fd_, &info) != 0) return FailFromErrno();
  return ToDos(info.st_mtime, when);
}

uint32_t File::SetLastWriteTime(DosDateTime when) {
  if (fd_ < 0) return kErrorInvalidHandle;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  if (const uint32_t code = FromDos(when, &times[1].tv_sec); code != 0) return code;
  times[1].tv_nsec = 0;
  if (::futimens(fd_, times) != 0) return FailFromErrno();
  return 0;
}

uint32_t File::Flush() {
  if (fd_ < 0) return kErrorInvalidHandle;
  if (::fsync(fd_) != 0) return FailFromErrno();
  return 0;
}

uint32_t CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return FailFor(path);
  return 0;
}

uint32_t CreatePrivateFolder(const std::string& path) {
  // Access for the owner only, whereas CreateFolder leaves the rights to the process's umask.
  if (::mkdir(path.c_str(), 0700) != 0) return FailFor(path);
  return 0;
}

uint32_t RemoveFolder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return FailFromErrno();
  return 0;
}

uint32_t DeleteFilePath(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    SetLastErrorCode(kErrorAccessDenied);
    return kErrorAccessDenied;
  }
  if (::unlink(path.c_str()) != 0) return FailFromErrno();
  return 0;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // stat follows links: a link whose target is gone does not count as existing.
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

uint32_t ListOpenFolder(int fd, std::vector<HeldFolderEntry>* entries) {
  entries->clear();
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    const uint32_t code = FailFromErrno();
    ::close(fd);
    return code;
  }
  uint32_t code = 0;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(folder);
    if (found == nullptr) {
      if (errno != 0) code = FailFromErrno();
      break;
    }
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(fd, found->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    HeldFolderEntry entry;
    entry.name = name;
    entry.is_folder = S_ISDIR(info.st_mode);
    entry.is_link = S_ISLNK(info.st_mode);
    entry.last_write = static_cast<int64_t>(info.st_mtime);
    entry.identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    entries->push_back(std::move(entry));
  }
  ::closedir(folder);  // closes fd
  return code;
}

uint32_t ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
  entries->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return FailFromErrno();
    SetLastErrorCode(kErrorPathNotFound);  // as Windows names a missing folder
    return kErrorPathNotFound;
  }
  std::vector<HeldFolderEntry> found;
  const uint32_t code = ListOpenFolder(fd, &found);
  entries->reserve(found.size());
  for (HeldFolderEntry& entry : found) entries->push_back(std::move(entry));
  return code;
}

// The lock lasts as long as the descriptor, which passes to the caller in *lock and must go back
// through UnlockFolder. After a failure *lock is 0, which UnlockFolder ignores.
uint32_t LockFolder(const std::string& path, Handle* lock) {
  *lock = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) {
      SetLastErrorCode(kErrorAccessDenied);
      return kErrorAccessDenied;
    }
    return FailFor(path);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const uint32_t code = errno == EWOULDBLOCK ? kErrorSharingViolation : Win32CodeFromErrno(errno);
    ::close(fd);
    SetLastErrorCode(code);
    return code;
  }
  *lock = static_cast<Handle>(fd);
  return 0;
}

void UnlockFolder(Handle lock) {
  if (lock != 0) ::close(static_cast<int>(lock));
}

uint32_t MoveFilePath(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step here, so a file that appears at `to` at the last
  // moment is not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Judging by `to` gives 3 when the target's folder is missing and 2 when that folder exists but
  // `from` does not.
  if (errno != EINVAL && errno != ENOSYS) return FailFor(to);
  // A file system without the flag: the check and the rename are two steps.
  struct stat info {};
  // lstat also finds a dangling link at `to`, which rename would replace.
  if (::lstat(to.c_str(), &info) == 0) {
    SetLastErrorCode(kErrorAlreadyExists);
    return kErrorAlreadyExists;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return FailFor(to);
  return 0;
}

uint32_t SetHidden(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return FailFromErrno();
  return 0;
}

uint32_t ProbeFileReplaceable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FailFor(path);
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return FailFromErrno();
  // Every open of File holds a lock: an exclusive lock is refused while any
  // of them is open, as Windows refuses a rename of a file open without
  // delete sharing. A file that cannot be read cannot be locked by anyone
  // here either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  if (held) {
    SetLastErrorCode(kErrorSharingViolation);
    return kErrorSharingViolation;
  }
  return 0;
}

uint32_t InheritFolderPermissions(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return FailFromErrno();
  return 0;
}

uint32_t GetFileDosTime(const std::string& path, DosDateTime* when) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FailFromErrno();
  return ToDos(info.st_mtime, when);
}

uint32_t SetReadOnly(const std::string& path, bool read_only) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FailFromErrno();
  const mode_t mode = read_only ? (info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)) : (info.st_mode | S_IWUSR);
  if (::chmod(path.c_str(), mode & 07777) != 0) return FailFromErrno();
  return 0;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { Close(); }

uint32_t MappedFile::Open(const std::string& path) {
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailFromErrno();
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const uint32_t code = FailFromErrno();
    ::close(fd);
    return code;
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return kErrorAccessDenied;
  }
  if (info.st_size > 0) {
    void* view = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
      const uint32_t code = FailFromErrno();
      ::close(fd);
      return code;
    }
    data_ = static_cast<const uint8_t*>(view);
    size_ = static_cast<size_t>(info.st_size);
  }
  ::close(fd);
  return 0;
}

void MappedFile::Close() {
  // Pointers taken from data() are invalid from here on. The reset fields make a second Close do
  // nothing.
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

uint32_t OwnExecutablePath(std::string* path) {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n < 0) return FailFromErrno();
  path->assign(buffer, static_cast<size_t>(n));
  return 0;
}

}  // namespace qorn::platform
