// Path text as the archive code needs it: volume file names, and the folder
// and name parts of stored names that may come from any system. '\\', '/'
// and ':' all end a folder name, so that a stored name such as
// "..\..\x.dll", "../x.dll", "C:\Windows\x.dll" or "x.dll:stream" gives a
// plain file name on every system; joins put in the host's separator.
#pragma once

#include <string>

#include "base/path_text.h"
#include "platform/file.h"

namespace qorn::archive {

inline constexpr base::PathStyle kArchivePaths{"\\/:", platform::kPathSeparator, false};

// The name of volume `number` of a multi-volume archive: `name` with its
// extension replaced by "." and the number in decimal ("files.1" -> "files.2");
// a name without extension gets the dot and the number appended.
std::string VolumeFileName(const std::string& name, int number);

}  // namespace qorn::archive
