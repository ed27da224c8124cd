#include "update/update_plan.h"

#include <unordered_map>

#include "archive/archive_paths.h"
#include "archive/qorn_compress.h"
#include "base/ascii.h"
#include "base/code_page.h"
#include "base/path_text.h"
#include "errors/format.h"
#include "pathspec/location.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "platform/system_folders.h"
#include "platform/system_text.h"
#include "support/folders.h"
#include "update/staging.h"
#include "update/update_errors.h"
#include "update/updater_core.h"
#include "version/version_resource.h"

namespace qorn::update {
namespace {

// Windows: only "X:\..." and "\\server\share\..." name one folder whatever
// the current drive and folder are. Elsewhere every path with a root does.
bool IsFullPath(const std::string& path) {
  const size_t root = base::RootLength(path, platform::kNativePaths);
  if (!platform::kNativePaths.drives) return root > 0;
  if (root == 3 && path[1] == ':') return true;
  return root > 2 && base::IsPathSeparator(path[0], platform::kNativePaths) &&
         base::IsPathSeparator(path[1], platform::kNativePaths);
}

// The folder `path` names on this system: relative paths (the host model of
// the Windows folders on systems without drives) are taken from the current
// folder.
std::string OnThisSystem(const std::string& expanded) {
  std::string path = NativePath(expanded);
  if (!platform::kNativePaths.drives && !base::HasRoot(path, platform::kNativePaths)) {
    std::string current;
    if (platform::CurrentDirectory(&current) == 0) path = base::JoinPath(current, path, platform::kNativePaths);
  }
  return std::string(base::WithoutTrailingSeparators(path, platform::kNativePaths));
}

bool HasDotFolder(const std::string& path) {
  std::string_view rest = std::string_view(path).substr(base::RootLength(path, platform::kNativePaths));
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !base::IsPathSeparator(rest[end], platform::kNativePaths)) ++end;
    const std::string_view part = rest.substr(0, end);
    if (part == "." || part == "..") return true;
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  return false;
}

std::string Reason(uint32_t code) { return platform::SystemErrorMessage(code); }

}  // namespace

UpdateTarget ResolveTarget(const std::string& location, const ExpandLocationFunc& expand_location) {
  const std::string specifier = pathspec::SpecifierNameOf(location);
  const ExpandedLocation expanded = expand_location(location);
  if (base::TrimBlanks(expanded.specifier_path).empty()) {
    throw EBadPackage(errors::Format(
        "The target location %s cannot be used on this computer: %s names no folder here (the program it refers to "
        "may not be installed).",
        location, specifier));
  }
  const std::string folder = OnThisSystem(expanded.path);
  auto refuse = [&](const char* why) {
    throw EBadPackage(errors::Format("The target location %s gives %s, %s.", location, folder, why));
  };
  // What the location's text alone rules out, as patchpack companion does.
  if (const std::optional<std::string> why = pathspec::TargetLocationFault(location)) refuse(("which " + *why).c_str());
  if (!IsFullPath(folder)) refuse("which is not a full path");
  if (HasDotFolder(folder)) refuse("which has \".\" or \"..\" in it");
  if (folder.size() <= base::RootLength(folder, platform::kNativePaths)) refuse("the root of a drive");
  if (base::SameFolder(folder, OnThisSystem(support::GetWindowsDir()), platform::kNativePaths))
    refuse("the Windows folder");
  if (base::SameFolder(folder, OnThisSystem(support::GetSystemDir()), platform::kNativePaths))
    refuse("the system folder");
  return UpdateTarget{folder, pathspec::TraitsOfSpecifier(specifier).per_user};
}

void CheckArchiveVolumes(const archive::TFileHeaders& headers, const std::vector<int32_t>& indexes,
                         const std::string& archive_path, int64_t offset) {
  auto size_of = [](const std::string& path) {
    platform::File file;
    int64_t size = -1;
    if (file.Open(path, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                  platform::FileDisposition::kOpenExisting) != 0 ||
        file.Size(&size) != 0) {
      return int64_t{-1};
    }
    return size;
  };
  std::unordered_map<int32_t, int64_t> volume_size;
  auto volume = [&](int32_t number) -> std::pair<std::string, int64_t> {
    const std::string path = headers.MultiVolume() ? archive::VolumeFileName(archive_path, number) : archive_path;
    auto [it, first] = volume_size.emplace(number, 0);
    if (first) it->second = size_of(path);
    return {path, it->second};
  };
  for (const int32_t index : indexes) {
    const archive::TFileHeader& header = headers.GetFileHeaders(index);
    if (header.CompressedSize() <= 0) continue;
    if (!headers.MultiVolume()) {
      const int64_t size = volume(1).second;
      if (size < offset + header.DataStart() + static_cast<int64_t>(header.CompressedSize())) {
        throw EBadPackage(
            errors::Format("The patch archive is damaged: it ends before the data of %s.", header.StoredName()));
      }
      continue;
    }
    const int32_t first = header.FirstDisk() == 0 ? 1 : header.FirstDisk();
    const int32_t last = header.LastDisk() == 0 ? 1 : header.LastDisk();
    for (int32_t number = first; number <= last; ++number) {
      const auto [path, size] = volume(number);
      if (size < 0) {
        throw EBadPackage(errors::Format("The patch archive is incomplete: its part %s, which holds %s, is missing.",
                                         base::NamePart(path, platform::kNativePaths), header.StoredName()));
      }
      const int64_t needed = number == last    ? static_cast<int64_t>(header.LastByte()) + 1
                             : number == first ? static_cast<int64_t>(header.DataStart()) + 1
                                               : 1;
      if (size < needed) {
        throw EBadPackage(errors::Format("The patch archive is damaged: its part %s ends before the data of %s.",
                                         base::NamePart(path, platform::kNativePaths), header.StoredName()));
      }
    }
  }
}

namespace {

// The nearest folder of `path` (itself or one above) that exists.
std::string ExistingFolderOf(const std::string& path) {
  std::string at = path;
  while (!at.empty() && !platform::DirectoryExists(at)) {
    const std::string parent(base::FolderPart(at, platform::kNativePaths));
    if (parent.size() >= at.size()) break;
    at = parent;
  }
  return at;
}

}  // namespace

void CheckFreeSpaceAndAccess(const std::vector<PlannedFile>& plan, const std::string& target, UpdateFiles& files) {
  int64_t bytes_to_write = 0;
  for (const PlannedFile& file : plan) {
    if (file.Writes()) bytes_to_write += file.result_known ? file.result_size : file.original_size;
  }
  if (bytes_to_write > 0) {
    const std::string folder = ExistingFolderOf(target);
    int64_t free_bytes = 0;
    const int64_t needed = bytes_to_write + (int64_t{1} << 20) + static_cast<int64_t>(plan.size()) * 512;
    if (files.FreeSpace(folder, &free_bytes) == 0 && free_bytes < needed) {
      throw EUpdateFailed(errors::Format(
          "There is not enough free space on the disk of %s: the update needs %d bytes there and %d are free.", target,
          needed, free_bytes));
    }
  }
  std::string needs_administrator;
  std::vector<std::pair<std::string, const PlannedFile*>> held;
  auto probe = [&](const std::string& path, const PlannedFile& file) {
    const uint32_t code = files.ProbeReplaceable(path);
    if (IsHeldAnswer(code)) {
      held.emplace_back(path, &file);
      return;
    }
    const char* what = file.action == PlannedFile::Action::kRemove ? "Cannot remove %s: %s" : "Cannot replace %s: %s";
    if (code == platform::kErrorAccessDenied) {
      if (needs_administrator.empty()) needs_administrator = errors::Format(what, path, Reason(code));
      return;
    }
    if (code != 0) throw EUpdateFailed(errors::Format(what, path, Reason(code)));
  };
  for (const PlannedFile& file : plan) {
    if (!file.installed || file.action == PlannedFile::Action::kKeep) continue;
    probe(base::JoinPath(target, file.name, platform::kNativePaths), file);
  }
  // A scanner or an indexer holds a file for a moment: the held ones are
  // probed again after each pause, all of them together, so that the wait
  // stays as short for a thousand held files as for one.
  for (const uint32_t pause : kSharingRetryPauses) {
    if (held.empty()) break;
    files.PauseBeforeRetry(pause);
    const auto again = std::move(held);
    held.clear();
    for (const auto& [path, file] : again) probe(path, *file);
  }
  if (!needs_administrator.empty()) throw EElevationRequired(needs_administrator);
  if (!held.empty()) {
    std::vector<std::string> paths;
    for (const auto& entry : held) paths.push_back(entry.first);
    throw EFileInUse(InUseMessage(paths, {}), paths);
  }
}

void CheckTargetPathFits(const std::string& target, size_t files) {
  const std::string staged =
      base::JoinPath(Staging::FolderOf(target), std::to_string(files) + ".old", platform::kNativePaths);
  if (!platform::PathFitsSystem(staged)) {
    throw EBadPackage(errors::Format("The target folder %s has a path longer than this system allows.", target));
  }
}

std::vector<PlannedFile> PlanFiles(const companion::TCompanion& companion, const std::string& archive_path,
                                   const std::string& target, UpdateFiles& files) {
  archive::TQornCompress compress;
  compress.SetCompressedFile(archive_path);
  try {
    compress.ReadFileHeaders();
  } catch (const errors::Exception& e) {
    throw EBadPackage(e.Message());
  }
  const archive::TFileHeaders& headers = compress.FileHeaders();

  auto index_of = [&headers](const std::string& entry) { return headers.IndexOf(entry); };

  std::vector<int32_t> indexes;
  if (companion.Entries.empty()) {
    for (int32_t i = 0; i < headers.Count(); ++i) indexes.push_back(i);
  } else {
    for (const std::string& entry : companion.Entries) {
      const int32_t index = index_of(entry);
      if (index < 0) {
        throw EBadPackage(errors::Format("The file <%s> was not found in the archive <%s>", entry, archive_path));
      }
      indexes.push_back(index);
    }
  }

  // First what the package alone decides: every stored file must be one
  // that can be written where it goes.
  std::vector<PlannedFile> plan;
  std::unordered_map<std::string, size_t> planned_name;  // folded target name -> its place in the plan
  for (const int32_t index : indexes) {
    const archive::TFileHeader& header = headers.GetFileHeaders(index);
    PlannedFile file;
    file.stored_name = header.StoredName();
    const std::string_view stored_file_name = base::NamePart(file.stored_name, archive::kStoredNamePaths);
    file.original_size = header.OriginalSize();
    if (!IsPlainFileName(std::string(stored_file_name)) ||
        base::AsciiEqualsIgnoreCase(stored_file_name, kStagingFolderName) ||
        base::AsciiEqualsIgnoreCase(stored_file_name, kTrashFolderName)) {
      throw EBadPackage(
          errors::Format("The stored name %s does not name a file that can be written.", file.stored_name));
    }
    // The stored name is code page 1252 text; the installed file has the
    // host's name for it, as extraction gives it (UTF-8 on POSIX).
    file.name = platform::AnsiToHostText(stored_file_name);
    // Extraction finds a file by its stored name: the first header of that
    // name must be this one.
    if (index_of(file.stored_name) != index) {
      throw EBadPackage(errors::Format("The archive holds two files stored as %s.", file.stored_name));
    }
    if (header.OriginalSize() < 0 || header.CompressedSize() < 0) {
      throw EBadPackage(errors::Format("The archive's header of %s is damaged.", file.stored_name));
    }
    // Names that differ only in letter case are one file on Windows, also
    // where the letters are not ASCII ("É" and "é").
    const auto [earlier, first] = planned_name.emplace(base::Cp1252Lowered(std::string(stored_file_name)), plan.size());
    if (!first) {
      throw EBadPackage(errors::Format("The package has two files for %s in the target folder: %s and %s.", file.name,
                                       plan[earlier->second].stored_name, file.stored_name));
    }
    if (!platform::PathFitsSystem(base::JoinPath(target, file.name, platform::kNativePaths))) {
      throw EBadPackage(errors::Format("The path of %s in the target folder %s is longer than this system allows.",
                                       file.name, target));
    }
    plan.push_back(file);
  }
  CheckArchiveVolumes(headers, indexes, archive_path, compress.Offset);

  // Then the installed files: which are replaced and which kept.
  for (PlannedFile& file : plan) {
    const archive::TFileHeader& header = headers.GetFileHeaders(index_of(file.stored_name));
    const std::string path = base::JoinPath(target, file.name, platform::kNativePaths);
    if (platform::DirectoryExists(path)) {
      throw EUpdateFailed(errors::Format("Cannot replace %s: it is a folder.", path));
    }
    file.installed = platform::FileExists(path);
    file.action = PlannedFile::Action::kWrite;
    if (file.installed) {
      // A short (8.3) name opens the file it abbreviates: writing there
      // would replace another installed file.
      std::string stored_as;
      std::string stored_as_ansi;
      if (files.StoredNameOf(path, &stored_as) == 0 &&
          (platform::HostTextToAnsi(stored_as, &stored_as_ansi) ||
           base::Cp1252Lowered(stored_as_ansi) !=
               base::Cp1252Lowered(base::NamePart(file.stored_name, archive::kStoredNamePaths)))) {
        throw EBadPackage(errors::Format("The stored name %s is another name of the installed file %s.",
                                         file.stored_name, base::JoinPath(target, stored_as, platform::kNativePaths)));
      }
      auto compare = [&] {
        return version::TVersionResource::CompareFile(version::SharedVersionReader(), header.FileVersion(), path,
                                                      header.FileDate(), companion.Overwrite);
      };
      version::ReplaceDecision compared = compare();
      // A file that cannot be read because another program holds it for a
      // moment is compared again after a pause.
      for (const uint32_t pause : kSharingRetryPauses) {
        if (compared != version::ReplaceDecision::kUndecided || !IsHeldAnswer(files.ProbeReplaceable(path))) break;
        files.PauseBeforeRetry(pause);
        compared = compare();
      }
      switch (compared) {
        case version::ReplaceDecision::kSame:
        case version::ReplaceDecision::kKeep: file.action = PlannedFile::Action::kKeep; break;
        case version::ReplaceDecision::kReplace:
        case version::ReplaceDecision::kAsk: break;
        case version::ReplaceDecision::kUndecided:
          if (IsHeldAnswer(files.ProbeReplaceable(path))) throw FileInUse(path);
          throw EUpdateFailed(errors::Format("Cannot compare the installed %s with the update.", path));
      }
    }
  }
  CheckFreeSpaceAndAccess(plan, target, files);
  return plan;
}

}  // namespace qorn::update
