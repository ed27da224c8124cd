// What the updater does, apart from its window: reads the companion file
// beside itself, expands the target location, decides which files to write,
// and applies the patch archive to that folder all or nothing. Files are
// unpacked into a staging folder beside the installed ones and checked
// there; only then does a commit move the installed files aside and the new
// ones into place, by renames, and a failure, a Cancel or a crash before the
// commit has completed leaves (or lets the next run put back) the installed
// product as it was, byte for byte and date for date.
//
// Exit codes of both programs: kExitCodes in update_errors.h, the one table
// that --help and README.md show.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "companion/companion_file.h"
#include "platform/file.h"
#include "update/files_in_use.h"
#include "update/update_files.h"
#include "update/update_log.h"
#include "update/update_plan.h"

namespace qorn::update {

struct UpdateProgress {
  std::string stored_name;  // the file being unpacked; empty once all are
  int64_t bytes_done = 0;   // of the files to write
  int64_t bytes_total = 0;
  int percent = 0;  // 0-100; 100 only when the update is complete
};

// The updater's window (Windows) or progress line (Linux).
class UpdaterView {
 public:
  virtual ~UpdaterView() = default;
  // Before the first file: the folder, how many files are written and how
  // many installed files are kept.
  virtual void Started(const std::string& target, int32_t to_write, int32_t to_keep) {}
  // Once per 4 KiB block unpacked, once when the files are put in place and
  // once at the end of a completed update (percent 100).
  virtual void Progress(const UpdateProgress& progress) {}
  // Asked before each file, between blocks and between the steps that put
  // the files in place; true stops the update and leaves the installed files
  // as they were. The window's messages have just been let through (a click
  // on Cancel was fetched): between blocks by the archive component, which
  // does so before every block, elsewhere by LetMessagesThrough.
  virtual bool CancelRequested() { return false; }
  // Called before a cancel check that the archive component's pump does not
  // precede: before each file and each step that puts the files in place. A
  // window lets its pending messages through here; between blocks it must
  // not do so again, as a second pump per 4 KiB block costs about as much as
  // the block's own work on some systems.
  virtual void LetMessagesThrough() {}
  // Called once every file is staged, right before the installed files are
  // touched. From here a stop that the system asks for (a logoff, a
  // shutdown, a termination signal) should let the commit complete, which
  // takes moments, rather than cancel it; a Cancel of the user still undoes it.
  virtual void CommitBegins() {}
  // Files the update must replace or remove are in use (files_in_use.h);
  // asked of a full UI only, before anything is written. The dialog offers
  // kCloseAndContinue only when `in_use.CanClose()`.
  virtual InUseAnswer AskFilesInUse(const FilesInUse& in_use) { return InUseAnswer::kCancel; }
  // One event for the run's log (update_log.h): the plan, each file's
  // action, the holders of files in use, the answers, each failing file
  // operation with the system's code.
  virtual void Log(const std::string& line) {}
};

struct UpdateOutcome {
  std::string target;                // the folder the update is for
  std::vector<std::string> applied;  // stored names written
  std::vector<std::string> kept;     // stored names (removals: paths) whose installed file stayed
  std::vector<std::string> removed;  // paths of installed files removed
  bool cancelled = false;            // stopped at the user's request: nothing was changed
  // Old copies of replaced files that programs still run from wait in the
  // trash folder: those programs run the old release until restarted.
  bool restart_needed = false;
  // Programs closed for the update that could not be started again.
  bool restart_failed = false;
};

// Applies the update that the companion file in `folder` describes, all or
// nothing (see the top of this file). A staging folder left in the target by
// an earlier run is put right first; files in use are asked about, or
// decided by the package's settings, before anything is written
// (files_in_use.h). Returns the outcome, also for a Cancel.
// Throws, with the installed product unchanged: ECompanionFile for a
// missing or damaged companion file; IEPathSpecifier for a location that
// cannot be expanded; EBadPackage (update_plan.h, and for damaged data);
// EFileInUse; ENotBaseRelease (a format-2 update over files that are not its
// old release's); EElevationRequired; EUpdateBusy; EUpdateFailed and the
// archive's errors for failures while unpacking or committing. Throws
// EUpdateNotUndone when a failure could not be undone completely.
UpdateOutcome ApplyUpdate(const std::string& folder, const ExpandLocationFunc& expand_location, UpdaterView& view,
                          UpdateFiles& files = SystemUpdateFiles());

// ApplyUpdate with the companion file's contents given; the patch archive is
// the one `companion` names in `folder`.
UpdateOutcome ApplyCompanion(const companion::TCompanion& companion, const std::string& folder,
                             const ExpandLocationFunc& expand_location, UpdaterView& view,
                             UpdateFiles& files = SystemUpdateFiles());

// How a run of the updater ended, for its program entry to show.
struct RunResult {
  int exit_code = 1;
  // One line for a progress window: "3 files updated, 1 kept",
  // "Nothing was changed". Empty when an elevated copy told the user itself.
  std::string status;
  // What the user is told at the end: the outcome, or the reason of the
  // failure followed by what became of the installed files. Empty when an
  // elevated copy told the user itself.
  std::string message;
  bool failed = true;  // the message reports a failure
};

// Starts the updater again with administrator rights and waits for it;
// returns its exit code. Throws EElevationDeclined when the user declines.
using ElevateFunc = std::function<int()>;

// ApplyUpdate, with every outcome turned into an exit code and a message.
// When the target needs an administrator and `elevate` is set, it runs
// `elevate` and ends with that copy's exit code (1223 when declined); per-user
// targets never do.
// With `log`, the run is logged (update_log.h): the package, the plan, each
// file's action, every failing file operation with the system's code, the
// answers about files in use, the error and the end with its exit code; the
// message of a failure then names the log's path.
RunResult RunUpdate(const std::string& folder, const ExpandLocationFunc& expand_location, UpdaterView& view,
                    const ElevateFunc& elevate, UpdateFiles& files = SystemUpdateFiles(), UpdateLog* log = nullptr);

// RunUpdate with the companion file read already: the program entry reads
// it first, to show what its UI mode asks for. A silent run never asks for
// administrator rights (exit code 740 instead).
RunResult RunCompanionUpdate(const companion::TCompanion& companion, const std::string& folder,
                             const ExpandLocationFunc& expand_location, UpdaterView& view, const ElevateFunc& elevate,
                             UpdateFiles& files = SystemUpdateFiles(), UpdateLog* log = nullptr);

// The argument that makes the updater only put right what an interrupted
// run left in the target folder (RunRecovery).
inline constexpr char kRecoverArgument[] = "--recover";

// Puts right what an interrupted update left in the folder that the
// companion file in `folder` names, and changes nothing else: exit code 0
// when nothing was left or it was put right, else as for RunUpdate.
RunResult RunRecovery(const std::string& folder, const ExpandLocationFunc& expand_location,
                      UpdateFiles& files = SystemUpdateFiles(), UpdateLog* log = nullptr);

// The result of a run that failed with `failure`.
RunResult ResultOfFailure(const std::exception& failure);

// The end of a run in its log (opened under the fallback name when nothing
// opened it): the exit code and what it means. Returns `result`, its
// failure's message naming the log. Does nothing without a log.
RunResult EndRun(RunResult result, UpdateLog* log);
// EndRun of ResultOfFailure(failure), the failure logged first: for the
// program entry, when the companion file cannot be read.
RunResult EndWithFailure(const std::exception& failure, UpdateLog* log);

// The first line of a run's log: the updater's version and its arguments.
std::string StartLine(const std::string& version, const std::vector<std::string>& arguments);

// The product the log of `companion`'s package is named after (update_log.h).
std::string LogProductOf(const companion::TCompanion& companion);

// The folder of the program file at `program_path` (without its separator).
std::string FolderOfProgram(const std::string& program_path);

// An expanded location as this system names it (platform/file.h).
using platform::NativePath;

// The usage text of the updater programs (--help): what they do, their
// arguments and their exit codes.
std::string UsageText();

}  // namespace qorn::update
