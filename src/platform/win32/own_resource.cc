#include "platform/own_resource.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace qorn::platform {

uint32_t FindOwnResource(const std::string& name, ResourceView* view) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  ::SetLastError(0);
  HRSRC info = ::FindResourceW(module, Wide(name).c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (info == nullptr) {
    const DWORD code = ::GetLastError();
    return code != 0 ? code : kErrorResourceNameNotFound;
  }
  ::SetLastError(0);
  HGLOBAL loaded = ::LoadResource(module, info);
  if (loaded == nullptr) {
    const DWORD code = ::GetLastError();
    return code != 0 ? code : kErrorResourceNameNotFound;
  }
  const void* data = ::LockResource(loaded);
  const DWORD size = ::SizeofResource(module, info);
  if (data == nullptr) return kErrorResourceNameNotFound;
  view->data = static_cast<const uint8_t*>(data);
  view->size = size;
  return 0;
}

}  // namespace qorn::platform
