// The Windows and system directories, the user's shell folders and the
// program folders. Registry gaps never raise: each lookup falls back to a
// computed default. Only the Windows calls for the Windows and system
// directories raise (EAPIRoutines), and the lookups that need them pass
// that on.
#pragma once

#include <string>

namespace qorn::support {

// Throws EAPIRoutines "Could not retrieve the system directroy from windows".
std::string GetSystemDir();
// Throws EAPIRoutines "Could not retrieve the windows directory from windows".
std::string GetWindowsDir();

// Each without a trailing backslash; defaults below the Windows directory
// (Start menu, desktop, startup) or the current directory's drive (program
// files).
std::string GetStartMenuDir();
std::string GetProgramsMenuDir();
std::string GetDesktopDir();
std::string GetStartupDir();
std::string GetProgramFilesDir();
std::string GetCommonFilesDir();

// Drive := the first two characters of the Windows directory when it is
// longer than two characters; otherwise Drive is left as it is.
void GetWindowsDrive(std::string& Drive);

// The drive part of a path, the root of a Windows path (base::RootLength)
// without its closing separator: "C:" of "C:\x", "\\server\share" of a
// network path, empty otherwise.
std::string ExtractFileDrive(const std::string& Path);

}  // namespace qorn::support
