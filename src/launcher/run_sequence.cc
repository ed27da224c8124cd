#include "launcher/run_sequence.h"

#include <cstring>
#include <ctime>
#include <vector>

#include "errors/exception.h"
#include "errors/format.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system_text.h"
#include "process/execute.h"
#include "support/temp_folder.h"

namespace qorn::launcher {
namespace {

constexpr int kUpdaterItem = 1;

std::function<void(const std::string&)>& AfterUnpackHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::function<void(const std::string&)>& BeforeStartHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

std::vector<platform::File> PinUnpackedFiles(const storage::TmxStorage& storage, const std::string& folder) {
  const storage::TmxStoredItems& items = storage.StoredItems();
  std::vector<platform::File> pins(static_cast<size_t>(items.Count()));
  std::vector<uint8_t> buffer;
  for (int i = 0; i < items.Count(); ++i) {
    const storage::TmxStoredItem& item = *items.Items(i);
    const std::string path = folder + item.FileName();
    const auto changed = [&] { return errors::Exception(errors::Format(kItemChanged, item.Name(), path)); };
    platform::File& pin = pins[static_cast<size_t>(i)];
    // A link in the file's place, a file another program holds or one that
    // a scanner took away: the message says which.
    if (const uint32_t code = pin.OpenNoFollow(path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                               platform::FileDisposition::kOpenExisting);
        code != 0) {
      throw errors::Exception(errors::Format(kItemNotHeld, item.Name(), path, platform::SystemErrorMessage(code)));
    }
    storage::CheckStoredItem(item, [&](const uint8_t* bytes, size_t count) {
      buffer.resize(count);
      size_t done = 0;
      if (pin.Read(buffer.data(), count, &done) != 0 || done != count ||
          std::memcmp(buffer.data(), bytes, count) != 0) {
        throw changed();
      }
    });
    uint8_t extra = 0;
    size_t done = 0;
    if (pin.Read(&extra, 1, &done) != 0 || done != 0) throw changed();
  }
  return pins;
}

}  // namespace

uint32_t RunSequence(storage::TmxStorage& storage, support::WorkFolder& folder, const RunObserver& observer) {
  // Whatever leaves this function, the work folder goes with it.
  struct RemoveAtEnd {
    support::WorkFolder& folder;
    ~RemoveAtEnd() { folder.Remove(); }
  } remove_at_end{folder};

  // A crafted package could name a file outside the work folder, or a
  // device: every name is checked before anything is made or written.
  for (int i = 0; i < storage.StoredItems().Count(); ++i) {
    const storage::TmxStoredItem* item = storage.StoredItems().Items(i);
    storage::CheckStoredFileName(item->Name(), item->FileName());
  }

  const std::string temp = support::GetTempFolder();
  support::RemoveStaleWorkFolders(temp, kWorkFolderPrefix, static_cast<int64_t>(std::time(nullptr)),
                                  kStaleWorkFolderAge);
  // Unpacking straight into the shared temporary folder would let any
  // program of the user plant a library beside the updater or swap the
  // updater between unpacking and start; a folder only this user can open,
  // under a name nobody can guess, closes both.
  folder.Create(temp, kWorkFolderPrefix);

  // An item that fails to unpack (damaged on the way, a full disk) ends the
  // run here, with the reason: the updater must not start beside a partial
  // payload.
  for (int i = 0; i < storage.StoredItems().Count(); ++i) {
    const storage::TmxStoredItem& item = *storage.StoredItems().Items(i);
    try {
      storage.ExtractItem(item, folder.Path());
    } catch (const storage::EStoredItemDamaged&) {
      throw;
    } catch (const errors::Exception& e) {
      throw errors::Exception(errors::Format(kItemNotWritten, item.Name(), item.FileName(), e.Message()));
    }
  }
  if (const auto& hook = AfterUnpackHook()) hook(folder.Path());

  // Until the updater is known to run from its checked file, nobody may
  // change or remove what was unpacked: each file is held open with writing
  // and deletion denied to others, and only then compared with its item
  // byte for byte, so that a swap between unpacking and holding is found and
  // none can follow. The folder keeps them, so that they never stand in the
  // way of its removal, whichever way the program ends.
  folder.Hold(PinUnpackedFiles(storage, folder.Path()));
  if (const auto& hook = BeforeStartHook()) hook(folder.Path());

  const storage::TmxStoredItem* updater = storage.Items(kUpdaterItem);
  if (updater == nullptr || folder.HeldFiles().size() <= static_cast<size_t>(kUpdaterItem)) {
    throw errors::Exception("The package holds no updater");
  }
  const platform::File& program = folder.HeldFiles()[kUpdaterItem];
  platform::MarkExecutable(folder.Path() + updater->FileName());
  // Started from the path its held file resolves to, so that a link or a
  // retargeted junction on the way cannot start another program; once it is
  // known to run that file, which the system then keeps from being changed,
  // the files are let go: the updater may open them in any way a program
  // opens its own files, sharing nothing among them.
  const platform::Handle process = process::StartHeldProgramE(program, folder.Path(), process::kSwShowNormal,
                                                              [&folder] { folder.ReleaseHeldFiles(); });
  struct CloseAtEnd {
    platform::Handle process;
    const RunObserver& observer;
    ~CloseAtEnd() {
      support::CloseHandleLE(process, true);
      if (observer.updater_ended) observer.updater_ended();
    }
  } close_at_end{process, observer};
  if (observer.updater_started) observer.updater_started();
  // A quit message does not end the wait: the updater may still use what
  // the folder holds, which goes only once it has ended (RemoveAtEnd, with
  // whatever the updater left beside its files).
  return process::WaitForProgramE(process, folder.Path() + updater->FileName(), observer.quit);
}

void SetAfterUnpackHookForTesting(std::function<void(const std::string& folder)> hook) {
  AfterUnpackHook() = std::move(hook);
}

void SetBeforeStartHookForTesting(std::function<void(const std::string& folder)> hook) {
  BeforeStartHook() = std::move(hook);
}

}  // namespace qorn::launcher
