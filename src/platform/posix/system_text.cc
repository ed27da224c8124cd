#include "platform/system_text.h"

#include <unistd.h>

#include <string>

namespace qorn::platform {

// The texts Windows gives for the codes this backend reports, so messages
// read the same on every system.
std::string SystemErrorMessage(uint32_t code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough storage is available to process this command.";
    case 13: return "The data is invalid.";
    case 19: return "The media is write protected.";
    case 31: return "A device attached to the system is not functioning.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 145: return "The directory is not empty.";
    case 183: return "Cannot create a file when that file already exists.";
    case 193: return "%1 is not a valid Win32 application.";
    case 206: return "The filename or extension is too long.";
    case 267: return "The directory name is invalid.";
    case 681: return "The create operation stopped after reaching a symbolic link.";
    case 1006: return "The volume for a file has been externally altered so that the opened file is no longer valid.";
    default: return "Error " + std::to_string(code);
  }
}

std::string FullPathName(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buffer[4096];
  if (::getcwd(buffer, sizeof(buffer)) == nullptr) return path;
  std::string base(buffer);
  if (base.empty() || base.back() != '/') base += '/';
  return base + path;
}

}  // namespace qorn::platform
