// What the updater's tests share: an unpacked package (patch archive and
// companion file) beside a target folder, a view that records and cancels,
// file operations that fail where a test says, and a snapshot of a folder
// that tells any change of bytes, dates or entries.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "companion/companion_file.h"
#include "testing/archive_builder.h"
#include "update/update_files.h"
#include "update/updater_core.h"

namespace qorn::update::fixture {

// 22 July 2015 13:56:00 and 3 March 2019 08:30:10, local time.
inline const double kDate = 42207.0 + (13 * 3600000.0 + 56 * 60000.0) / 86400000.0;
inline const double kOtherDate = 43527.0 + (8 * 3600000.0 + 30 * 60000.0 + 10000.0) / 86400000.0;

// A PE file whose version resource says `a.b.0.0`; `salt` makes the bytes differ.
std::string VersionedPe(uint16_t a, uint16_t b, const std::string& salt);

struct StoredFile {
  std::string name;
  std::string data;
  std::string version = "";
  double date = kDate;
};

// Every entry below a folder: its path relative to the folder, and for files
// their bytes and last-write time, for folders a mark. A folder that does not
// exist gives an empty map with `exists` false.
struct FolderSnapshot {
  bool exists = false;
  std::map<std::string, std::string> entries;
  bool operator==(const FolderSnapshot&) const = default;
};
FolderSnapshot SnapshotOf(const std::string& folder);
// The differences, one per line, for a failure message.
std::string Differences(const FolderSnapshot& before, const FolderSnapshot& after);

// A release of a product: each file's path relative to its folder (parts
// joined by '\\', as the companion file stores them) and its bytes.
using Release = std::map<std::string, std::string>;

// The update from one release to another as `patchpack diff` makes it: the
// changed and added files stored (in path order), a write for each of them,
// a removal for each file the new release lacks, nothing for unchanged ones.
struct ReleasePatch {
  std::vector<StoredFile> stored;
  companion::TCompanion companion;
};
ReleasePatch MakeReleasePatch(const Release& from, const Release& to);

// The state of `bytes` as the companion file describes a file.
companion::TFileState StateOfBytes(const std::string& bytes);

// What differs between the files below `folder` (bytes only, folders as
// they follow from the files) and `release`; empty when nothing does.
std::string DifferencesFromRelease(const std::string& folder, const Release& release);

class UpdateFixture {
 public:
  UpdateFixture();

  // Writes the patch archive (in volumes of `volume_size` bytes, when given)
  // and the companion file into the package folder.
  void Write(const std::vector<StoredFile>& files, companion::TCompanion companion = {}, int64_t volume_size = 0);
  // An installed file in the target folder, with `date` as its last-write time.
  void Install(const std::string& name, const std::string& bytes, double date = kOtherDate);
  // Every file of `release` installed below the target folder.
  void InstallRelease(const Release& release);
  // The archive and the companion file of `patch`.
  void WriteRelease(const ReleasePatch& patch);

  const std::string& Folder() const { return folder_.Path(); }
  const std::string& Target() const { return target_; }
  // The scratch folder the target lies in (the target itself, unless
  // UseMissingTarget).
  const std::string& TargetRoot() const { return target_root_.Path(); }
  std::string TargetFile(const std::string& name) const;
  std::string ArchivePath() const;
  std::string StagingFolder() const;
  // Expands every location to the target folder.
  ExpandLocationFunc Expander();
  // Uses a target folder that does not exist yet, two levels below the scratch folder.
  void UseMissingTarget();
  // Uses `path` as the target folder.
  void UseTarget(const std::string& path) { target_ = path; }

  std::vector<std::string> locations;

 private:
  testing_support::ScratchFolder folder_;
  testing_support::ScratchFolder target_root_;
  std::string target_;
};

// A patch of several files over an installed product, by version: one
// installed file is newer and stays, two are older and are replaced (one of
// them over five blocks), one file is new, and one installed file is not in
// the patch.
class ProductFixture {
 public:
  ProductFixture();
  // What differs from the installed product as it was before any run
  // (empty when nothing does).
  std::string Changes() const;

  UpdateFixture fixture;
  const std::string installed_newer = VersionedPe(3, 0, "installed");
  const std::string installed_older = VersionedPe(1, 0, "installed");
  const std::string installed_big = "installed big file";
  FolderSnapshot before;
};

// Records what the updater reports and asks for a stop when told to.
class RecordingView : public UpdaterView {
 public:
  void Started(const std::string& target, int32_t to_write, int32_t to_keep) override;
  void Progress(const UpdateProgress& progress) override;
  bool CancelRequested() override;
  void LetMessagesThrough() override;
  InUseAnswer AskFilesInUse(const FilesInUse& in_use) override;
  void Log(const std::string& line) override;

  std::string started_target;
  int32_t started_writes = -1;
  int32_t started_kept = -1;
  std::map<std::string, int> blocks_of;
  int last_percent = -1;
  int highest_percent_before_end = -1;
  int cancel_checks = 0;
  // In order: 'V' for each LetMessagesThrough, 'C' for each cancel check,
  // 'E' for each progress event (a test may add its own letters).
  std::string trace;
  // Asked at each cancel check (numbered from 1); true cancels.
  std::function<bool(int check)> cancel_when;
  bool cancel_now = false;
  // The questions about files in use, and the answers given in turn (the
  // last one repeats; none: Cancel).
  std::vector<FilesInUse> in_use_questions;
  std::vector<InUseAnswer> in_use_answers;
  std::vector<std::string> log;  // the events for the run's log
};

// The operations that change the target folder, as FailingFiles counts them.
enum class Operation {
  kFlushFile,
  kCreateFolder,
  kCreatePrivateFolder,
  kRemoveFolder,
  kMove,
  kDelete,
  kWriteNewFile,
  kInherit,
  kFlushFolder,
};

// The system's file operations, counting those that change the target
// folder; the `fail_at`-th of them fails with `code` (or `on_operation`
// decides), and blocks can be made to fail as the archive component would.
class FailingFiles : public UpdateFiles {
 public:
  uint32_t CreateFolder(const std::string& path) override;
  uint32_t CreatePrivateFolder(const std::string& path) override;
  uint32_t RemoveFolder(const std::string& path) override;
  uint32_t Move(const std::string& from, const std::string& to) override;
  uint32_t Delete(const std::string& path) override;
  uint32_t WriteNewFile(const std::string& path, const std::string& bytes, bool flush) override;
  uint32_t InheritPermissions(const std::string& path) override;
  uint32_t FlushFolder(const std::string& path) override;
  // One after the other, each counted.
  uint32_t FlushFolders(const std::vector<std::string>& paths) override;
  uint32_t FlushFile(const std::string& path) override;
  uint32_t FlushFiles(const std::vector<std::string>& paths) override;
  uint32_t ProbeReplaceable(const std::string& path) override;
  uint32_t FreeSpace(const std::string& path, int64_t* bytes) override;
  uint32_t StoredNameOf(const std::string& path, std::string* name) override;
  void BlockStaged(const std::string& stored_name, int64_t bytes_done) override;
  // Records the pause instead of waiting.
  void PauseBeforeRetry(uint32_t milliseconds) override;
  // The holders `holders` lists for each call in turn (the last one
  // repeats; none: no holder), closing and restarting only counted.
  uint32_t FindHolders(const std::vector<std::string>& paths, std::vector<platform::FileHolder>* found) override;
  uint32_t CloseHolders(const std::vector<std::string>& paths) override;
  uint32_t RestartClosedHolders() override;

  int count = 0;              // operations so far
  int fail_at = 0;            // 0: none fails
  uint32_t code = 112;        // what the failing one answers
  bool only_forward = false;  // count only operations that move the update forward (no deletes or removals)
  // The failing operation fails again whenever it is tried again (the same
  // kind on the same path), as for a file a program keeps holding.
  bool keeps_failing = false;
  std::vector<std::string> log;  // "move FROM -> TO", ...
  // Called for each counted operation with its number; a value makes it fail with that code.
  std::function<std::optional<uint32_t>(Operation, int number, const std::string& path)> on_operation;
  // Called for each block staged with the file's stored name and the block's number (from 1).
  std::function<void(const std::string& stored_name, int block)> on_block;
  std::map<std::string, uint32_t> probe_answers;    // by path
  std::optional<int64_t> free_space;                // what FreeSpace answers instead of the disk
  std::vector<std::string> free_space_asked;        // the folders it was asked for
  std::map<std::string, std::string> stored_names;  // by path: what StoredNameOf answers instead
  std::map<std::string, int> blocks;
  std::vector<uint32_t> pauses;  // the pauses before tries again, in order
  // What ProbeReplaceable answers for a path in turn (the last one repeats),
  // before probe_answers and the system.
  std::map<std::string, std::vector<uint32_t>> probe_sequence;
  std::vector<std::vector<platform::FileHolder>> holders;
  std::vector<std::vector<std::string>> holders_asked;  // the paths of each FindHolders
  std::vector<std::vector<std::string>> closes;         // the paths of each CloseHolders
  uint32_t close_code = 0;                              // what CloseHolders answers
  // Once a close succeeded, the holders it closed are gone: FindHolders
  // answers none from then on.
  bool close_ends_holders = true;
  int restarts = 0;

 private:
  std::optional<uint32_t> Count(Operation operation, const std::string& path, const std::string& entry);
  std::optional<std::pair<Operation, std::string>> failed_;  // the operation that failed, for keeps_failing
  std::map<std::string, size_t> probes_of_;                  // how often each path was probed
  bool closed_ = false;
};

// Runs `command_line` and returns the program's exit code; 0xFFFFFFFF, with
// a test failure that says why, when it could not be started or its end
// could not be read.
uint32_t RunProgram(const std::string& command_line);

// The command line of updater_crash_child (built beside the test program),
// which applies the package in `folder` to `target` and ends itself at its
// `step`-th operation on the target folder with exit code 86.
std::string CrashChildCommand(const std::string& folder, const std::string& target, int step);

// A holder of files, as the restart manager names one.
platform::FileHolder Holder(uint32_t process_id, const std::string& name, bool restartable);

// The whole run's message or exception text, for a failed expectation.
std::string Run(UpdateFixture& fixture, UpdaterView& view, UpdateFiles& files, UpdateOutcome* outcome);

// What the crash test programs run: the update of the package in `folder`
// to `target` through `files`, without a window. Returns 0 when it
// completed, 1 (the exception on stderr after `program`'s name) when it
// failed.
int ApplyInChild(const char* program, const std::string& folder, const std::string& target, UpdateFiles& files);

}  // namespace qorn::update::fixture
