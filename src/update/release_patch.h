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
// With deltas (DeltaMode::kAuto, where this build has an encoder,
// delta/delta_encoder.h), each changed file's entry is the delta that makes
// it from the old release's file, when that delta's zlib stream is smaller
// than the whole file's entry would be (okDelta); otherwise, and for added
// files, the whole file (okWrite). A delta entry's data is the delta's one
// zlib stream and its original size the delta's own.
//
// Everything is checked before anything is written: every stored name (at
// most 103 characters, no ';', which archive lookups take as the end of a
// name) and the whole companion file, as the updater reads it. A failure
// while writing deletes what was written.
//
// Cost: the archive's compression (on up to `jobs` threads); with deltas
// also, for each changed file, one more compression of it to measure its
// whole entry and the delta's encoding, on up to `jobs` threads at once,
// each holding both files mapped and about 4 bytes per byte of the old one
// (the encoder's suffix array); the deltas kept stay in memory until the
// archive is written (no more than the whole files' entries would take).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/overwrite_type.h"
#include "companion/companion_file.h"
#include "update/release_diff.h"

namespace qorn::update {

enum class DeltaMode {
  kAuto,   // a delta for each changed file where that is smaller (where this build makes deltas)
  kNever,  // whole files only
};

struct ReleasePatchOptions {
  // The companion file's texts, in code page 1252.
  std::string target = companion::kDefaultTarget;
  std::string product;
  std::string from_version;
  std::string to_version;
  base::TOverwriteType overwrite = base::owAlways;
  // What the updater shows, and whether a run that asks no one may close
  // programs that hold its files (companion_file.h).
  companion::TUiMode ui_mode = companion::TUiMode::umFull;
  bool close_apps = false;
  int64_t volume_size = 0;  // 0: one archive file
  unsigned jobs = 0;        // threads that compress; 0: one per processor
  DeltaMode delta = DeltaMode::kAuto;
};

struct ReleasePatch {
  std::vector<std::string> archive_files;  // the archive's files as written, first volume first
  int64_t archive_bytes = 0;               // their sizes together
  std::string companion_file;
  int64_t companion_bytes = 0;
  companion::TCompanion companion;
  // Deltas: DeltaMode::kAuto was asked for but this build makes none (all
  // changed files are stored whole); how many changed files are stored as
  // deltas, and how many bytes smaller their entries are than the whole
  // files' entries.
  bool delta_encoder_absent = false;
  int64_t deltas = 0;
  int64_t delta_bytes_saved = 0;
};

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
