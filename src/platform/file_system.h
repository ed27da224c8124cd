// What a file system promises and holds beyond single files: making changes
// of names reach the disk, who owns a folder, the free space of a volume, the
// name a file is stored under, and how long a path may be. Like every
// platform task, each call returns 0 or a Win32 error code and never throws.
#pragma once

#include <cstdint>
#include <string>

namespace qorn::platform {

// Makes the entries of the folder `path` (files created, renamed or deleted
// in it) reach the disk before it returns. POSIX: fsync of the folder.
// Windows: the folder's handle is flushed where the file system allows it;
// where it does not (access denied or not supported for folders) this
// returns 0, as the system's own log keeps the folder's entries and the
// renames of an update are written through (MoveFileWriteThrough).
uint32_t FlushFolder(const std::string& path);

// Renames `from` to `to` on the same volume as MoveFilePath does (never
// replacing: 183 when `to` exists), returning only once the new name is on
// the disk (Windows: MOVEFILE_WRITE_THROUGH). POSIX: a rename, whose
// folders the caller flushes with FlushFolder.
uint32_t MoveFileWriteThrough(const std::string& from, const std::string& to);

// Opens the file `path` for writing without changing it and makes its bytes
// and dates reach the disk (FlushFileBuffers; POSIX fsync).
uint32_t FlushFilePath(const std::string& path);

// Whether a folder found on the disk is one this program may trust with its
// own files: a real folder (not a symbolic link, junction or other reparse
// point), owned by the current user, the Administrators or SYSTEM (POSIX:
// by the current user), and closed to everyone else (POSIX: mode 0700;
// Windows keeps that in the folder's DACL, which CreatePrivateFolder set).
enum class FolderTrust {
  kTrusted,
  kMissing,       // nothing is there (or it cannot be examined: see the code)
  kLink,          // a symbolic link, junction or other reparse point
  kNotAFolder,    // a file or device
  kOtherOwner,    // owned by someone else
  kOpenToOthers,  // others may enter or change it
};
// Returns 0 with *trust set, or the code of a failure to examine it (*trust
// kMissing: 2 or 3 for nothing there).
uint32_t CheckFolderTrust(const std::string& path, FolderTrust* trust);

// What is at `path`, without following a final link: nothing, a file, a
// folder, or a symbolic link, junction or other reparse point.
enum class EntryKind { kMissing, kFile, kFolder, kLink };
// Returns 0 with *kind set (kMissing for 2 and 3), or the code of a failure
// to examine it.
uint32_t EntryKindOf(const std::string& path, EntryKind* kind);

// The bytes that the current user may still write on the volume that holds
// `path` (an existing file or folder).
uint32_t FreeDiskSpace(const std::string& path, int64_t* bytes);

// The name the file system stores for the last part of the existing `path`:
// on Windows a short (8.3) alias such as "LONGFI~1.DLL" opens a file whose
// stored name is "longfilename.dll", and letter case may differ from the
// name given. POSIX names have no aliases: the last part of `path` itself.
uint32_t StoredNameOf(const std::string& path, std::string* name);

// Whether the system's file functions take the full path `path`: Windows
// takes at most MAX_PATH less its terminating zero (259 characters); POSIX
// systems PATH_MAX less it, with every part at most NAME_MAX (255) bytes.
bool PathFitsSystem(const std::string& path);

}  // namespace qorn::platform
