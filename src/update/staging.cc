#include "update/staging.h"

#include <unordered_set>
#include <utility>

#include "base/ascii.h"
#include "base/path_text.h"
#include "base/stored_name.h"
#include "errors/format.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "update/update_errors.h"

namespace qorn::update {
namespace {

constexpr char kJournalHeader[] = "update-journal 1";
constexpr char kLockName[] = "lock";
constexpr char kJournalName[] = "journal";
constexpr char kJournalDraftName[] = "journal.tmp";
constexpr char kCommittingName[] = "committing";
constexpr char kCommittedName[] = "committed";

std::string Join(const std::string& folder, const std::string& name) {
  return base::JoinPath(folder, name, platform::kNativePaths);
}

std::string NewName(size_t index) { return std::to_string(index) + ".new"; }
std::string OldName(size_t index) { return std::to_string(index) + ".old"; }

std::string Reason(uint32_t code) { return platform::SystemErrorMessage(code); }

// A failure to create or write something in the target folder: access denied
// asks for an administrator, anything else is a plain failure.
[[noreturn]] void ThrowWriteFailure(uint32_t code, const std::string& what) {
  const std::string message = errors::Format("%s: %s", what, Reason(code));
  if (code == platform::kErrorAccessDenied) throw EElevationRequired(message);
  throw EUpdateFailed(message);
}

// True when `folder` is `target` or a folder above it.
bool IsOnPathOf(const std::string& folder, const std::string& target) {
  std::string_view at = target;
  for (;;) {
    if (base::SameFolder(folder, at, platform::kNativePaths)) return true;
    const std::string_view parent = base::FolderPart(at, platform::kNativePaths);
    if (parent.empty() || parent.size() >= at.size()) return false;
    at = parent;
  }
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  // Beyond what may be stored: the other characters Windows refuses in any
  // name (control characters, separators and ':' are refused already).
  return !base::CheckStoredName(name) && name.find_first_of("*?\"<>|") == std::string::npos;
}

std::string FormatJournal(const Journal& journal) {
  std::string text = std::string(kJournalHeader) + "\n";
  for (const std::string& folder : journal.created_folders) text += "folder " + folder + "\n";
  for (const JournalFile& file : journal.files) text += (file.replaces ? "replace " : "new ") + file.name + "\n";
  return text + "end\n";
}

bool ParseJournal(std::string_view text, const std::string& target, Journal* journal, std::string* problem) {
  *journal = Journal{};
  if (text.size() > kMaxJournalSize) {
    *problem = "it is larger than any journal this program writes";
    return false;
  }
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      *problem = "its last line is not complete";
      return false;
    }
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.empty() || lines.front() != kJournalHeader) {
    *problem = "it does not begin with \"" + std::string(kJournalHeader) + "\"";
    return false;
  }
  if (lines.size() < 2 || lines.back() != "end") {
    *problem = "it does not end with \"end\"";
    return false;
  }
  std::unordered_set<std::string> names;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t blank = line.find(' ');
    const std::string_view record = line.substr(0, blank);
    const std::string value = blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
    if (record == "folder") {
      if (!journal->files.empty() || !IsOnPathOf(value, target)) {
        *problem = "line " + std::to_string(i + 1) + " names a folder outside the target's path";
        return false;
      }
      journal->created_folders.push_back(value);
    } else if (record == "new" || record == "replace") {
      if (!IsPlainFileName(value)) {
        *problem = "line " + std::to_string(i + 1) + " does not name a file";
        return false;
      }
      if (!names.insert(base::AsciiLowered(value)).second) {
        *problem = "line " + std::to_string(i + 1) + " names a file a second time";
        return false;
      }
      journal->files.push_back(JournalFile{value, record == "replace"});
    } else {
      *problem = "line " + std::to_string(i + 1) + " is not a journal record";
      return false;
    }
  }
  return true;
}

Staging::Staging(UpdateFiles& files, std::string target)
    : files_(files), target_(std::move(target)), folder_(FolderOf(target_)) {}

Staging::~Staging() { lock_.Close(); }

std::string Staging::FolderOf(const std::string& target) { return Join(target, kStagingFolderName); }

std::string Staging::PathIn(const std::string& name) const { return Join(folder_, name); }

std::string Staging::StagedPath(size_t index) const { return PathIn(NewName(index)); }

void Staging::TakeLock() {
  const uint32_t code = lock_.Open(PathIn(kLockName), platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                                   platform::FileDisposition::kOpenAlways);
  if (code == platform::kErrorSharingViolation) {
    throw EUpdateBusy(errors::Format("Another update of %s is running.", target_));
  }
  if (code != 0) ThrowWriteFailure(code, "Cannot use the folder " + folder_);
}

bool Staging::RecoverLeftover(UpdateFiles& files, const std::string& target) {
  Staging staging(files, target);
  if (!platform::DirectoryExists(staging.folder_)) return false;
  staging.TakeLock();
  const std::string journal_path = staging.PathIn(kJournalName);
  if (platform::FileExists(journal_path)) {
    std::string text;
    const uint32_t code = files.ReadWholeFile(journal_path, kMaxJournalSize, &text);
    if (code != 0) ThrowWriteFailure(code, "Cannot read the journal of an earlier update in " + staging.folder_);
    std::string problem;
    if (!ParseJournal(text, target, &staging.journal_, &problem)) {
      throw EUpdateNotUndone(errors::Format(
          "The folder %s, left by an earlier update, holds a journal this program cannot use (%s). Restore the "
          "product's files from its installer, then remove that folder.",
          staging.folder_, problem));
    }
  }
  staging.begun_ = true;
  if (platform::FileExists(staging.PathIn(kCommittedName))) {
    staging.Finish();
  } else {
    staging.RollBack();
  }
  return true;
}

void Staging::Begin(const std::vector<JournalFile>& files) {
  journal_ = Journal{};
  // The missing folders of the target path, outer first.
  std::vector<std::string> missing;
  for (std::string at = target_; !at.empty() && !platform::DirectoryExists(at);) {
    missing.insert(missing.begin(), at);
    const std::string parent(base::FolderPart(at, platform::kNativePaths));
    if (parent.size() >= at.size()) break;
    at = parent;
  }
  try {
    for (const std::string& folder : missing) {
      const uint32_t code = files_.CreateFolder(folder);
      if (code != 0) ThrowWriteFailure(code, "Cannot create the folder " + folder);
      journal_.created_folders.push_back(folder);
    }
    const uint32_t code = files_.CreatePrivateFolder(folder_);
    if (code == platform::kErrorAlreadyExists) {
      throw EUpdateBusy(errors::Format("Another update of %s is running.", target_));
    }
    if (code != 0) ThrowWriteFailure(code, "Cannot create the folder " + folder_);
  } catch (...) {
    for (size_t i = journal_.created_folders.size(); i > 0; --i) files_.RemoveFolder(journal_.created_folders[i - 1]);
    throw;
  }
  begun_ = true;
  try {
    TakeLock();
    journal_.files = files;
    const std::string draft = PathIn(kJournalDraftName);
    // The journal reaches the disk before any file is staged or moved: a
    // later run can rely on it even after a power cut. (This is cheap: nothing
    // else is waiting to be written yet.)
    uint32_t code = files_.WriteNewFile(draft, FormatJournal(journal_), true);
    if (code == 0) code = files_.Move(draft, PathIn(kJournalName));
    if (code != 0) ThrowWriteFailure(code, "Cannot write the journal in " + folder_);
  } catch (...) {
    RemoveLeftovers();
    throw;
  }
}

void Staging::Commit(const std::function<bool()>& cancel_requested) {
  auto undo_and_throw = [this](auto&& failure) {
    try {
      RollBack();
    } catch (const EUpdateNotUndone& e) {
      throw EUpdateNotUndone(failure.Message() + "\n\n" + e.Message());
    }
    throw failure;
  };
  auto check_cancel = [&] {
    if (cancel_requested && cancel_requested()) undo_and_throw(errors::EqcAborted());
  };
  check_cancel();
  uint32_t code = files_.WriteNewFile(PathIn(kCommittingName), std::string(), false);
  if (code != 0) undo_and_throw(EUpdateFailed("Cannot begin to replace the files: " + Reason(code)));
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    if (!journal_.files[i].replaces) continue;
    check_cancel();
    const std::string installed = Join(target_, journal_.files[i].name);
    code = files_.Move(installed, PathIn(OldName(i)));
    if (code == platform::kErrorSharingViolation) {
      undo_and_throw(EFileInUse(InUseMessage(installed, journal_.files[i].name)));
    }
    if (code != 0) undo_and_throw(EUpdateFailed(errors::Format("Cannot replace %s: %s", installed, Reason(code))));
  }
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    check_cancel();
    const std::string path = Join(target_, journal_.files[i].name);
    code = files_.Move(StagedPath(i), path);
    if (code == 0) code = files_.InheritPermissions(path);
    if (code != 0) undo_and_throw(EUpdateFailed(errors::Format("Cannot put %s in place: %s", path, Reason(code))));
  }
  code = files_.WriteNewFile(PathIn(kCommittedName), std::string(), false);
  if (code != 0) undo_and_throw(EUpdateFailed("Cannot complete the replacement of the files: " + Reason(code)));
}

void Staging::RollBack() {
  if (!begun_) return;
  // The commit had begun when its marker is there, or when an installed file
  // lies moved aside: the marker is not waited for on the disk, and a power
  // cut may lose it where the renames stay.
  bool commit_begun = platform::FileExists(PathIn(kCommittingName));
  for (size_t i = 0; i < journal_.files.size() && !commit_begun; ++i) {
    commit_begun = journal_.files[i].replaces && platform::FileExists(PathIn(OldName(i)));
  }
  if (commit_begun) {
    // Last file first, each from whatever step it had reached: a staged file
    // that was moved in goes back to the staging folder, then an installed
    // file that was moved aside comes back.
    std::string not_restored;
    for (size_t i = journal_.files.size(); i > 0; --i) {
      const size_t index = i - 1;
      const JournalFile& file = journal_.files[index];
      const std::string path = Join(target_, file.name);
      const std::string staged = StagedPath(index);
      const std::string aside = PathIn(OldName(index));
      const bool moved_aside = file.replaces && platform::FileExists(aside);
      uint32_t code = 0;
      if ((!file.replaces || moved_aside) && !platform::FileExists(staged) && platform::FileExists(path)) {
        code = files_.Move(path, staged);
      }
      if (code == 0 && moved_aside) code = files_.Move(aside, path);
      if (code != 0) {
        not_restored += errors::Format("\n%s (%s)", path, Reason(code));
        if (moved_aside) not_restored += errors::Format(": the installed file is kept as %s", aside);
      }
    }
    if (!not_restored.empty()) {
      throw EUpdateNotUndone(
          "These files could not be put back as they were:" + not_restored +
          "\nRun the update again after closing the programs that use them: it puts them back first.");
    }
  }
  RemoveLeftovers();
}

void Staging::Finish() {
  if (!begun_) return;
  // "committing" goes first: from then on a crash leaves "committed" alone,
  // which the next run reads as a completed commit and only cleans up.
  files_.Delete(PathIn(kCommittingName));
  RemoveLeftovers();
}

void Staging::RemoveLeftovers() {
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    for (const std::string& name : {NewName(i), OldName(i)}) {
      if (platform::FileExists(PathIn(name)) && files_.Delete(PathIn(name)) != 0) {
        lock_.Close();
        return;
      }
    }
  }
  for (const char* name : {kCommittingName, kCommittedName, kJournalName, kJournalDraftName}) {
    if (platform::FileExists(PathIn(name))) files_.Delete(PathIn(name));
  }
  lock_.Close();
  files_.Delete(PathIn(kLockName));
  files_.RemoveFolder(folder_);
  // Folders of the target path this run created, inner first; one that
  // holds anything (the update was applied) stays.
  if (!platform::DirectoryExists(folder_)) {
    for (size_t i = journal_.created_folders.size(); i > 0; --i) files_.RemoveFolder(journal_.created_folders[i - 1]);
  }
  begun_ = false;
}

}  // namespace qorn::update
