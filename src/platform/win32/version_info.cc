#include "platform/version_info.h"

#include <windows.h>

namespace qorn::platform {

uint32_t GetFileVersionInfoBlock(const std::string& path, std::vector<uint8_t>* buffer) {
  buffer->clear();
  DWORD handle = 0;
  SetLastError(0);
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) {
    const DWORD error = GetLastError();
    return error != 0 ? error : ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  buffer->resize(size);
  SetLastError(0);
  if (!GetFileVersionInfoA(path.c_str(), handle, size, buffer->data())) {
    const DWORD error = GetLastError();
    buffer->clear();
    return error != 0 ? error : ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  return 0;
}

bool QueryVersionInfoValue(std::vector<uint8_t>& buffer, const std::string& sub_block, const uint8_t** value,
                           uint32_t* length) {
  if (buffer.empty()) return false;
  void* pointer = nullptr;
  UINT size = 0;
  if (!VerQueryValueA(buffer.data(), sub_block.c_str(), &pointer, &size) || pointer == nullptr) return false;
  *value = static_cast<const uint8_t*>(pointer);
  *length = size;
  return true;
}

}  // namespace qorn::platform
