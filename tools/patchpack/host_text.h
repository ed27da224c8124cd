// Text that crosses between the host and what a package or archive stores:
// command-line arguments become stored names and texts in code page 1252,
// and stored texts are shown in the host's own encoding.
#pragma once

#include <string>

namespace patchpack {

// `argument` (a name, a file name, a path that becomes a stored name) as the
// stored text it becomes. A character that code page 1252 cannot hold is
// refused, never replaced: CommandError naming `file`, e.g. "the text
// 'Ālbum' cannot be stored: 'Ā' (U+0100) is not in code page 1252".
std::string StoredText(const std::string& argument, const std::string& file);

// A stored text as the host's terminal shows it.
std::string HostText(const std::string& stored);

}  // namespace patchpack
