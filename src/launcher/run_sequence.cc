#include "launcher/run_sequence.h"

#include <ctime>

#include "platform/process.h"
#include "process/execute.h"
#include "support/temp_folder.h"

namespace qorn::launcher {
namespace {

constexpr int kUpdaterItem = 1;

std::function<void()>& AfterUnpackHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void RunSequence(storage::TmxStorage& storage, support::WorkFolder& folder) {
  // Whatever leaves this function, the work folder goes with it.
  struct RemoveAtEnd {
    support::WorkFolder& folder;
    ~RemoveAtEnd() { folder.Remove(); }
  } remove_at_end{folder};

  const std::string temp = support::GetTempFolder();
  support::RemoveStaleWorkFolders(temp, kWorkFolderPrefix, static_cast<int64_t>(std::time(nullptr)),
                                  kStaleWorkFolderAge);
  // Unpacking straight into the shared temporary folder would let any
  // program of the user plant a library beside the updater or swap the
  // updater between unpacking and start; a folder only this user can open,
  // under a name nobody can guess, closes both.
  folder.Create(temp, kWorkFolderPrefix);

  storage.ExtractAll(folder.Path());  // a failed item makes the start fail instead
  if (const std::function<void()>& hook = AfterUnpackHook()) hook();

  const storage::TmxStoredItem* updater = storage.Items(kUpdaterItem);
  const std::string updater_path = folder.Path() + (updater != nullptr ? updater->FileName() : "");
  platform::MarkExecutable(updater_path);
  std::string command_line(1, '"');
  command_line += updater_path;
  command_line += '"';
  bool running = false;
  process::ExecuteAndWaitE(running, command_line, process::kSwShowNormal, -1);
  // The unpacked files, and whatever the updater left beside them, go with
  // the folder (RemoveAtEnd).
}

void SetAfterUnpackHookForTesting(std::function<void()> hook) { AfterUnpackHook() = std::move(hook); }

}  // namespace qorn::launcher
