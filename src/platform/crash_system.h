// What the crash reporter (crash/crash_report.h) needs from the system: the
// handler for faults that no code handles, the state of the process at a
// report, the screen, the box with its report viewer, and the two ways of
// sending mail. The report's text, its file, the mail's content and the PNG
// encoding are the reporter's own and live beside it.
//
// Windows has all of it. On POSIX systems faults keep their default action,
// the process state is what /proc tells, and everything that needs a desktop
// answers 50 (ERROR_NOT_SUPPORTED), after which the reporter writes one line
// on stderr instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace qorn::platform {

// The line end of report text: CR LF on Windows (the report is shown in an
// edit control and read with Notepad), LF on POSIX.
const char* ReportNewline();

// A fault that no handler took (an access violation, a stack overflow, ...),
// named as the library names such exceptions ("EAccessViolation",
// "EStackOverflow", "EZeroDivide", "EExternalException").
struct SystemFault {
  std::string class_name;
  std::string message;  // "Access violation at address ... Write of address ..."
  uintptr_t address = 0;
  // The report's sections that describe the process at the fault: threads,
  // the registers of the faulting thread, its stack, the code around the
  // fault address, modules, processes, hardware.
  std::string process_state;
};

// Called for a fault on a thread of its own (the faulting thread's stack may
// be used up), inside RunCrashReport; the process ends when it returns.
using FaultReporter = void (*)(const SystemFault& fault);

// Windows: sets the unhandled-exception filter that hands structured
// exceptions to `reporter` and lets a C++ exception that no frame catches
// reach std::terminate; a null `reporter` puts back the filter that was set
// before. POSIX: faults keep their default action.
void InstallFaultHandler(FaultReporter reporter);

// Runs `report` with the calling thread marked as building a crash report,
// so that a fault or an exception raised by the report itself does not
// start a second one. Returns false, without running it, when the thread is
// already building one.
bool RunCrashReport(const std::function<void()>& report);

// The report's sections that describe the process now, as seen from the
// calling thread: its threads, (Windows) the registers of the calling thread,
// its stack and the code around `address`, then the loaded modules,
// (Windows) the other processes and the hardware. Holds no environment and
// no command line, which may carry secrets.
std::string DescribeProcessState(uintptr_t address);

// Captures the whole (virtual) screen and passes its 32-bit pixels (bytes
// blue, green, red, unused; rows `stride` bytes apart from the top) to
// `use`, which must not keep the pointer. Returns 0 or the Win32 code of the
// failure; 50 on POSIX.
uint32_t CaptureScreen(
    const std::function<void(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride)>& use);

// The modal crash box titled `title` with `text` and the buttons "mail bug
// report", "show bug report" and "continue application" (Escape counts as
// continue). "show bug report" shows `report` in a read-only viewer; "mail
// bug report" calls `mail` with the box as owner, and the box stays open.
// Returns 0 after "continue application", the Win32 code when the box could
// not be created, 50 on POSIX.
uint32_t ShowCrashBox(const std::string& title, const std::string& text, const std::string& report,
                      const std::function<void(WindowId owner)>& mail);

// Hands a mail with `files` attached to the registered mail program through
// Simple MAPI (by full path from the system folder), which shows it to the
// user. `address` may be empty: the user fills in the recipient. Returns 0
// when the mail program took it (sent or closed by the user), else the code
// of the failure: 1155 (no mail program registered), 126 (no Simple MAPI),
// or another Win32 code; 50 on POSIX.
uint32_t SendMailWithAttachments(WindowId owner, const std::string& address, const std::string& subject,
                                 const std::string& body, const std::vector<std::string>& files);

// Opens `url` with the program the system associates with it (a mailto link
// opens the mail program). Returns 0 or the Win32 code; 50 on POSIX.
uint32_t OpenUrl(WindowId owner, const std::string& url);

enum class NoteKind { kInformation, kWarning, kError };

// A modal message box with `text`, titled `title`, with a single OK button
// and the icon of `kind`, owned by `owner` (0: task-modal, no owner).
// Returns when it is dismissed; 50 on POSIX, where nothing is shown.
uint32_t ShowNote(WindowId owner, const std::string& title, const std::string& text, NoteKind kind);

}  // namespace qorn::platform
