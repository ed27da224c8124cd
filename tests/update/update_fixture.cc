#include "update/update_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "archive/archive_paths.h"
#include "archive/archive_writer.h"
#include "base/dos_date.h"
#include "errors/exception.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "testing/child_process.h"
#include "testing/pe_builder.h"
#include "testing/version_block_builder.h"
#include "update/staging.h"

namespace qorn::update::fixture {

std::string VersionedPe(uint16_t a, uint16_t b, const std::string& salt) {
  const std::string text = std::to_string(a) + "." + std::to_string(b) + ".0.0";
  const std::vector<uint8_t> block = testing_support::VersionBlockBuilder()
                                         .FileVersion(a, b, 0, 0)
                                         .String("040904E4", "FileVersion", text)
                                         .String("040904E4", "Comments", salt)
                                         .Translations({{0x0409, 0x04E4}})
                                         .Build();
  const std::vector<uint8_t> pe = testing_support::PeBuilder().AddVersion(block).Build();
  return std::string(pe.begin(), pe.end());
}

FolderSnapshot SnapshotOf(const std::string& folder) {
  namespace fs = std::filesystem;
  FolderSnapshot snapshot;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return snapshot;
  snapshot.exists = true;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), folder, error).generic_string();
    if (it->is_directory(error)) {
      snapshot.entries[relative] = "(folder)";
      continue;
    }
    const auto written = fs::last_write_time(it->path(), error).time_since_epoch().count();
    snapshot.entries[relative] =
        testing_support::ReadFileBytes(it->path().string()) + " @" + std::to_string(static_cast<long long>(written));
  }
  return snapshot;
}

std::string Differences(const FolderSnapshot& before, const FolderSnapshot& after) {
  std::ostringstream out;
  if (before.exists != after.exists) out << "the folder " << (after.exists ? "appeared" : "is gone") << "\n";
  for (const auto& [name, value] : before.entries) {
    const auto it = after.entries.find(name);
    if (it == after.entries.end()) {
      out << "missing: " << name << "\n";
    } else if (it->second != value) {
      out << "changed: " << name << (it->second.size() != value.size() ? " (size)" : " (bytes or date)") << "\n";
    }
  }
  for (const auto& [name, value] : after.entries) {
    if (before.entries.count(name) == 0) out << "extra: " << name << "\n";
  }
  return out.str();
}

UpdateFixture::UpdateFixture() : target_(target_root_.Path()) {}

void UpdateFixture::Write(const std::vector<StoredFile>& files, companion::TCompanion companion, int64_t volume_size) {
  std::vector<archive::ArchiveInput> inputs;
  for (const StoredFile& file : files) {
    archive::ArchiveInput input;
    input.stored_name = file.name;
    input.data = file.data;
    input.version = file.version;
    input.file_date = file.date;
    inputs.push_back(input);
  }
  archive::ArchiveWriteOptions options;
  options.volume_size = volume_size;
  archive::WriteArchive(folder_ / companion.ArchiveName, inputs, options);
  companion::WriteCompanionFile(folder_ / companion::kCompanionFileName, companion);
}

void UpdateFixture::Install(const std::string& name, const std::string& bytes, double date) {
  testing_support::WriteFileBytes(TargetFile(name), bytes);
  platform::DosDateTime when;
  base::DosDateTimeFromDateTime(date, &when);
  platform::File file;
  file.Open(TargetFile(name), platform::FileAccess::kReadWrite, platform::FileShare::kRead,
            platform::FileDisposition::kOpenExisting);
  file.SetLastWriteTime(when);
}

void UpdateFixture::InstallRelease(const Release& release) {
  for (const auto& [path, bytes] : release) {
    std::string host = path;
    for (char& c : host) {
      if (c == '\\') c = platform::kPathSeparator;
    }
    std::filesystem::create_directories(std::filesystem::path(TargetFile(host)).parent_path());
    Install(host, bytes);
  }
}

void UpdateFixture::WriteRelease(const ReleasePatch& patch) { Write(patch.stored, patch.companion); }

std::string UpdateFixture::TargetFile(const std::string& name) const {
  return base::JoinPath(target_, name, platform::kNativePaths);
}

std::string UpdateFixture::ArchivePath() const { return folder_ / "files.1"; }

std::string UpdateFixture::StagingFolder() const { return Staging::FolderOf(target_); }

ExpandLocationFunc UpdateFixture::Expander() {
  return [this](const std::string& location) {
    locations.push_back(location);
    return ExpandedLocation{target_, target_};
  };
}

void UpdateFixture::UseMissingTarget() {
  target_ = base::JoinPath(base::JoinPath(target_root_.Path(), "Vendor", platform::kNativePaths), "Product",
                           platform::kNativePaths);
}

ProductFixture::ProductFixture() {
  fixture.Install("newer.dll", installed_newer);
  fixture.Install("older.dll", installed_older, kDate);
  fixture.Install("big.bin", installed_big);
  fixture.Install("readme.txt", "not in the patch");
  companion::TCompanion companion;
  companion.Overwrite = base::owVersion;
  fixture.Write({{"newer.dll", VersionedPe(2, 0, "patch"), "2.0.0.0"},
                 {"bin\\older.dll", VersionedPe(2, 0, "patch2"), "2.0.0.0", kOtherDate},
                 {"big.bin", testing_support::RandomBytes(20000, 3), "9.0.0.0"},
                 {"new.txt", "a new file\r\n", "1.0"}},
                companion);
  before = SnapshotOf(fixture.Target());
}

companion::TFileState StateOfBytes(const std::string& bytes) {
  companion::TFileState state;
  state.Exists = true;
  state.Size = static_cast<int64_t>(bytes.size());
  platform::Sha256 hash;
  hash.Update(bytes);
  hash.Finish(&state.Sha256);
  return state;
}

ReleasePatch MakeReleasePatch(const Release& from, const Release& to) {
  ReleasePatch patch;
  patch.companion.FormatVersion = 2;
  patch.companion.Product = "Velmora XQV";
  patch.companion.FromVersion = "2.0";
  patch.companion.ToVersion = "2.1";
  for (const auto& [path, bytes] : to) {
    const auto old = from.find(path);
    if (old != from.end() && old->second == bytes) continue;
    companion::TOperation operation;
    operation.Kind = companion::TOperationKind::okWrite;
    operation.Path = path;
    operation.Entry = static_cast<int32_t>(patch.stored.size());
    if (old != from.end()) operation.Before = StateOfBytes(old->second);
    operation.After = StateOfBytes(bytes);
    patch.companion.Operations.push_back(operation);
    patch.stored.push_back({path, bytes});
  }
  for (const auto& [path, bytes] : from) {
    if (to.count(path) != 0) continue;
    companion::TOperation operation;
    operation.Kind = companion::TOperationKind::okRemove;
    operation.Path = path;
    operation.Before = StateOfBytes(bytes);
    patch.companion.Operations.push_back(operation);
  }
  return patch;
}

std::string DifferencesFromRelease(const std::string& folder, const Release& release) {
  Release expected;
  for (const auto& [path, bytes] : release) {
    std::string generic = path;
    for (char& c : generic) {
      if (c == '\\') c = '/';
    }
    expected[generic] = bytes;
  }
  std::ostringstream out;
  const FolderSnapshot snapshot = SnapshotOf(folder);
  std::map<std::string, bool> folders_needed;
  for (const auto& [path, bytes] : expected) {
    for (size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
      folders_needed[path.substr(0, at)] = true;
    }
  }
  for (const auto& [name, value] : snapshot.entries) {
    if (value == "(folder)") {
      if (folders_needed.count(name) == 0) out << "extra folder: " << name << "\n";
      continue;
    }
    const auto it = expected.find(name);
    const std::string bytes = value.substr(0, value.rfind(" @"));
    if (it == expected.end()) {
      out << "extra: " << name << "\n";
    } else if (it->second != bytes) {
      out << "differs: " << name << "\n";
    }
  }
  for (const auto& [name, bytes] : expected) {
    if (snapshot.entries.count(name) == 0) out << "missing: " << name << "\n";
  }
  return out.str();
}

std::string ProductFixture::Changes() const { return Differences(before, SnapshotOf(fixture.Target())); }

void RecordingView::Started(const std::string& target, int32_t to_write, int32_t to_keep) {
  started_target = target;
  started_writes = to_write;
  started_kept = to_keep;
}

void RecordingView::Progress(const UpdateProgress& progress) {
  trace += 'E';
  if (!progress.stored_name.empty()) ++blocks_of[progress.stored_name];
  if (progress.percent < 100) highest_percent_before_end = std::max(highest_percent_before_end, progress.percent);
  last_percent = progress.percent;
}

bool RecordingView::CancelRequested() {
  trace += 'C';
  ++cancel_checks;
  if (cancel_now) return true;
  return cancel_when && cancel_when(cancel_checks);
}

void RecordingView::LetMessagesThrough() { trace += 'V'; }

InUseAnswer RecordingView::AskFilesInUse(const FilesInUse& in_use) {
  in_use_questions.push_back(in_use);
  if (in_use_answers.empty()) return InUseAnswer::kCancel;
  return in_use_answers[std::min(in_use_questions.size(), in_use_answers.size()) - 1];
}

void RecordingView::Log(const std::string& line) { log.push_back(line); }

platform::FileHolder Holder(uint32_t process_id, const std::string& name, bool restartable) {
  platform::FileHolder holder;
  holder.process_id = process_id;
  holder.name = name;
  holder.restartable = restartable;
  return holder;
}

std::optional<uint32_t> FailingFiles::Count(Operation operation, const std::string& path, const std::string& entry) {
  log.push_back(entry);
  const bool backward = operation == Operation::kDelete || operation == Operation::kRemoveFolder;
  if (only_forward && backward) return std::nullopt;
  ++count;
  if (on_operation) {
    if (const std::optional<uint32_t> answer = on_operation(operation, count, path)) return answer;
  }
  if (fail_at != 0 && count == fail_at) {
    failed_.emplace(operation, path);
    return code;
  }
  if (keeps_failing && failed_ && failed_->first == operation && failed_->second == path) return code;
  return std::nullopt;
}

uint32_t FailingFiles::CreateFolder(const std::string& path) {
  if (const auto fail = Count(Operation::kCreateFolder, path, "create folder " + path)) return *fail;
  return UpdateFiles::CreateFolder(path);
}

uint32_t FailingFiles::CreatePrivateFolder(const std::string& path) {
  if (const auto fail = Count(Operation::kCreatePrivateFolder, path, "create private folder " + path)) return *fail;
  return UpdateFiles::CreatePrivateFolder(path);
}

uint32_t FailingFiles::RemoveFolder(const std::string& path) {
  if (const auto fail = Count(Operation::kRemoveFolder, path, "remove folder " + path)) return *fail;
  return UpdateFiles::RemoveFolder(path);
}

uint32_t FailingFiles::Move(const std::string& from, const std::string& to) {
  if (const auto fail = Count(Operation::kMove, from, "move " + from + " -> " + to)) return *fail;
  return UpdateFiles::Move(from, to);
}

uint32_t FailingFiles::Delete(const std::string& path) {
  if (const auto fail = Count(Operation::kDelete, path, "delete " + path)) return *fail;
  return UpdateFiles::Delete(path);
}

uint32_t FailingFiles::WriteNewFile(const std::string& path, const std::string& bytes, bool flush) {
  if (const auto fail = Count(Operation::kWriteNewFile, path, "write " + path)) return *fail;
  return UpdateFiles::WriteNewFile(path, bytes, flush);
}

uint32_t FailingFiles::InheritPermissions(const std::string& path) {
  if (const auto fail = Count(Operation::kInherit, path, "inherit " + path)) return *fail;
  return UpdateFiles::InheritPermissions(path);
}

uint32_t FailingFiles::FlushFolder(const std::string& path) {
  if (const auto fail = Count(Operation::kFlushFolder, path, "flush folder " + path)) return *fail;
  return UpdateFiles::FlushFolder(path);
}

uint32_t FailingFiles::FlushFolders(const std::vector<std::string>& paths) {
  uint32_t first_failure = 0;
  for (const std::string& path : paths) {
    const uint32_t code = FlushFolder(path);
    if (first_failure == 0) first_failure = code;
  }
  return first_failure;
}

uint32_t FailingFiles::FlushFile(const std::string& path) {
  if (const auto fail = Count(Operation::kFlushFile, path, "flush " + path)) return *fail;
  return UpdateFiles::FlushFile(path);
}

uint32_t FailingFiles::FlushFiles(const std::vector<std::string>& paths) {
  uint32_t first_failure = 0;
  for (const std::string& path : paths) {
    const uint32_t code = FlushFile(path);
    if (first_failure == 0) first_failure = code;
  }
  return first_failure;
}

uint32_t FailingFiles::FreeSpace(const std::string& path, int64_t* bytes) {
  free_space_asked.push_back(path);
  if (free_space) {
    *bytes = *free_space;
    return 0;
  }
  return UpdateFiles::FreeSpace(path, bytes);
}

uint32_t FailingFiles::StoredNameOf(const std::string& path, std::string* name) {
  const auto it = stored_names.find(path);
  if (it == stored_names.end()) return UpdateFiles::StoredNameOf(path, name);
  *name = it->second;
  return 0;
}

uint32_t FailingFiles::ProbeReplaceable(const std::string& path) {
  const auto sequence = probe_sequence.find(path);
  if (sequence != probe_sequence.end() && !sequence->second.empty()) {
    const size_t call = probes_of_[path]++;
    return sequence->second[std::min(call, sequence->second.size() - 1)];
  }
  const auto it = probe_answers.find(path);
  if (it != probe_answers.end()) return it->second;
  return UpdateFiles::ProbeReplaceable(path);
}

void FailingFiles::PauseBeforeRetry(uint32_t milliseconds) { pauses.push_back(milliseconds); }

uint32_t FailingFiles::FindHolders(const std::vector<std::string>& paths, std::vector<platform::FileHolder>* found) {
  holders_asked.push_back(paths);
  found->clear();
  if (!holders.empty() && !(closed_ && close_ends_holders)) {
    *found = holders[std::min(holders_asked.size(), holders.size()) - 1];
  }
  return 0;
}

uint32_t FailingFiles::CloseHolders(const std::vector<std::string>& paths) {
  closes.push_back(paths);
  closed_ = closed_ || close_code == 0;
  return close_code;
}

uint32_t FailingFiles::RestartClosedHolders() {
  if (!closes.empty()) ++restarts;
  return 0;
}

void FailingFiles::BlockStaged(const std::string& stored_name, int64_t) {
  const int block = ++blocks[stored_name];
  if (on_block) on_block(stored_name, block);
}

uint32_t RunProgram(const std::string& command_line) {
  platform::Handle process = 0;
  platform::Handle thread = 0;
  if (const uint32_t failed = platform::StartProcess(command_line, 0, 0, &process, &thread); failed != 0) {
    ADD_FAILURE() << "cannot start " << command_line << ": error " << failed;
    return 0xFFFFFFFF;
  }
  if (thread != 0) platform::CloseOsHandle(thread);
  uint32_t state = platform::kWaitTimeout;
  while ((state = platform::PollProcess(process)) == platform::kWaitTimeout) platform::SleepMilliseconds(5);
  uint32_t code = 0xFFFFFFFF;
  const uint32_t failed = platform::ProcessExitCode(process, &code);
  platform::CloseOsHandle(process);
  if (state != platform::kWaitObject0 || failed != 0) {
    ADD_FAILURE() << "cannot tell how " << command_line << " ended: wait " << state << ", error " << failed;
  }
  return code;
}

std::string CrashChildCommand(const std::string& folder, const std::string& target, int step) {
  std::string own;
  platform::OwnExecutablePath(&own);
  const std::string program = std::string(base::FolderPart(own, platform::kNativePaths)) + platform::kPathSeparator +
                              "updater_crash_child" + testing_support::kProgramSuffix;
  return "\"" + program + "\" \"" + folder + "\" \"" + target + "\" " + std::to_string(step);
}

std::string Run(UpdateFixture& fixture, UpdaterView& view, UpdateFiles& files, UpdateOutcome* outcome) {
  try {
    *outcome = ApplyUpdate(fixture.Folder(), fixture.Expander(), view, files);
    return outcome->cancelled ? "cancelled" : "applied";
  } catch (const errors::Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
}

int ApplyInChild(const char* program, const std::string& folder, const std::string& target, UpdateFiles& files) {
  UpdaterView view;
  try {
    ApplyUpdate(
        folder,
        [&target](const std::string&) {
          return ExpandedLocation{target, target};
        },
        view, files);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return 0;
}

}  // namespace qorn::update::fixture
