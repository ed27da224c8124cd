#include "update/update_files.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/last_error.h"

namespace qorn::update {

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

void UpdateFiles::BlockStaged(const std::string&, int64_t) {}

UpdateFiles& SystemUpdateFiles() {
  static UpdateFiles files;
  return files;
}

}  // namespace qorn::update
