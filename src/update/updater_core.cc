#include "update/updater_core.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "archive/qorn_compress.h"
#include "base/dos_date.h"
#include "base/path_text.h"
#include "companion/companion_file.h"
#include "delta/delta_decoder.h"
#include "delta/delta_format.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/system_text.h"
#include "update/staging.h"
#include "update/update_errors.h"

namespace qorn::update {
namespace {

using archive::TlzhFileStats;
using archive::TQornCompress;

std::string CountOf(size_t count, const char* one, const char* many) {
  return errors::Format("%d %s", static_cast<int64_t>(count), count == 1 ? one : many);
}

int PercentBefore(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  // 100 is kept for the completed update.
  return static_cast<int>(std::min<int64_t>(99, done * 100 / total));
}

// SHA-256 of bytes given in pieces, computed on a thread of its own, so that
// hashing the staged files overlaps their decompression and writing instead
// of adding to it. Each piece is copied; at most kMaxQueued bytes wait, in
// buffers that are used again.
class ConcurrentSha256 {
 public:
  ConcurrentSha256() : worker_([this] { Run(); }) {}
  ~ConcurrentSha256() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    worker_.join();
  }
  ConcurrentSha256(const ConcurrentSha256&) = delete;
  ConcurrentSha256& operator=(const ConcurrentSha256&) = delete;

  void Update(const uint8_t* data, size_t size) {
    if (size == 0) return;
    std::vector<uint8_t> piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [this] { return queued_bytes_ < kMaxQueued; });
      if (!spare_.empty()) {
        piece = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    piece.assign(data, data + size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued_bytes_ += size;
      queue_.push_back(std::move(piece));
    }
    work_.notify_one();
  }

  // The digest of every piece given since the last Finish, once all are
  // hashed; 0 or the provider's code, as platform::Sha256::Finish.
  uint32_t Finish(platform::Sha256Digest* digest) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.empty() && !hashing_; });
    return hash_.Finish(digest);
  }

 private:
  static constexpr size_t kMaxQueued = 4u << 20;

  void Run() {
    for (;;) {
      std::vector<uint8_t> piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        piece = std::move(queue_.front());
        queue_.pop_front();
        hashing_ = true;
      }
      hash_.Update(piece.data(), piece.size());
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hashing_ = false;
        queued_bytes_ -= piece.size();
        spare_.push_back(std::move(piece));
      }
      room_.notify_all();
    }
  }

  platform::Sha256 hash_;  // used by the worker, and by Finish once it is idle
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<std::vector<uint8_t>> queue_;
  std::vector<std::vector<uint8_t>> spare_;
  size_t queued_bytes_ = 0;
  bool hashing_ = false;
  bool stop_ = false;
  std::thread worker_;  // last: it starts once everything above is made
};

// The archive component that also hashes what it writes: each staged file's
// SHA-256 is known the moment its last block is written, without reading it
// back.
class HashingCompress : public TQornCompress {
 public:
  ConcurrentSha256 hash;

 protected:
  size_t WriteTarget(const uint8_t* data, size_t size) override {
    const size_t done = TQornCompress::WriteTarget(data, size);
    hash.Update(data, done);
    return done;
  }
};

// A file to stage: what the plan says of it, and its place in the journal.
struct StagedWrite {
  const PlannedFile* file;
  size_t index;
};

// What the delta decoder makes, written to the staged file and hashed on
// the way.
class HashingFileStream : public base::Stream {
 public:
  explicit HashingFileStream(platform::FileStream& file) : file_(file) {}
  size_t Read(void*, size_t) override { return 0; }
  size_t Write(const void* buffer, size_t count) override {
    const size_t done = file_.Write(buffer, count);
    hash.Update(buffer, done);
    return done;
  }
  int64_t Position() const override { return file_.Position(); }
  bool Seek(int64_t position) override { return position == file_.Position(); }
  int64_t Size() const override { return file_.Size(); }

  platform::Sha256 hash;

 private:
  platform::FileStream& file_;
};

// Makes staged file `write` from its delta (unpacked beside it) and the
// installed file, with the entry's date, on the disk, and records its size
// and SHA-256, which must be those the update names. The delta is deleted.
void StageFromDelta(const StagedWrite& write, const std::string& target, Staging& staging, UpdateFiles& files) {
  const PlannedFile& file = *write.file;
  const std::string base_path = base::JoinPath(target, file.name, platform::kNativePaths);
  const std::string delta_path = staging.DeltaPath(write.index);
  const std::string staged = staging.StagedPath(write.index);
  platform::File base_file;
  uint32_t code = base_file.Open(base_path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                 platform::FileDisposition::kOpenExisting);
  if (code == platform::kErrorSharingViolation) {
    throw EFileInUse(InUseMessage(base_path, std::string(base::NamePart(file.name, platform::kNativePaths))));
  }
  if (code != 0) {
    throw EUpdateFailed(
        errors::Format("Cannot read the installed %s: %s", base_path, platform::SystemErrorMessage(code)));
  }
  platform::FileStream delta;
  platform::FileStream result;
  code = delta.Open(delta_path, platform::FileAccess::kRead, platform::FileShare::kRead,
                    platform::FileDisposition::kOpenExisting);
  if (code == 0) {
    code = result.Open(staged, platform::FileAccess::kReadWrite, platform::FileShare::kExclusive,
                       platform::FileDisposition::kCreateNew);
  }
  if (code != 0) {
    throw EUpdateFailed(errors::Format("Cannot make %s: %s", file.name, platform::SystemErrorMessage(code)));
  }
  HashingFileStream hashing(result);
  try {
    // The plan hashed the installed file; the delta's header must name that file.
    delta::DecodeOptions options;
    options.base_check = delta::BaseCheck::kKnown;
    options.base_sha256 = file.installed_sha256;
    delta::FileDeltaBase base(base_file);
    delta::ApplyDelta(base, delta, hashing, options);
  } catch (const delta::EDeltaDamaged& e) {
    throw EBadPackage(errors::Format("The patch archive is damaged: the delta of %s cannot be applied (%s)",
                                     file.stored_name, e.Message()));
  } catch (const delta::EDeltaWrongBase& e) {
    throw EBadPackage(errors::Format("The patch archive's delta of %s was not made from the installed file (%s)",
                                     file.stored_name, e.Message()));
  } catch (const errors::EqcDiskFull&) {
    throw EUpdateFailed(errors::Format("Cannot make %s: the disk is full", file.name));
  }
  platform::DosDateTime when;
  if (!base::DosDateTimeFromDateTime(file.file_date, &when) || result.file().SetLastWriteTime(when) != 0) {
    throw EUpdateFailed(errors::Format("Cannot write %s to the disk", staged));
  }
  platform::Sha256Digest digest{};
  code = hashing.hash.Finish(&digest);
  if (code != 0) {
    throw EUpdateFailed(
        errors::Format("Cannot compute the SHA-256 of %s: %s", file.name, platform::SystemErrorMessage(code)));
  }
  if (result.Position() != file.result_size || digest != file.result_sha256) {
    throw EBadPackage(
        errors::Format("The patch archive is damaged: the delta of %s does not make the file the update "
                       "names.",
                       file.stored_name));
  }
  staging.SetStagedDigest(write.index, result.Position(), digest);
  result.file().Close();
  delta.file().Close();
  files.Delete(delta_path);
}

// Unpacks the files to write into the staging folder through the archive
// component, each under its staged name and on the disk with its date
// before the next, recording its size and SHA-256 in the staging's journal
// (and checking them where the update names them), and reports progress
// over the bytes of those files. Returns false when the user cancelled.
bool StageFiles(const std::string& archive_path, const std::vector<StagedWrite>& writes, Staging& staging,
                UpdaterView& view, UpdateFiles& files) {
  int64_t total = 0;
  for (const StagedWrite& write : writes) total += write.file->original_size;
  UpdateProgress progress;
  progress.bytes_total = total;

  HashingCompress compress;
  compress.SetCompressedFile(archive_path);
  compress.ExtractDirectory = staging.Folder();
  compress.Overwrite = archive::owAlways;
  size_t current = 0;  // the file being unpacked, counted in `writes`
  int64_t done_before = 0;
  bool cancelled = false;
  compress.OnBeforeExtracting = [&](TQornCompress& c, const TlzhFileStats&) {
    view.LetMessagesThrough();
    if (view.CancelRequested()) throw errors::EqcAborted();
    // A delta is unpacked beside its staged file, which is made from it
    // afterwards.
    const bool delta = writes[current].file->action == PlannedFile::Action::kDelta;
    const std::string path =
        delta ? staging.DeltaPath(writes[current].index) : staging.StagedPath(writes[current].index);
    c.TargetFileName = std::string(base::NamePart(path, platform::kNativePaths));
    progress.stored_name = writes[current].file->stored_name;
  };
  compress.OnStatus = [&](TQornCompress& c, const TlzhFileStats& stats) {
    if (stats.Finished) {
      platform::Sha256Digest digest{};
      const uint32_t code = compress.hash.Finish(&digest);
      if (code != 0) {
        throw EUpdateFailed(errors::Format("Cannot compute the SHA-256 of %s: %s", progress.stored_name,
                                           platform::SystemErrorMessage(code)));
      }
      const PlannedFile& file = *writes[current].file;
      // A delta's file is checked once it is made from it.
      if (file.action != PlannedFile::Action::kDelta) {
        if (file.result_known && (file.result_size != file.original_size || file.result_sha256 != digest)) {
          throw EBadPackage(errors::Format(
              "The patch archive is damaged: %s does not unpack to the file the update names.", file.stored_name));
        }
        staging.SetStagedDigest(writes[current].index, file.original_size, digest);
      }
      done_before += file.original_size;
      progress.bytes_done = done_before;
      ++current;
    } else {
      files.BlockStaged(progress.stored_name, stats.BytesDone);
      progress.bytes_done = done_before + stats.BytesDone;
      if (view.CancelRequested()) c.Abort = true;
    }
    progress.percent = PercentBefore(progress.bytes_done, total);
    view.Progress(progress);
  };
  compress.OnAborted = [&](TQornCompress&) { cancelled = true; };

  std::vector<std::string> entries;
  for (const StagedWrite& write : writes) entries.push_back(write.file->stored_name);
  compress.SetFilesToProcess(entries);
  try {
    compress.Extract();
  } catch (const EBadPackage&) {
    throw;
  } catch (const errors::Exception& e) {
    // The file whose unpacking failed: its end may have been reported already
    // when the size check fails.
    const std::string& name = progress.stored_name;
    const std::string& message = e.Message();
    // The component's words: a bare "error" for data that does not inflate,
    // the size message for data that inflates to another size, the volume
    // messages for parts of the archive that are missing.
    if (message == "error") {
      throw EBadPackage(errors::Format("The patch archive is damaged: the data of %s does not unpack.", name));
    }
    if (message.rfind("The decompressed file's size does not match", 0) == 0) {
      throw EBadPackage(errors::Format("The patch archive is damaged: %s does not unpack to its stored size.", name));
    }
    if (message.rfind("Could not open the correct disk file", 0) == 0 ||
        message.rfind("Cannot open the compressed file", 0) == 0) {
      throw EBadPackage(message);
    }
    throw EUpdateFailed(errors::Format("Cannot unpack %s: %s", name, message));
  }
  if (cancelled) return false;

  // What reached the staging folder is what the archive says, file by file.
  for (const StagedWrite& write : writes) {
    int64_t size = -1;
    const bool delta = write.file->action == PlannedFile::Action::kDelta;
    const uint32_t code =
        files.FileSize(delta ? staging.DeltaPath(write.index) : staging.StagedPath(write.index), &size);
    if (code != 0 || size != write.file->original_size) {
      throw EBadPackage(errors::Format("The patch archive is damaged: %s unpacks to %d bytes instead of %d",
                                       write.file->stored_name, size, static_cast<int64_t>(write.file->original_size)));
    }
  }
  // Files made from deltas, each from its installed file.
  for (const StagedWrite& write : writes) {
    if (write.file->action != PlannedFile::Action::kDelta) continue;
    view.LetMessagesThrough();
    if (view.CancelRequested()) return false;
    StageFromDelta(write, staging.Target(), staging, files);
  }
  // Every staged file reaches the disk, with its date, before the commit
  // may rely on it: all at once, so that the waits overlap.
  std::vector<std::string> staged;
  for (const StagedWrite& write : writes) staged.push_back(staging.StagedPath(write.index));
  if (const uint32_t code = files.FlushFiles(staged); code != 0) {
    throw EUpdateFailed(
        errors::Format("Cannot write the staged files to the disk: %s", platform::SystemErrorMessage(code)));
  }
  return true;
}

UpdateOutcome ApplyToTarget(const companion::TCompanion& companion, const std::string& archive_path,
                            const std::string& target, UpdaterView& view, UpdateFiles& files) {
  UpdateOutcome outcome;
  outcome.target = target;

  // A run that ended without its clean-up is put right before anything is
  // decided from the installed files.
  CheckTargetPathFits(target, 100000);
  Staging::RecoverLeftover(files, target);

  Journal journal;
  const std::vector<PlannedFile> plan = companion.FormatVersion >= 2
                                            ? PlanRelease(companion, archive_path, target, files, &journal.vacated)
                                            : PlanFiles(companion, archive_path, target, files);
  std::vector<StagedWrite> writes;
  journal.subfolders = MissingSubfolders(plan, target);
  UpdateProgress progress;
  for (const PlannedFile& file : plan) {
    if (file.action == PlannedFile::Action::kKeep) continue;
    JournalFile record;
    record.path = file.name;
    if (file.action == PlannedFile::Action::kRemove) {
      record.kind = JournalFile::Kind::kRemove;
    } else {
      record.kind = file.installed ? JournalFile::Kind::kReplace : JournalFile::Kind::kNew;
      writes.push_back(StagedWrite{&file, journal.files.size()});
      progress.bytes_total += file.original_size;
    }
    journal.files.push_back(std::move(record));
  }
  const size_t changes = journal.files.size();
  view.Started(target, static_cast<int32_t>(writes.size()), static_cast<int32_t>(plan.size() - changes));

  if (changes > 0) {
    Staging staging(files, target);
    staging.Begin(journal);
    try {
      if (!StageFiles(archive_path, writes, staging, view, files)) {
        staging.RollBack();
        outcome.cancelled = true;
        return outcome;
      }
    } catch (...) {
      staging.RollBack();
      throw;
    }
    progress.bytes_done = progress.bytes_total;
    progress.percent = 99;
    view.Progress(progress);
    view.CommitBegins();
    try {
      staging.Commit([&view] {
        view.LetMessagesThrough();
        return view.CancelRequested();
      });
    } catch (const errors::EqcAborted&) {
      outcome.cancelled = true;
      return outcome;
    }
    staging.Finish();
  }

  for (const PlannedFile& file : plan) {
    switch (file.action) {
      case PlannedFile::Action::kKeep:
        outcome.kept.push_back(file.stored_name.empty() ? file.name : file.stored_name);
        break;
      case PlannedFile::Action::kRemove: outcome.removed.push_back(file.name); break;
      default: outcome.applied.push_back(file.stored_name); break;
    }
  }
  progress.bytes_done = progress.bytes_total;
  progress.percent = 100;
  view.Progress(progress);
  return outcome;
}

}  // namespace

std::string InUseMessage(const std::string& path, const std::string& name) {
  return errors::Format(
      "%s is in use by another program. Close that program (%s itself, if it is running) and run the "
      "update again.",
      path, name);
}

std::string FolderOfProgram(const std::string& program_path) {
  const std::string_view folder = base::FolderPart(program_path, platform::kNativePaths);
  return folder.empty() ? "." : std::string(folder);
}

std::string NativePath(const std::string& path) {
  if (platform::kPathSeparator == '\\') return path;
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = platform::kPathSeparator;
  }
  return native;
}

UpdateOutcome ApplyUpdate(const std::string& folder, const ExpandLocationFunc& expand_location, UpdaterView& view,
                          UpdateFiles& files) {
  return ApplyCompanion(
      companion::ReadCompanionFile(base::JoinPath(folder, companion::kCompanionFileName, platform::kNativePaths)),
      folder, expand_location, view, files);
}

UpdateOutcome ApplyCompanion(const companion::TCompanion& companion, const std::string& folder,
                             const ExpandLocationFunc& expand_location, UpdaterView& view, UpdateFiles& files) {
  const UpdateTarget target = ResolveTarget(companion.Target, expand_location);
  try {
    return ApplyToTarget(companion, base::JoinPath(folder, companion.ArchiveName, platform::kNativePaths),
                         target.folder, view, files);
  } catch (const EElevationRequired& e) {
    // The user's own folder is no administrator's business: a prompt there
    // would only change another account's folder.
    if (target.per_user) throw EUpdateFailed(e.Message());
    throw;
  }
}

RunResult ResultOfFailure(const std::exception& failure) {
  RunResult result;
  const auto* known = dynamic_cast<const errors::Exception*>(&failure);
  const std::string reason = known != nullptr ? known->Message() : std::string(failure.what());
  if (dynamic_cast<const EUpdateNotUndone*>(&failure) != nullptr) {
    result.exit_code = kExitNotUndone;
    result.status = "The update failed and was not fully undone";
    result.message = reason;
    return result;
  }
  if (dynamic_cast<const companion::ECompanionFile*>(&failure) != nullptr ||
      dynamic_cast<const EBadPackage*>(&failure) != nullptr ||
      dynamic_cast<const errors::IException*>(&failure) != nullptr) {
    result.exit_code = kExitBadPackage;
  } else if (dynamic_cast<const ENotBaseRelease*>(&failure) != nullptr) {
    result.exit_code = kExitNotBaseRelease;
  } else if (dynamic_cast<const EElevationDeclined*>(&failure) != nullptr) {
    result.exit_code = kExitElevationDeclined;
  } else {
    result.exit_code = kExitNotApplied;
  }
  result.status = "Nothing was changed";
  result.message = reason + "\n\nNothing was changed.";
  return result;
}

RunResult RunUpdate(const std::string& folder, const ExpandLocationFunc& expand_location, UpdaterView& view,
                    const ElevateFunc& elevate, UpdateFiles& files) {
  try {
    const UpdateOutcome outcome = ApplyUpdate(folder, expand_location, view, files);
    RunResult result;
    if (outcome.cancelled) {
      result.exit_code = kExitNotApplied;
      result.status = "Nothing was changed";
      result.message = "The update was cancelled. Nothing was changed.";
      result.failed = false;
      return result;
    }
    result.exit_code = kExitApplied;
    result.status = CountOf(outcome.applied.size(), "file updated", "files updated") + ", ";
    if (!outcome.removed.empty())
      result.status += errors::Format("%d removed, ", static_cast<int64_t>(outcome.removed.size()));
    result.status += errors::Format("%d kept", static_cast<int64_t>(outcome.kept.size()));
    result.message = result.status + ".";
    result.failed = false;
    return result;
  } catch (const EElevationRequired& e) {
    if (!elevate) return ResultOfFailure(e);
    try {
      RunResult result;
      result.exit_code = elevate();
      result.failed = result.exit_code != kExitApplied;
      return result;
    } catch (const EElevationDeclined&) {
      return ResultOfFailure(EElevationDeclined(
          e.Message() + "\n\nThe update needs administrator rights for this, and they were not granted."));
    } catch (const std::exception& failure) {
      return ResultOfFailure(failure);
    }
  } catch (const std::exception& e) {
    return ResultOfFailure(e);
  }
}

RunResult RunRecovery(const std::string& folder, const ExpandLocationFunc& expand_location, UpdateFiles& files) {
  try {
    const companion::TCompanion companion =
        companion::ReadCompanionFile(base::JoinPath(folder, companion::kCompanionFileName, platform::kNativePaths));
    const UpdateTarget target = ResolveTarget(companion.Target, expand_location);
    RunResult result;
    result.exit_code = kExitApplied;
    result.failed = false;
    result.status = Staging::RecoverLeftover(files, target.folder) ? "An interrupted update was put right"
                                                                   : "Nothing was left to put right";
    result.message = result.status + ".";
    return result;
  } catch (const std::exception& e) {
    return ResultOfFailure(e);
  }
}

std::string UsageText() {
  return "Applies the patch archive that the companion file Updater.PVS beside this program describes, to the folder "
         "it names, all or nothing: every file is unpacked and checked before any installed file is replaced, and a "
         "failure or Cancel leaves the installed files as they were.\n"
         "\n"
         "Arguments: none (--elevated marks the copy started with administrator rights; --recover only puts right "
         "what an interrupted update left in the folder; --help shows this text).\n"
         "\n"
         "Exit codes:\n"
         "  0     the update was applied\n"
         "  1     it failed or was cancelled; nothing was changed\n"
         "  2     the companion file or the package is wrong; nothing was changed\n"
         "  3     the installed files are not the release the patch was made for; nothing was changed\n"
         "  4     it failed and could not be fully undone; run it again to put the files back\n"
         "  1223  the administrator prompt was declined; nothing was changed\n";
}

}  // namespace qorn::update
