// What the updater does, apart from its window: reads the companion file
// beside itself, expands the target location, and applies the patch archive
// into that folder with the archive component, reporting progress to a view
// and stopping when the view asks to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/file_header.h"

namespace qorn::updater {

// The updater's window (Windows) or progress line (Linux).
class UpdaterView {
 public:
  virtual ~UpdaterView() = default;
  // Before the first file: the folder files go to and how many are processed.
  virtual void Started(const std::string& target, int32_t file_count) {}
  // Once per 4 KiB block written, and once at the end of each file
  // (stats.Finished), also for a file that is kept.
  virtual void Progress(const archive::TlzhFileStats& stats) {}
  // Asked between blocks and before each file; true stops the update.
  virtual bool CancelRequested() { return false; }
};

// Turns a location text ("psProgramFiles\Velmora XQV") into a folder path.
using ExpandLocationFunc = std::function<std::string(const std::string& location)>;

struct UpdateOutcome {
  std::string target;                // the folder the files went to
  std::vector<std::string> applied;  // stored names written
  std::vector<std::string> kept;     // stored names whose existing file stayed
  bool cancelled = false;            // stopped at the user's request
  std::string removed_incomplete;    // the unfinished file deleted on a stop, if any
};

// Applies the update that the companion file in `folder` describes. Files
// finished before a stop or failure stay in place; a file whose writing had
// begun is deleted, since a partly written program is worse than none.
// Throws ECompanionFile for a missing or damaged companion file, the
// location's errors (IEPathSpecifier for an unknown specifier name), and the
// archive component's errors.
UpdateOutcome ApplyUpdate(const std::string& folder, const ExpandLocationFunc& expand_location, UpdaterView& view);

// The folder of the program file at `program_path` (without its separator).
std::string FolderOfProgram(const std::string& program_path);

// An expanded location as this system names it: backslashes become '/' on
// systems whose separator is '/'; Windows keeps the text as it is.
std::string NativePath(const std::string& path);

// One line for the user about an outcome, e.g. "Applied 3 files to C:\x"
// or "Cancelled: 1 file applied to C:\x before the stop".
std::string DescribeOutcome(const UpdateOutcome& outcome);

}  // namespace qorn::updater
