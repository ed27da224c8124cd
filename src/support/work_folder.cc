#include "support/work_folder.h"

#include <cstdio>
#include <random>
#include <vector>

#include "base/path_text.h"
#include "errors/library_errors.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace qorn::support {
namespace {

// `path` without its trailing separators.
std::string WithoutSeparator(std::string path) {
  while (!path.empty() && platform::IsPathSeparator(path.back())) path.pop_back();
  return path;
}

// The path rules of this system.
constexpr base::PathStyle kHostPaths = platform::kPathSeparator == '\\' ? base::kWindowsPaths : base::kPosixPaths;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void RemoveEntries(const std::string& path, int depth) {
  if (depth > kMaxFolderDepth) return;
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(path, &entries);
  for (const platform::FolderEntry& entry : entries) {
    const std::string child = path + platform::kPathSeparator + entry.name;
    if (entry.is_link) {
      // The link goes, what it points to stays.
      if (entry.is_folder) {
        platform::RemoveFolder(child);
      } else {
        platform::DeleteFilePath(child);
      }
    } else if (entry.is_folder) {
      RemoveEntries(child, depth + 1);
      platform::RemoveFolder(child);
    } else if (platform::DeleteFilePath(child) == platform::kErrorAccessDenied) {
      // Windows refuses to delete read-only files.
      platform::SetReadOnly(child, false);
      platform::DeleteFilePath(child);
    }
  }
}

}  // namespace

uint32_t CreateFolderWithParents(const std::string& path) {
  // The missing folders from `path` upwards, then created from the top down.
  std::vector<std::string> missing;
  std::string at = WithoutSeparator(path);
  while (!at.empty() && !platform::DirectoryExists(at)) {
    missing.push_back(at);
    const std::string_view parent = base::FolderPart(at, kHostPaths);
    if (parent.size() >= at.size()) break;  // a root of its own
    at = std::string(parent);
  }
  uint32_t code = 0;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    code = platform::CreateFolder(*it);
    if (code == platform::kErrorAlreadyExists && platform::DirectoryExists(*it)) code = 0;  // made by someone else
  }
  return code;
}

bool RemoveFolderTree(const std::string& path) {
  const std::string folder = WithoutSeparator(path);
  if (folder.empty()) return false;
  RemoveEntries(folder, 1);
  return platform::RemoveFolder(folder) == 0 || !platform::DirectoryExists(folder);
}

std::string NewWorkFolderName(const std::string& temp_folder, const std::string& prefix) {
  std::random_device random;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return temp_folder + prefix + digits + platform::kPathSeparator;
}

bool IsWorkFolderName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 16 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!IsHexDigit(name[i])) return false;
  }
  return true;
}

void WorkFolder::Create(const std::string& temp_folder, const std::string& prefix) {
  Remove();
  // Clean-up tools delete the temporary folder itself while the system goes
  // on naming it.
  CreateFolderWithParents(temp_folder);
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string folder = NewWorkFolderName(temp_folder, prefix);
    const uint32_t code = platform::CreatePrivateFolder(WithoutSeparator(folder));
    if (code == 0) {
      path_ = folder;
      // The mark only keeps other runs' clean-up away: a folder without it
      // still works.
      platform::LockFolder(WithoutSeparator(folder), &lock_);
      return;
    }
    if (code != platform::kErrorAlreadyExists) break;
  }
  throw errors::EAPIRoutines("Cannot create a temporary file");
}

void WorkFolder::Hold(std::vector<platform::File> files) {
  for (platform::File& file : files) held_.push_back(std::move(file));
}

void WorkFolder::Remove() noexcept {
  held_.clear();
  platform::UnlockFolder(lock_);
  lock_ = 0;
  if (path_.empty()) return;
  try {
    RemoveFolderTree(path_);
  } catch (...) {
    // Out of memory for a path: the folder stays for a later run's sweep.
  }
  path_.clear();
}

int RemoveStaleWorkFolders(const std::string& temp_folder, const std::string& prefix, int64_t now,
                           int64_t max_age_seconds) noexcept {
  int removed = 0;
  try {
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(WithoutSeparator(temp_folder), &entries);
    for (const platform::FolderEntry& entry : entries) {
      if (!entry.is_folder || entry.is_link || !IsWorkFolderName(entry.name, prefix)) continue;
      if (now - entry.last_write <= max_age_seconds) continue;
      const std::string folder = temp_folder + entry.name;
      platform::Handle lock = 0;
      if (platform::LockFolder(folder, &lock) != 0) continue;  // a running copy holds it, or it is not ours
      platform::UnlockFolder(lock);
      if (RemoveFolderTree(folder)) ++removed;
    }
  } catch (...) {
    // Out of memory: what is left waits for the next run.
  }
  return removed;
}

}  // namespace qorn::support
