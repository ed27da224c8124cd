// The patch that turns an installed old release into the new one, made from
// their comparison (release_diff.h): a patch archive holding the changed and
// added files, and a companion file of format 2 whose operations write each
// of them from its archive entry and remove each removed file, every one
// with the file it expects before and the file it leaves after.
//
//   OUT/files.1      the archive (files.2, ... beside it with a volume size):
//                    entry N is the N-th changed or added file by path,
//                    stored under its relative path, with the version of a
//                    Windows program's version resource
//   OUT/Updater.PVS  the companion file, format 2
//
// Everything is checked before anything is written: every stored name (at
// most 103 characters, no ';', which archive lookups take as the end of a
// name) and the whole companion file, as the updater reads it. A failure
// while writing deletes what was written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "companion/companion_file.h"
#include "update/release_diff.h"
#include "version/overwrite_type.h"

namespace qorn::update {

struct ReleasePatchOptions {
  // The companion file's texts, in code page 1252.
  std::string target = companion::kDefaultTarget;
  std::string product;
  std::string from_version;
  std::string to_version;
  version::TOverwriteType overwrite = version::owAlways;
  int64_t volume_size = 0;  // 0: one archive file
  unsigned jobs = 0;        // threads that compress; 0: one per processor
};

struct ReleasePatch {
  std::vector<std::string> archive_files;  // the archive's files as written, first volume first
  int64_t archive_bytes = 0;               // their sizes together
  std::string companion_file;
  int64_t companion_bytes = 0;
  companion::TCompanion companion;
};

// The companion file of the update `comparison` describes, without writing
// anything: entry N of its archive is the N-th changed or added file in the
// comparison's order. Throws ECompanionFile for what the companion format
// refuses.
companion::TCompanion ReleaseCompanion(const ReleaseComparison& comparison, const ReleasePatchOptions& options);

// Writes the patch of `comparison` into the folder `out_folder` (created
// when missing; its parent must exist). Throws EReleaseTree for a stored name
// the archive cannot hold and when the releases are identical,
// ECompanionFile for what the companion format refuses (both before
// anything is written), EQornCompress when writing the archive fails and
// ECompanionFile when writing the companion file fails (then the archive is
// deleted again).
ReleasePatch WriteReleasePatch(const ReleaseComparison& comparison, const std::string& out_folder,
                               const ReleasePatchOptions& options);

}  // namespace qorn::update
