// patchpack inspect --verify: every stored item of a package decoded to the
// end through the storage's own check, and every entry of an item that is
// an archive decoded through the archive reader, each reported as sound or
// damaged.
#pragma once

#include "package/form_walker.h"
#include "package_inspect.h"

namespace patchpack {

// Sets `verify` of each item of inspection.storage (the walk's items in
// order): the item's finding, and the entries' findings of an item that is
// an archive. An item is taken for an archive when its file name ends in
// ".1" (the first volume) or its header list reads with at least one file;
// an archive whose header list does not read is damaged and lists no
// entries. Decoded files go to a private folder in the temporary folder,
// one at a time, and are removed with it; time is linear in the decoded
// sizes, memory bounded by the decoders' buffers. Returns true when every
// item and entry is sound. Throws EAPIRoutines when no temporary folder can
// be made.
bool VerifyItems(const qorn::package::FormWalk& walk, Inspection& inspection);

}  // namespace patchpack
