// Path text as the archive code needs it. Two kinds of path meet here:
//
//   kind                      rules                 example
//   stored names              Windows, any system   "C:\Program Files\x.dll",
//                                                   "..\x.dll", "x.dll"
//   the archive file, the     the host's            "/tmp/files.1",
//   extraction folder, the                          "D:\New"
//   folders OnNewDisk gives
//
// A file is extracted under the name part of its stored name (what follows
// the last '\' or '/' or a drive), which must then be a plain file name
// (base::CheckStoredName): "x.dll:stream", "CON" or ".." are refused, never
// cut to something else. An entry names a stored file by its text up to the
// first ';': a stored name that holds one could never be found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/path_text.h"
#include "platform/file.h"

namespace qorn::archive {

inline constexpr base::PathStyle kStoredNamePaths = base::kWindowsPaths;

// Why an archive cannot hold `stored_name` so that extraction finds and
// writes the file again, as the message that writing an archive fails with;
// nothing for a sound name. Refused: a blank name, one longer than 103
// characters, one that holds ';', and one whose name part is no plain file
// name. The message shows the name in the host's text. Every writer of
// archives checks its names here.
std::optional<std::string> StoredNameFault(std::string_view stored_name);

// `name` inside the host folder `folder`: the host's separator goes between
// them unless the folder is empty or already ends with a separator. A folder
// ending in ':' is a folder like any other: "D:" and "x" give "D:\x", and on
// POSIX "vol:" and "x" give "vol:/x".
std::string PathInFolder(std::string_view folder, std::string_view name);

// The name of volume `number` of a multi-volume archive: `name` with its
// extension replaced by "." and the number in decimal ("files.1" -> "files.2");
// a name without extension gets the dot and the number appended.
std::string VolumeFileName(const std::string& name, int number);

}  // namespace qorn::archive
