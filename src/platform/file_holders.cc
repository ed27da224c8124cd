#include "platform/file_holders.h"

#include <utility>

#include "platform/last_error.h"

namespace qorn::platform {
namespace {

FileHoldersForTesting& Answers() {
  static FileHoldersForTesting answers;
  return answers;
}

}  // namespace

void SetFileHoldersForTesting(FileHoldersForTesting answers) { Answers() = std::move(answers); }

const FileHoldersForTesting& CurrentFileHoldersForTesting() { return Answers(); }

uint32_t FileHolderSession::Start(const std::vector<std::string>& paths) {
  given_paths_ = paths;
  if (Answers().holders) {
    started_ = true;
    return 0;
  }
  return StartSystem(paths);
}

uint32_t FileHolderSession::Holders(std::vector<FileHolder>* holders) {
  holders->clear();
  if (!started_) return kErrorInvalidHandle;
  if (Answers().holders) return Answers().holders(given_paths_, holders);
  return SystemHolders(holders);
}

uint32_t FileHolderSession::CloseHolders() {
  if (!started_) return kErrorInvalidHandle;
  if (Answers().close) return Answers().close(given_paths_);
  return CloseSystemHolders();
}

uint32_t FileHolderSession::RestartHolders() {
  if (!started_) return kErrorInvalidHandle;
  if (Answers().restart) return Answers().restart();
  return RestartSystemHolders();
}

}  // namespace qorn::platform
