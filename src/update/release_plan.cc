// Deciding an update from one release to the next (a format-2 companion
// file) against the installed files; see update_plan.h.
#include <set>
#include <unordered_map>

#include "archive/qorn_compress.h"
#include "base/ascii.h"
#include "base/code_page.h"
#include "base/path_text.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "update/staging.h"
#include "update/update_errors.h"
#include "update/update_plan.h"
#include "update/updater_core.h"

namespace qorn::update {
namespace {

using companion::TFileState;
using companion::TOperation;
using companion::TOperationKind;

std::string Reason(uint32_t code) { return platform::SystemErrorMessage(code); }

// The stored path ("lib\core.dll", code page 1252) as this system names it
// below the target folder.
std::string HostPath(const std::string& stored) { return NativePath(platform::AnsiToHostText(stored)); }

// The parts of a stored path, split at '\'.
std::vector<std::string> StoredParts(const std::string& stored) {
  std::vector<std::string> parts(1);
  for (const char c : stored) {
    if (c == '\\') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

// What the installed file at `path` is.
TFileState StateOf(UpdateFiles& files, const std::string& path) {
  TFileState state;
  if (!platform::FileExists(path)) return state;
  const uint32_t code = files.HashFile(path, &state.Sha256, &state.Size);
  if (code == platform::kErrorSharingViolation || code == platform::kErrorLockViolation) {
    throw EFileInUse(InUseMessage(path, std::string(base::NamePart(path, platform::kNativePaths))));
  }
  if (code != 0) throw EUpdateFailed(errors::Format("Cannot read the installed %s: %s", path, Reason(code)));
  state.Exists = true;
  return state;
}

bool SameState(const TFileState& a, const TFileState& b) {
  if (!a.Exists || !b.Exists) return a.Exists == b.Exists;
  return a.Size == b.Size && a.Sha256 == b.Sha256;
}

// "Velmora XQV 2.0", or what of it the companion file gives.
std::string ReleaseName(const companion::TCompanion& companion, const std::string& version) {
  std::string name = platform::AnsiToHostText(companion.Product.empty() ? "the product" : companion.Product);
  if (!version.empty()) name += " " + platform::AnsiToHostText(version);
  return name;
}

// Refuses a path whose folders, as far as they exist, are not plain folders
// of the target: a link or junction there would lead the update out of the
// target folder. Also refuses a stored part that is another name of the
// part the disk holds (a short 8.3 name).
void CheckPathOnDisk(const std::string& target, const std::string& stored, const TOperation& operation,
                     UpdateFiles& files) {
  std::string at = target;
  const std::vector<std::string> parts = StoredParts(stored);
  for (size_t i = 0; i < parts.size(); ++i) {
    at = base::JoinPath(at, platform::AnsiToHostText(parts[i]), platform::kNativePaths);
    platform::EntryKind kind = platform::EntryKind::kMissing;
    const uint32_t code = platform::EntryKindOf(at, &kind);
    if (code != 0) throw EUpdateFailed(errors::Format("Cannot examine %s: %s", at, Reason(code)));
    if (kind == platform::EntryKind::kMissing) return;
    const bool last = i + 1 == parts.size();
    if (kind == platform::EntryKind::kLink) {
      throw EBadPackage(errors::Format("The update would write through %s, which is a link to another place.", at));
    }
    if (!last && kind != platform::EntryKind::kFolder) {
      throw EUpdateFailed(errors::Format("Cannot update %s: %s is a file, not a folder.", HostPath(stored), at));
    }
    if (last && kind == platform::EntryKind::kFolder) {
      throw EUpdateFailed(errors::Format("Cannot %s %s: it is a folder.",
                                         operation.Kind == TOperationKind::okRemove ? "remove" : "replace", at));
    }
    std::string stored_as;
    std::string stored_as_ansi;
    if (files.StoredNameOf(at, &stored_as) == 0 &&
        (platform::HostTextToAnsi(stored_as, &stored_as_ansi) ||
         base::Cp1252Lowered(stored_as_ansi) != base::Cp1252Lowered(parts[i]))) {
      throw EBadPackage(errors::Format("The path %s names %s by another name.", HostPath(stored),
                                       base::JoinPath(std::string(base::FolderPart(at, platform::kNativePaths)),
                                                      stored_as, platform::kNativePaths)));
    }
  }
}

}  // namespace

std::vector<PlannedFile> PlanRelease(const companion::TCompanion& companion, const std::string& archive_path,
                                     const std::string& target, UpdateFiles& files) {
  archive::TQornCompress compress;
  compress.SetCompressedFile(archive_path);
  bool uses_archive = false;
  for (const TOperation& operation : companion.Operations) uses_archive |= operation.Kind != TOperationKind::okRemove;
  if (uses_archive) {
    try {
      compress.ReadFileHeaders();
    } catch (const errors::Exception& e) {
      throw EBadPackage(e.Message());
    }
  }
  const archive::TFileHeaders& headers = compress.FileHeaders();

  // First what the package alone decides: every operation must be one that
  // stays inside the target folder and finds its entry.
  std::vector<PlannedFile> plan;
  std::set<std::string> folded_paths;
  std::vector<int32_t> entries;
  for (const TOperation& operation : companion.Operations) {
    PlannedFile file;
    file.name = HostPath(operation.Path);
    if (!IsPlainRelativePath(file.name)) {
      throw EBadPackage(errors::Format("The update names %s, which is not a file inside the target folder.",
                                       platform::AnsiToHostText(operation.Path)));
    }
    const std::string first = StoredParts(operation.Path).front();
    if (base::AsciiEqualsIgnoreCase(first, kStagingFolderName) ||
        base::AsciiEqualsIgnoreCase(first, kTrashFolderName)) {
      throw EBadPackage(errors::Format("The update names %s, the updater's own working folder.", file.name));
    }
    if (!folded_paths.insert(base::Cp1252Lowered(operation.Path)).second) {
      throw EBadPackage(errors::Format("The update has two operations on %s.", file.name));
    }
    if (!platform::PathFitsSystem(base::JoinPath(target, file.name, platform::kNativePaths))) {
      throw EBadPackage(errors::Format("The path of %s in the target folder %s is longer than this system allows.",
                                       file.name, target));
    }
    if (operation.Kind != TOperationKind::okRemove) {
      if (operation.Entry < 0 || operation.Entry >= headers.Count()) {
        throw EBadPackage(errors::Format("The patch archive has no entry %d for %s.", operation.Entry, file.name));
      }
      const archive::TFileHeader& header = headers.GetFileHeaders(operation.Entry);
      file.stored_name = header.StoredName();
      file.original_size = header.OriginalSize();
      file.file_date = header.FileDate();
      // Extraction finds an entry by its stored name.
      if (headers.IndexOf(file.stored_name) != operation.Entry || file.stored_name.find(';') != std::string::npos) {
        throw EBadPackage(errors::Format("The archive holds two files stored as %s.", file.stored_name));
      }
      if (header.OriginalSize() < 0 || header.CompressedSize() < 0 ||
          (operation.Kind == TOperationKind::okWrite && header.OriginalSize() != operation.After.Size)) {
        throw EBadPackage(errors::Format("The archive's header of %s is damaged.", file.stored_name));
      }
      file.result_known = true;
      file.result_size = operation.After.Size;
      file.result_sha256 = operation.After.Sha256;
      entries.push_back(operation.Entry);
    }
    plan.push_back(file);
  }
  if (!entries.empty()) CheckArchiveVolumes(headers, entries, archive_path, compress.Offset);

  // Then the installed files: each must be the old release's, or already the
  // new one's.
  const std::string from = ReleaseName(companion, companion.FromVersion);
  for (size_t i = 0; i < plan.size(); ++i) {
    const TOperation& operation = companion.Operations[i];
    PlannedFile& file = plan[i];
    CheckPathOnDisk(target, operation.Path, operation, files);
    const std::string path = base::JoinPath(target, file.name, platform::kNativePaths);
    const TFileState installed = StateOf(files, path);
    file.installed = installed.Exists;
    if (SameState(installed, operation.After)) continue;  // done already: kept
    if (!SameState(installed, operation.Before)) {
      const std::string to = ReleaseName(companion, companion.ToVersion);
      std::string why;
      if (!installed.Exists) {
        why = errors::Format("%s is missing", path);
      } else if (!operation.Before.Exists) {
        why = errors::Format("%s is there already and is not the file of %s", path, to);
      } else {
        why = errors::Format("%s is not the file of %s", path, from);
      }
      throw ENotBaseRelease(
          errors::Format("This patch updates %s to %s; %s. The installed product is not the release the patch was "
                         "made for, or one of its files was changed.",
                         from, to, why));
    }
    switch (operation.Kind) {
      case TOperationKind::okWrite: file.action = PlannedFile::Action::kWrite; break;
      case TOperationKind::okDelta: file.action = PlannedFile::Action::kDelta; break;
      case TOperationKind::okRemove: file.action = PlannedFile::Action::kRemove; break;
    }
  }
  CheckFreeSpaceAndAccess(plan, target, files);
  return plan;
}

std::vector<std::string> MissingSubfolders(const std::vector<PlannedFile>& plan, const std::string& target) {
  std::vector<std::string> missing;
  std::set<std::string> seen;
  for (const PlannedFile& file : plan) {
    if (!file.Writes()) continue;
    std::string relative;
    const std::string folder(base::FolderPart(file.name, platform::kNativePaths));
    size_t at = 0;
    while (at < folder.size()) {
      size_t end = at;
      while (end < folder.size() && !platform::IsPathSeparator(folder[end])) ++end;
      relative = folder.substr(0, end);
      if (!platform::DirectoryExists(base::JoinPath(target, relative, platform::kNativePaths)) &&
          seen.insert(relative).second) {
        missing.push_back(relative);
      }
      at = end + 1;
    }
  }
  return missing;
}

}  // namespace qorn::update
