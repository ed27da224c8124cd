// Installed files that other programs hold while an update needs to replace
// or remove them: who holds them, the question to the user, and what a run
// that asks no one decides.
//
// Before anything is staged, the plan probes every file it will replace or
// remove (a sharing violation is tried again after short pauses, since a
// scanner or an indexer holds a new file for a moment), and the system's
// restart manager is asked which programs and services hold any of them.
// When one is held, a run with a full UI asks the user: Retry (the plan is
// made again), Cancel (the update stops with exit code 32, nothing changed),
// or, when the restart manager can close every holder and start it again,
// "Close them and continue". A run without questions closes them only when
// the package allows it (--close-apps) and stops otherwise. Programs closed
// for the update are started again at its end, whatever the end.
#pragma once

#include <string>
#include <vector>

#include "platform/file_holders.h"

namespace qorn::update {

struct FilesInUse {
  // The files found held (full paths), also when no holder is known; may be
  // empty when the restart manager names holders of files that can still be
  // renamed.
  std::vector<std::string> paths;
  // The programs and services that hold files of the update, as the system
  // names them.
  std::vector<platform::FileHolder> holders;

  bool Empty() const { return paths.empty() && holders.empty(); }
  // Every holder is known and the system can close it and start it again.
  bool CanClose() const;
};

enum class InUseAnswer { kRetry, kCancel, kCloseAndContinue };

// What the run does when files are in use, from the package's settings.
struct InUsePolicy {
  bool ask_user = true;     // a full UI: the view asks (UpdaterView::AskFilesInUse)
  bool close_apps = false;  // without asking: close what can be closed and restarted
};

// "Velmora XQV (process 1234)", "Velmora Sync (service VelmoraSync)",
// "process 1234" for a holder without a name.
std::string HolderText(const platform::FileHolder& holder);

// The question's text, the same in the Windows dialog and on the Linux
// console: the files found held (at most ten, then how many more), the
// programs using them, and what each answer does (Close only when
// `in_use.CanClose()`).
std::string InUseQuestion(const FilesInUse& in_use);

// The answer of a run that asks no one: close the holders when the package
// allows it, they can be closed and this run has not closed any yet;
// otherwise stop.
InUseAnswer DecideWithoutAsking(const FilesInUse& in_use, const InUsePolicy& policy, bool closed_before);

}  // namespace qorn::update
