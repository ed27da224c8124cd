#include "platform/file_system.h"

#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

uint32_t LastErrorOr(uint32_t fallback) {
  const DWORD code = ::GetLastError();
  return code != 0 ? code : fallback;
}

// Opens `path` (a file, or a folder with `folder`) for writing its buffers
// back, without following a final reparse point, and flushes it.
uint32_t FlushOpened(const std::string& path, bool folder) {
  ::SetLastError(0);
  const DWORD flags = folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_OPEN_FAILED);
  ::SetLastError(0);
  const uint32_t code = ::FlushFileBuffers(h) ? 0 : LastErrorOr(ERROR_WRITE_FAULT);
  ::CloseHandle(h);
  return code;
}

// The SID of the current process's user, in `buffer`.
PSID CurrentUserSid(std::vector<BYTE>* buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer->resize(size);
  const bool got = size > 0 && ::GetTokenInformation(token, TokenUser, buffer->data(), size, &size);
  ::CloseHandle(token);
  return got ? reinterpret_cast<TOKEN_USER*>(buffer->data())->User.Sid : nullptr;
}

}  // namespace

uint32_t FlushFolder(const std::string& path) {
  const uint32_t code = FlushOpened(path, true);
  // Folders that cannot be opened for writing or flushed on this file
  // system: their entries reach the disk through the system's log.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED) return 0;
  return code;
}

uint32_t MoveFileWriteThrough(const std::string& from, const std::string& to) {
  ::SetLastError(0);
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const uint32_t code = LastErrorOr(ERROR_FILE_NOT_FOUND);
    return code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code;
  }
  return 0;
}

uint32_t FlushFilePath(const std::string& path) { return FlushOpened(path, false); }

uint32_t CheckFolderTrust(const std::string& path, FolderTrust* trust) {
  *trust = FolderTrust::kMissing;
  ::SetLastError(0);
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *trust = FolderTrust::kLink;
    return 0;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *trust = FolderTrust::kNotAFolder;
    return 0;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring name = Wide(path);
  const DWORD got = ::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                            nullptr, nullptr, &descriptor);
  if (got != ERROR_SUCCESS) return got;
  std::vector<BYTE> user_buffer;
  const PSID user = CurrentUserSid(&user_buffer);
  const bool trusted = owner != nullptr && ((user != nullptr && ::EqualSid(owner, user)) ||
                                            ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                            ::IsWellKnownSid(owner, WinLocalSystemSid));
  ::LocalFree(descriptor);
  *trust = trusted ? FolderTrust::kTrusted : FolderTrust::kOtherOwner;
  return 0;
}

uint32_t EntryKindOf(const std::string& path, EntryKind* kind) {
  *kind = EntryKind::kMissing;
  ::SetLastError(0);
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const uint32_t code = LastErrorOr(ERROR_FILE_NOT_FOUND);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? 0 : code;
  }
  *kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink
          : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::kFolder
                                                           : EntryKind::kFile;
  return 0;
}

uint32_t FreeDiskSpace(const std::string& path, int64_t* bytes) {
  *bytes = 0;
  ULARGE_INTEGER available{};
  ::SetLastError(0);
  if (!::GetDiskFreeSpaceExW(Wide(path).c_str(), &available, nullptr, nullptr))
    return LastErrorOr(ERROR_PATH_NOT_FOUND);
  *bytes =
      available.QuadPart > static_cast<ULONGLONG>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(available.QuadPart);
  return 0;
}

uint32_t StoredNameOf(const std::string& path, std::string* name) {
  name->clear();
  WIN32_FIND_DATAW found{};
  ::SetLastError(0);
  HANDLE search = ::FindFirstFileW(Wide(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  ::FindClose(search);
  *name = Narrow(found.cFileName);
  return 0;
}

// The limit counts UTF-16 units, as the wide functions take the path.
bool PathFitsSystem(const std::string& path) { return Wide(path).size() < MAX_PATH; }

}  // namespace qorn::platform
