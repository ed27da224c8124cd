// Exit codes of patchpack, defined once.
#pragma once

namespace patchpack {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;    // the operation failed; one line on stderr
inline constexpr int kExitBadUsage = 2;  // the command line was wrong

}  // namespace patchpack
