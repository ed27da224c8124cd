#include "update/release_patch.h"

#include <optional>
#include <span>
#include <utility>

#include "archive/archive_paths.h"
#include "archive/archive_writer.h"
#include "archive/file_header.h"
#include "base/parallel.h"
#include "delta/delta_encoder.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "version/version_resource.h"

namespace qorn::update {
namespace {

// The archive's compression: zlib's smallest.
constexpr int kZlibLevel = 9;

bool Stored(const ReleaseFile& file) {
  return file.change == FileChange::kChanged || file.change == FileChange::kAdded;
}

// Refuses a path the archive cannot hold as a stored name, through the check
// every writer of archives makes.
void CheckStoredName(const ReleaseFile& file) {
  if (const std::optional<std::string> fault = archive::StoredNameFault(file.path)) {
    throw EReleaseTree(errors::Format("%s cannot be stored: %s", file.new_source, *fault));
  }
}

int64_t SizeOf(const std::string& path) {
  platform::File file;
  int64_t size = 0;
  if (file.Open(path, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                platform::FileDisposition::kOpenExisting) != 0 ||
      file.Size(&size) != 0) {
    return 0;
  }
  return size;
}

// The entry of a changed file as a delta, when that is smaller than the
// whole file's entry; nothing otherwise, or where no delta can be made.
std::optional<archive::PrecompressedData> SmallerDelta(const ReleaseFile& file, int64_t* saved) {
  archive::ArchiveInput whole;
  whole.stored_name = file.path;
  whole.source_path = file.new_source;
  const int64_t whole_size = archive::CompressedEntrySize(whole, kZlibLevel);
  platform::MappedFile base;
  platform::MappedFile result;
  if (const uint32_t code = base.Open(file.old_source)) {
    throw EReleaseTree(errors::Format("Cannot read %s: %s", file.old_source, platform::SystemErrorMessage(code)));
  }
  if (const uint32_t code = result.Open(file.new_source)) {
    throw EReleaseTree(errors::Format("Cannot read %s: %s", file.new_source, platform::SystemErrorMessage(code)));
  }
  delta::EncodedDelta encoded;
  try {
    encoded = delta::EncodeDelta(std::span<const uint8_t>(base.data(), base.size()),
                                 std::span<const uint8_t>(result.data(), result.size()));
  } catch (const delta::EDeltaUnavailable&) {
    return std::nullopt;  // a file larger than the encoder takes: stored whole
  }
  if (static_cast<int64_t>(encoded.zlib.size()) >= whole_size) return std::nullopt;
  *saved = whole_size - static_cast<int64_t>(encoded.zlib.size());
  return archive::PrecompressedData{std::move(encoded.zlib), static_cast<int64_t>(encoded.delta_size)};
}

// The companion file of the update `comparison` describes: entry N of its
// archive is the N-th changed or added file in the comparison's order, a
// delta where `deltas` has one for the file. Throws ECompanionFile for what
// the companion format refuses.
companion::TCompanion ReleaseCompanion(const ReleaseComparison& comparison, const ReleasePatchOptions& options,
                                       const std::vector<std::optional<archive::PrecompressedData>>& deltas) {
  companion::TCompanion result;
  result.FormatVersion = companion::kReleaseFormatVersion;
  result.Overwrite = options.overwrite;
  result.UiMode = options.ui_mode;
  result.CloseApps = options.close_apps;
  result.Target = options.target;
  result.Product = options.product;
  result.FromVersion = options.from_version;
  result.ToVersion = options.to_version;
  int32_t entry = 0;
  for (size_t i = 0; i < comparison.files.size(); ++i) {
    const ReleaseFile& file = comparison.files[i];
    if (file.change == FileChange::kUnchanged) continue;
    companion::TOperation op;
    op.Path = file.path;
    op.Before = file.before;
    op.After = file.after;
    if (Stored(file)) {
      op.Kind = deltas[i] ? companion::TOperationKind::okDelta : companion::TOperationKind::okWrite;
      op.Entry = entry++;
    } else {
      op.Kind = companion::TOperationKind::okRemove;
    }
    result.Operations.push_back(std::move(op));
  }
  companion::SerializeCompanion(result);  // refuses what the updater would
  return result;
}

}  // namespace

ReleasePatch WriteReleasePatch(const ReleaseComparison& comparison, const std::string& out_folder,
                               const ReleasePatchOptions& options) {
  if (comparison.Identical()) {
    throw EReleaseTree("The two releases hold the same files: there is nothing to update");
  }
  for (const ReleaseFile& file : comparison.files) {
    if (Stored(file)) CheckStoredName(file);
  }
  ReleasePatch patch;
  // Each changed file's delta, made on up to `jobs` threads; each task fills
  // only its own slot, so the choice does not depend on their number.
  std::vector<std::optional<archive::PrecompressedData>> deltas(comparison.files.size());
  std::vector<int64_t> saved(comparison.files.size(), 0);
  if (options.delta == DeltaMode::kAuto) {
    patch.delta_encoder_absent = !delta::DeltaEncoderAvailable();
    std::vector<size_t> changed;
    for (size_t i = 0; i < comparison.files.size(); ++i) {
      if (comparison.files[i].change == FileChange::kChanged) changed.push_back(i);
    }
    if (!patch.delta_encoder_absent) {
      base::ParallelFor(changed.size(), options.jobs, [&](size_t n) {
        const size_t i = changed[n];
        deltas[i] = SmallerDelta(comparison.files[i], &saved[i]);
      });
    }
  }
  patch.companion = ReleaseCompanion(comparison, options, deltas);
  std::vector<archive::ArchiveInput> inputs;
  for (size_t i = 0; i < comparison.files.size(); ++i) {
    const ReleaseFile& file = comparison.files[i];
    if (!Stored(file)) continue;
    archive::ArchiveInput input;
    input.stored_name = file.path;
    input.source_path = file.new_source;  // the data, or a delta's date
    input.version = version::FileVersionOf(file.new_source);
    if (deltas[i]) {
      input.precompressed = std::move(deltas[i]);
      ++patch.deltas;
      patch.delta_bytes_saved += saved[i];
    }
    inputs.push_back(std::move(input));
  }

  const uint32_t code = platform::CreateFolder(out_folder);
  if (code != 0 && !(code == platform::kErrorAlreadyExists && platform::DirectoryExists(out_folder))) {
    throw EReleaseTree(
        errors::Format("Cannot create the folder %s: %s", out_folder, platform::SystemErrorMessage(code)));
  }
  archive::ArchiveWriteOptions write;
  write.zlib_level = kZlibLevel;
  write.volume_size = options.volume_size;
  write.jobs = options.jobs;
  patch.archive_files =
      archive::WriteArchive(archive::PathInFolder(out_folder, companion::kDefaultArchiveName), inputs, write);
  patch.companion_file = archive::PathInFolder(out_folder, companion::kCompanionFileName);
  try {
    companion::WriteCompanionFile(patch.companion_file, patch.companion);
  } catch (...) {
    for (const std::string& name : patch.archive_files) platform::DeleteFilePath(name);
    platform::DeleteFilePath(patch.companion_file);
    throw;
  }
  for (const std::string& name : patch.archive_files) patch.archive_bytes += SizeOf(name);
  patch.companion_bytes = SizeOf(patch.companion_file);
  return patch;
}

}  // namespace qorn::update
