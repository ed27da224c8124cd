// The staging folder of an update and its journal: files are unpacked there
// first, and the commit moves them into the target folder by renames only,
// so that a failure, a Cancel, a crash or a power cut at any moment can be
// undone or completed.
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
//   N.delta      the delta that N.new is made of, while it is made
//   committing   the journal again, now with the size and SHA-256 of every
//                staged file: the commit has begun, the target may be changed
//   committed    the commit is complete: only the clean-up is left
//
// The journal is text, one record per line, each ending with LF:
//
//   record                   meaning
//   update-journal 2         first line: the format
//   folder PATH              a folder of the target's path this run created, outer first
//   subfolder REL            a folder inside the target the commit creates, outer first
//   vacate REL               an installed folder the commit removes, innermost
//                            first: a file of the update takes its name, and
//                            the update removes every file it held
//   new SIZE SHA256 REL      target file N (the N-th file record) is added
//   replace SIZE SHA256 REL  target file N replaces the installed file REL
//   remove REL               target file N, an installed file, is removed
//   end                      last line
//
// REL is a path relative to the target folder, its parts plain file names
// joined by this system's separator; SIZE and SHA256 (64 hexadecimal digits)
// describe the new file, or are both "-" while it is not yet staged. Journals
// of the earlier format ("update-journal 1": "new NAME" and "replace NAME"
// only, no sizes) are still read, so that the leftover of an earlier version
// of this program is put right too.
//
// Durability: the journal, every staged file (with its date) and the
// "committing" record reach the disk, with the folders that name them,
// before the first installed file is moved; the renames and their folders
// before "committed"; "committed" before any moved-aside file is deleted.
// A run that finds the folder left behind (Staging::RecoverLeftover) rolls
// the update forward only when every installed file the commit touched is
// the new one the journal describes (size and SHA-256), and otherwise puts
// the moved-aside files back; it never deletes a moved-aside file whose
// replacement it has not verified.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/sha256.h"
#include "update/update_files.h"

namespace qorn::update {

inline constexpr char kStagingFolderName[] = ".update-staging";
// Where files that a finished update could not delete (a program still runs
// from its old copy) wait for a later run to delete them.
inline constexpr char kTrashFolderName[] = ".update-trash";
// Largest journal read back: a record per file of the largest archive.
inline constexpr size_t kMaxJournalSize = 16u << 20;

struct JournalFile {
  enum class Kind { kNew, kReplace, kRemove };
  Kind kind = Kind::kNew;
  std::string path;  // relative to the target folder
  // The new file (kNew, kReplace) once it is staged.
  bool digest_known = false;
  int64_t size = 0;
  platform::Sha256Digest sha256{};
  bool operator==(const JournalFile&) const = default;
};

struct Journal {
  std::vector<std::string> created_folders;  // full paths, outer first
  std::vector<std::string> subfolders;       // relative to the target, outer first
  std::vector<std::string> vacated;          // relative to the target, innermost first
  std::vector<JournalFile> files;
  bool operator==(const Journal&) const = default;
};

std::string FormatJournal(const Journal& journal);

// Reads a journal's text; longer text than kMaxJournalSize is refused, and
// time and memory grow in step with the text's length. Returns false, with
// `problem` naming the first thing wrong, for text this program did not
// write: an unknown record, a path that is not relative or has a part that
// is not a plain file name, two records for one path (letter case aside, as
// Windows compares names), a folder that is not `target` or a folder above
// it, a size or digest that is not one, no "end".
// Fuzz target: tests/fuzz/update_journal_fuzzer.cc.
bool ParseJournal(std::string_view text, const std::string& target, Journal* journal, std::string* problem);

// True for a name that can only name a file inside its folder: a sound
// stored name (base/stored_name.h: no folder part, drive, stream or device,
// not "." or "..", no trailing dot or blank) without a control character or
// another character Windows refuses in names.
bool IsPlainFileName(const std::string& name);

// True for a path relative to a folder whose every part, split at this
// system's separators, is a plain file name: it names something inside the
// folder, never the folder itself or anything outside.
bool IsPlainRelativePath(const std::string& path);

class Staging {
 public:
  Staging(UpdateFiles& files, std::string target);
  ~Staging();  // releases the lock; removes nothing
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  static std::string FolderOf(const std::string& target);
  const std::string& Folder() const { return folder_; }
  const std::string& Target() const { return target_; }

  // Puts right what a run that ended without its clean-up left in `target`
  // (see the top of this file), removes its staging folder, and deletes what
  // the trash folder holds. Returns false when there was no staging folder.
  // Throws EUpdateFailed, acting on nothing, when the folder found is not
  // one this program made (a link, a file, another user's folder, a folder
  // others may change); EUpdateBusy while another run holds the folder;
  // EElevationRequired when this user may not open it; EUpdateNotUndone
  // when the installed files cannot all be put back (the folder then stays,
  // for the next run to try again).
  static bool RecoverLeftover(UpdateFiles& files, const std::string& target);

  // Creates the missing folders of the target path, the staging folder and
  // its lock, and writes the journal for `journal`'s files and subfolders
  // (its created folders are this call's). Throws EElevationRequired when
  // access is denied, EUpdateFailed for other failures; on failure what was
  // created is removed again.
  void Begin(const Journal& journal);

  // Where target file `index` is staged. The caller stages it there, its
  // bytes and date on the disk (flushed) before Commit.
  std::string StagedPath(size_t index) const;
  // Where the delta that staged file `index` is made of lies while it is made.
  std::string DeltaPath(size_t index) const;
  // Records the size and SHA-256 of staged file `index`, for the commit's
  // record and the verification of a later recovery.
  void SetStagedDigest(size_t index, int64_t size, const platform::Sha256Digest& sha256);

  // Writes the "committing" record, moves every installed file to be
  // replaced or removed aside, removes the folders to vacate, creates the
  // journal's subfolders, moves every staged file into place, and writes
  // "committed", each step on the disk before the next (see the top of this
  // file). `cancel_requested` is asked before
  // each step; it and every failure put the target folder back as it was
  // and throw (EqcAborted for a cancel, EFileInUse for a file another
  // program holds, EUpdateFailed for other failures, EUpdateNotUndone when
  // putting back failed too).
  void Commit(const std::function<bool()>& cancel_requested);

  // Puts the target folder back as it was before Begin and removes what
  // Begin created. Throws EUpdateNotUndone, keeping every moved-aside file,
  // when a file cannot be put back.
  void RollBack();

  // After Commit: deletes the files moved aside, the folders removed files
  // leave empty, and the staging folder. A moved-aside file that cannot be
  // deleted (a program still runs from it) goes into the trash folder for a
  // later run (never into one this program did not make); what cannot be
  // removed even so stays, and nothing is thrown. True when an old copy of a
  // file this commit replaced or removed could not be deleted: a program
  // still runs from it.
  bool Finish();

 private:
  std::string PathIn(const std::string& name) const;
  std::string TargetPath(const std::string& relative) const;
  // Opens the lock file without sharing; throws EUpdateBusy while another
  // run holds it.
  void TakeLock();
  // Writes `text` as the file `name` of the staging folder, through a draft
  // that is flushed and renamed, and flushes the folder.
  uint32_t WriteRecord(const char* name, const std::string& text);
  // True when every file the journal names is as the update leaves it: new
  // and replaced files of the journal's size and SHA-256 (without a known
  // digest: present, when `committed`), removed files gone.
  bool UpdateIsInPlace(bool committed);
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
