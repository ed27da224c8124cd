// Files and folders with Win32 semantics: every call returns 0 or the Win32
// error code of the failure (2 not found, 3 path not found, 5 access denied,
// 32 sharing violation, 183 already exists, 112 disk full, ...) and never
// throws. Paths are UTF-8 text on every system, so that any name the file
// system holds can be given and read back; on Windows the wide (W) functions
// of kernel32 are used, on POSIX systems the POSIX calls with errno mapped to
// the same codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/dos_date.h"
#include "base/path_text.h"
#include "base/stream.h"
#include "platform/handle.h"
#include "platform/last_error.h"

namespace qorn::platform {

// The separator between folder and file names: '\\' on Windows, '/' on POSIX.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The host's path text: Windows paths (both slashes, drives, UNC roots) on
// Windows, POSIX paths elsewhere.
inline constexpr base::PathStyle kNativePaths = kPathSeparator == '\\' ? base::kWindowsPaths : base::kPosixPaths;

// True for '\\' and '/' on Windows, '/' on POSIX.
inline bool IsPathSeparator(char c) { return base::IsPathSeparator(c, kNativePaths); }

// A path text written with backslashes (a location, a registry value, a
// setting) as this system names files: on a system whose separator is '/'
// every backslash becomes '/'; Windows keeps the text as it is.
inline std::string NativePath(std::string path) {
  if constexpr (kPathSeparator != '\\') {
    for (char& c : path) {
      if (c == '\\') c = kPathSeparator;
    }
  }
  return path;
}

enum class FileAccess { kRead, kWrite, kReadWrite };
// Share mode granted to others while the file is open (FILE_SHARE_*).
// kExclusive shares nothing: others fail with 32 (sharing violation). POSIX
// has no mandatory sharing; there an exclusive open takes an advisory lock
// that exclusive and shared opens of this library respect.
enum class FileShare { kExclusive, kRead, kReadWrite };
enum class FileDisposition {
  kOpenExisting,  // fails with 2 when missing
  kCreateAlways,  // creates or truncates
  kCreateNew,     // fails with 80 (file exists) when present
  kOpenAlways,    // opens or creates
};

// A file's last-write time in local time and DOS resolution (2 seconds), as
// base::DosDateTimeFromCivil makes it on every system. A file dated before
// 1980 or after 2107 has none: reading its time fails with 87 (invalid
// parameter), on every system alike.
using DosDateTime = base::DosDateTime;

// Which file a handle refers to: equal for two opens of one file, also
// through different names.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();  // closes

  uint32_t Open(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition);
  // As Open, but a link, junction or other reparse point at `path` itself
  // is never followed: it is refused with 681, and nothing is created or cut
  // (Windows: FILE_FLAG_OPEN_REPARSE_POINT, then the attributes checked;
  // POSIX: O_NOFOLLOW).
  uint32_t OpenNoFollow(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition);
  bool IsOpen() const;
  void Close();

  // The system's handle (Windows: the HANDLE; POSIX: the descriptor); the
  // file keeps it.
  Handle NativeHandle() const;
  // The path the open file has now, every link and junction on the way
  // resolved (Windows: GetFinalPathNameByHandleW, without the "\\?\"
  // prefix where a path needs none; POSIX: the descriptor's /proc link).
  uint32_t FinalPath(std::string* path) const;
  uint32_t Identity(FileIdentity* identity) const;

  // Reads up to `size` bytes; *done is the count read (0 at the end).
  uint32_t Read(void* buffer, size_t size, size_t* done);
  // Writes `size` bytes; *done is the count written (short on a full disk,
  // then the result is 112).
  uint32_t Write(const void* buffer, size_t size, size_t* done);
  uint32_t Seek(int64_t position);
  uint32_t Tell(int64_t* position) const;
  uint32_t Size(int64_t* size) const;
  // Cuts the file to `size` bytes (or extends it with zeros); the position
  // is then at the new end.
  uint32_t SetSize(int64_t size);

  // 87 when the file is dated outside 1980-2107 (*when is then unchanged).
  uint32_t GetLastWriteTime(DosDateTime* when) const;
  // 87 for words that are no real date and time.
  uint32_t SetLastWriteTime(DosDateTime when);

  // Makes what was written reach the disk (FlushFileBuffers; POSIX fsync).
  uint32_t Flush();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  uint32_t OpenWith(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition,
                    bool follow);
  int fd_ = -1;
#endif
};

// An open file as a stream: reads and writes go straight to the file, no
// buffer between; Read and Write give short counts where the file calls
// fail. The stream owns the file.
class FileStream : public base::Stream {
 public:
  FileStream() = default;
  // Takes an open file at its current position.
  explicit FileStream(File file);

  // Opens `path` (closing a file open before); 0 or the Win32 code.
  uint32_t Open(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition);
  File& file() { return file_; }

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;
  int64_t Position() const override { return position_; }
  bool Seek(int64_t position) override;
  int64_t Size() const override;

 private:
  File file_;
  int64_t position_ = 0;
};

// Creates one folder (its parent must exist): 0, 183 when it exists, ...
uint32_t CreateFolder(const std::string& path);
// Creates a folder that only the current user can open (Windows: a protected
// DACL granting the user, SYSTEM and Administrators; POSIX: mode 0700).
uint32_t CreatePrivateFolder(const std::string& path);
uint32_t RemoveFolder(const std::string& path);  // must be empty
uint32_t DeleteFilePath(const std::string& path);
bool FileExists(const std::string& path);       // a file, not a folder
bool DirectoryExists(const std::string& path);  // a folder

// One entry of a folder.
struct FolderEntry {
  std::string name;
  bool is_folder = false;
  // A symbolic link or (Windows) any reparse point, a junction among them:
  // removed as itself, never followed.
  bool is_link = false;
  int64_t last_write = 0;  // seconds since 1970-01-01 00:00 UTC
};

// The entries of the folder `path` without "." and "..", in the order the
// system gives them. Returns 0, or the code of the failure (3 when the folder
// does not exist); *entries then holds what was read before it.
uint32_t ListFolder(const std::string& path, std::vector<FolderEntry>* entries);

// Marks the folder `path` as in use until UnlockFolder: meanwhile every other
// LockFolder of it, from this process or another, fails with 32 (sharing
// violation). A link at `path` is never followed: Windows locks the link
// itself, POSIX refuses it. Windows: the folder is opened for listing and
// adding files, sharing only reading, so nobody can remove or rename it
// meanwhile, this process neither (unlock before removing it), while anyone
// may list it and work inside it; POSIX: an exclusive flock on the folder,
// which only other lockers respect. Returns 0 with *lock set, or the code of
// the failure with *lock 0.
uint32_t LockFolder(const std::string& path, Handle* lock);
void UnlockFolder(Handle lock);  // 0 is left alone

// Renames the file or folder `from` to `to` on the same volume, in one step
// and never replacing anything: 183 (already exists) when `to` exists, 17
// (not same device) across volumes. The file keeps its bytes, dates and
// attributes. (MoveFileExA without flags; POSIX renameat2 RENAME_NOREPLACE.)
uint32_t MoveFilePath(const std::string& from, const std::string& to);

// Hides the file or folder at `path` from ordinary listings: the hidden
// attribute on Windows. POSIX systems hide names that start with a dot and
// have no attribute: there this returns 0 and changes nothing.
uint32_t SetHidden(const std::string& path);

// Whether the file at `path` can be renamed and replaced now: 0 when it can;
// 32 (sharing violation) when another program holds it open in a way that
// forbids that (a running program's own file, or an open that shares neither
// writing nor deleting, as every open of File does); 5 when the user may not
// change it; 2 or 3 when it is missing. Nothing is changed. (Windows: an open
// for writing and deleting that shares everything; POSIX, where only this
// library's locks exist: a non-blocking exclusive lock, and write access to
// the folder.)
uint32_t ProbeFileReplaceable(const std::string& path);

// Gives the file at `path`, moved into its folder from another one, the
// permissions its folder passes on to new files instead of those it brought
// along (Windows: the DACL is inherited anew from the parent, as for a file
// created there). POSIX files carry no inherited permissions: 0.
uint32_t InheritFolderPermissions(const std::string& path);

// Last-write time of the file at `path` in DOS resolution, local time; 87
// when it is dated outside 1980-2107.
uint32_t GetFileDosTime(const std::string& path, DosDateTime* when);
// Sets or clears the read-only attribute (POSIX: the owner's write bit).
uint32_t SetReadOnly(const std::string& path, bool read_only);

// A read-only view of a whole file mapped into memory. Empty files map to an
// empty view.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  ~MappedFile();

  uint32_t Open(const std::string& path);
  void Close();
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
#ifdef _WIN32
  void* file_ = nullptr;
  void* mapping_ = nullptr;
#endif
};

// The full path of the running program's own executable file.
uint32_t OwnExecutablePath(std::string* path);

// What a caller can count on from this system's files.
#ifdef _WIN32
// A file that is open without delete sharing cannot be deleted (32).
inline constexpr bool kOpenFilesResistDeletion = true;
// Symbolic links need a privilege that programs usually lack.
inline constexpr bool kLinksNeedNoPrivilege = false;
#else
// Deleting an open file removes its name; the open file lives on.
inline constexpr bool kOpenFilesResistDeletion = false;
// Any program may make symbolic links.
inline constexpr bool kLinksNeedNoPrivilege = true;
#endif

}  // namespace qorn::platform
