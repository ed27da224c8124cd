// Comparing two releases of a product, each a folder tree of files: which
// files the new release changed, added and removed, and which it kept, by
// content. An update made from the comparison turns an installed old
// release into the new one.
//
// Files are paired by their path relative to the release folder, as Windows
// finds them: names compared without letter case (code page 1252 letters
// included, base::Cp1252Lower), so that "Lib\Core.dll" and "lib\CORE.DLL" are
// one file; a release that holds two names differing only in letter case in
// one folder is refused, since Windows could not hold both. Each file is
// classified by its SHA-256 (platform::Sha256OfFile) and size:
//
//   class       in the old release   in the new release
//   unchanged   yes                  yes, the same bytes
//   changed     yes                  yes, other bytes
//   added       no                   yes
//   removed     yes                  no
//
// Paths are code page 1252 text with '\' between folders, each checked by
// companion::CheckRelativePath as the updater checks it (no device, stream,
// "..", trailing dot or blank, reserved character, over-long path, nothing in
// the staging folder). Folders themselves are not compared: an empty folder
// carries nothing. A symbolic link or junction (any reparse point) inside
// either tree is refused, never followed.
//
// Cost: one listing per folder and one read of every file of both trees,
// hashed on up to `jobs` threads; memory in step with the number of files
// (a path and a digest each), never with their sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion/companion_file.h"
#include "update/update_errors.h"

namespace qorn::update {

// A release tree that cannot be compared: a folder that cannot be listed, a
// file that cannot be read, a link, a name the updater could not write, two
// names that differ only in letter case. The message names the file.
QORN_DECLARE_EXCEPTION(EReleaseTree, EQornwellAbnormal);

enum class FileChange { kUnchanged, kChanged, kAdded, kRemoved };

// One file of either release.
struct ReleaseFile {
  // Relative to the release folder, code page 1252, '\' between folders: the
  // new release's spelling where it has the file, else the old one's.
  std::string path;
  FileChange change = FileChange::kUnchanged;
  // Where the two files are on this system (host paths); empty for the side
  // that has none.
  std::string old_source;
  std::string new_source;
  // The old release's file (missing for an added one) and the new release's
  // (missing for a removed one).
  companion::TFileState before;
  companion::TFileState after;
  // The old release spells the path in other letter case.
  bool case_differs = false;
};

struct ChangeTotals {
  int64_t files = 0;
  int64_t bytes = 0;  // of the new release's files; removed: of the old release's
};

struct ReleaseComparison {
  std::vector<ReleaseFile> files;  // every file of either release, by companion::PathKey
  ChangeTotals unchanged;
  ChangeTotals changed;
  ChangeTotals added;
  ChangeTotals removed;
  // Unchanged files whose name differs in letter case only: Windows takes
  // them for the installed file, so they are left as they are.
  int64_t case_renamed = 0;

  bool Identical() const { return changed.files == 0 && added.files == 0 && removed.files == 0; }
};

// Compares the release folders `old_folder` and `new_folder` (host paths),
// hashing on up to `jobs` threads (0: one per processor). Reads, never
// writes. Throws EReleaseTree naming the first fault found (a folder that is
// missing or cannot be listed, a link, a name that code page 1252 cannot
// hold or that CheckRelativePath refuses, two names differing only in
// letter case, a file that cannot be read).
ReleaseComparison CompareReleases(const std::string& old_folder, const std::string& new_folder, unsigned jobs);

}  // namespace qorn::update
