#include "platform/last_error.h"

#include <cerrno>

namespace qorn::platform {
namespace {
// Every thread starts at 0 and sees just the codes it stored itself; reading does not clear them.
thread_local uint32_t last_error = 0;
}  // namespace

uint32_t GetLastErrorCode() { return last_error; }
void SetLastErrorCode(uint32_t code) { last_error = code; }

uint32_t Win32CodeFromErrno(int error_number) {
  switch (error_number) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOEXEC: return kErrorBadExeFormat;
    case EEXIST: return kErrorAlreadyExists;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    default: return kErrorGenFailure;
  }
}

}  // namespace qorn::platform
