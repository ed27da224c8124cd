#include "platform/version_info.h"

#include "platform/last_error.h"

namespace qorn::platform {

bool HasSystemVersionInfo() { return false; }

uint32_t GetFileVersionInfoBlock(const std::string&, std::vector<uint8_t>* buffer) {
  buffer->clear();
  return kErrorNotSupported;
}

bool QueryVersionInfoValue(std::vector<uint8_t>&, const std::string&, const uint8_t**, uint32_t*) { return false; }

}  // namespace qorn::platform
