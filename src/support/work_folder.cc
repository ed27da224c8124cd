#include "support/work_folder.h"

#include <cstdio>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "errors/library_errors.h"
#include "platform/file.h"
#include "platform/held_folder.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace qorn::support {
namespace {

// `path` without its trailing separators.
std::string WithoutSeparator(std::string path) {
  while (!path.empty() && platform::IsPathSeparator(path.back())) path.pop_back();
  return path;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::function<void(uint32_t)>& RemovalPause() {
  static std::function<void(uint32_t)> pause;
  return pause;
}

std::function<void(const std::string&)>& SweepHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// Removes what `folder` holds, each entry relative to it: links and
// junctions as themselves, folders once emptied the same way. True when
// nothing stayed.
bool EmptyHeldFolder(platform::HeldFolder& folder, int depth) {
  if (depth > kMaxFolderDepth) return false;
  std::vector<platform::HeldFolderEntry> entries;
  if (folder.List(&entries) != 0) return false;
  bool empty = true;
  for (const platform::HeldFolderEntry& entry : entries) {
    if (entry.is_folder && !entry.is_link) {
      platform::HeldFolder child;
      if (child.OpenChild(folder, entry.name, platform::FolderHold::kRemove) != 0 ||
          !EmptyHeldFolder(child, depth + 1) || folder.RemoveChild(entry.name, std::move(child)) != 0) {
        empty = false;
      }
    } else if (folder.RemoveEntry(entry.name) != 0) {
      empty = false;
    }
  }
  return empty;
}

// Removes the folder `name` of `parent` with everything in it. True when it
// is gone.
bool RemoveHeldTree(platform::HeldFolder& parent, const std::string& name) {
  platform::HeldFolder folder;
  if (folder.OpenChild(parent, name, platform::FolderHold::kRemove) != 0) return false;
  return EmptyHeldFolder(folder, 1) && parent.RemoveChild(name, std::move(folder)) == 0;
}

}  // namespace

uint32_t CreateFolderWithParents(const std::string& path) {
  // The missing folders from `path` upwards, then created from the top down.
  std::vector<std::string> missing;
  std::string at = WithoutSeparator(path);
  while (!at.empty() && !platform::DirectoryExists(at)) {
    const std::string_view parent = base::FolderPart(at, platform::kNativePaths);
    // A root that is not there (a drive that does not exist) is never made,
    // and nothing below it can be.
    if (parent.size() >= at.size()) return platform::kErrorPathNotFound;
    missing.push_back(at);
    at = std::string(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    uint32_t code = platform::CreateFolder(*it);
    if (code == platform::kErrorAlreadyExists && platform::DirectoryExists(*it)) code = 0;  // made by someone else
    // Nothing below a folder that could not be made can be made either.
    if (code != 0) return code;
  }
  return 0;
}

bool RemoveFolderTree(const std::string& path) {
  const std::string folder = WithoutSeparator(path);
  if (folder.empty()) return false;
  const std::string_view parent_path = base::FolderPart(folder, platform::kNativePaths);
  const std::string name(base::NamePart(folder, platform::kNativePaths));
  if (name.empty()) return false;  // a root
  platform::HeldFolder parent;
  if (parent.Open(parent_path.empty() ? std::string(".") : std::string(parent_path), platform::FolderHold::kList) !=
      0) {
    return !platform::DirectoryExists(folder);
  }
  return RemoveHeldTree(parent, name) || !platform::DirectoryExists(folder);
}

void SetRemovalPauseForTesting(std::function<void(uint32_t milliseconds)> pause) { RemovalPause() = std::move(pause); }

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

void WorkFolder::ReleaseHeldFiles() noexcept { held_.clear(); }

void WorkFolder::Remove() noexcept {
  held_.clear();
  platform::UnlockFolder(lock_);
  lock_ = 0;
  if (path_.empty()) return;
  try {
    for (size_t attempt = 0; !RemoveFolderTree(path_) && attempt < std::size(kRemovalPauses); ++attempt) {
      if (const auto& pause = RemovalPause()) {
        pause(kRemovalPauses[attempt]);
      } else {
        platform::SleepMilliseconds(kRemovalPauses[attempt]);
      }
    }
  } catch (...) {
    // Out of memory for a path: the folder stays for a later run's sweep.
  }
  path_.clear();
}

void WorkFolder::Abandon(int64_t stale_time) noexcept {
  held_.clear();
  platform::UnlockFolder(lock_);
  lock_ = 0;
  if (path_.empty()) return;
  try {
    const std::string folder = WithoutSeparator(path_);
    platform::HeldFolder parent;
    platform::HeldFolder held;
    const std::string name(base::NamePart(folder, platform::kNativePaths));
    // Not held for removal: the updater still runs in it (its current
    // folder), which keeps the folder itself, but not its files, in place.
    if (parent.Open(std::string(base::FolderPart(folder, platform::kNativePaths)), platform::FolderHold::kList) == 0 &&
        held.OpenChild(parent, name, platform::FolderHold::kDate) == 0) {
      EmptyHeldFolder(held, 1);
      held.SetLastWriteTime(stale_time);
      held.Close();
      RemoveHeldTree(parent, name);
    }
  } catch (...) {
    // Out of memory for a path: the folder waits its day for the sweep.
  }
  path_.clear();
}

int RemoveStaleWorkFolders(const std::string& temp_folder, const std::string& prefix, int64_t now,
                           int64_t max_age_seconds) noexcept {
  int removed = 0;
  try {
    platform::HeldFolder temp;
    if (temp.Open(temp_folder, platform::FolderHold::kList) != 0) return 0;
    std::vector<platform::HeldFolderEntry> entries;
    temp.List(&entries);
    for (const platform::HeldFolderEntry& entry : entries) {
      if (!entry.is_folder || entry.is_link || !IsWorkFolderName(entry.name, prefix)) continue;
      if (now - entry.last_write <= max_age_seconds) continue;
      // Held from here on: a running copy's folder (its in-use mark), a link
      // put in its place or a folder swapped in since the listing is
      // refused, and one of another user is left to that user.
      platform::HeldFolder folder;
      if (folder.OpenChild(temp, entry.name, platform::FolderHold::kRemove) != 0) continue;
      platform::FileIdentity identity;
      bool owned = false;
      if (folder.Identity(&identity) != 0 || !(identity == entry.identity)) continue;
      if (folder.IsOwnedByCurrentUser(&owned) != 0 || !owned) continue;
      if (const auto& hook = SweepHook()) hook(temp_folder + entry.name);
      if (EmptyHeldFolder(folder, 1) && temp.RemoveChild(entry.name, std::move(folder)) == 0) ++removed;
    }
  } catch (...) {
    // Out of memory: what is left waits for the next run.
  }
  return removed;
}

void SetSweepHookForTesting(std::function<void(const std::string& folder)> hook) { SweepHook() = std::move(hook); }

}  // namespace qorn::support
