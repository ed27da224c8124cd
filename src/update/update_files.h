// The file operations the updater performs in the target folder, as one
// interface: the system's own by default. Tests put in their own to make any
// one operation fail, or to end the process right there, and then check that
// the installed folder comes out as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_holders.h"
#include "platform/sha256.h"

namespace qorn::update {

class UpdateFiles {
 public:
  UpdateFiles();
  virtual ~UpdateFiles();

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

  // The programs and services that hold any of the files at `paths` open,
  // as the system's restart manager tells (platform/file_holders.h); none
  // where it sees none.
  virtual uint32_t FindHolders(const std::vector<std::string>& paths, std::vector<platform::FileHolder>* holders);
  // Closes the holders of `paths` when every one of them can be started
  // again (none otherwise), for RestartClosedHolders to start them again.
  virtual uint32_t CloseHolders(const std::vector<std::string>& paths);
  // Starts again what CloseHolders closed; 0 when it closed nothing.
  virtual uint32_t RestartClosedHolders();
  // Waits before another try of an operation that met a sharing violation.
  virtual void PauseBeforeRetry(uint32_t milliseconds);

  // Called after each 4 KiB block decoded into a staged file, before the
  // next one; `bytes_done` counts the file's bytes so far. Tests throw here
  // what a failing write or read of that block throws.
  virtual void BlockStaged(const std::string& stored_name, int64_t bytes_done);

 private:
  // The sessions that closed holders, to start them again.
  std::vector<std::unique_ptr<platform::FileHolderSession>> closed_;
};

// Another UpdateFiles whose every failing answer is reported to `log` as
// one line: the operation, its path and the system's code and text ("move
// A to B: error 32 (...)"). A folder that holds something is no failure of
// a removal that only tries (145). Only a logged run (RunUpdate with a
// log) goes through it. It forwards every operation, also to those a test's
// UpdateFiles does its own way: a new operation of UpdateFiles needs its
// line here too.
class LoggingFiles : public UpdateFiles {
 public:
  LoggingFiles(UpdateFiles& inner, std::function<void(const std::string&)> log) : inner_(inner), log_(std::move(log)) {}

  uint32_t CreateFolder(const std::string& path) override;
  uint32_t CreatePrivateFolder(const std::string& path) override;
  uint32_t RemoveFolder(const std::string& path) override;
  uint32_t Move(const std::string& from, const std::string& to) override;
  uint32_t FlushFolder(const std::string& path) override;
  uint32_t FlushFolders(const std::vector<std::string>& paths) override;
  uint32_t FlushFile(const std::string& path) override;
  uint32_t FlushFiles(const std::vector<std::string>& paths) override;
  uint32_t Delete(const std::string& path) override;
  uint32_t WriteNewFile(const std::string& path, const std::string& bytes, bool flush) override;
  uint32_t ReadWholeFile(const std::string& path, size_t max_size, std::string* bytes) override;
  uint32_t FileSize(const std::string& path, int64_t* size) override;
  uint32_t HashFile(const std::string& path, platform::Sha256Digest* digest, int64_t* size) override;
  uint32_t FreeSpace(const std::string& path, int64_t* bytes) override;
  uint32_t StoredNameOf(const std::string& path, std::string* name) override;
  uint32_t ProbeReplaceable(const std::string& path) override;
  uint32_t InheritPermissions(const std::string& path) override;
  uint32_t FindHolders(const std::vector<std::string>& paths, std::vector<platform::FileHolder>* holders) override;
  uint32_t CloseHolders(const std::vector<std::string>& paths) override;
  uint32_t RestartClosedHolders() override;
  void PauseBeforeRetry(uint32_t milliseconds) override;
  void BlockStaged(const std::string& stored_name, int64_t bytes_done) override;

 private:
  uint32_t Report(uint32_t code, const std::string& what);

  UpdateFiles& inner_;
  std::function<void(const std::string&)> log_;
};

// The pauses, in milliseconds, before each further try of an operation on a
// file that another program holds for a moment (a scanner or an indexer
// opens a new or changed file briefly): 1.55 s in all before it counts as
// held by a program.
inline constexpr uint32_t kSharingRetryPauses[] = {50, 100, 200, 400, 800};

// True for the answers of a file that another program holds: 32 (sharing
// violation) and 33 (lock violation).
bool IsHeldAnswer(uint32_t code);

// Runs `operation` and, while it answers IsHeldAnswer, again after each pause
// of kSharingRetryPauses (files.PauseBeforeRetry); returns its last answer.
uint32_t RetryWhileHeld(UpdateFiles& files, const std::function<uint32_t()>& operation);

// The system's operations.
UpdateFiles& SystemUpdateFiles();

}  // namespace qorn::update
