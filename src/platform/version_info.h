// The version information of a file as the system reads it (version.dll on
// Windows). Other systems have no such service: there HasSystemVersionInfo
// is false, the calls answer 50 (ERROR_NOT_SUPPORTED), and callers read the
// file's version resource themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorn::platform {

// True where the system reads version resources itself.
bool HasSystemVersionInfo();

// GetFileVersionInfoSizeW, then GetFileVersionInfoW into `buffer`. Returns 0,
// or the Win32 code of the failure (a file without a version resource gives
// 1813); `buffer` is empty on failure.
uint32_t GetFileVersionInfoBlock(const std::string& path, std::vector<uint8_t>* buffer);

// VerQueryValueA on a buffer from GetFileVersionInfoBlock. On success
// `value` points into `buffer` and `length` is what VerQueryValueA reports;
// false when the value is not there.
bool QueryVersionInfoValue(std::vector<uint8_t>& buffer, const std::string& sub_block, const uint8_t** value,
                           uint32_t* length);

}  // namespace qorn::platform
