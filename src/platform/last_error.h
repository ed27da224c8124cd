// The calling thread's last error, as the Win32 error code that every
// platform function reports. On Windows this is the system's own value
// (GetLastError/SetLastError); the POSIX backend keeps a thread-local copy
// that its functions set from errno.
#pragma once

#include <cstdint>

namespace qorn::platform {

uint32_t GetLastErrorCode();
void SetLastErrorCode(uint32_t code);

// Win32 codes used across the platform layer.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorHandleDiskFull = 39;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorBadPathname = 161;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kStillActive = 259;
inline constexpr uint32_t kErrorNotAFolder = 267;  // a file where a folder was wanted (ERROR_DIRECTORY)
// A link, junction or other reparse point where a file or folder of its own
// was wanted (ERROR_STOPPED_ON_SYMLINK).
inline constexpr uint32_t kErrorStoppedOnSymlink = 681;
inline constexpr uint32_t kErrorElevationRequired = 740;
// The entry a name gives, or the program that started, is no longer the one
// that was held or checked (ERROR_FILE_INVALID).
inline constexpr uint32_t kErrorFileChanged = 1006;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorResourceTypeNotFound = 1813;
inline constexpr uint32_t kErrorResourceNameNotFound = 1814;

// Maps an errno value to the Win32 code with the same meaning (ENOENT -> 2,
// EACCES -> 5, EEXIST -> 183, ...); unknown values map to kErrorGenFailure
// (31, a device error).
uint32_t Win32CodeFromErrno(int error_number);

}  // namespace qorn::platform
