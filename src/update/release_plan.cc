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
  const uint32_t code = RetryWhileHeld(files, [&] { return files.HashFile(path, &state.Sha256, &state.Size); });
  if (IsHeldAnswer(code)) throw FileInUse(path);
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

// What the disk holds on a path's way, where a release changed a file into
// a folder or a folder into a file.
struct PathOnDisk {
  std::string file_in_the_way;  // the stored path of a file where a folder is needed
  bool folder_at_path = false;  // the path itself is a folder
};

// Refuses a path whose folders, as far as they exist, are not plain folders
// of the target: a link or junction there would lead the update out of the
// target folder. Also refuses a stored part that is another name of the
// part the disk holds (a short 8.3 name), and a folder where a file is to be
// removed.
PathOnDisk CheckPathOnDisk(const std::string& target, const std::string& stored, const TOperation& operation,
                           UpdateFiles& files) {
  PathOnDisk found;
  std::string at = target;
  std::string stored_at;
  const std::vector<std::string> parts = StoredParts(stored);
  for (size_t i = 0; i < parts.size(); ++i) {
    at = base::JoinPath(at, platform::AnsiToHostText(parts[i]), platform::kNativePaths);
    stored_at += (i == 0 ? "" : "\\") + parts[i];
    platform::EntryKind kind = platform::EntryKind::kMissing;
    const uint32_t code = platform::EntryKindOf(at, &kind);
    if (code != 0) throw EUpdateFailed(errors::Format("Cannot examine %s: %s", at, Reason(code)));
    if (kind == platform::EntryKind::kMissing) return found;
    const bool last = i + 1 == parts.size();
    if (kind == platform::EntryKind::kLink) {
      throw EBadPackage(errors::Format("The update would write through %s, which is a link to another place.", at));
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
    if (!last && kind != platform::EntryKind::kFolder) {
      found.file_in_the_way = stored_at;
      return found;
    }
    if (last && kind == platform::EntryKind::kFolder) {
      if (operation.Kind == TOperationKind::okRemove) {
        throw EUpdateFailed(errors::Format("Cannot remove %s: it is a folder.", at));
      }
      found.folder_at_path = true;
    }
  }
  return found;
}

// Adds to `vacated` the folder `relative` (stored text) and every folder in
// it, innermost first, when the update removes every file they hold; refuses
// one that holds anything else, which a file of the update cannot replace.
void CollectVacatedFolder(const std::string& target, const std::string& relative,
                          const std::set<std::string>& removed_keys, const std::string& for_file,
                          std::vector<std::string>* vacated) {
  const std::string folder = base::JoinPath(target, HostPath(relative), platform::kNativePaths);
  std::vector<platform::FolderEntry> entries;
  const uint32_t code = platform::ListFolder(folder, &entries);
  if (code != 0) throw EUpdateFailed(errors::Format("Cannot list the folder %s: %s", folder, Reason(code)));
  for (const platform::FolderEntry& entry : entries) {
    std::string name;
    if (platform::HostTextToAnsi(entry.name, &name)) name = entry.name;
    const std::string inside = relative + "\\" + name;
    if (entry.is_link) {
      throw EBadPackage(errors::Format("The update would write through %s, which is a link to another place.",
                                       base::JoinPath(folder, entry.name, platform::kNativePaths)));
    }
    if (entry.is_folder) {
      CollectVacatedFolder(target, inside, removed_keys, for_file, vacated);
    } else if (removed_keys.count(companion::PathKey(inside)) == 0) {
      throw EUpdateFailed(errors::Format(
          "Cannot put %s in place: the installed folder %s of that name holds %s, which the update does not remove.",
          for_file, folder, base::JoinPath(folder, entry.name, platform::kNativePaths)));
    }
  }
  vacated->push_back(HostPath(relative));
}

}  // namespace

std::vector<PlannedFile> PlanRelease(const companion::TCompanion& companion, const std::string& archive_path,
                                     const std::string& target, UpdateFiles& files,
                                     std::vector<std::string>* vacated_folders) {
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
    // The rule of the companion file's own reader, checked again: an update
    // must never reach outside the target folder, whoever wrote the file.
    if (const std::optional<std::string> fault = companion::CheckRelativePath(operation.Path)) {
      throw EBadPackage(
          errors::Format("The update names %s, which %s.", platform::AnsiToHostText(operation.Path), *fault));
    }
    if (!IsPlainRelativePath(file.name) ||
        base::AsciiEqualsIgnoreCase(StoredParts(operation.Path).front(), kTrashFolderName)) {
      throw EBadPackage(errors::Format("The update names %s, which is not a file of the product.", file.name));
    }
    if (!folded_paths.insert(companion::PathKey(operation.Path)).second) {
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
  // Where a release turned a file into a folder or a folder into a file:
  // (stored path in the way, the host path of the file that needs it gone).
  std::vector<std::pair<std::string, std::string>> files_in_the_way;
  std::vector<std::pair<std::string, std::string>> folders_in_the_way;
  for (size_t i = 0; i < plan.size(); ++i) {
    const TOperation& operation = companion.Operations[i];
    PlannedFile& file = plan[i];
    const PathOnDisk disk = CheckPathOnDisk(target, operation.Path, operation, files);
    if (!disk.file_in_the_way.empty()) files_in_the_way.emplace_back(disk.file_in_the_way, file.name);
    if (disk.folder_at_path) folders_in_the_way.emplace_back(operation.Path, file.name);
    const std::string path = base::JoinPath(target, file.name, platform::kNativePaths);
    const TFileState installed = StateOf(files, path);
    file.installed = installed.Exists;
    file.installed_sha256 = installed.Sha256;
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
  // A file in the way of a folder must be one the update removes; a folder
  // in the way of a file must hold nothing but files the update removes.
  std::set<std::string> removed_keys;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].action == PlannedFile::Action::kRemove)
      removed_keys.insert(companion::PathKey(companion.Operations[i].Path));
  }
  for (const auto& [stored, for_file] : files_in_the_way) {
    if (removed_keys.count(companion::PathKey(stored)) == 0) {
      throw EUpdateFailed(errors::Format("Cannot put %s in place: %s is a file, not a folder.", for_file,
                                         base::JoinPath(target, HostPath(stored), platform::kNativePaths)));
    }
  }
  std::vector<std::string> vacated;
  for (const auto& [stored, for_file] : folders_in_the_way) {
    CollectVacatedFolder(target, stored, removed_keys, base::JoinPath(target, for_file, platform::kNativePaths),
                         &vacated);
  }
  if (vacated_folders != nullptr) *vacated_folders = vacated;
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
