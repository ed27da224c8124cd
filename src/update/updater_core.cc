#include "update/updater_core.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "archive/archive_paths.h"
#include "archive/qorn_compress.h"
#include "base/dos_date.h"
#include "base/overwrite_type.h"
#include "base/path_text.h"
#include "companion/companion_file.h"
#include "delta/delta_decoder.h"
#include "delta/delta_format.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/host_text.h"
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
  uint32_t code = RetryWhileHeld(files, [&] {
    return base_file.Open(base_path, platform::FileAccess::kRead, platform::FileShare::kRead,
                          platform::FileDisposition::kOpenExisting);
  });
  if (IsHeldAnswer(code)) throw FileInUse(base_path);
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

// The full paths of the installed files that `plan` replaces or removes.
std::vector<std::string> FilesToChange(const std::vector<PlannedFile>& plan, const std::string& target) {
  std::vector<std::string> paths;
  for (const PlannedFile& file : plan) {
    if (file.installed && file.action != PlannedFile::Action::kKeep) {
      paths.push_back(base::JoinPath(target, file.name, platform::kNativePaths));
    }
  }
  return paths;
}

const char* AnswerText(InUseAnswer answer) {
  switch (answer) {
    case InUseAnswer::kRetry: return "retry";
    case InUseAnswer::kCancel: return "cancel";
    case InUseAnswer::kCloseAndContinue: return "close them and continue";
  }
  return "";
}

// Makes the plan, and while files it would change are held, asks the user
// or decides by `policy` (files_in_use.h). Returns the plan once nothing is
// in use; throws EFileInUse when the run stops for it, and what the plan
// throws. Sets `*closed` once programs were closed for the update, and the
// folders the plan empties (PlanRelease).
std::vector<PlannedFile> PlanWhileInUse(const companion::TCompanion& companion, const std::string& archive_path,
                                        const std::string& target, UpdaterView& view, UpdateFiles& files,
                                        const InUsePolicy& policy, bool* closed,
                                        std::vector<std::string>* vacated_folders) {
  for (;;) {
    std::vector<PlannedFile> plan;
    FilesInUse in_use;
    std::vector<std::string> to_change;
    try {
      vacated_folders->clear();
      plan = companion.FormatVersion >= 2 ? PlanRelease(companion, archive_path, target, files, vacated_folders)
                                          : PlanFiles(companion, archive_path, target, files);
      to_change = FilesToChange(plan, target);
    } catch (const EFileInUse& e) {
      in_use.paths = e.Paths;
      to_change = e.Paths;
    }
    // Without an answer of the restart manager (logged by `files`), the
    // probes of the plan alone tell what is held.
    if (!to_change.empty()) files.FindHolders(to_change, &in_use.holders);
    if (in_use.Empty()) return plan;
    for (const std::string& path : in_use.paths) view.Log("in use: " + path);
    for (const platform::FileHolder& holder : in_use.holders) {
      view.Log(std::string("held by: ") + HolderText(holder) +
               (holder.restartable ? ", can be closed and started again" : ", cannot be closed by the system"));
    }
    InUseAnswer answer = policy.ask_user ? view.AskFilesInUse(in_use) : DecideWithoutAsking(in_use, policy, *closed);
    if (answer == InUseAnswer::kCloseAndContinue && !in_use.CanClose()) answer = InUseAnswer::kRetry;
    view.Log(std::string(policy.ask_user ? "answer: " : "decided by the package's settings: ") + AnswerText(answer));
    if (answer == InUseAnswer::kCancel) {
      throw EFileInUse(InUseMessage(in_use.paths, in_use.holders), in_use.paths);
    }
    if (answer == InUseAnswer::kCloseAndContinue) {
      *closed = true;
      if (files.CloseHolders(to_change) == 0) view.Log("the programs were closed");
    }
  }
}

// Starts the programs closed for the update again when it ends, whatever
// the end.
class RestartAtEnd {
 public:
  RestartAtEnd(UpdateFiles& files, UpdaterView& view) : files_(files), view_(view) {}
  ~RestartAtEnd() {
    try {
      Restart();
    } catch (...) {
      // A log line that cannot be written must not end the program here.
    }
  }
  // Returns false when they could not all be started again.
  bool Restart() {
    if (!closed) return true;
    closed = false;
    if (files_.RestartClosedHolders() != 0) return false;
    view_.Log("the programs closed for the update were started again");
    return true;
  }

  bool closed = false;

 private:
  UpdateFiles& files_;
  UpdaterView& view_;
};

void LogPlan(const std::vector<PlannedFile>& plan, UpdaterView& view) {
  for (const PlannedFile& file : plan) {
    switch (file.action) {
      case PlannedFile::Action::kKeep: view.Log("keep " + file.name); break;
      case PlannedFile::Action::kRemove: view.Log("remove " + file.name); break;
      case PlannedFile::Action::kWrite:
      case PlannedFile::Action::kDelta:
        view.Log(errors::Format("%s %s from %s%s (%d bytes)", file.installed ? "replace" : "add", file.name,
                                platform::AnsiToHostText(file.stored_name),
                                file.action == PlannedFile::Action::kDelta ? "'s delta" : "",
                                static_cast<int64_t>(file.original_size)));
        break;
    }
  }
}

UpdateOutcome ApplyToTarget(const companion::TCompanion& companion, const std::string& archive_path,
                            const std::string& target, UpdaterView& view, UpdateFiles& files,
                            const InUsePolicy& policy) {
  UpdateOutcome outcome;
  outcome.target = target;
  view.Log("target folder: " + target);

  // A run that ended without its clean-up is put right before anything is
  // decided from the installed files.
  CheckTargetPathFits(target, 100000);
  if (Staging::RecoverLeftover(files, target)) view.Log("what an interrupted update had left was put right first");

  RestartAtEnd restart(files, view);
  Journal journal;
  const std::vector<PlannedFile> plan =
      PlanWhileInUse(companion, archive_path, target, view, files, policy, &restart.closed, &journal.vacated);
  LogPlan(plan, view);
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
    view.Log("staging the files in " + staging.Folder());
    try {
      if (!StageFiles(archive_path, writes, staging, view, files)) {
        staging.RollBack();
        view.Log("cancelled while staging; the staged files were removed");
        outcome.cancelled = true;
        outcome.restart_failed = !restart.Restart();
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
    view.Log("every file is staged and checked; replacing the installed files");
    try {
      staging.Commit([&view] {
        view.LetMessagesThrough();
        return view.CancelRequested();
      });
    } catch (const errors::EqcAborted&) {
      view.Log("cancelled while replacing the files; every installed file was put back");
      outcome.cancelled = true;
      outcome.restart_failed = !restart.Restart();
      return outcome;
    }
    view.Log("the new files are in place");
    // What the clean-up could not delete (a program runs from an old copy)
    // waits in the trash folder, or in what is left of the staging folder.
    outcome.restart_needed = staging.Finish();
    if (outcome.restart_needed) {
      view.Log(
          "an old copy of a replaced file is still in use and waits for a later run to delete it: the "
          "program using it runs the old release until it is restarted");
    }
  }
  outcome.restart_failed = !restart.Restart();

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

std::string FolderOfProgram(const std::string& program_path) {
  const std::string_view folder = base::FolderPart(program_path, platform::kNativePaths);
  return folder.empty() ? "." : std::string(folder);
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
  InUsePolicy policy;
  policy.ask_user = companion.UiMode == companion::TUiMode::umFull;
  policy.close_apps = companion.CloseApps;
  try {
    return ApplyToTarget(companion, base::JoinPath(folder, companion.ArchiveName, platform::kNativePaths),
                         target.folder, view, files, policy);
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
  } else if (dynamic_cast<const EFileInUse*>(&failure) != nullptr) {
    result.exit_code = kExitFilesInUse;
  } else if (dynamic_cast<const EElevationDeclined*>(&failure) != nullptr) {
    result.exit_code = kExitElevationDeclined;
  } else {
    result.exit_code = kExitNotApplied;
  }
  result.status = "Nothing was changed";
  result.message = reason + "\n\nNothing was changed.";
  return result;
}

namespace {

// The program's view, whose events also go into the run's log.
class LoggedView : public UpdaterView {
 public:
  LoggedView(UpdaterView& inner, UpdateLog* log) : inner_(inner), log_(log) {}
  void Started(const std::string& target, int32_t to_write, int32_t to_keep) override {
    Log(errors::Format("plan: %d to write, %d kept", static_cast<int64_t>(to_write), static_cast<int64_t>(to_keep)));
    inner_.Started(target, to_write, to_keep);
  }
  void Progress(const UpdateProgress& progress) override { inner_.Progress(progress); }
  bool CancelRequested() override {
    const bool cancel = inner_.CancelRequested();
    if (cancel && !cancel_logged_) Log("a stop was asked for");
    cancel_logged_ = cancel_logged_ || cancel;
    return cancel;
  }
  void LetMessagesThrough() override { inner_.LetMessagesThrough(); }
  void CommitBegins() override { inner_.CommitBegins(); }
  InUseAnswer AskFilesInUse(const FilesInUse& in_use) override { return inner_.AskFilesInUse(in_use); }
  void Log(const std::string& line) override {
    if (log_ != nullptr) log_->Line(line);
    inner_.Log(line);
  }

 private:
  UpdaterView& inner_;
  UpdateLog* log_;
  bool cancel_logged_ = false;
};

// What a failure is logged as: its class and message.
RunResult Failed(const std::exception& failure, UpdateLog* log) {
  if (log != nullptr) {
    const auto* known = dynamic_cast<const errors::Exception*>(&failure);
    log->Line(known != nullptr ? errors::Format("error (%s): %s", known->ClassName(), known->Message())
                               : std::string("error: ") + failure.what());
  }
  return ResultOfFailure(failure);
}

const char* MeaningOf(int exit_code) {
  for (const ExitCodeMeaning& row : kExitCodes) {
    if (row.code == exit_code) return row.meaning;
  }
  return "not an exit code of this updater";
}

// Opens the log under the package's product and writes what the package is.
void LogPackage(const companion::TCompanion& companion, const std::string& folder, UpdateLog* log) {
  if (log == nullptr) return;
  log->Open(LogProductOf(companion));
  log->Line(errors::Format(
      "package: %s (companion file format %d, archive %s, target %s, overwrite %s, ui %s, close apps %s)", folder,
      static_cast<int64_t>(companion.FormatVersion), platform::AnsiToHostText(companion.ArchiveName),
      platform::AnsiToHostText(companion.Target), base::OverwriteName(companion.Overwrite),
      companion::UiModeName(companion.UiMode), companion.CloseApps ? "yes" : "no"));
  if (companion.FormatVersion >= 2) {
    log->Line(errors::Format("release: %s %s to %s, %d operations", platform::AnsiToHostText(companion.Product),
                             platform::AnsiToHostText(companion.FromVersion),
                             platform::AnsiToHostText(companion.ToVersion),
                             static_cast<int64_t>(companion.Operations.size())));
  } else if (!companion.Entries.empty()) {
    log->Line(errors::Format("entries: %d named", static_cast<int64_t>(companion.Entries.size())));
  }
}

}  // namespace

std::string StartLine(const std::string& version, const std::vector<std::string>& arguments) {
  std::string line = "Updater " + version + " started, arguments:";
  for (const std::string& argument : arguments) line += " " + argument;
  return arguments.empty() ? line + " none" : line;
}

std::string LogProductOf(const companion::TCompanion& companion) {
  if (!companion.Product.empty()) return platform::AnsiToHostText(companion.Product);
  const std::string location = platform::AnsiToHostText(companion.Target);
  const std::string last(base::NamePart(location, archive::kStoredNamePaths));
  if (last.empty() || last == location) return kFallbackLogProduct;
  return last;
}

RunResult EndRun(RunResult result, UpdateLog* log) {
  if (log == nullptr) return result;
  log->OpenFallback();
  log->Line(errors::Format("end: exit code %d (%s)%s%s", static_cast<int64_t>(result.exit_code),
                           MeaningOf(result.exit_code), result.status.empty() ? "" : ": ", result.status));
  if (result.failed && !result.message.empty() && !log->Path().empty()) {
    result.message += "\n\nWhat the update did is in its log: " + log->Path();
  }
  return result;
}

RunResult EndWithFailure(const std::exception& failure, UpdateLog* log) { return EndRun(Failed(failure, log), log); }

RunResult RunUpdate(const std::string& folder, const ExpandLocationFunc& expand_location, UpdaterView& view,
                    const ElevateFunc& elevate, UpdateFiles& files, UpdateLog* log) {
  companion::TCompanion companion;
  try {
    companion =
        companion::ReadCompanionFile(base::JoinPath(folder, companion::kCompanionFileName, platform::kNativePaths));
  } catch (const std::exception& e) {
    return EndWithFailure(e, log);
  }
  return RunCompanionUpdate(companion, folder, expand_location, view, elevate, files, log);
}

RunResult RunCompanionUpdate(const companion::TCompanion& companion, const std::string& folder,
                             const ExpandLocationFunc& expand_location, UpdaterView& program_view,
                             const ElevateFunc& elevate, UpdateFiles& files, UpdateLog* log) {
  LogPackage(companion, folder, log);
  LoggedView view(program_view, log);
  // The file operations of a logged run, each failure with its code.
  LoggingFiles logged(files, [&view](const std::string& line) { view.Log(line); });
  UpdateFiles& used = log != nullptr ? static_cast<UpdateFiles&>(logged) : files;
  try {
    const UpdateOutcome outcome = ApplyCompanion(companion, folder, expand_location, view, used);
    RunResult result;
    result.failed = false;
    const std::string not_restarted =
        outcome.restart_failed
            ? "\n\nThe programs closed for the update could not all be started again: start them again yourself."
            : "";
    if (outcome.cancelled) {
      result.exit_code = kExitNotApplied;
      result.status = "Nothing was changed";
      result.message = "The update was cancelled. Nothing was changed." + not_restarted;
      return EndRun(result, log);
    }
    result.exit_code = outcome.restart_needed ? kExitRestartNeeded : kExitApplied;
    result.status = CountOf(outcome.applied.size(), "file updated", "files updated") + ", ";
    if (!outcome.removed.empty())
      result.status += errors::Format("%d removed, ", static_cast<int64_t>(outcome.removed.size()));
    result.status += errors::Format("%d kept", static_cast<int64_t>(outcome.kept.size()));
    result.message = result.status + ".";
    if (outcome.restart_needed) {
      result.message +=
          "\n\nA program still runs from a file the update replaced: restart the computer (or that program) to use "
          "the new files.";
    }
    result.message += not_restarted;
    return EndRun(result, log);
  } catch (const EElevationRequired& e) {
    if (companion.UiMode == companion::TUiMode::umSilent) {
      // A silent run shows nothing, not even the administrator prompt.
      RunResult result =
          Failed(EUpdateFailed(e.Message() + "\n\nThe update needs administrator rights for this, and a silent "
                                             "update does not ask for them: run the package as an administrator."),
                 log);
      result.exit_code = kExitElevationRequired;
      return EndRun(result, log);
    }
    if (!elevate) return EndWithFailure(e, log);
    try {
      if (log != nullptr) {
        log->Line("needs administrator rights (" + e.Message() + "): starting a copy with them");
        log->Close();
      }
      RunResult result;
      result.exit_code = elevate();
      result.failed = result.exit_code != kExitApplied && result.exit_code != kExitRestartNeeded;
      if (log != nullptr) {
        log->Reopen();
        log->Line(errors::Format("the copy with administrator rights ended with exit code %d",
                                 static_cast<int64_t>(result.exit_code)));
      }
      return EndRun(result, log);
    } catch (const EElevationDeclined&) {
      if (log != nullptr) log->Reopen();
      return EndWithFailure(
          EElevationDeclined(e.Message() + "\n\nThe update needs administrator rights for this, and they were "
                                           "not granted."),
          log);
    } catch (const std::exception& failure) {
      if (log != nullptr) log->Reopen();
      return EndWithFailure(failure, log);
    }
  } catch (const std::exception& e) {
    return EndWithFailure(e, log);
  }
}

RunResult RunRecovery(const std::string& folder, const ExpandLocationFunc& expand_location, UpdateFiles& files,
                      UpdateLog* log) {
  try {
    const companion::TCompanion companion =
        companion::ReadCompanionFile(base::JoinPath(folder, companion::kCompanionFileName, platform::kNativePaths));
    LogPackage(companion, folder, log);
    if (log != nullptr) log->Line("recovery only: putting right what an interrupted update left");
    const UpdateTarget target = ResolveTarget(companion.Target, expand_location);
    UpdaterView silent;
    LoggedView view(silent, log);
    LoggingFiles logged(files, [&view](const std::string& line) { view.Log(line); });
    UpdateFiles& used = log != nullptr ? static_cast<UpdateFiles&>(logged) : files;
    RunResult result;
    result.exit_code = kExitApplied;
    result.failed = false;
    result.status = Staging::RecoverLeftover(used, target.folder) ? "An interrupted update was put right"
                                                                  : "Nothing was left to put right";
    result.message = result.status + ".";
    return EndRun(result, log);
  } catch (const std::exception& e) {
    return EndWithFailure(e, log);
  }
}

std::string UsageText() {
  std::string text =
      "Applies the patch archive that the companion file Updater.PVS beside this program describes, to the folder "
      "it names, all or nothing: every file is unpacked and checked before any installed file is replaced, and a "
      "failure or Cancel leaves the installed files as they were. What it shows (all, only its progress, or "
      "nothing) and whether it may close programs that hold its files are the package's settings. Every run "
      "writes its log to the temp folder (\"<product> update.log\", the one before kept as \".1\").\n"
      "\n"
      "Arguments: none (--elevated marks the copy started with administrator rights; --recover only puts right "
      "what an interrupted update left in the folder; --help shows this text).\n"
      "\n"
      "Exit codes:\n";
  for (const ExitCodeMeaning& row : kExitCodes) {
    std::string code = std::to_string(row.code);
    code.resize(6, ' ');
    text += "  " + code + row.meaning + "\n";
  }
  return text;
}

}  // namespace qorn::update
