// Where an exception that nothing else handles goes. A program's catch
// points (its entry, its window procedures) hand it to
// ReportUnhandledException, which passes it on to the hook the program's
// start-up table registered: the crash reporter
// (crash/exception_report.h). The errors layer itself knows no reporter.
#pragma once

#include <exception>

namespace qorn::errors {

using UnhandledExceptionHook = void (*)(const std::exception_ptr& error);

// Makes `hook` receive the unhandled exceptions from now on; null removes
// it. Not thread-safe: programs set it in their start-up and clear it in
// their shutdown.
void SetUnhandledExceptionHook(UnhandledExceptionHook hook);

// Hands `error` to the hook and returns once the hook has returned.
// Without a hook it writes one line on stderr: the exception's class (a
// library exception's ClassName(), "unknown exception" for anything else)
// and message. Never throws.
void ReportUnhandledException(const std::exception_ptr& error);

}  // namespace qorn::errors
