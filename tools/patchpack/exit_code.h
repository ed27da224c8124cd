// Exit codes of patchpack, defined once.
#pragma once

namespace patchpack {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;       // the operation failed; one line on stderr
inline constexpr int kExitBadUsage = 2;     // the command line was wrong
inline constexpr int kExitNothingToDo = 3;  // diff: the two releases hold the same files; nothing was written

}  // namespace patchpack
