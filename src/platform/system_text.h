// Texts the system gives for error codes and paths.
#pragma once

#include <cstdint>
#include <string>

namespace qorn::platform {

// The system's message text for a Win32 error code, without a trailing line
// break (FormatMessageW from the system on Windows; on POSIX the text Windows
// gives for the codes that backend reports), or "Error %u" when there is
// none. UTF-8.
std::string SystemErrorMessage(uint32_t code);

// `path` made absolute against the current folder (GetFullPathNameW on
// Windows); `path` itself when that fails.
std::string FullPathName(const std::string& path);

}  // namespace qorn::platform
