/*
 * Closes descriptors held as Handle values; one too large for an int is refused without calling
 * close, and a failure code is both returned and stored.
 */
#include "platform/handle.h"

#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace qorn::platform {

uint32_t CloseOsHandle(Handle handle) {
  if (handle > 0x7fffffff || ::close(static_cast<int>(handle)) != 0) {
    const uint32_t code = handle > 0x7fffffff ? kErrorInvalidHandle : Win32CodeFromErrno(errno);
    SetLastErrorCode(code);
    return code;
  }
  return 0;
}

}  // namespace qorn::platform
