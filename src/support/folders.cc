#include "support/folders.h"

#include "base/path_text.h"
#include "errors/library_errors.h"
#include "platform/system_folders.h"
#include "support/path_text.h"
#include "support/registry.h"

namespace qorn::support {
namespace {

// The leading backslash marks the key as absolute for TqornRegistry, which strips it before
// calling the platform.
const char kShellFolders[] = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const char kCurrentVersion[] = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

std::string CurrentDrive() {
  std::string current;
  // A failed call gives an empty drive instead of an exception, so the program folder lookups
  // still return a default.
  if (platform::CurrentDirectory(&current) != 0) return std::string();
  return ExtractFileDrive(current);
}

std::string ShellFolder(const char* value, const std::string& fallback) {
  return RemoveBackslash(ReadRegistryString(rkCurrentUser, kShellFolders, value, fallback));
}

}  // namespace

std::string GetSystemDir() {
  std::string path;
  if (platform::SystemDirectory(&path) != 0) {
    throw errors::EAPIRoutines("Could not retrieve the system directroy from windows");
  }
  return path;
}

std::string GetWindowsDir() {
  std::string path;
  if (platform::WindowsDirectory(&path) != 0) {
    throw errors::EAPIRoutines("Could not retrieve the windows directory from windows");
  }
  return path;
}

std::string GetStartMenuDir() { return ShellFolder("Start Menu", AddBackslash(GetWindowsDir()) + "Startmen"); }

std::string GetProgramsMenuDir() { return ShellFolder("Programs", AddBackslash(GetStartMenuDir()) + "Programs"); }

// The default is an argument, so GetWindowsDir runs, and may throw, even when the registry holds
// the value. For "C:\WINDOWS" the default is "C:\WINDOWS\Desktop".
std::string GetDesktopDir() { return ShellFolder("Desktop", AddBackslash(GetWindowsDir()) + "Desktop"); }

std::string GetStartupDir() { return ShellFolder("Startup", AddBackslash(GetWindowsDir()) + "Startup"); }

std::string GetProgramFilesDir() {
  // With "D:\work" as current directory the default is "D:\Program Files"; without a drive it is
  // plain "Program Files", since AddBackslash leaves an empty text alone.
  return RemoveBackslash(ReadRegistryString(rkLocalMachine, kCurrentVersion, "ProgramFilesDir",
                                            AddBackslash(CurrentDrive()) + "Program Files"));
}

std::string GetCommonFilesDir() {
  return RemoveBackslash(ReadRegistryString(rkLocalMachine, kCurrentVersion, "CommonFilesDir",
                                            AddBackslash(CurrentDrive()) + "Program Files\\Common Files"));
}

void GetWindowsDrive(std::string& Drive) {
  const std::string windows = GetWindowsDir();
  if (windows.size() > 2) Drive = windows.substr(0, 2);
}

std::string ExtractFileDrive(const std::string& Path) {
  // The root of a Windows path, when it is more than a leading separator,
  // without the separator that ends it.
  size_t end = base::RootLength(Path, base::kWindowsPaths);
  if (end < 2) return std::string();
  if (end > 2 && base::IsPathSeparator(Path[end - 1], base::kWindowsPaths)) --end;
  return Path.substr(0, end);
}

}  // namespace qorn::support
