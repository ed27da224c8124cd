#include "platform/system_text.h"

#include <unistd.h>

#include <string>

#include "platform/last_error.h"

namespace qorn::platform {

// The texts Windows gives for the codes this backend reports, so messages
// read the same on every system.
std::string SystemErrorMessage(uint32_t code) {
  switch (code) {
    case kErrorSuccess: return "The operation completed successfully.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorPathNotFound: return "The system cannot find the path specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorNotEnoughMemory: return "Not enough storage is available to process this command.";
    case kErrorInvalidData: return "The data is invalid.";
    case kErrorWriteProtect: return "The media is write protected.";
    case kErrorGenFailure: return "A device attached to the system is not functioning.";
    case kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case kErrorFileExists: return "The file exists.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorDirNotEmpty: return "The directory is not empty.";
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrorBadExeFormat: return "%1 is not a valid Win32 application.";
    case kErrorFilenameTooLong: return "The filename or extension is too long.";
    case kErrorNotAFolder: return "The directory name is invalid.";
    case kErrorStoppedOnSymlink: return "The create operation stopped after reaching a symbolic link.";
    case kErrorFileChanged:
      return "The volume for a file has been externally altered so that the opened file is no longer valid.";
    default: return "Error " + std::to_string(code);
  }
}

// Only joins texts: links, dots and existence are not looked at, so a/../b in /home gives
// /home/a/../b.
std::string FullPathName(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) return path;
  std::string base(buffer);
  // The root folder already ends with a slash, so x there gives /x and not //x.
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

}  // namespace qorn::platform
