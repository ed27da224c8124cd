#include "launcher/run_sequence.h"

#include <cstdio>
#include <random>

#include "errors/library_errors.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "process/execute.h"
#include "support/temp_folder.h"

namespace qorn::launcher {
namespace {

constexpr int kUpdaterItem = 1;
constexpr int kItemCount = 3;

// Makes the private work folder; a name that exists already is drawn again.
std::string MakeWorkFolder(const std::string& temp_folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string folder = NewWorkFolderName(temp_folder);
    const uint32_t code = platform::CreatePrivateFolder(folder.substr(0, folder.size() - 1));
    if (code == 0) return folder;
    if (code != platform::kErrorAlreadyExists) break;
  }
  throw errors::EAPIRoutines("Cannot create a temporary file");
}

}  // namespace

std::string NewWorkFolderName(const std::string& temp_folder) {
  std::random_device random;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  return temp_folder + "VelmoraPatch-" + digits + platform::kPathSeparator;
}

void RunSequence(storage::TmxStorage& storage) {
  // Unpacking straight into the shared temporary folder would let any
  // program of the user plant a library beside the updater or swap the
  // updater between unpacking and start; a folder only this user can open,
  // under a name nobody can guess, closes both.
  const std::string folder = MakeWorkFolder(support::GetTempFolder());

  storage.ExtractAll(folder);  // a failed item makes the start fail instead

  const storage::TmxStoredItem* updater = storage.Items(kUpdaterItem);
  const std::string updater_path = folder + (updater != nullptr ? updater->FileName() : "");
  platform::MarkExecutable(updater_path);
  std::string command_line(1, '"');
  command_line += updater_path;
  command_line += '"';
  bool running = false;
  process::ExecuteAndWaitE(running, command_line, process::kSwShowNormal, -1);

  for (int i = 0; i < kItemCount; ++i) {
    if (const storage::TmxStoredItem* item = storage.Items(i)) platform::DeleteFilePath(folder + item->FileName());
  }
  platform::RemoveFolder(folder.substr(0, folder.size() - 1));
}

}  // namespace qorn::launcher
