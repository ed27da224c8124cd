// The launcher's whole job: unpack the stored items into a new private work
// folder inside the temporary folder, run the updater (item 1) from there,
// wait for it, then remove the work folder with the unpacked files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "storage/storage.h"
#include "support/work_folder.h"

namespace qorn::launcher {

// The name of the private work folders inside the temporary folder:
// "VelmoraPatch-" and 16 hexadecimal digits.
inline constexpr char kWorkFolderPrefix[] = "VelmoraPatch-";
// Work folders older than this that no run holds were left by a crash.
inline constexpr int64_t kStaleWorkFolderAge = 24 * 60 * 60;  // seconds

// The message for an item whose file could not be written (name, file, the
// reason).
inline constexpr char kItemNotWritten[] = "Stored item \"%s\" could not be written as \"%s\": %s";

// The message for an unpacked file that is not its item's bytes any more
// (name, path).
inline constexpr char kItemChanged[] =
    "Stored item \"%s\": the unpacked file \"%s\" was changed before the updater started";

// The message for an unpacked file that cannot be held (name, path, the
// system's reason).
inline constexpr char kItemNotHeld[] = "Stored item \"%s\": the unpacked file \"%s\" cannot be opened: %s";

// What the run sequence tells its caller while the updater runs; none of
// these may throw.
struct RunObserver {
  // The updater has started; the wait begins.
  std::function<void()> updater_started;
  // A quit message (a close of the taskbar entry, a quit posted to the
  // thread) was taken during the wait, with its code; the wait goes on.
  std::function<void(int quit_code)> quit;
  // The updater has ended (also when the wait failed).
  std::function<void()> updater_ended;
};

// Runs the sequence over `storage`'s items and returns the updater's exit
// code:
//   0. checks every item's file name (storage::CheckStoredFileName), before
//      anything else is done;
//   1. removes the work folders that crashed runs left in the temporary
//      folder (older than a day, of this user and not in use);
//   2. makes `folder` a new work folder there, creating the temporary folder
//      and its parents when they are missing;
//   3. unpacks every item into it (TmxStorage::ExtractItem, no handlers);
//      the first item that fails ends the run with
//      storage::EStoredItemDamaged 'Stored item "NAME" is damaged: ...' when
//      its stored data is damaged, else errors::Exception kItemNotWritten
//      with ExtractItem's message as the reason;
//   4. holds every unpacked file open with writing and deletion denied to
//      others (POSIX: a shared lock that the library's writers respect),
//      never following a link in its place (kItemNotHeld with the system's
//      reason), then compares it with its item byte for byte: a file that
//      differs ends the run with errors::Exception kItemChanged, a damaged
//      item with EStoredItemDamaged;
//   5. starts the updater from the path its held file resolves to, with the
//      work folder as its current folder (process::StartHeldProgramE); once
//      the started program is known to be that file, the files are let go,
//      so that the updater may open them as it likes (the system keeps a
//      running program's file from being changed), and it runs;
//   6. waits until it has ended; a quit message meanwhile goes to
//      `observer.quit` and the wait goes on: the folder stays while the
//      updater may use it;
//   7. removes `folder` with what it holds.
// Throws EStoredFileName for an item whose file name is refused, EAPIRoutines
// "Cannot create a temporary file" when there is no
// temporary folder or no work folder can be made in it, and what
// StartHeldProgramE and WaitForProgramE throw ("Unable to execute command",
// ...); `folder` is removed before the exception leaves, as far as its
// files are not in use.
uint32_t RunSequence(storage::TmxStorage& storage, support::WorkFolder& folder, const RunObserver& observer = {});

// For test programs only: `hook` runs right after the items are unpacked,
// inside the run sequence, with the work folder's path, so that a test can
// make it throw or fault there. An empty function removes it. The shipped
// launcher never sets it.
void SetAfterUnpackHookForTesting(std::function<void(const std::string& folder)> hook);
// For test programs only: `hook` runs once the unpacked files are held and
// checked, right before the updater is started.
void SetBeforeStartHookForTesting(std::function<void(const std::string& folder)> hook);

}  // namespace qorn::launcher
