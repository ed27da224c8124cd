// patchpack inspect --verify: every stored item of a package decoded to the
// end through the storage's own check, and every entry of an item that is
// an archive decoded through the archive reader, each reported as sound or
// damaged.
#pragma once

#include <nlohmann/json.hpp>

#include "package/form_walker.h"

namespace patchpack {

// Adds "verify" to each item of json["storage"]["items"] (the walk's items in
// order): {"sound": bool, "problem": text or null, "entries": null for an
// item that is no archive, else [{"name", "sound", "problem"}...]}. An item
// is taken for an archive when its file name ends in ".1" (the first volume)
// or its header list reads with at least one file; an archive whose header
// list does not read is damaged and lists no entries. Decoded files go to a private folder in the temporary
// folder, one at a time, and are removed with it. Returns true when every
// item and entry is sound. Throws EAPIRoutines when no temporary folder can
// be made.
bool VerifyItems(const qorn::package::FormWalk& walk, nlohmann::ordered_json& json);

// The lines that say what VerifyItems found, for the text output.
std::string VerificationToText(const nlohmann::ordered_json& json);

}  // namespace patchpack
