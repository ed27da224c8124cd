#include "update/update_plan.h"

#include <unordered_map>

#include "archive/archive_paths.h"
#include "archive/qorn_compress.h"
#include "base/ascii.h"
#include "base/path_text.h"
#include "errors/format.h"
#include "pathspec/location.h"
#include "platform/file.h"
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
  if (!IsFullPath(folder)) refuse("which is not a full path");
  if (HasDotFolder(folder)) refuse("which has \".\" or \"..\" in it");
  if (folder.size() <= base::RootLength(folder, platform::kNativePaths)) refuse("the root of a drive");
  if (base::SameFolder(folder, OnThisSystem(support::GetWindowsDir()), platform::kNativePaths))
    refuse("the Windows folder");
  if (base::SameFolder(folder, OnThisSystem(support::GetSystemDir()), platform::kNativePaths))
    refuse("the system folder");
  return UpdateTarget{folder, pathspec::TraitsOfSpecifier(specifier).per_user};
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

  // The first header of each stored name, letter case aside: what
  // TFileHeaders::IndexOf answers, found in one pass for any number of
  // entries.
  std::unordered_map<std::string, int32_t> first_of_name;
  for (int32_t i = 0; i < headers.Count(); ++i) {
    first_of_name.emplace(base::AsciiLowered(headers.GetFileHeaders(i).StoredName()), i);
  }
  auto index_of = [&first_of_name](const std::string& entry) {
    const auto it = first_of_name.find(base::AsciiLowered(entry.substr(0, entry.find(';'))));
    return it == first_of_name.end() ? -1 : it->second;
  };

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

  std::vector<PlannedFile> plan;
  std::unordered_map<std::string, size_t> planned_name;  // lower-case target name -> its place in the plan
  for (const int32_t index : indexes) {
    const archive::TFileHeader& header = headers.GetFileHeaders(index);
    PlannedFile file;
    file.stored_name = header.StoredName();
    const std::string_view stored_file_name = base::NamePart(file.stored_name, archive::kStoredNamePaths);
    file.original_size = header.OriginalSize();
    if (!IsPlainFileName(std::string(stored_file_name)) ||
        base::AsciiEqualsIgnoreCase(stored_file_name, kStagingFolderName)) {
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
    const auto [earlier, first] = planned_name.emplace(base::AsciiLowered(file.name), plan.size());
    if (!first) {
      throw EBadPackage(errors::Format("The package has two files for %s in the target folder: %s and %s.", file.name,
                                       plan[earlier->second].stored_name, file.stored_name));
    }

    const std::string path = base::JoinPath(target, file.name, platform::kNativePaths);
    if (platform::DirectoryExists(path)) {
      throw EUpdateFailed(errors::Format("Cannot replace %s: it is a folder.", path));
    }
    file.installed = platform::FileExists(path);
    file.write = true;
    if (file.installed) {
      switch (
          version::TVersionResource::CompareFile(header.FileVersion(), path, header.FileDate(), companion.Overwrite)) {
        case 1:
        case 3: file.write = false; break;
        case 2:
        case 4: break;
        default:
          if (files.ProbeReplaceable(path) == platform::kErrorSharingViolation)
            throw EFileInUse(InUseMessage(path, file.name));
          throw EUpdateFailed(errors::Format("Cannot compare the installed %s with the update.", path));
      }
    }
    if (file.installed && file.write) {
      const uint32_t code = files.ProbeReplaceable(path);
      if (code == platform::kErrorSharingViolation) throw EFileInUse(InUseMessage(path, file.name));
      if (code == platform::kErrorAccessDenied) {
        throw EElevationRequired(errors::Format("Cannot replace %s: %s", path, Reason(code)));
      }
      if (code != 0) throw EUpdateFailed(errors::Format("Cannot replace %s: %s", path, Reason(code)));
    }
    plan.push_back(file);
  }
  return plan;
}

}  // namespace qorn::update
