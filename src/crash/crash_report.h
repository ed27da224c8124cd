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
//   3. It is appended to "bugreport.txt" in the user's temporary folder,
//      never beside the program (a download folder, one the user cannot
//      write), and never through a link put in the file's place; the file
//      never grows beyond 50,000 bytes (the oldest whole reports go first).
//   4. Windows: a modal box titled with the application's name says "An
//      error occurred in the application." and offers "mail bug report",
//      "show bug report" and "continue application". Only "mail bug report"
//      sends anything: by Simple MAPI when a mail client is registered, else
//      through a mailto link, to the support address given at install time;
//      the screenshot it attaches is written beside the report and removed
//      once the mail is done.
//      POSIX: one line on stderr names the report file.
//   5. After a C++ exception handed to ReportCrash the program goes on.
//      After a structured exception the process ends once the box is closed
//      (the faulting code cannot go on), with the exception's code; after
//      std::terminate it ends with exit code 3. Before either end the
//      program's last clean-up runs (settings.last_clean_up).
//
// How the program calls it (Windows and POSIX alike):
//
//   // At the very start of the program entry, before anything can throw
//   // (a row of the program's start-up table):
//   qorn::crash::InstallCrashReporter("Velmora XQV patch", QORN_VERSION_TEXT);
//   qorn::errors::SetUnhandledExceptionHook(qorn::crash::ReportException);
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
// (errors/unhandled.h hands the exceptions to the hook; exception_report.h
// describes the library's exceptions by ClassName(), Message() and
// RaiseAddress() and calls the functions below.) The support address comes from the build setting
// QORN_SUPPORT_ADDRESS, empty unless the maker sets one; with no address the
// mail opens with no recipient, for the user to fill in.
//
// What differs between systems (the fault handler, the process state, the
// screen, the box, sending mail) comes from platform/crash_system.h; the
// report's text, its file, the mail and the screenshot's encoding are this
// subsystem's own (crash_report_internal.h, png_writer.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace qorn::crash {

struct CrashReporterSettings {
  std::string application_name;  // the box's title
  std::string version;           // printed in the report as given
  // The mail's recipient; when empty, the build setting QORN_SUPPORT_ADDRESS
  // (itself empty unless the maker sets one: the user then fills it in).
  std::string support_address;
  // The program's last clean-up (a work folder to remove, say), run once
  // after the report of a fault or of std::terminate, just before the
  // process ends; not after ReportCrash, when the program goes on and cleans
  // up itself. It runs on the reporting thread while the faulting thread
  // stands still, so it must not wait for that thread. May be null.
  void (*last_clean_up)() = nullptr;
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

// Undoes InstallCrashReporter: the terminate handler and (Windows) the
// unhandled-exception filter that were in force before it come back, and the
// settings return to their defaults. Does nothing when not installed.
void UninstallCrashReporter();

// Reports one unhandled exception as described above and returns when the
// user chose "continue application" (Windows) or after the stderr line
// (POSIX). Returns false when nothing was reported because this exception was
// reported before, or because it was raised while a report was being made on
// this thread. Never throws. Works without InstallCrashReporter too (the
// program file's name then stands for the application's name).
bool ReportCrash(const CrashInfo& info);

// Captures the whole (virtual) screen, reduces it to 256 colours and writes
// it as a palette PNG to `path`; *width and *height receive the size.
// Returns 0 or a Win32 code; 50 (not supported) where there is no screen.
uint32_t SaveScreenshot(const std::string& path, uint32_t* width, uint32_t* height);

}  // namespace qorn::crash
