// The file operations the updater performs in the target folder, as one
// interface: the system's own by default. Tests put in their own to make any
// one operation fail, or to end the process right there, and then check that
// the installed folder comes out as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace qorn::update {

class UpdateFiles {
 public:
  virtual ~UpdateFiles() = default;

  // Each returns 0 or the Win32 code of the failure (5 access denied, 32
  // sharing violation, 112 disk full, 183 already exists, ...), as the
  // platform's functions do, and never throws.
  virtual uint32_t CreateFolder(const std::string& path);
  // A folder that only the current user (and the system's administrators)
  // can open, hidden from ordinary listings.
  virtual uint32_t CreatePrivateFolder(const std::string& path);
  virtual uint32_t RemoveFolder(const std::string& path);
  // Renames on the same volume, never replacing (183 when `to` exists),
  // written through to the disk where the system can (Windows).
  virtual uint32_t Move(const std::string& from, const std::string& to);
  // Makes the entries of a folder (files created, renamed, deleted) reach
  // the disk.
  virtual uint32_t FlushFolder(const std::string& path);
  // FlushFolder for each of `paths`, several at a time (a file system that
  // keeps one journal writes out flushes that wait together at once); the
  // first failure's code, once all have been tried.
  virtual uint32_t FlushFolders(const std::vector<std::string>& paths);
  // Makes a closed file's bytes and dates reach the disk.
  virtual uint32_t FlushFile(const std::string& path);
  // FlushFile for each of `paths`, several at a time, as FlushFolders.
  virtual uint32_t FlushFiles(const std::vector<std::string>& paths);
  // Deletes a file, also a read-only one.
  virtual uint32_t Delete(const std::string& path);
  // Creates the file `path` (never replacing one) and writes `bytes`; with
  // `flush` they reach the disk before it returns.
  virtual uint32_t WriteNewFile(const std::string& path, const std::string& bytes, bool flush);
  // The whole file's bytes; 8 (not enough memory) when it holds more than
  // `max_size` bytes, which are then not read.
  virtual uint32_t ReadWholeFile(const std::string& path, size_t max_size, std::string* bytes);
  virtual uint32_t FileSize(const std::string& path, int64_t* size);
  // The SHA-256 and size of a file, read in fixed pieces.
  virtual uint32_t HashFile(const std::string& path, platform::Sha256Digest* digest, int64_t* size);
  // The bytes the user may still write on the volume of `path`, an existing
  // folder.
  virtual uint32_t FreeSpace(const std::string& path, int64_t* bytes);
  // The name the file system stores for the existing file `path` (on
  // Windows a short 8.3 name opens a file stored under its long name).
  virtual uint32_t StoredNameOf(const std::string& path, std::string* name);
  // 0 when the file can be renamed and replaced now; 32 while another program
  // holds it; 5 when this user may not change it.
  virtual uint32_t ProbeReplaceable(const std::string& path);
  // Gives a file moved into its folder the permissions of that folder.
  virtual uint32_t InheritPermissions(const std::string& path);

  // Called after each 4 KiB block decoded into a staged file, before the
  // next one; `bytes_done` counts the file's bytes so far. Tests throw here
  // what a failing write or read of that block throws.
  virtual void BlockStaged(const std::string& stored_name, int64_t bytes_done);
};

// The system's operations.
UpdateFiles& SystemUpdateFiles();

}  // namespace qorn::update
