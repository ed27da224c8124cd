#include "update/update_files.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/system_text.h"

namespace qorn::update {

UpdateFiles::UpdateFiles() = default;
UpdateFiles::~UpdateFiles() = default;

uint32_t UpdateFiles::CreateFolder(const std::string& path) { return platform::CreateFolder(path); }

uint32_t UpdateFiles::CreatePrivateFolder(const std::string& path) {
  const uint32_t code = platform::CreatePrivateFolder(path);
  if (code != 0) return code;
  const uint32_t hidden = platform::SetHidden(path);
  if (hidden != 0) platform::RemoveFolder(path);
  return hidden;
}

uint32_t UpdateFiles::RemoveFolder(const std::string& path) { return platform::RemoveFolder(path); }

uint32_t UpdateFiles::Move(const std::string& from, const std::string& to) {
  return platform::MoveFileWriteThrough(from, to);
}

uint32_t UpdateFiles::FlushFolder(const std::string& path) { return platform::FlushFolder(path); }

namespace {

// `flush` for each of `paths` on a few threads, each taking the next path in
// turn; the first failure's code once all have been tried.
template <typename Flush>
uint32_t FlushEach(const std::vector<std::string>& paths, Flush flush) {
  constexpr size_t kThreads = 8;
  std::atomic<size_t> next{0};
  std::atomic<uint32_t> first_failure{0};
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      const uint32_t code = flush(paths[i]);
      uint32_t none = 0;
      if (code != 0) first_failure.compare_exchange_strong(none, code);
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 1; i < std::min(kThreads, paths.size()); ++i) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return first_failure;
}

}  // namespace

uint32_t UpdateFiles::FlushFolders(const std::vector<std::string>& paths) {
  return FlushEach(paths, [this](const std::string& path) { return FlushFolder(path); });
}

uint32_t UpdateFiles::FlushFile(const std::string& path) { return platform::FlushFilePath(path); }

uint32_t UpdateFiles::FlushFiles(const std::vector<std::string>& paths) {
  return FlushEach(paths, [this](const std::string& path) { return FlushFile(path); });
}

uint32_t UpdateFiles::Delete(const std::string& path) {
  uint32_t code = platform::DeleteFilePath(path);
  if (code == platform::kErrorAccessDenied && platform::SetReadOnly(path, false) == 0) {
    code = platform::DeleteFilePath(path);
  }
  return code;
}

uint32_t UpdateFiles::WriteNewFile(const std::string& path, const std::string& bytes, bool flush) {
  platform::File file;
  uint32_t code = file.Open(path, platform::FileAccess::kWrite, platform::FileShare::kExclusive,
                            platform::FileDisposition::kCreateNew);
  if (code != 0) return code;
  size_t done = 0;
  code = file.Write(bytes.data(), bytes.size(), &done);
  if (code == 0 && done != bytes.size()) code = platform::kErrorDiskFull;
  if (code == 0 && flush) code = file.Flush();
  file.Close();
  if (code != 0) platform::DeleteFilePath(path);
  return code;
}

uint32_t UpdateFiles::ReadWholeFile(const std::string& path, size_t max_size, std::string* bytes) {
  bytes->clear();
  platform::File file;
  uint32_t code = file.Open(path, platform::FileAccess::kRead, platform::FileShare::kRead,
                            platform::FileDisposition::kOpenExisting);
  if (code != 0) return code;
  int64_t size = 0;
  if ((code = file.Size(&size)) != 0) return code;
  if (size < 0 || static_cast<uint64_t>(size) > max_size) return platform::kErrorNotEnoughMemory;
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  code = file.Read(bytes->data(), bytes->size(), &done);
  bytes->resize(done);
  return code;
}

uint32_t UpdateFiles::FileSize(const std::string& path, int64_t* size) {
  platform::File file;
  const uint32_t code = file.Open(path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                  platform::FileDisposition::kOpenExisting);
  if (code != 0) return code;
  return file.Size(size);
}

uint32_t UpdateFiles::HashFile(const std::string& path, platform::Sha256Digest* digest, int64_t* size) {
  return platform::Sha256OfFile(path, digest, size);
}

uint32_t UpdateFiles::FreeSpace(const std::string& path, int64_t* bytes) {
  return platform::FreeDiskSpace(path, bytes);
}

uint32_t UpdateFiles::StoredNameOf(const std::string& path, std::string* name) {
  return platform::StoredNameOf(path, name);
}

uint32_t UpdateFiles::ProbeReplaceable(const std::string& path) { return platform::ProbeFileReplaceable(path); }

uint32_t UpdateFiles::InheritPermissions(const std::string& path) { return platform::InheritFolderPermissions(path); }

uint32_t UpdateFiles::FindHolders(const std::vector<std::string>& paths, std::vector<platform::FileHolder>* holders) {
  holders->clear();
  platform::FileHolderSession session;
  const uint32_t code = session.Start(paths);
  return code != 0 ? code : session.Holders(holders);
}

uint32_t UpdateFiles::CloseHolders(const std::vector<std::string>& paths) {
  auto session = std::make_unique<platform::FileHolderSession>();
  const uint32_t code = session->Start(paths);
  if (code != 0) return code;
  // Kept also after a failure: what it closed before a program refused is
  // started again by the same session.
  closed_.push_back(std::move(session));
  return closed_.back()->CloseHolders();
}

uint32_t UpdateFiles::RestartClosedHolders() {
  uint32_t first_failure = 0;
  for (const auto& session : closed_) {
    const uint32_t code = session->RestartHolders();
    if (first_failure == 0) first_failure = code;
  }
  closed_.clear();
  return first_failure;
}

void UpdateFiles::PauseBeforeRetry(uint32_t milliseconds) { platform::SleepMilliseconds(milliseconds); }

void UpdateFiles::BlockStaged(const std::string&, int64_t) {}

uint32_t LoggingFiles::Report(uint32_t code, const std::string& what) {
  if (code != 0) log_(what + ": error " + std::to_string(code) + " (" + platform::SystemErrorMessage(code) + ")");
  return code;
}

uint32_t LoggingFiles::CreateFolder(const std::string& path) {
  return Report(inner_.CreateFolder(path), "create the folder " + path);
}

uint32_t LoggingFiles::CreatePrivateFolder(const std::string& path) {
  return Report(inner_.CreatePrivateFolder(path), "create the private folder " + path);
}

uint32_t LoggingFiles::RemoveFolder(const std::string& path) {
  const uint32_t code = inner_.RemoveFolder(path);
  if (code == platform::kErrorDirNotEmpty) return code;
  return Report(code, "remove the folder " + path);
}

uint32_t LoggingFiles::Move(const std::string& from, const std::string& to) {
  return Report(inner_.Move(from, to), "move " + from + " to " + to);
}

uint32_t LoggingFiles::FlushFolder(const std::string& path) {
  return Report(inner_.FlushFolder(path), "flush the folder " + path);
}

uint32_t LoggingFiles::FlushFolders(const std::vector<std::string>& paths) {
  return Report(inner_.FlushFolders(paths), "flush the folders the commit changed");
}

uint32_t LoggingFiles::FlushFile(const std::string& path) { return Report(inner_.FlushFile(path), "flush " + path); }

uint32_t LoggingFiles::FlushFiles(const std::vector<std::string>& paths) {
  return Report(inner_.FlushFiles(paths), "flush the staged files");
}

uint32_t LoggingFiles::Delete(const std::string& path) { return Report(inner_.Delete(path), "delete " + path); }

uint32_t LoggingFiles::WriteNewFile(const std::string& path, const std::string& bytes, bool flush) {
  return Report(inner_.WriteNewFile(path, bytes, flush), "write " + path);
}

uint32_t LoggingFiles::ReadWholeFile(const std::string& path, size_t max_size, std::string* bytes) {
  return Report(inner_.ReadWholeFile(path, max_size, bytes), "read " + path);
}

uint32_t LoggingFiles::FileSize(const std::string& path, int64_t* size) {
  return Report(inner_.FileSize(path, size), "the size of " + path);
}

uint32_t LoggingFiles::HashFile(const std::string& path, platform::Sha256Digest* digest, int64_t* size) {
  return Report(inner_.HashFile(path, digest, size), "hash " + path);
}

uint32_t LoggingFiles::FreeSpace(const std::string& path, int64_t* bytes) {
  return Report(inner_.FreeSpace(path, bytes), "the free space of " + path);
}

uint32_t LoggingFiles::StoredNameOf(const std::string& path, std::string* name) {
  return Report(inner_.StoredNameOf(path, name), "the stored name of " + path);
}

uint32_t LoggingFiles::ProbeReplaceable(const std::string& path) {
  return Report(inner_.ProbeReplaceable(path), "check that " + path + " can be replaced");
}

uint32_t LoggingFiles::InheritPermissions(const std::string& path) {
  return Report(inner_.InheritPermissions(path), "give " + path + " its folder's permissions");
}

uint32_t LoggingFiles::FindHolders(const std::vector<std::string>& paths, std::vector<platform::FileHolder>* holders) {
  return Report(inner_.FindHolders(paths, holders), "ask the restart manager who holds the files");
}

uint32_t LoggingFiles::CloseHolders(const std::vector<std::string>& paths) {
  return Report(inner_.CloseHolders(paths), "close the programs that hold the files");
}

uint32_t LoggingFiles::RestartClosedHolders() {
  return Report(inner_.RestartClosedHolders(), "start the closed programs again");
}

void LoggingFiles::PauseBeforeRetry(uint32_t milliseconds) {
  log_("held by another program; trying again in " + std::to_string(milliseconds) + " ms");
  inner_.PauseBeforeRetry(milliseconds);
}

void LoggingFiles::BlockStaged(const std::string& stored_name, int64_t bytes_done) {
  inner_.BlockStaged(stored_name, bytes_done);
}

bool IsHeldAnswer(uint32_t code) {
  return code == platform::kErrorSharingViolation || code == platform::kErrorLockViolation;
}

uint32_t RetryWhileHeld(UpdateFiles& files, const std::function<uint32_t()>& operation) {
  uint32_t code = operation();
  for (const uint32_t pause : kSharingRetryPauses) {
    if (!IsHeldAnswer(code)) break;
    files.PauseBeforeRetry(pause);
    code = operation();
  }
  return code;
}

UpdateFiles& SystemUpdateFiles() {
  static UpdateFiles files;
  return files;
}

}  // namespace qorn::update
