// Path text as the archive code needs it: volume file names, and the file-name
// part of stored names that may come from any system. '\\', '/' and ':' all
// count as path delimiters, so that a stored name such as "..\..\x.dll",
// "../x.dll" or "C:\Windows\x.dll" gives "x.dll" on every system.
#pragma once

#include <string>

namespace qorn::archive {

bool IsArchivePathDelimiter(char c);

// The text after the last path delimiter (all of it when there is none).
std::string FileNamePart(const std::string& path);

// The text before the last path delimiter, without that delimiter; empty when
// there is none.
std::string FolderPart(const std::string& path);

// `folder` and `name` joined with the system's separator, which is added only
// when `folder` is not empty and does not end with a delimiter.
std::string JoinPath(const std::string& folder, const std::string& name);

// The name of volume `number` of a multi-volume archive: `name` with its
// extension replaced by "." and the number in decimal ("files.1" -> "files.2");
// a name without extension gets the dot and the number appended.
std::string VolumeFileName(const std::string& name, int number);

// Text without leading and trailing blanks and control characters.
std::string TrimBlanks(const std::string& text);

}  // namespace qorn::archive
