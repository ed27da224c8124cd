// Folders held open by handle, so that the folder checked is the folder
// changed: whatever is renamed, replaced or linked at its path afterwards,
// a held folder stays the one that was opened. Its entries are opened and
// removed relative to it, never through a path resolved again, and a link or
// junction inside is never followed: it is removed as itself.
//
// Every call returns 0 or the Win32 code of the failure and never throws.
// Windows holds a directory handle (entries opened relative to it with
// NtCreateFile, removed by handle); POSIX holds a directory descriptor
// (openat, unlinkat).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"

namespace qorn::platform {

// A folder entry with the identity of what it names (links: the link itself).
struct HeldFolderEntry : FolderEntry {
  FileIdentity identity;
};

enum class FolderHold {
  // Listing and reading; others may do anything with the folder meanwhile.
  kList,
  // Listing and changing its dates; others may do anything with it
  // meanwhile (it may be a running program's current folder, which Windows
  // keeps from being removed).
  kDate,
  // Listing, removing and changing its dates: meanwhile nobody else can
  // remove or rename the folder, and a folder that LockFolder marks as in use
  // or that is a running program's current folder cannot be opened so (32,
  // sharing violation).
  kRemove,
};

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  ~HeldFolder();  // closes

  // Opens the folder at `path` (trailing separators allowed), resolving the
  // path as the system does, links on the way included. 267 for a file.
  uint32_t Open(const std::string& path, FolderHold hold);
  // Opens the folder `name` inside `parent`, relative to it. A link or
  // junction there is refused with 681 and never followed; 267 for a file.
  uint32_t OpenChild(const HeldFolder& parent, const std::string& name, FolderHold hold);
  bool IsOpen() const;
  void Close();

  // The entries inside, without "." and "..", each with its identity. On a
  // failure *entries holds what was read before it.
  uint32_t List(std::vector<HeldFolderEntry>* entries) const;
  uint32_t Identity(FileIdentity* identity) const;
  // Whether the folder's owner is the user this process runs as: Windows,
  // the token's user or the owner it gives new objects (the Administrators
  // group for an elevated administrator); POSIX, the effective user id.
  // *owned is false after a failure.
  uint32_t IsOwnedByCurrentUser(bool* owned) const;

  // Removes the entry `name` inside as itself: a file (a read-only one too),
  // a link or junction (what it points to stays), or an empty folder. 2 when
  // it is missing, 145 for a folder that is not empty, 32 or 5 for a file in
  // use or one the user may not remove.
  uint32_t RemoveEntry(const std::string& name);
  // Removes `child`, opened from this folder as `name` with kRemove, once it
  // is empty, and closes it in every case; 145 when it is not empty. Windows
  // removes the held folder by its handle, whatever `name` names by then;
  // POSIX removes by name and refuses with 1006, removing nothing, when
  // `name` no longer names `child`.
  uint32_t RemoveChild(const std::string& name, HeldFolder&& child);

  // Sets the folder's last-write time, in seconds since 1970-01-01 UTC
  // (a folder held with kDate or kRemove).
  uint32_t SetLastWriteTime(int64_t unix_seconds);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace qorn::platform
