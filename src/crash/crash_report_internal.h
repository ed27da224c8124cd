// The crash reporter's building blocks: the report's text and file, the
// memory of what was reported, the mail. Private to src/crash/ and its tests;
// programs use crash_report.h.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "crash/crash_report.h"

namespace qorn::crash {

inline constexpr size_t kMaxReportFileSize = 50000;
inline constexpr char kReportFileName[] = "bugreport.txt";
inline constexpr char kScreenshotFileName[] = "screenshot.png";
// The first line of every report; the report file splits into reports at it.
inline constexpr char kReportStartLine[] = "=== bug report ===";
inline constexpr char kMailSubject[] = "bug report";
inline constexpr char kMailBody[] = "please find the bug report attached";
inline constexpr char kBoxText[] = "An error occurred in the application.";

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
// ReportedExceptions that ReportCrash and the fault handler consult.
bool ClaimReport(const CrashInfo& info);

// The report's opening: the start line, then application, program, version,
// date and time (`now`, local time), exception class, message and address,
// each line ended with platform::ReportNewline(). Line breaks inside the
// class or message become spaces, so no text can start a false report in
// the file.
std::string FormatReportHeader(const CrashReporterSettings& settings, const std::string& program_path,
                               const CrashInfo& info, std::time_t now);

// The reports of a report file's text, oldest first: each starts at a line
// equal to kReportStartLine. Text before the first such line (from an older
// writer or damage) counts as one report of its own.
std::vector<std::string_view> SplitReports(std::string_view text);

// Appends `report` to the file at `path` (creating it), then drops the oldest
// whole reports until the file holds at most `max_size` bytes. A report
// longer than `max_size` on its own is cut to `max_size` bytes, ending with a
// note that it was cut. A link at `path` is refused with 681 and never
// followed; the file is rewritten through the handle it was opened with.
// Returns 0 or the Win32 code of the failing file call; on failure the file
// keeps its earlier reports, unless rewriting it failed half-way.
uint32_t AppendReport(const std::string& path, const std::string& report, size_t max_size = kMaxReportFileSize);

// Saves `report` to "bugreport.txt" in `folder` (the user's temporary
// folder; with or without the closing separator). *saved_path receives the
// file written. Returns 0, or the code of the failure (*saved_path is then
// empty).
uint32_t SaveReport(const std::string& folder, const std::string& report, std::string* saved_path);

// A mailto link to `address` (may be empty) with subject and body, both
// percent-encoded (RFC 6068: everything but unreserved characters).
std::string BuildMailtoUrl(const std::string& address, const std::string& subject, const std::string& body);

// What the user reads after "mail bug report" went through a mailto link
// (`opened`: the mail program started), which cannot carry attachments:
// the files to attach (`files`, empty when the report could not be saved),
// and a hint when no recipient is set. Lines end with CR LF (a message box).
std::string MailtoNote(bool opened, const std::vector<std::string>& files, bool has_address);

}  // namespace qorn::crash
