#include "platform/file_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <utility>

#include "platform/file.h"
#include "platform/last_error.h"

namespace qorn::platform {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

// The numeric entries of a /proc folder (process ids, descriptors).
std::vector<unsigned long> NumericEntries(const std::string& folder) {
  std::vector<unsigned long> numbers;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return numbers;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') numbers.push_back(number);
  }
  ::closedir(listing);
  return numbers;
}

// The process's command name as the kernel keeps it (at most 15 bytes).
std::string CommandName(unsigned long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

FileHolderSession::~FileHolderSession() = default;

uint32_t FileHolderSession::StartSystem(const std::vector<std::string>& paths) {
  paths_ = paths;
  started_ = true;
  return 0;
}

uint32_t FileHolderSession::SystemHolders(std::vector<FileHolder>* holders) {
  // Only a locked file is held: an open without a lock does not keep a file
  // from being renamed or replaced here.
  std::set<FileKey> locked;
  for (const std::string& path : paths_) {
    struct stat info {};
    if (ProbeFileReplaceable(path) == kErrorSharingViolation && ::stat(path.c_str(), &info) == 0) {
      locked.emplace(info.st_dev, info.st_ino);
    }
  }
  if (locked.empty()) return 0;
  // Each process this user may look into, by the files its descriptors name.
  const auto self = static_cast<unsigned long>(::getpid());
  for (const unsigned long pid : NumericEntries("/proc")) {
    if (pid == self) continue;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const unsigned long fd : NumericEntries(fds)) {
      struct stat info {};
      if (::stat((fds + "/" + std::to_string(fd)).c_str(), &info) != 0) continue;
      if (locked.count({info.st_dev, info.st_ino}) == 0) continue;
      FileHolder holder;
      holder.process_id = static_cast<uint32_t>(pid);
      holder.name = CommandName(pid);
      holders->push_back(std::move(holder));
      break;
    }
  }
  return 0;
}

uint32_t FileHolderSession::CloseSystemHolders() {
  SetLastErrorCode(kErrorNotSupported);
  return kErrorNotSupported;
}

uint32_t FileHolderSession::RestartSystemHolders() {
  SetLastErrorCode(kErrorNotSupported);
  return kErrorNotSupported;
}

}  // namespace qorn::platform
