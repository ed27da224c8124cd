// The Windows and system directories and the process's current directory.
// Each call returns 0 or a Win32 error code and never throws. Windows asks
// the system (GetWindowsDirectoryA, GetSystemDirectoryA, GetCurrentDirectoryA);
// other systems have a host model: Windows directory "C:\WINDOWS", system
// directory "C:\WINDOWS\system32" and the real current directory, unless a
// test sets others. The test settings apply on Windows as well, so that one
// table of cases runs on both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qorn::platform {

uint32_t WindowsDirectory(std::string* path);
uint32_t SystemDirectory(std::string* path);
uint32_t CurrentDirectory(std::string* path);

// What a test wants the calls to answer. A folder set to nothing makes its
// call fail (as a system that cannot tell it); a field left unset keeps the
// real answer.
struct SystemFoldersForTesting {
  std::optional<std::optional<std::string>> windows;
  std::optional<std::optional<std::string>> system;
  std::optional<std::string> current;
};
void SetSystemFoldersForTesting(const SystemFoldersForTesting& folders);
void ResetSystemFoldersForTesting();

}  // namespace qorn::platform
