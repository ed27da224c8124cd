#include "platform/file.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

// The next system call may overwrite the last error, so call this straight after the failure and
// before any cleanup. The fallback keeps a failure from being returned as 0, which callers take
// for success.
uint32_t LastErrorOr(uint32_t fallback) {
  const DWORD code = ::GetLastError();
  return code != 0 ? code : fallback;
}

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

// The DOS words of a local FILETIME, made by the one conversion every system
// uses (FileTimeToDosDateTime would do on Windows, but Wine gives the years
// after 2107 wrapped into seven bits, 2110 as 1982): ERROR_INVALID_PARAMETER
// outside 1980-2107.
uint32_t DosFromLocal(const FILETIME& local, DosDateTime* when) {
  SYSTEMTIME civil{};
  if (!::FileTimeToSystemTime(&local, &civil)) return LastErrorOr(ERROR_INVALID_PARAMETER);
  if (!base::DosDateTimeFromCivil(
          {civil.wYear, civil.wMonth, civil.wDay, civil.wHour, civil.wMinute, civil.wSecond, civil.wMilliseconds},
          when)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  return 0;
}

// The local FILETIME of DOS words: ERROR_INVALID_PARAMETER for words that
// are no real date and time.
uint32_t LocalFromDos(DosDateTime when, FILETIME* local) {
  base::CivilTime civil;
  if (!base::CivilFromDosDateTime(when, &civil)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  SYSTEMTIME fields{};
  fields.wYear = static_cast<WORD>(civil.year);
  fields.wMonth = static_cast<WORD>(civil.month);
  fields.wDay = static_cast<WORD>(civil.day);
  fields.wHour = static_cast<WORD>(civil.hour);
  fields.wMinute = static_cast<WORD>(civil.minute);
  fields.wSecond = static_cast<WORD>(civil.second);
  if (!::SystemTimeToFileTime(&fields, local)) return LastErrorOr(ERROR_INVALID_PARAMETER);
  return 0;
}

// Seconds since 1970 of a FILETIME (100 ns units since 1601, UTC).
int64_t UnixSeconds(const FILETIME& time) {
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  // The subtracted number is the tick count at the start of 1970. For example, 116444736015000000
  // leaves 15000000 ticks, which gives 1 second; the fraction is dropped toward zero.
  return (ticks - 116444736000000000LL) / 10000000LL;
}

}  // namespace

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

File::~File() { Close(); }

namespace {

DWORD DesiredAccess(FileAccess access) {
  switch (access) {
    case FileAccess::kRead: return GENERIC_READ;
    case FileAccess::kWrite: return GENERIC_WRITE;
    case FileAccess::kReadWrite: return GENERIC_READ | GENERIC_WRITE;
  }
  return GENERIC_READ;
}

DWORD ShareMode(FileShare share) {
  switch (share) {
    case FileShare::kExclusive: return 0;
    case FileShare::kRead: return FILE_SHARE_READ;
    case FileShare::kReadWrite: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  return 0;
}

DWORD CreationOf(FileDisposition disposition) {
  switch (disposition) {
    case FileDisposition::kOpenExisting: return OPEN_EXISTING;
    case FileDisposition::kCreateAlways: return CREATE_ALWAYS;
    case FileDisposition::kCreateNew: return CREATE_NEW;
    case FileDisposition::kOpenAlways: return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

}  // namespace

uint32_t File::Open(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition) {
  Close();
  ::SetLastError(0);
  HANDLE h = ::CreateFileW(Wide(path).c_str(), DesiredAccess(access), ShareMode(share), nullptr,
                           CreationOf(disposition), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_OPEN_FAILED);
  handle_ = h;
  return 0;
}

uint32_t File::OpenNoFollow(const std::string& path, FileAccess access, FileShare share, FileDisposition disposition) {
  Close();
  // Creating always would replace a link itself before it could be seen:
  // open or create, look, and only then cut.
  const DWORD creation =
      disposition == FileDisposition::kCreateAlways ? static_cast<DWORD>(OPEN_ALWAYS) : CreationOf(disposition);
  ::SetLastError(0);
  HANDLE h = ::CreateFileW(Wide(path).c_str(), DesiredAccess(access), ShareMode(share), nullptr, creation,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_OPEN_FAILED);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) {
    const uint32_t code = LastErrorOr(ERROR_INVALID_HANDLE);
    ::CloseHandle(h);
    return code;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(h);
    ::SetLastError(kErrorStoppedOnSymlink);
    return kErrorStoppedOnSymlink;
  }
  handle_ = h;
  if (disposition == FileDisposition::kCreateAlways) {
    if (const uint32_t code = SetSize(0); code != 0) {
      Close();
      return code;
    }
  }
  return 0;
}

bool File::IsOpen() const { return handle_ != nullptr; }

void File::Close() {
  if (handle_ != nullptr) ::CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
}

Handle File::NativeHandle() const { return reinterpret_cast<Handle>(handle_); }

uint32_t File::FinalPath(std::string* path) const {
  path->clear();
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        AsHandle(handle_), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return LastErrorOr(ERROR_PATH_NOT_FOUND);
    if (length < buffer.size()) {
      buffer.resize(length);
      // "\\?\C:\x" as "C:\x" and "\\?\UNC\server\share\x" as "\\server\share\x",
      // the way programs expect to see paths, where the path is short enough
      // to need no prefix.
      std::wstring plain = buffer;
      if (plain.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        plain = L"\\\\" + plain.substr(8);
      } else if (plain.rfind(L"\\\\?\\", 0) == 0 && plain.size() >= 6 && plain[5] == L':') {
        plain = plain.substr(4);
      }
      *path = Narrow(plain.size() < MAX_PATH ? plain : buffer);
      return 0;
    }
    buffer.resize(length + 1);
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

uint32_t File::Identity(FileIdentity* identity) const {
  *identity = {};
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(AsHandle(handle_), &info)) return LastErrorOr(ERROR_INVALID_HANDLE);
  identity->volume = info.dwVolumeSerialNumber;
  identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

// Reads until size bytes are in or the file ends. The end counts as success, so the caller must
// compare *done with size; after an error *done still holds the bytes of earlier rounds.
uint32_t File::Read(void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*done < size) {
    // ReadFile takes a 32-bit count, so a large request goes in pieces of at most 1 GiB: 2.5 GiB
    // takes rounds of 1, 1 and 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - *done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(AsHandle(handle_), out + *done, chunk, &got, nullptr)) return LastErrorOr(ERROR_READ_FAULT);
    if (got == 0) break;
    *done += got;
  }
  return 0;
}

uint32_t File::Write(const void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (*done < size) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - *done, 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(AsHandle(handle_), in + *done, chunk, &put, nullptr)) return LastErrorOr(ERROR_WRITE_FAULT);
    // A write that succeeds without taking any bytes would repeat forever, so it is reported as a
    // full disk.
    if (put == 0) return ERROR_DISK_FULL;
    *done += put;
  }
  return 0;
}

uint32_t File::Seek(int64_t position) {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER to;
  to.QuadPart = position;
  if (!::SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN)) return LastErrorOr(ERROR_SEEK);
  return 0;
}

uint32_t File::Tell(int64_t* position) const {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER zero{};
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(AsHandle(handle_), zero, &at, FILE_CURRENT)) return LastErrorOr(ERROR_SEEK);
  *position = at.QuadPart;
  return 0;
}

uint32_t File::Size(int64_t* size) const {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER value{};
  if (!::GetFileSizeEx(AsHandle(handle_), &value)) return LastErrorOr(ERROR_READ_FAULT);
  *size = value.QuadPart;
  return 0;
}

// SetEndOfFile cuts or extends at the current position, so Seek goes there first. The position
// stays at the new end, and the caller must Seek again to work elsewhere.
uint32_t File::SetSize(int64_t size) {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  if (const uint32_t code = Seek(size); code != 0) return code;
  if (!::SetEndOfFile(AsHandle(handle_))) return LastErrorOr(ERROR_WRITE_FAULT);
  return 0;
}

uint32_t File::GetLastWriteTime(DosDateTime* when) const {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  FILETIME written{};
  FILETIME local{};
  if (!::GetFileTime(AsHandle(handle_), nullptr, nullptr, &written)) return LastErrorOr(ERROR_READ_FAULT);
  if (!::FileTimeToLocalFileTime(&written, &local)) return LastErrorOr(ERROR_INVALID_PARAMETER);
  return DosFromLocal(local, when);
}

uint32_t File::SetLastWriteTime(DosDateTime when) {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  FILETIME local{};
  FILETIME utc{};
  if (const uint32_t code = LocalFromDos(when, &local); code != 0) return code;
  if (!::LocalFileTimeToFileTime(&local, &utc)) return LastErrorOr(ERROR_INVALID_PARAMETER);
  if (!::SetFileTime(AsHandle(handle_), nullptr, nullptr, &utc)) return LastErrorOr(ERROR_WRITE_FAULT);
  return 0;
}

uint32_t File::Flush() {
  if (handle_ == nullptr) return ERROR_INVALID_HANDLE;
  if (!::FlushFileBuffers(AsHandle(handle_))) return LastErrorOr(ERROR_WRITE_FAULT);
  return 0;
}

uint32_t CreateFolder(const std::string& path) {
  if (!::CreateDirectoryW(Wide(path).c_str(), nullptr)) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  return 0;
}

uint32_t CreatePrivateFolder(const std::string& path) {
  // Protected DACL: full access for the owner (the current user), SYSTEM and
  // the Administrators group, inherited by everything created inside; nothing
  // inherited from the parent.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
    return LastErrorOr(ERROR_INVALID_PARAMETER);
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const BOOL made = ::CreateDirectoryW(Wide(path).c_str(), &attributes);
  const uint32_t code = made ? 0 : LastErrorOr(ERROR_PATH_NOT_FOUND);
  ::LocalFree(descriptor);
  return code;
}

uint32_t RemoveFolder(const std::string& path) {
  if (!::RemoveDirectoryW(Wide(path).c_str())) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  return 0;
}

uint32_t DeleteFilePath(const std::string& path) {
  if (!::DeleteFileW(Wide(path).c_str())) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  return 0;
}

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint32_t ListFolder(const std::string& path, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::string pattern = path;
  if (pattern.empty() || !IsPathSeparator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(Wide(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const uint32_t code = LastErrorOr(ERROR_PATH_NOT_FOUND);
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;  // an empty root folder
  }
  uint32_t code = 0;
  do {
    const std::string name = Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    entry.is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    entry.last_write = UnixSeconds(found.ftLastWriteTime);
    entries->push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  if (::GetLastError() != ERROR_NO_MORE_FILES) code = LastErrorOr(ERROR_READ_FAULT);
  ::FindClose(search);
  return code;
}

uint32_t LockFolder(const std::string& path, Handle* lock) {
  *lock = 0;
  // Listing and adding files, sharing only reading: a second such open, and
  // any open that would remove or rename the folder, fails with a sharing
  // violation, whoever holds the first; listing the folder and working
  // inside it stay open to everyone.
  HANDLE folder =
      ::CreateFileW(Wide(path).c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  *lock = reinterpret_cast<Handle>(folder);
  return 0;
}

void UnlockFolder(Handle lock) {
  if (lock != 0) ::CloseHandle(reinterpret_cast<HANDLE>(lock));
}

uint32_t MoveFilePath(const std::string& from, const std::string& to) {
  ::SetLastError(0);
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0)) {
    const uint32_t code = LastErrorOr(ERROR_FILE_NOT_FOUND);
    return code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code;
  }
  return 0;
}

uint32_t SetHidden(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) return 0;
  if (!::SetFileAttributesW(Wide(path).c_str(), attributes | FILE_ATTRIBUTE_HIDDEN))
    return LastErrorOr(ERROR_ACCESS_DENIED);
  return 0;
}

uint32_t ProbeFileReplaceable(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  // Renaming needs the right to delete. Writing is asked for too, because a
  // running program's file can be renamed but never written: that is how a
  // program still running shows itself. A read-only file cannot be opened
  // for writing, yet it can be renamed; only deleting is asked for then.
  DWORD desired = DELETE;
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) desired |= GENERIC_WRITE;
  ::SetLastError(0);
  HANDLE h = ::CreateFileW(Wide(path).c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_OPEN_FAILED);
  ::CloseHandle(h);
  return 0;
}

uint32_t InheritFolderPermissions(const std::string& path) {
  // An empty DACL that is not protected: the system puts in its place the
  // entries the parent folder passes on to files.
  ACL empty;
  if (!::InitializeAcl(&empty, sizeof(empty), ACL_REVISION)) return LastErrorOr(ERROR_INVALID_PARAMETER);
  std::wstring name = Wide(path);
  const DWORD code = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, &empty, nullptr);
  return code;
}

uint32_t GetFileDosTime(const std::string& path, DosDateTime* when) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
    return LastErrorOr(ERROR_FILE_NOT_FOUND);
  FILETIME local{};
  if (!::FileTimeToLocalFileTime(&data.ftLastWriteTime, &local)) return LastErrorOr(ERROR_INVALID_PARAMETER);
  return DosFromLocal(local, when);
}

uint32_t SetReadOnly(const std::string& path, bool read_only) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  const DWORD changed =
      read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (!::SetFileAttributesW(Wide(path).c_str(), changed)) return LastErrorOr(ERROR_ACCESS_DENIED);
  return 0;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      file_(std::exchange(other.file_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    file_ = std::exchange(other.file_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

MappedFile::~MappedFile() { Close(); }

uint32_t MappedFile::Open(const std::string& path) {
  Close();
  HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_OPEN_FAILED);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) {
    const uint32_t code = LastErrorOr(ERROR_READ_FAULT);
    ::CloseHandle(file);
    return code;
  }
  file_ = file;
  if (size.QuadPart == 0) return 0;
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) {
    const uint32_t code = LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
    Close();
    return code;
  }
  mapping_ = mapping;
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) {
    const uint32_t code = LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
    Close();
    return code;
  }
  data_ = static_cast<const uint8_t*>(view);
  size_ = static_cast<size_t>(size.QuadPart);
  return 0;
}

// Releases in the reverse order of Open. Each member is tested separately, since Open also calls
// this when only the file, or the file and the mapping, are held.
void MappedFile::Close() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (mapping_ != nullptr) ::CloseHandle(AsHandle(mapping_));
  if (file_ != nullptr) ::CloseHandle(AsHandle(file_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  file_ = nullptr;
}

uint32_t OwnExecutablePath(std::string* path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    ::SetLastError(0);
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return LastErrorOr(ERROR_FILENAME_EXCED_RANGE);
    if (n < buffer.size()) {
      buffer.resize(n);
      *path = Narrow(buffer);
      return 0;
    }
    if (buffer.size() >= 32768) return ERROR_FILENAME_EXCED_RANGE;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace qorn::platform
