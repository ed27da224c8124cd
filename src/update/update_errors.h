// The updater's failures, by what the user can do about them, and the exit
// codes its programs end with.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "errors/library_errors.h"
#include "platform/file_holders.h"

namespace qorn::update {

using errors::EQornwellAbnormal;

// Exit codes of both updater programs, and of the launcher when it ran the
// updater. Stable: deployment tools and scripts act on them. Where Windows
// has a code of that meaning (32, 740, 1223, 3010) it is that code, so a
// tool that shows the system's text for it shows the right one.
inline constexpr int kExitApplied = 0;               // the update was applied (also when every file was kept)
inline constexpr int kExitNotApplied = 1;            // failed or cancelled; nothing was changed
inline constexpr int kExitBadPackage = 2;            // the companion file or the package is wrong; nothing was changed
inline constexpr int kExitNotBaseRelease = 3;        // the installed files are not the release the patch is for
inline constexpr int kExitNotUndone = 4;             // it failed and could not all be undone; a run puts it right
inline constexpr int kExitFilesInUse = 32;           // files to change are in use; nothing was changed
inline constexpr int kExitElevationRequired = 740;   // needs an administrator, and a silent run asks for none
inline constexpr int kExitElevationDeclined = 1223;  // the administrator prompt was declined; nothing was changed
inline constexpr int kExitRestartNeeded = 3010;      // applied; a program still runs a replaced file until restarted

struct ExitCodeMeaning {
  int code;
  const char* meaning;
};

// Every exit code with its meaning, in the words of `--help` and README.md
// (one test holds the three together).
inline constexpr ExitCodeMeaning kExitCodes[] = {
    {kExitApplied, "the update was applied"},
    {kExitNotApplied, "it failed or was cancelled; nothing was changed"},
    {kExitBadPackage, "the companion file or the package is wrong; nothing was changed"},
    {kExitNotBaseRelease, "the installed files are not the release the patch was made for; nothing was changed"},
    {kExitNotUndone, "it failed and could not be fully undone; run it again to put the files back"},
    {kExitFilesInUse, "files it must replace or remove are in use by other programs; nothing was changed"},
    {kExitElevationRequired,
     "it needs administrator rights, and a silent update does not ask for them; nothing was changed"},
    {kExitElevationDeclined, "the administrator prompt was declined; nothing was changed"},
    {kExitRestartNeeded,
     "the update was applied, and a program still runs from a replaced file: restart the computer (or that program)"},
};

// The package or its companion file cannot be applied as it is (a damaged
// archive, an entry that is not stored, a location that names no usable
// folder, two files for one target name). Nothing was written.
QORN_DECLARE_EXCEPTION(EBadPackage, EQornwellAbnormal);

// The update failed or was refused; everything it had done was undone.
QORN_DECLARE_EXCEPTION(EUpdateFailed, EQornwellAbnormal);

// Installed files are held by other programs (a running program's own
// file); the message names them, and the programs where they are known.
// Nothing was changed.
class EFileInUse : public EUpdateFailed {
 public:
  using EUpdateFailed::EUpdateFailed;
  EFileInUse(std::string message, std::vector<std::string> paths)
      : EUpdateFailed(std::move(message)), Paths(std::move(paths)) {}
  const char* ClassName() const override { return "EFileInUse"; }

  std::vector<std::string> Paths;  // the held files, full paths
};

// The message of EFileInUse for the installed files at `paths` (one at
// least), held by `holders` (none when the system does not name them).
std::string InUseMessage(const std::vector<std::string>& paths, const std::vector<platform::FileHolder>& holders);

// EFileInUse for the one installed file at `path`, held by a program the
// system does not name.
EFileInUse FileInUse(const std::string& path);

// An installed file is not the one the patch was made from (another
// release, or changed since): the message names it. Nothing was changed.
QORN_DECLARE_EXCEPTION(ENotBaseRelease, EUpdateFailed);

// Another run of the updater is applying an update to the same folder.
QORN_DECLARE_EXCEPTION(EUpdateBusy, EUpdateFailed);

// The target folder cannot be changed by this user, and an administrator
// could change it. Nothing was written.
QORN_DECLARE_EXCEPTION(EElevationRequired, EUpdateFailed);

// The user declined the administrator prompt.
QORN_DECLARE_EXCEPTION(EElevationDeclined, EUpdateFailed);

// An update failed and what it had changed could not all be put back; the
// staging folder stays with every installed file it moved aside, and the
// next run puts the rest back first.
QORN_DECLARE_EXCEPTION(EUpdateNotUndone, EQornwellAbnormal);

}  // namespace qorn::update
