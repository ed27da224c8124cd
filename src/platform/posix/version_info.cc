/*
 * Refuses every version query: the block comes back empty, and a value query leaves its outputs
 * untouched.
 */
#include "platform/version_info.h"

namespace qorn::platform {

bool HasSystemVersionInfo() { return false; }

uint32_t GetFileVersionInfoBlock(const std::string&, std::vector<uint8_t>* buffer) {
  buffer->clear();
  return 50;  // ERROR_NOT_SUPPORTED
}

bool QueryVersionInfoValue(std::vector<uint8_t>&, const std::string&, const uint8_t**, uint32_t*) { return false; }

}  // namespace qorn::platform
