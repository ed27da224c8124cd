// Setting a file's last-write time to any instant, also one that no DOS date
// and time can hold (the library itself only sets DOS times).
#pragma once

#include <cstdint>
#include <string>

namespace qorn::testing_support {

// Sets the last-write time of the file at `path` to `seconds` since
// 1970-01-01 00:00 UTC; false when the system refuses.
bool SetLastWriteSeconds(const std::string& path, int64_t seconds);

}  // namespace qorn::testing_support
