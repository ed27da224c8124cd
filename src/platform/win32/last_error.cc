/*
 * Reads and sets the calling thread's last error, and turns errno values into Windows error codes.
 */
#include "platform/last_error.h"

#include <windows.h>

#include <cerrno>

namespace qorn::platform {

uint32_t GetLastErrorCode() { return ::GetLastError(); }
void SetLastErrorCode(uint32_t code) { ::SetLastError(code); }

uint32_t Win32CodeFromErrno(int error_number) {
  switch (error_number) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    // An errno without its own case still counts as a failure: ERANGE gives ERROR_GEN_FAILURE, and
    // only 0 gives ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace qorn::platform
