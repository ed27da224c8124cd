#include "update/staging.h"

#include <charconv>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/code_page.h"
#include "base/path_text.h"
#include "base/stored_name.h"
#include "errors/format.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "update/update_errors.h"

namespace qorn::update {
namespace {

constexpr char kJournalHeader[] = "update-journal 2";
constexpr char kFirstJournalHeader[] = "update-journal 1";
constexpr char kLockName[] = "lock";
constexpr char kJournalName[] = "journal";
constexpr char kCommittingName[] = "committing";
constexpr char kCommittedName[] = "committed";
constexpr char kDraftSuffix[] = ".tmp";

std::string Join(const std::string& folder, const std::string& name) {
  return base::JoinPath(folder, name, platform::kNativePaths);
}

std::string NewName(size_t index) { return std::to_string(index) + ".new"; }
std::string OldName(size_t index) { return std::to_string(index) + ".old"; }
std::string DeltaName(size_t index) { return std::to_string(index) + ".delta"; }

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

// The parts of a relative path, split at this system's separators.
std::vector<std::string> PartsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path) {
    if (platform::IsPathSeparator(c)) {
      parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(std::move(part));
  return parts;
}

// What the file system of Windows takes for the same path: letters compared
// without case, and either separator.
std::string FoldedPath(const std::string& path) {
  std::string folded = base::Cp1252Lowered(path);
  for (char& c : folded) {
    if (platform::IsPathSeparator(c)) c = '/';
  }
  return folded;
}

std::string SizeText(const JournalFile& file) {
  return file.digest_known ? std::to_string(file.size) + " " + platform::Sha256Hex(file.sha256) : "- -";
}

// "SIZE SHA256 REL": reads the size and digest, leaves the path in `rest`.
bool ParseDigestFields(std::string_view* rest, JournalFile* file) {
  const size_t first = rest->find(' ');
  if (first == std::string_view::npos) return false;
  const size_t second = rest->find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view size = rest->substr(0, first);
  const std::string_view digest = rest->substr(first + 1, second - first - 1);
  rest->remove_prefix(second + 1);
  if (size == "-" && digest == "-") {
    file->digest_known = false;
    return true;
  }
  if (size.empty() || size.size() > 18) return false;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
  if (error != std::errc() || end != size.data() + size.size() || value < 0) return false;
  if (!platform::ParseSha256Hex(digest, &file->sha256)) return false;
  file->digest_known = true;
  file->size = value;
  return true;
}

}  // namespace

bool IsPlainFileName(const std::string& name) { return !base::CheckPlainFileName(name); }

bool IsPlainRelativePath(const std::string& path) {
  for (const std::string& part : PartsOf(path)) {
    if (!IsPlainFileName(part)) return false;
  }
  return true;
}

std::string FormatJournal(const Journal& journal) {
  std::string text = std::string(kJournalHeader) + "\n";
  for (const std::string& folder : journal.created_folders) text += "folder " + folder + "\n";
  for (const std::string& folder : journal.subfolders) text += "subfolder " + folder + "\n";
  for (const std::string& folder : journal.vacated) text += "vacate " + folder + "\n";
  for (const JournalFile& file : journal.files) {
    switch (file.kind) {
      case JournalFile::Kind::kNew: text += "new " + SizeText(file) + " " + file.path + "\n"; break;
      case JournalFile::Kind::kReplace: text += "replace " + SizeText(file) + " " + file.path + "\n"; break;
      case JournalFile::Kind::kRemove: text += "remove " + file.path + "\n"; break;
    }
  }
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
  const bool first_format = !lines.empty() && lines.front() == kFirstJournalHeader;
  if (lines.empty() || (lines.front() != kJournalHeader && !first_format)) {
    *problem = "it does not begin with \"" + std::string(kJournalHeader) + "\"";
    return false;
  }
  if (lines.size() < 2 || lines.back() != "end") {
    *problem = "it does not end with \"end\"";
    return false;
  }
  std::unordered_set<std::string> paths;
  std::unordered_set<std::string> vacated_paths;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string at = "line " + std::to_string(i + 1);
    const size_t blank = line.find(' ');
    const std::string_view record = line.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (record == "folder") {
      if (!journal->subfolders.empty() || !journal->files.empty() || !IsOnPathOf(std::string(rest), target)) {
        *problem = at + " names a folder outside the target's path";
        return false;
      }
      journal->created_folders.emplace_back(rest);
      continue;
    }
    if ((record == "subfolder" || record == "vacate") && !first_format) {
      const std::string path(rest);
      const bool vacate = record == "vacate";
      if (!journal->files.empty() || (!vacate && !journal->vacated.empty()) || !IsPlainRelativePath(path)) {
        *problem = at + " does not name a folder inside the target";
        return false;
      }
      // A vacated folder's name is taken by a file of the update.
      if (!(vacate ? vacated_paths : paths).insert(FoldedPath(path)).second) {
        *problem = at + " names a folder a second time";
        return false;
      }
      (vacate ? journal->vacated : journal->subfolders).push_back(path);
      continue;
    }
    JournalFile file;
    if (record == "new" || record == "replace") {
      file.kind = record == "new" ? JournalFile::Kind::kNew : JournalFile::Kind::kReplace;
      if (!first_format && !ParseDigestFields(&rest, &file)) {
        *problem = at + " has no size and digest of its file";
        return false;
      }
    } else if (record == "remove" && !first_format) {
      file.kind = JournalFile::Kind::kRemove;
    } else {
      *problem = at + " is not a journal record";
      return false;
    }
    file.path = std::string(rest);
    // The first format named files of the target folder only.
    if (first_format ? !IsPlainFileName(file.path) : !IsPlainRelativePath(file.path)) {
      *problem = at + " does not name a file";
      return false;
    }
    if (!paths.insert(FoldedPath(file.path)).second) {
      *problem = at + " names a file a second time";
      return false;
    }
    journal->files.push_back(std::move(file));
  }
  return true;
}

Staging::Staging(UpdateFiles& files, std::string target)
    : files_(files), target_(std::move(target)), folder_(FolderOf(target_)) {}

Staging::~Staging() { lock_.Close(); }

std::string Staging::FolderOf(const std::string& target) { return Join(target, kStagingFolderName); }

std::string Staging::PathIn(const std::string& name) const { return Join(folder_, name); }

std::string Staging::TargetPath(const std::string& relative) const { return Join(target_, relative); }

std::string Staging::StagedPath(size_t index) const { return PathIn(NewName(index)); }

std::string Staging::DeltaPath(size_t index) const { return PathIn(DeltaName(index)); }

void Staging::SetStagedDigest(size_t index, int64_t size, const platform::Sha256Digest& sha256) {
  JournalFile& file = journal_.files.at(index);
  file.digest_known = true;
  file.size = size;
  file.sha256 = sha256;
}

void Staging::TakeLock() {
  const uint32_t code = lock_.Open(PathIn(kLockName), platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                                   platform::FileDisposition::kOpenAlways);
  if (code == platform::kErrorSharingViolation) {
    throw EUpdateBusy(errors::Format("Another update of %s is running.", target_));
  }
  if (code != 0) ThrowWriteFailure(code, "Cannot use the folder " + folder_);
}

uint32_t Staging::WriteRecord(const char* name, const std::string& text) {
  const std::string draft = PathIn(std::string(name) + kDraftSuffix);
  if (platform::FileExists(draft)) files_.Delete(draft);
  uint32_t code = files_.WriteNewFile(draft, text, true);
  if (code == 0) code = files_.Move(draft, PathIn(name));
  if (code == 0) code = files_.FlushFolder(folder_);
  return code;
}

namespace {

// Refuses, before anything in it is read, a folder that this program did not
// make for itself: a later run must never act on files someone else put
// there (a journal and a moved-aside file would make it install them).
void RefuseUntrusted(const std::string& folder, platform::FolderTrust trust, uint32_t code) {
  const char* why = nullptr;
  switch (trust) {
    case platform::FolderTrust::kTrusted: return;
    case platform::FolderTrust::kMissing:
      throw EUpdateFailed(errors::Format("Cannot examine the folder %s: %s", folder, Reason(code)));
    case platform::FolderTrust::kLink: why = "is a link to another place"; break;
    case platform::FolderTrust::kNotAFolder: why = "is not a folder"; break;
    case platform::FolderTrust::kOtherOwner: why = "belongs to another user"; break;
    case platform::FolderTrust::kOpenToOthers: why = "is open to other users"; break;
  }
  throw EUpdateFailed(errors::Format(
      "The update's working folder %s was not made by this program: it %s. Nothing in it was used. Remove it (an "
      "administrator may have to) and run the update again.",
      folder, why));
}

// Deletes what the trash folder of `target` holds, and the folder when it
// is empty then; what is still in use stays for a later run.
void EmptyTrash(UpdateFiles& files, const std::string& target) {
  const std::string trash = Join(target, kTrashFolderName);
  if (!platform::DirectoryExists(trash)) return;
  platform::FolderTrust trust = platform::FolderTrust::kMissing;
  if (platform::CheckFolderTrust(trash, &trust) != 0 || trust != platform::FolderTrust::kTrusted) return;
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(trash, &entries);
  for (const platform::FolderEntry& entry : entries) {
    if (!entry.is_folder) files.Delete(Join(trash, entry.name));
  }
  files.RemoveFolder(trash);
}

}  // namespace

bool Staging::RecoverLeftover(UpdateFiles& files, const std::string& target) {
  Staging staging(files, target);
  platform::FolderTrust trust = platform::FolderTrust::kMissing;
  const uint32_t examined = platform::CheckFolderTrust(staging.folder_, &trust);
  if (trust == platform::FolderTrust::kMissing &&
      (examined == platform::kErrorFileNotFound || examined == platform::kErrorPathNotFound)) {
    EmptyTrash(files, target);
    return false;
  }
  RefuseUntrusted(staging.folder_, trust, examined);
  staging.TakeLock();
  auto read_journal = [&](const char* name) {
    std::string text;
    const uint32_t code = files.ReadWholeFile(staging.PathIn(name), kMaxJournalSize, &text);
    if (code != 0) ThrowWriteFailure(code, "Cannot read the journal of an earlier update in " + staging.folder_);
    std::string problem;
    // The earlier format's markers are empty files; the journal stays.
    if (text.empty() && std::string_view(name) != kJournalName) return;
    if (!ParseJournal(text, target, &staging.journal_, &problem)) {
      throw EUpdateNotUndone(errors::Format(
          "The folder %s, left by an earlier update, holds a journal this program cannot use (%s). Restore the "
          "product's files from its installer, then remove that folder.",
          staging.folder_, problem));
    }
  };
  if (platform::FileExists(staging.PathIn(kJournalName))) read_journal(kJournalName);
  const bool committing = platform::FileExists(staging.PathIn(kCommittingName));
  if (committing) read_journal(kCommittingName);
  staging.begun_ = true;
  bool commit_begun = committing;
  for (size_t i = 0; i < staging.journal_.files.size() && !commit_begun; ++i) {
    commit_begun = platform::FileExists(staging.PathIn(OldName(i)));
  }
  if (commit_begun && staging.UpdateIsInPlace(platform::FileExists(staging.PathIn(kCommittedName)))) {
    // The interrupted run may not have given the last files their folder's
    // permissions yet.
    for (const JournalFile& file : staging.journal_.files) {
      if (file.kind != JournalFile::Kind::kRemove) files.InheritPermissions(staging.TargetPath(file.path));
    }
    staging.Finish();
  } else {
    staging.RollBack();
  }
  EmptyTrash(files, target);
  return true;
}

bool Staging::UpdateIsInPlace(bool committed) {
  for (const JournalFile& file : journal_.files) {
    const std::string path = TargetPath(file.path);
    if (file.kind == JournalFile::Kind::kRemove) {
      if (platform::FileExists(path)) return false;
      continue;
    }
    if (!file.digest_known) {
      if (!committed || !platform::FileExists(path)) return false;
      continue;
    }
    platform::Sha256Digest digest{};
    int64_t size = -1;
    if (files_.HashFile(path, &digest, &size) != 0 || size != file.size || digest != file.sha256) return false;
  }
  return true;
}

void Staging::Begin(const Journal& journal) {
  journal_ = journal;
  journal_.created_folders.clear();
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
      // Made by another run since this one recovered, or left by an earlier
      // run whose files are still in use: only the first holds its lock.
      platform::File probe;
      if (probe.Open(PathIn(kLockName), platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                     platform::FileDisposition::kOpenExisting) == platform::kErrorSharingViolation) {
        throw EUpdateBusy(errors::Format("Another update of %s is running.", target_));
      }
      throw EUpdateFailed(errors::Format(
          "The folder %s, left by an earlier update, could not be removed. Restart the computer and run the update "
          "again.",
          folder_));
    }
    if (code != 0) ThrowWriteFailure(code, "Cannot create the folder " + folder_);
  } catch (...) {
    for (size_t i = journal_.created_folders.size(); i > 0; --i) files_.RemoveFolder(journal_.created_folders[i - 1]);
    throw;
  }
  begun_ = true;
  try {
    TakeLock();
    // The journal reaches the disk, and the staging folder's name with it,
    // before any file is staged or moved: a later run can rely on it even
    // after a power cut.
    uint32_t code = WriteRecord(kJournalName, FormatJournal(journal_));
    if (code == 0) code = files_.FlushFolder(target_);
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
  using Kind = JournalFile::Kind;
  check_cancel();
  // The staged files are on the disk; their names in the staging folder and
  // then the record of what is about to change follow before anything moves.
  uint32_t code = files_.FlushFolder(folder_);
  if (code == 0) code = WriteRecord(kCommittingName, FormatJournal(journal_));
  if (code != 0) undo_and_throw(EUpdateFailed("Cannot begin to replace the files: " + Reason(code)));
  // The folders whose entries the commit changes, to be flushed after it.
  std::set<std::string> changed_folders{folder_};
  auto changed = [&changed_folders](const std::string& path) {
    changed_folders.insert(std::string(base::FolderPart(path, platform::kNativePaths)));
  };
  // First the installed files go aside, then the folders whose names files
  // of the update take go, then the new folders come, then the new files.
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    const JournalFile& file = journal_.files[i];
    const std::string path = TargetPath(file.path);
    changed(path);
    if (file.kind == Kind::kNew) continue;
    check_cancel();
    code = RetryWhileHeld(files_, [&] { return files_.Move(path, PathIn(OldName(i))); });
    if (IsHeldAnswer(code)) undo_and_throw(FileInUse(path));
    const char* what = file.kind == Kind::kRemove ? "Cannot remove %s: %s" : "Cannot replace %s: %s";
    if (code != 0) undo_and_throw(EUpdateFailed(errors::Format(what, path, Reason(code))));
  }
  for (const std::string& folder : journal_.vacated) {
    check_cancel();
    const std::string path = TargetPath(folder);
    code = files_.RemoveFolder(path);
    if (code != 0) undo_and_throw(EUpdateFailed(errors::Format("Cannot remove the folder %s: %s", path, Reason(code))));
    changed_folders.erase(path);
    changed(path);
  }
  for (const std::string& folder : journal_.subfolders) {
    check_cancel();
    const std::string path = TargetPath(folder);
    code = files_.CreateFolder(path);
    if (code != 0) undo_and_throw(EUpdateFailed(errors::Format("Cannot create the folder %s: %s", path, Reason(code))));
    changed(path);
    changed_folders.insert(path);
  }
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    if (journal_.files[i].kind == Kind::kRemove) continue;
    check_cancel();
    const std::string path = TargetPath(journal_.files[i].path);
    code = files_.Move(StagedPath(i), path);
    if (code == 0) code = files_.InheritPermissions(path);
    if (code != 0) undo_and_throw(EUpdateFailed(errors::Format("Cannot put %s in place: %s", path, Reason(code))));
  }
  code = files_.FlushFolders(std::vector<std::string>(changed_folders.begin(), changed_folders.end()));
  if (code != 0) undo_and_throw(EUpdateFailed("Cannot complete the replacement of the files: " + Reason(code)));
  code = WriteRecord(kCommittedName, std::string());
  if (code != 0) undo_and_throw(EUpdateFailed("Cannot complete the replacement of the files: " + Reason(code)));
}

namespace {

// What the user can do about files that could not be put back, by the
// codes of the failures.
std::string AdviceFor(const std::vector<uint32_t>& codes) {
  bool in_use = false;
  bool full = false;
  for (const uint32_t code : codes) {
    in_use = in_use || code == platform::kErrorSharingViolation || code == platform::kErrorLockViolation;
    full = full || code == platform::kErrorDiskFull || code == platform::kErrorHandleDiskFull;
  }
  std::string advice = "\nRun the update again";
  if (in_use) advice += " after closing the programs that use them";
  if (full) advice += in_use ? " and making room on the disk" : " after making room on the disk";
  return advice + ": it puts them back first.";
}

}  // namespace

void Staging::RollBack() {
  if (!begun_) return;
  using Kind = JournalFile::Kind;
  // The commit had begun when its record is there, or when an installed file
  // lies moved aside.
  bool commit_begun = platform::FileExists(PathIn(kCommittingName));
  for (size_t i = 0; i < journal_.files.size() && !commit_begun; ++i) {
    commit_begun = platform::FileExists(PathIn(OldName(i)));
  }
  if (commit_begun) {
    // The commit's steps undone in the opposite order, each file from
    // whatever step it had reached: the update's files go back to the
    // staging folder, the folders the commit created go, the folders it
    // vacated come back, and the installed files moved aside come back.
    std::string not_restored;
    std::vector<uint32_t> codes;
    auto failed = [&](const std::string& path, uint32_t code, const char* lost, const std::string& aside) {
      if (code != 0) codes.push_back(code);
      not_restored += errors::Format("\n%s (%s)", path, lost != nullptr ? std::string(lost) : Reason(code));
      if (!aside.empty()) not_restored += errors::Format(": the installed file is kept as %s", aside);
    };
    for (size_t i = journal_.files.size(); i > 0; --i) {
      const size_t index = i - 1;
      const JournalFile& file = journal_.files[index];
      if (file.kind == Kind::kRemove) continue;
      const std::string path = TargetPath(file.path);
      const std::string aside = PathIn(OldName(index));
      const bool moved_aside = file.kind == Kind::kReplace && platform::FileExists(aside);
      if (!platform::FileExists(path) || platform::FileExists(StagedPath(index))) continue;
      if (file.kind == Kind::kNew || moved_aside) {
        if (const uint32_t code = files_.Move(path, StagedPath(index)); code != 0) {
          failed(path, code, nullptr, moved_aside ? aside : std::string());
        }
      } else {
        // Moved in, and its moved-aside copy deleted already.
        failed(path, 0, "the update's file is in its place and the installed one is gone", std::string());
      }
    }
    for (size_t i = journal_.subfolders.size(); i > 0; --i) files_.RemoveFolder(TargetPath(journal_.subfolders[i - 1]));
    for (size_t i = journal_.vacated.size(); i > 0; --i) {
      const std::string path = TargetPath(journal_.vacated[i - 1]);
      if (!platform::DirectoryExists(path)) files_.CreateFolder(path);
    }
    for (size_t i = journal_.files.size(); i > 0; --i) {
      const size_t index = i - 1;
      const JournalFile& file = journal_.files[index];
      if (file.kind == Kind::kNew) continue;
      const std::string path = TargetPath(file.path);
      const std::string aside = PathIn(OldName(index));
      if (!platform::FileExists(aside)) {
        if (!platform::FileExists(path)) failed(path, 0, "the installed file is gone", std::string());
        continue;
      }
      uint32_t code = platform::FileExists(path) ? platform::kErrorAlreadyExists : 0;
      if (code == 0) {
        // A removed file's folder may have gone with it.
        const std::string folder(base::FolderPart(path, platform::kNativePaths));
        if (!platform::DirectoryExists(folder)) files_.CreateFolder(folder);
        code = files_.Move(aside, path);
      }
      if (code != 0) failed(path, code, nullptr, aside);
    }
    if (!not_restored.empty()) {
      throw EUpdateNotUndone("These files could not be put back as they were:" + not_restored + AdviceFor(codes));
    }
  }
  RemoveLeftovers();
}

bool Staging::Finish() {
  if (!begun_) return false;
  using Kind = JournalFile::Kind;
  // The moved-aside files go first, while the record of the completed commit
  // stays: a cut from here on leaves a commit that the next run verifies and
  // completes. One that cannot be deleted (a program still runs from it)
  // moves to the trash folder, for a later run to delete; into a trash
  // folder this program did not make (a link, another user's folder) it
  // never goes, and stays in the staging folder instead.
  const std::string trash = Join(target_, kTrashFolderName);
  bool old_copy_kept = false;
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    const std::string aside = PathIn(OldName(i));
    if (!platform::FileExists(aside) || files_.Delete(aside) == 0) continue;
    old_copy_kept = true;
    if (!platform::DirectoryExists(trash) && files_.CreatePrivateFolder(trash) != 0) continue;
    platform::FolderTrust trust = platform::FolderTrust::kMissing;
    if (platform::CheckFolderTrust(trash, &trust) != 0 || trust != platform::FolderTrust::kTrusted) continue;
    for (int n = 0; n < 1000; ++n) {
      const uint32_t code = files_.Move(aside, Join(trash, std::to_string(n) + ".old"));
      if (code != platform::kErrorAlreadyExists) break;
    }
  }
  // Folders that removed files leave empty, innermost first; one that still
  // holds anything stays.
  for (const JournalFile& file : journal_.files) {
    if (file.kind != Kind::kRemove) continue;
    std::string folder(base::FolderPart(TargetPath(file.path), platform::kNativePaths));
    while (folder.size() > target_.size() && files_.RemoveFolder(folder) == 0) {
      folder = std::string(base::FolderPart(folder, platform::kNativePaths));
    }
  }
  RemoveLeftovers();
  return old_copy_kept;
}

void Staging::RemoveLeftovers() {
  for (size_t i = 0; i < journal_.files.size(); ++i) {
    for (const std::string& name : {NewName(i), DeltaName(i), OldName(i)}) {
      if (platform::FileExists(PathIn(name)) && files_.Delete(PathIn(name)) != 0) {
        lock_.Close();
        return;
      }
    }
  }
  for (const char* name : {kCommittingName, kCommittedName, kJournalName}) {
    for (const std::string& file : {std::string(name), std::string(name) + kDraftSuffix}) {
      if (platform::FileExists(PathIn(file))) files_.Delete(PathIn(file));
    }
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
