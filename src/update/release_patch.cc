#include "update/release_patch.h"

#include "archive/archive_paths.h"
#include "archive/archive_writer.h"
#include "archive/file_header.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "version/version_resource.h"

namespace qorn::update {
namespace {

bool Stored(const ReleaseFile& file) {
  return file.change == FileChange::kChanged || file.change == FileChange::kAdded;
}

// Refuses a path the archive cannot hold as a stored name.
void CheckStoredName(const ReleaseFile& file) {
  if (file.path.size() > archive::kStoredNameCapacity) {
    throw EReleaseTree(
        errors::Format("%s cannot be stored: its path %s has %d characters, more than the %d an "
                       "archive entry's name holds",
                       file.new_source, platform::AnsiToHostText(file.path), static_cast<int64_t>(file.path.size()),
                       static_cast<int64_t>(archive::kStoredNameCapacity)));
  }
  if (file.path.find(';') != std::string::npos) {
    throw EReleaseTree(
        errors::Format("%s cannot be stored: its path %s holds a ';', which ends a name where an "
                       "archive entry is looked up by name",
                       file.new_source, platform::AnsiToHostText(file.path)));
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

}  // namespace

companion::TCompanion ReleaseCompanion(const ReleaseComparison& comparison, const ReleasePatchOptions& options) {
  companion::TCompanion result;
  result.FormatVersion = companion::kReleaseFormatVersion;
  result.Overwrite = options.overwrite;
  result.Target = options.target;
  result.Product = options.product;
  result.FromVersion = options.from_version;
  result.ToVersion = options.to_version;
  int32_t entry = 0;
  for (const ReleaseFile& file : comparison.files) {
    if (file.change == FileChange::kUnchanged) continue;
    companion::TOperation op;
    op.Path = file.path;
    op.Before = file.before;
    op.After = file.after;
    if (Stored(file)) {
      op.Kind = companion::TOperationKind::okWrite;
      op.Entry = entry++;
    } else {
      op.Kind = companion::TOperationKind::okRemove;
    }
    result.Operations.push_back(std::move(op));
  }
  companion::SerializeCompanion(result);  // refuses what the updater would
  return result;
}

ReleasePatch WriteReleasePatch(const ReleaseComparison& comparison, const std::string& out_folder,
                               const ReleasePatchOptions& options) {
  if (comparison.Identical()) {
    throw EReleaseTree("The two releases hold the same files: there is nothing to update");
  }
  ReleasePatch patch;
  patch.companion = ReleaseCompanion(comparison, options);
  std::vector<archive::ArchiveInput> inputs;
  for (const ReleaseFile& file : comparison.files) {
    if (!Stored(file)) continue;
    CheckStoredName(file);
    archive::ArchiveInput input;
    input.stored_name = file.path;
    input.source_path = file.new_source;
    input.version = version::FileVersionOf(file.new_source);
    inputs.push_back(std::move(input));
  }

  const uint32_t code = platform::CreateFolder(out_folder);
  if (code != 0 && !(code == platform::kErrorAlreadyExists && platform::DirectoryExists(out_folder))) {
    throw EReleaseTree(
        errors::Format("Cannot create the folder %s: %s", out_folder, platform::SystemErrorMessage(code)));
  }
  archive::ArchiveWriteOptions write;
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
