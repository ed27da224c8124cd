// A private work folder inside the temporary folder: made only for the
// current user under a name nobody can guess, marked as in use while it
// lives, and removed with whatever it holds at its end. Work folders that a
// crashed run left behind are found by their name pattern and removed by a
// later run.
//
// Removal goes through held folder handles (platform/held_folder.h): each
// folder is opened once, its entries are removed relative to it, and a link
// or junction is removed as itself, never followed, so that a folder swapped
// for a link while it is being removed cannot lead it elsewhere.
//
// Bounds: removing a folder tree touches each entry once and descends at
// most kMaxFolderDepth levels; the sweep of the temporary folder lists it
// once (memory in proportion to its entry count) and removes only entries
// of the pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/handle.h"

namespace qorn::support {

inline constexpr int kMaxFolderDepth = 64;

// Creates the folder `path` (no trailing separator) and every missing folder
// above it, from the top down. Returns 0 when the folder exists afterwards;
// else the code of the first folder that could not be made, and 3 (path not
// found) when the path's root is not there (a drive that does not exist),
// which is never made.
uint32_t CreateFolderWithParents(const std::string& path);

// Removes the folder `path` (no trailing separator) with everything in it as
// far as nothing is in use: a file in use, or a folder deeper than
// kMaxFolderDepth, stays and so do the folders above it; the rest goes.
// Links and junctions inside are removed as themselves, never followed; a
// link at `path` itself is left alone. Read-only files are removed too.
// Returns true when `path` is gone.
bool RemoveFolderTree(const std::string& path);

// How long WorkFolder::Remove waits before each new attempt while something
// inside is still in use (a scanner that holds a file for a moment): in
// milliseconds, about 1.5 s in all.
inline constexpr uint32_t kRemovalPauses[] = {100, 200, 400, 800};

// Replaces the pause between removal attempts (for tests; it receives the
// milliseconds). An empty function restores the real pause.
void SetRemovalPauseForTesting(std::function<void(uint32_t milliseconds)> pause);

// `temp_folder` (ending with the separator), `prefix` and 16 hexadecimal
// digits from the system's random source, ending with the separator. Throws
// what the random source throws when it fails.
std::string NewWorkFolderName(const std::string& temp_folder, const std::string& prefix);

// True for `prefix` followed by exactly 16 hexadecimal digits.
bool IsWorkFolderName(const std::string& name, const std::string& prefix);

class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() { Remove(); }

  // Removes the folder held before, then makes a new work folder in
  // `temp_folder` (ending with the separator), creating the temporary folder
  // and its missing parents first, and marks it as in use. Throws
  // EAPIRoutines "Cannot create a temporary file" when no folder can be
  // made; the object is then empty.
  void Create(const std::string& temp_folder, const std::string& prefix);

  // The folder's path ending with the separator; empty when there is none.
  const std::string& Path() const { return path_; }

  // Keeps `files`, opened inside the folder, open until the folder is
  // removed. Remove() closes them first, so that they never stand in the
  // way of their own removal, whichever way the program ends.
  void Hold(std::vector<platform::File> files);

  // The files Hold keeps, in the order given.
  const std::vector<platform::File>& HeldFiles() const { return held_; }
  // Closes the files Hold keeps; the folder stays marked as in use.
  void ReleaseHeldFiles() noexcept;

  // Closes the held files, ends the in-use mark and removes the folder as
  // RemoveFolderTree does, trying again after each of kRemovalPauses while
  // something inside is still in use; the object is empty afterwards, also
  // when files in use kept the folder. Never throws; may be called again.
  void Remove() noexcept;

  // For an end that cannot wait (the user's session ends while the updater
  // still runs): closes the held files, ends the in-use mark, removes once
  // what nothing holds, and dates the folder back to `stale_time` (seconds
  // since 1970, UTC) when it stays, so that the next start's sweep removes
  // it. The object is empty afterwards. Never throws.
  void Abandon(int64_t stale_time) noexcept;

 private:
  std::vector<platform::File> held_;
  std::string path_;
  platform::Handle lock_ = 0;
};

// Removes the work folders in `temp_folder` (ending with the separator) whose
// names are `prefix` and 16 hexadecimal digits, that were last written more
// than `max_age_seconds` before `now` (seconds since 1970, UTC), that belong
// to the user this process runs as and that no running WorkFolder marks as
// in use: the folders of runs that crashed. Each is checked and removed
// through its held handle; one that is no longer the folder the listing saw
// is left alone, and so are files, links and junctions, folders of other
// users (a temporary folder that several users share, as a service's is) and
// other names. Returns how many folders were removed; never throws.
int RemoveStaleWorkFolders(const std::string& temp_folder, const std::string& prefix, int64_t now,
                           int64_t max_age_seconds) noexcept;

// For tests only: `hook` runs in RemoveStaleWorkFolders once a folder has
// passed its checks, right before it is emptied, with the folder's path, so
// that a test can change what the path names there. An empty function
// removes it.
void SetSweepHookForTesting(std::function<void(const std::string& folder)> hook);

}  // namespace qorn::support
