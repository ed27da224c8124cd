#include "platform/temp_path.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace qorn::platform {

uint32_t TempPath(std::string& path) {
  path.clear();
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      const DWORD code = ::GetLastError();
      return code != 0 ? code : ERROR_PATH_NOT_FOUND;
    }
    if (length < buffer.size()) {
      path = Narrow(std::wstring_view(buffer.data(), length));
      return 0;
    }
    buffer.resize(length + 1);  // the room the path needs
  }
  return ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace qorn::platform
