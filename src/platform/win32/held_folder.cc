#include "platform/held_folder.h"

#include <windows.h>

#include <aclapi.h>
#include <winternl.h>

#include <utility>

#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

uint32_t Fail(uint32_t code) {
  ::SetLastError(code);
  return code;
}

uint32_t LastErrorOr(uint32_t fallback) {
  const DWORD code = ::GetLastError();
  return Fail(code != 0 ? code : fallback);
}

uint32_t FromStatus(NTSTATUS status) {
  const ULONG code = ::RtlNtStatusToDosError(status);
  return Fail(code != 0 ? code : ERROR_GEN_FAILURE);
}

// What a hold asks for: kList reads and lets others do anything; kDate adds
// writing attributes, which no sharing rule covers; kRemove may delete the
// folder and shares no deletion, so that nobody removes or renames it
// meanwhile, and a folder that LockFolder marks as in use (it shares no
// writing) or a program's current folder (which shares no deletion) cannot
// be opened so.
ACCESS_MASK AccessOf(FolderHold hold) {
  const ACCESS_MASK read = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
  switch (hold) {
    case FolderHold::kList: return read;
    case FolderHold::kDate: return read | FILE_WRITE_ATTRIBUTES;
    case FolderHold::kRemove: return read | DELETE | FILE_WRITE_ATTRIBUTES;
  }
  return read;
}

DWORD ShareOf(FolderHold hold) {
  return hold == FolderHold::kRemove ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                     : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
}

// Opens `name` relative to the folder `root` without following a reparse
// point there. `options` adds FILE_DIRECTORY_FILE or FILE_NON_DIRECTORY_FILE.
NTSTATUS OpenRelative(HANDLE root, const std::string& name, ACCESS_MASK access, ULONG share, ULONG options,
                      HANDLE* opened) {
  *opened = nullptr;
  std::wstring wide = Wide(name);
  if (wide.empty() || wide.size() > 32767) return static_cast<NTSTATUS>(0xC0000033L);  // STATUS_OBJECT_NAME_INVALID
  UNICODE_STRING text;
  text.Buffer = wide.data();
  text.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  return ::NtCreateFile(opened, access, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                        options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                        nullptr, 0);
}

uint32_t InfoOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  if (!::GetFileInformationByHandle(handle, info)) return LastErrorOr(ERROR_INVALID_HANDLE);
  return 0;
}

// Seconds since 1970 of a FILETIME-like count (100 ns units since 1601, UTC).
int64_t UnixSeconds(int64_t ticks) { return (ticks - 116444736000000000LL) / 10000000LL; }

// The SID behind TokenUser or TokenOwner of the process token.
bool TokenSidMatches(HANDLE token, TOKEN_INFORMATION_CLASS which, PSID sid) {
  DWORD size = 0;
  ::GetTokenInformation(token, which, nullptr, 0, &size);
  if (size == 0) return false;
  std::string buffer(size, '\0');
  if (!::GetTokenInformation(token, which, buffer.data(), size, &size)) return false;
  const PSID mine = which == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                       : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
  return ::EqualSid(mine, sid) != FALSE;
}

}  // namespace

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

HeldFolder::~HeldFolder() { Close(); }

uint32_t HeldFolder::Open(const std::string& path, FolderHold hold) {
  Close();
  ::SetLastError(0);
  HANDLE folder = ::CreateFileW(Wide(path).c_str(), AccessOf(hold), ShareOf(hold), nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_PATH_NOT_FOUND);
  BY_HANDLE_FILE_INFORMATION info{};
  if (const uint32_t code = InfoOf(folder, &info); code != 0) {
    ::CloseHandle(folder);
    return code;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(folder);
    return Fail(ERROR_DIRECTORY);
  }
  handle_ = folder;
  return 0;
}

uint32_t HeldFolder::OpenChild(const HeldFolder& parent, const std::string& name, FolderHold hold) {
  Close();
  if (parent.handle_ == nullptr) return Fail(ERROR_INVALID_HANDLE);
  HANDLE folder = nullptr;
  const NTSTATUS status =
      OpenRelative(AsHandle(parent.handle_), name, AccessOf(hold), ShareOf(hold), FILE_DIRECTORY_FILE, &folder);
  if (status < 0) return FromStatus(status);
  BY_HANDLE_FILE_INFORMATION info{};
  if (const uint32_t code = InfoOf(folder, &info); code != 0) {
    ::CloseHandle(folder);
    return code;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(folder);
    return Fail(kErrorStoppedOnSymlink);
  }
  handle_ = folder;
  return 0;
}

bool HeldFolder::IsOpen() const { return handle_ != nullptr; }

void HeldFolder::Close() {
  if (handle_ != nullptr) ::CloseHandle(AsHandle(handle_));
  handle_ = nullptr;
}

uint32_t HeldFolder::List(std::vector<HeldFolderEntry>* entries) const {
  entries->clear();
  if (handle_ == nullptr) return Fail(ERROR_INVALID_HANDLE);
  FileIdentity self;
  if (const uint32_t code = Identity(&self); code != 0) return code;
  // Aligned for the records the system writes into it.
  std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
  FILE_INFO_BY_HANDLE_CLASS which = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(AsHandle(handle_), which, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
      const DWORD code = ::GetLastError();
      return code == ERROR_NO_MORE_FILES ? 0 : LastErrorOr(ERROR_READ_FAULT);
    }
    which = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    for (size_t at = 0;;) {
      const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
      const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        HeldFolderEntry entry;
        entry.name = Narrow(name);
        entry.is_folder = (record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.is_link = (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entry.last_write = UnixSeconds(record->LastWriteTime.QuadPart);
        entry.identity = {self.volume, static_cast<uint64_t>(record->FileId.QuadPart)};
        entries->push_back(std::move(entry));
      }
      if (record->NextEntryOffset == 0) break;
      at += record->NextEntryOffset;
    }
  }
}

uint32_t HeldFolder::Identity(FileIdentity* identity) const {
  *identity = {};
  if (handle_ == nullptr) return Fail(ERROR_INVALID_HANDLE);
  BY_HANDLE_FILE_INFORMATION info{};
  if (const uint32_t code = InfoOf(AsHandle(handle_), &info); code != 0) return code;
  identity->volume = info.dwVolumeSerialNumber;
  identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

uint32_t HeldFolder::IsOwnedByCurrentUser(bool* owned) const {
  *owned = false;
  if (handle_ == nullptr) return Fail(ERROR_INVALID_HANDLE);
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD code = ::GetSecurityInfo(AsHandle(handle_), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                       nullptr, nullptr, &descriptor);
  if (code != ERROR_SUCCESS) return Fail(code);
  HANDLE token = nullptr;
  uint32_t result = 0;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    *owned =
        owner != nullptr && (TokenSidMatches(token, TokenUser, owner) || TokenSidMatches(token, TokenOwner, owner));
    ::CloseHandle(token);
  } else {
    result = LastErrorOr(ERROR_ACCESS_DENIED);
  }
  ::LocalFree(descriptor);
  return result;
}

uint32_t HeldFolder::RemoveEntry(const std::string& name) {
  if (handle_ == nullptr) return Fail(ERROR_INVALID_HANDLE);
  HANDLE entry = nullptr;
  const NTSTATUS status =
      OpenRelative(AsHandle(handle_), name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, &entry);
  if (status < 0) return FromStatus(status);
  uint32_t code = 0;
  BY_HANDLE_FILE_INFORMATION info{};
  if ((code = InfoOf(entry, &info)) == 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Windows refuses to delete read-only files.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic))
      code = LastErrorOr(ERROR_ACCESS_DENIED);
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (code == 0 && !::SetFileInformationByHandle(entry, FileDispositionInfo, &dispose, sizeof dispose)) {
    code = LastErrorOr(ERROR_ACCESS_DENIED);
  }
  ::CloseHandle(entry);
  return code;
}

uint32_t HeldFolder::RemoveChild(const std::string& name, HeldFolder&& child) {
  HeldFolder held = std::move(child);
  if (handle_ == nullptr || held.handle_ == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // The held child is removed by its own handle: whatever `name` names now,
  // only the folder that was emptied goes.
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!::SetFileInformationByHandle(AsHandle(held.handle_), FileDispositionInfo, &dispose, sizeof dispose)) {
    return LastErrorOr(ERROR_ACCESS_DENIED);
  }
  return 0;
}

uint32_t HeldFolder::SetLastWriteTime(int64_t unix_seconds) {
  if (handle_ == nullptr) return Fail(ERROR_INVALID_HANDLE);
  FILE_BASIC_INFO basic{};
  basic.LastWriteTime.QuadPart = unix_seconds * 10000000LL + 116444736000000000LL;
  if (!::SetFileInformationByHandle(AsHandle(handle_), FileBasicInfo, &basic, sizeof basic)) {
    return LastErrorOr(ERROR_ACCESS_DENIED);
  }
  return 0;
}

}  // namespace qorn::platform
