// The crash reporter's side of the library's exceptions: it names them by
// ClassName(), Message() and RaiseAddress() and reports them. A program's
// start-up table installs the reporter with InstallCrashReporter and
// registers ReportException as the errors layer's hook
// (errors::SetUnhandledExceptionHook), so that its catch points reach the
// reporter through errors::ReportUnhandledException.
#pragma once

#include <exception>
#include <string>

#include "crash/crash_report.h"

namespace qorn::crash {

// Installs the crash reporter for the application `application_name` at
// `version`, mailing to `support_address` (empty: the build's support
// address, itself empty unless the maker set one), with the program's last
// clean-up `last_clean_up` before a fatal end (CrashReporterSettings; may
// be null), describing what std::terminate finds pending with
// DescribeException. Call once at the start of the program entry.
void InstallCrashReporter(const std::string& application_name, const std::string& version,
                          const std::string& support_address = "", void (*last_clean_up)() = nullptr);

// Describes `error`: an Exception of the library by its ClassName(),
// Message() and RaiseAddress(); another std::exception by its type name and
// what() (address 0); anything else as class "unknown exception".
CrashInfo DescribeException(const std::exception_ptr& error);

// Reports `error` (ReportCrash of its description) and returns once the
// user chose "continue application", or at once when this exception was
// reported before. Never throws.
void ReportException(const std::exception_ptr& error);

}  // namespace qorn::crash
