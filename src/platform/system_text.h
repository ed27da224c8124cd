// Texts the system gives for error codes and paths.
#pragma once

#include <cstdint>
#include <string>

namespace qorn::platform {

// The system's message text for a Win32 error code, without a trailing line
// break (FormatMessageA from the system on Windows; on POSIX the strerror
// text of the errno that maps to the code, or "Error %u").
std::string SystemErrorMessage(uint32_t code);

// `path` made absolute against the current folder (GetFullPathNameA on
// Windows); `path` itself when that fails.
std::string FullPathName(const std::string& path);

}  // namespace qorn::platform
