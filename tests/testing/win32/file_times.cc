// File times on Windows: SetFileTime with a FILETIME (100 ns units since
// 1601-01-01, UTC).
#include "testing/file_times.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace qorn::testing_support {

bool SetLastWriteSeconds(const std::string& path, int64_t seconds) {
  const uint64_t ticks = static_cast<uint64_t>(seconds * 10000000LL + 116444736000000000LL);
  const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const HANDLE file =
      ::CreateFileW(platform::Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool done = ::SetFileTime(file, nullptr, nullptr, &written) != 0;
  ::CloseHandle(file);
  return done;
}

}  // namespace qorn::testing_support
