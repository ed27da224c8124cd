// The staging folder of an update and its journal: files are unpacked there
// first, and the commit moves them into the target folder by renames only,
// so that a failure, a Cancel or a crash at any moment can be undone.
//
// The folder is "<target>/.update-staging": inside the target folder, so
// that every rename stays on one volume; private (only this user and the
// administrators can open it) and hidden. It holds:
//
//   name         what it is
//   lock         held open without sharing while a run uses the folder
//   journal      the plan of the commit (below), written before any file
//   N.new        the staged file that becomes target file N (N from 0)
//   N.old        installed file N, moved aside by the commit
//   committing   the commit has begun: the target folder may be changed
//   committed    the commit is complete: only the clean-up is left
//
// The journal is text, one record per line, each ending with LF:
//
//   record              meaning
//   update-journal 1    first line: the format
//   folder PATH         a folder of the target's path this run created, outer first
//   new NAME            target file N (the N-th file record) is new
//   replace NAME        target file N replaces the installed file NAME
//   end                 last line
//
// NAME is a bare file name. A run that finds the folder left behind puts
// the target back as it was (the commit had begun but not completed) or
// finishes the clean-up (it had completed), before it plans anything.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "update/update_files.h"

namespace qorn::update {

inline constexpr char kStagingFolderName[] = ".update-staging";
// Largest journal read back: a record per file of the largest archive.
inline constexpr size_t kMaxJournalSize = 16u << 20;

struct JournalFile {
  std::string name;       // the file's name in the target folder
  bool replaces = false;  // an installed file of that name is replaced
  bool operator==(const JournalFile&) const = default;
};

struct Journal {
  std::vector<std::string> created_folders;  // outer first
  std::vector<JournalFile> files;
  bool operator==(const Journal&) const = default;
};

std::string FormatJournal(const Journal& journal);

// Reads a journal's text; longer text than kMaxJournalSize is refused, and
// time and memory grow in step with the text's length. Returns false, with `problem`
// naming the first thing wrong, for text this program did not write: an
// unknown record, a name that is not a bare file name, two records for one
// name, a folder that is not `target` or a folder above it, no "end".
// Fuzz target: tests/fuzz/update_journal_fuzzer.cc.
bool ParseJournal(std::string_view text, const std::string& target, Journal* journal, std::string* problem);

// True for a name that can only name a file inside its folder: a sound
// stored name (base/stored_name.h: no folder part, drive, stream or device,
// not "." or "..", no trailing dot or blank) without a control character or
// another character Windows refuses in names.
bool IsPlainFileName(const std::string& name);

class Staging {
 public:
  Staging(UpdateFiles& files, std::string target);
  ~Staging();  // releases the lock; removes nothing
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  static std::string FolderOf(const std::string& target);
  const std::string& Folder() const { return folder_; }

  // Puts right what a run that ended without its clean-up left in `target`
  // (see the top of this file) and removes its staging folder. Returns false
  // when there was none. Throws EUpdateBusy while another run holds the
  // folder, EElevationRequired when this user may not open it, and
  // EUpdateNotUndone when the installed files cannot all be put back (the
  // folder then stays, for the next run to try again).
  static bool RecoverLeftover(UpdateFiles& files, const std::string& target);

  // Creates the missing folders of the target path, the staging folder and
  // its lock, and writes the journal for `files`. Throws EElevationRequired
  // when access is denied, EUpdateFailed for other failures; on failure what
  // was created is removed again.
  void Begin(const std::vector<JournalFile>& files);

  // Where target file `index` is staged.
  std::string StagedPath(size_t index) const;

  // Moves every installed file to be replaced aside and every staged file
  // into place. `cancel_requested` is asked before each step; it and every
  // failure put the target folder back as it was and throw (EqcAborted for a
  // cancel, EFileInUse for a file another program holds, EUpdateFailed for
  // other failures, EUpdateNotUndone when putting back failed too).
  void Commit(const std::function<bool()>& cancel_requested);

  // Puts the target folder back as it was before Begin and removes what
  // Begin created. Throws EUpdateNotUndone when a file cannot be put back.
  void RollBack();

  // After Commit: removes the files moved aside and the staging folder. What
  // cannot be removed now stays for the next run; nothing is thrown.
  void Finish();

 private:
  std::string PathIn(const std::string& name) const;
  // Opens the lock file without sharing; throws EUpdateBusy while another
  // run holds it.
  void TakeLock();
  // Deletes the staged and moved-aside files, then the markers, the journal,
  // the lock and the folder, and the folders Begin created when they are
  // empty. Stops at the first data file that cannot be deleted, keeping the
  // journal and the markers, so that the next run can finish the job.
  void RemoveLeftovers();

  UpdateFiles& files_;
  std::string target_;
  std::string folder_;
  platform::File lock_;
  Journal journal_;
  bool begun_ = false;
};

}  // namespace qorn::update
