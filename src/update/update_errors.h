// The updater's failures, by what the user can do about them, and the exit
// codes its programs end with.
#pragma once

#include <string>

#include "errors/library_errors.h"

namespace qorn::update {

using errors::EQornwellAbnormal;

// Exit codes of both updater programs.
inline constexpr int kExitApplied = 0;               // the update was applied (also when every file was kept)
inline constexpr int kExitNotApplied = 1;            // failed or cancelled; nothing was changed
inline constexpr int kExitBadPackage = 2;            // the companion file or the package is wrong; nothing was changed
inline constexpr int kExitNotBaseRelease = 3;        // the installed files are not the release the patch is for
inline constexpr int kExitNotUndone = 4;             // it failed and could not all be undone; a run puts it right
inline constexpr int kExitElevationDeclined = 1223;  // the administrator prompt was declined; nothing was changed

// The package or its companion file cannot be applied as it is (a damaged
// archive, an entry that is not stored, a location that names no usable
// folder, two files for one target name). Nothing was written.
QORN_DECLARE_EXCEPTION(EBadPackage, EQornwellAbnormal);

// The update failed or was refused; everything it had done was undone.
QORN_DECLARE_EXCEPTION(EUpdateFailed, EQornwellAbnormal);

// An installed file is held by another program (a running program's own
// file); the message names it. Nothing was changed.
QORN_DECLARE_EXCEPTION(EFileInUse, EUpdateFailed);

// The message of EFileInUse for the installed file at `path` named `name`.
std::string InUseMessage(const std::string& path, const std::string& name);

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
