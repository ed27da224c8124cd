// The crash reporter: what happens to an exception that nothing else handles.
//
// The program installs the reporter once at start. A C++ exception that
// leaves the program entry or a window procedure is handed to ReportCrash;
// on Windows a structured exception that no handler takes (an access
// violation, a stack overflow, ...) reaches the reporter's unhandled-
// exception filter by itself, and std::terminate is routed to it too.
//
// Reporting an exception:
//   1. An exception already reported by this process (same class, message
//      and address) is not reported again.
//   2. The report is built: exception class and message, date and time,
//      program path and version, then on Windows all threads with their
//      state, the CPU registers, a stack dump, the machine code around the
//      fault address, and the sections "modules", "processes" and
//      "hardware". It holds no environment block and no command line.
//   3. It is appended to "bugreport.txt" in the program's folder, or in the
//      temp folder when the program's folder is not writable; the file never
//      grows beyond 50,000 bytes (the oldest whole reports go first).
//   4. Windows: a modal box titled with the application's name says "An
//      error occurred in the application." and offers "mail bug report",
//      "show bug report" and "continue application". Only "mail bug report"
//      sends anything: by Simple MAPI when a mail client is registered, else
//      through a mailto link, to the support address given at install time.
//      POSIX: one line on stderr names the report file.
//   5. After a C++ exception handed to ReportCrash the program goes on.
//      After a structured exception the process ends once the box is closed
//      (the faulting code cannot go on), with the exception's code; after
//      std::terminate it ends with exit code 3.
//
// How the program calls it (Windows and POSIX alike):
//
//   // At the very start of the program entry, before anything can throw:
//   qorn::errors::InstallCrashReporter("Velmora XQV patch", "1.1.0.21");
//
//   // The program entry's body:
//   try {
//     ... create the main window, run the message loop ...
//   } catch (...) {
//     qorn::errors::ReportUnhandledException(std::current_exception());
//   }
//
//   // Every window procedure, so that no exception crosses the system's
//   // callback:
//   LRESULT CALLBACK WindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
//     try {
//       return RealWindowProc(w, m, wp, lp);
//     } catch (...) {
//       qorn::errors::ReportUnhandledException(std::current_exception());
//       return 0;  // "continue application": the message counts as handled
//     }
//   }
//
// (errors/unhandled.h holds those two functions: they describe the library's
// exceptions by ClassName(), Message() and RaiseAddress() and call the
// functions below.) The support address comes from the build setting
// QORN_SUPPORT_ADDRESS, empty unless the maker sets one; with no address the
// mail opens with no recipient, for the user to fill in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace qorn::platform {

struct CrashReporterSettings {
  std::string application_name;  // the box's title
  std::string version;           // printed in the report as given
  // The mail's recipient; when empty, the build setting QORN_SUPPORT_ADDRESS
  // (itself empty unless the maker sets one: the user then fills it in).
  std::string support_address;
};

// What the report says about one exception.
struct CrashInfo {
  std::string class_name;  // "EkvInOutError", "EAccessViolation", ...
  std::string message;
  uintptr_t address = 0;  // raise or fault address; 0 when unknown
};

// Describes an exception caught as std::exception_ptr; the error layer
// supplies one that knows the library's classes.
using ExceptionDescriber = CrashInfo (*)(const std::exception_ptr& error);

// Installs the reporter: keeps the settings, routes std::terminate to the
// reporter and, on Windows, sets the unhandled-exception filter. `describer`
// (may be null) names the exception that std::terminate finds pending.
// Calling it again replaces the settings.
void InstallCrashReporter(const CrashReporterSettings& settings, ExceptionDescriber describer);

// Reports one unhandled exception as described above and returns when the
// user chose "continue application" (Windows) or after the stderr line
// (POSIX). Returns false when nothing was reported because this exception was
// reported before. Never throws. Works without InstallCrashReporter too (the
// program file's name then stands for the application's name).
bool ReportCrash(const CrashInfo& info);

// Windows: captures the whole (virtual) screen, reduces it to 256 colours and
// writes it as a palette PNG to `path`; *width and *height receive the size.
// Returns 0 or a Win32 code; POSIX returns 50 (not supported).
uint32_t SaveScreenshot(const std::string& path, uint32_t* width, uint32_t* height);

// ---------------------------------------------------------------------------
// Building blocks of the reporter, shared by its backends and tested alone.

inline constexpr size_t kMaxReportFileSize = 50000;
inline constexpr char kReportFileName[] = "bugreport.txt";
inline constexpr char kScreenshotFileName[] = "screenshot.png";
// The first line of every report; the report file splits into reports at it.
inline constexpr char kReportStartLine[] = "=== bug report ===";
inline constexpr char kMailSubject[] = "bug report";
inline constexpr char kMailBody[] = "please find the bug report attached";
inline constexpr char kBoxText[] = "An error occurred in the application.";
// Ends every line of a report: CR LF on Windows (the report is shown in an
// edit control and read with Notepad), LF on POSIX.
#ifdef _WIN32
inline constexpr char kReportNewline[] = "\r\n";
#else
inline constexpr char kReportNewline[] = "\n";
#endif

// The settings in force (those of the last InstallCrashReporter; before it,
// the program file's name and no version or address).
CrashReporterSettings CurrentCrashReporterSettings();

// The exceptions this process has reported, by class, message and address.
class ReportedExceptions {
 public:
  // True the first time `info` is seen (and remembers it), false after.
  bool FirstTime(const CrashInfo& info);

 private:
  std::vector<std::string> keys_;
};

// True the first time this process asks about `info`: the process-wide
// ReportedExceptions that ReportCrash and the Windows filter consult.
bool ClaimReport(const CrashInfo& info);

// The describer given to InstallCrashReporter, or null.
ExceptionDescriber CurrentExceptionDescriber();

// The backend's part of InstallCrashReporter (Windows: the unhandled-
// exception filter; POSIX: nothing).
void InstallSystemCrashHandlers();

// The report's opening: the start line, then application, program, version,
// date and time (`now`, local time), exception class, message and address.
// Line breaks inside the class or message become spaces, so no text can
// start a false report in the file.
std::string FormatReportHeader(const CrashReporterSettings& settings, const std::string& program_path,
                               const CrashInfo& info, std::time_t now);

// The reports of a report file's text, oldest first: each starts at a line
// equal to kReportStartLine. Text before the first such line (from an older
// writer or damage) counts as one report of its own.
std::vector<std::string_view> SplitReports(std::string_view text);

// Appends `report` to the file at `path` (creating it), then drops the oldest
// whole reports until the file holds at most `max_size` bytes. A report
// longer than `max_size` on its own is cut to `max_size` bytes, ending with a
// note that it was cut. Returns 0 or the Win32 code of the failing file call;
// on failure the file keeps its earlier reports, unless rewriting it failed
// half-way.
uint32_t AppendReport(const std::string& path, const std::string& report, size_t max_size = kMaxReportFileSize);

// Saves `report` to "bugreport.txt" in `program_folder`, or in `temp_folder`
// when that fails (a read-only folder, no rights). Both folders end with the
// path separator. *saved_path receives the file written. Returns 0, or the
// code of the failure in the temp folder (*saved_path is then empty).
uint32_t SaveReport(const std::string& program_folder, const std::string& temp_folder, const std::string& report,
                    std::string* saved_path);

// A mailto link to `address` (may be empty) with subject and body, both
// percent-encoded (RFC 6068: everything but unreserved characters).
std::string BuildMailtoUrl(const std::string& address, const std::string& subject, const std::string& body);

// The folder part of `path` up to and including its last separator; empty
// when it has none.
std::string FolderOf(const std::string& path);

}  // namespace qorn::platform
