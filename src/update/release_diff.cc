#include "update/release_diff.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/code_page.h"
#include "base/parallel.h"
#include "base/path_text.h"
#include "base/stored_name.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/sha256.h"
#include "platform/system_text.h"
#include "update/staging.h"

namespace qorn::update {
namespace {

// The staging folder that paths may not reach into is the one the updater
// makes.
static_assert(std::string_view(kStagingFolderName) == std::string_view(companion::kStagingFolderName));

struct TreeFile {
  std::string path;    // relative, code page 1252, '\' between folders
  std::string source;  // the host path
};

std::string Shown(const std::string& stored) { return platform::AnsiToHostText(stored); }

// Every file under `root`, folder by folder; refuses what the updater could
// not write (see the header).
std::vector<TreeFile> ListTree(const std::string& root) {
  if (!platform::DirectoryExists(root)) {
    throw EReleaseTree(errors::Format("The release folder %s does not exist or is no folder", root));
  }
  struct Folder {
    std::string source;
    std::string path;
  };
  std::vector<Folder> folders{{root, std::string()}};
  std::vector<TreeFile> files;
  std::vector<platform::FolderEntry> entries;
  std::unordered_map<std::string, std::string> names;  // the folder's names by their key
  while (!folders.empty()) {
    const Folder folder = std::move(folders.back());
    folders.pop_back();
    if (const uint32_t code = platform::ListFolder(folder.source, &entries)) {
      throw EReleaseTree(
          errors::Format("Cannot list the folder %s: %s", folder.source, platform::SystemErrorMessage(code)));
    }
    names.clear();
    for (const platform::FolderEntry& entry : entries) {
      const std::string source = base::JoinPath(folder.source, entry.name, platform::kNativePaths);
      if (entry.is_link) {
        throw EReleaseTree(errors::Format(
            "%s is a symbolic link or junction: a release must hold its files themselves, and links are not "
            "followed",
            source));
      }
      std::string name;
      if (const std::optional<base::CodePageMiss> miss = platform::HostTextToAnsi(entry.name, &name)) {
        if (miss->character == base::kMalformedUtf8) {
          throw EReleaseTree(errors::Format("The name of %s cannot be stored: it is not UTF-8", source));
        }
        throw EReleaseTree(errors::Format("The name of %s cannot be stored: U+%04X is not in code page 1252", source,
                                          static_cast<int64_t>(miss->character)));
      }
      // Checked alone first: a POSIX name may hold a '\', which would read
      // as a folder of the path.
      if (const std::optional<std::string_view> fault = base::CheckPlainFileName(name)) {
        throw EReleaseTree(errors::Format("%s cannot be updated: its name %s", source, *fault));
      }
      const auto [earlier, first] = names.emplace(base::Cp1252Lowered(name), entry.name);
      if (!first) {
        throw EReleaseTree(errors::Format("The folder %s holds both %s and %s, which Windows takes for one name",
                                          folder.source, earlier->second, entry.name));
      }
      std::string path = folder.path.empty() ? name : folder.path + '\\' + name;
      // A folder whose path is too long already holds no file the updater
      // could write; the others are checked by their files.
      if (entry.is_folder && path.size() <= companion::kMaxRelativePathLength) {
        folders.push_back({source, std::move(path)});
        continue;
      }
      if (const std::optional<std::string> fault = companion::CheckRelativePath(path)) {
        throw EReleaseTree(errors::Format("%s cannot be updated: its path %s %s", source, Shown(path), *fault));
      }
      files.push_back({std::move(path), source});
    }
  }
  return files;
}

void Count(ChangeTotals& totals, int64_t bytes) {
  ++totals.files;
  totals.bytes += bytes;
}

}  // namespace

ReleaseComparison CompareReleases(const std::string& old_folder, const std::string& new_folder, unsigned jobs) {
  const std::vector<TreeFile> old_files = ListTree(old_folder);
  const std::vector<TreeFile> new_files = ListTree(new_folder);

  ReleaseComparison comparison;
  std::unordered_map<std::string, size_t> old_by_key;
  old_by_key.reserve(old_files.size());
  for (size_t i = 0; i < old_files.size(); ++i) old_by_key.emplace(companion::PathKey(old_files[i].path), i);
  std::vector<bool> paired(old_files.size(), false);
  for (const TreeFile& file : new_files) {
    ReleaseFile entry;
    entry.path = file.path;
    entry.new_source = file.source;
    entry.change = FileChange::kAdded;
    if (const auto it = old_by_key.find(companion::PathKey(file.path)); it != old_by_key.end()) {
      const TreeFile& old = old_files[it->second];
      paired[it->second] = true;
      entry.old_source = old.source;
      entry.case_differs = old.path != file.path;
      entry.change = FileChange::kChanged;  // until the hashes say otherwise
    }
    comparison.files.push_back(std::move(entry));
  }
  for (size_t i = 0; i < old_files.size(); ++i) {
    if (paired[i]) continue;
    ReleaseFile entry;
    entry.path = old_files[i].path;
    entry.old_source = old_files[i].source;
    entry.change = FileChange::kRemoved;
    comparison.files.push_back(std::move(entry));
  }
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(comparison.files.size());
  for (size_t i = 0; i < comparison.files.size(); ++i)
    order.emplace_back(companion::PathKey(comparison.files[i].path), i);
  std::sort(order.begin(), order.end());
  std::vector<ReleaseFile> sorted;
  sorted.reserve(order.size());
  for (const auto& [key, index] : order) sorted.push_back(std::move(comparison.files[index]));
  comparison.files = std::move(sorted);

  // Every file of both trees is read once; each task fills only its own
  // state.
  struct Task {
    const std::string* source;
    companion::TFileState* state;
  };
  std::vector<Task> tasks;
  tasks.reserve(old_files.size() + new_files.size());
  for (ReleaseFile& file : comparison.files) {
    if (!file.old_source.empty()) tasks.push_back({&file.old_source, &file.before});
    if (!file.new_source.empty()) tasks.push_back({&file.new_source, &file.after});
  }
  base::ParallelFor(tasks.size(), jobs, [&tasks](size_t i) {
    const Task& task = tasks[i];
    if (const uint32_t code = platform::Sha256OfFile(*task.source, &task.state->Sha256, &task.state->Size)) {
      throw EReleaseTree(errors::Format("Cannot read %s: %s", *task.source, platform::SystemErrorMessage(code)));
    }
    task.state->Exists = true;
  });

  for (ReleaseFile& file : comparison.files) {
    switch (file.change) {
      case FileChange::kAdded: Count(comparison.added, file.after.Size); break;
      case FileChange::kRemoved: Count(comparison.removed, file.before.Size); break;
      default:
        if (file.before == file.after) {
          file.change = FileChange::kUnchanged;
          Count(comparison.unchanged, file.after.Size);
          if (file.case_differs) ++comparison.case_renamed;
        } else {
          Count(comparison.changed, file.after.Size);
        }
        break;
    }
  }
  return comparison;
}

}  // namespace qorn::update
