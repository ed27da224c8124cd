// The program's side of the crash reporter (crash/crash_report.h): it
// names the library's exceptions by ClassName(), Message() and
// RaiseAddress() and hands them to the reporter.
#pragma once

#include <exception>
#include <string>

#include "crash/crash_report.h"

namespace qorn::errors {

// Installs the crash reporter for the application `application_name` at
// `version`, mailing to `support_address` (empty: the build's support
// address, itself empty unless the maker set one), with the program's last
// clean-up `last_clean_up` before a fatal end (crash::CrashReporterSettings;
// may be null). Call once at the start of the program entry.
void InstallCrashReporter(const std::string& application_name, const std::string& version,
                          const std::string& support_address = "", void (*last_clean_up)() = nullptr);

// Describes `error`: an Exception of the library by its ClassName(),
// Message() and RaiseAddress(); another std::exception by its type name and
// what() (address 0); anything else as class "unknown exception".
crash::CrashInfo DescribeException(const std::exception_ptr& error);

// Reports `error` (the exception that left the program entry or a window
// procedure) and returns once the user chose "continue application", or at
// once when this exception was reported before. Never throws.
void ReportUnhandledException(const std::exception_ptr& error);

}  // namespace qorn::errors
