#include "launcher/launcher_modules.h"

#include "archive/archive_module.h"
#include "crash/exception_report.h"
#include "errors/unhandled.h"
#include "launcher/application.h"
#include "launcher/main_form.h"
#include "pathspec/install.h"
#include "pathspec/pathspec_module.h"
#include "platform/library_loading.h"
#include "qorn_version.h"
#include "version/version_resource.h"

namespace qorn::launcher {
namespace {

// The reporter, and the errors layer's hook that the program's catch points
// reach it through.
void StartCrashReporter() {
  InstallLauncherCrashReporter(QORN_VERSION_TEXT);
  errors::SetUnhandledExceptionHook(crash::ReportException);
}
void StopCrashReporter() {
  errors::SetUnhandledExceptionHook(nullptr);
  crash::UninstallCrashReporter();
}

// Stopping the main-window module destroys the window and its components,
// which releases the single-instance lock.
void StopMainWindow() { Application.Shutdown(); }

// The order of the system: the platform's modules, the payload storage, the
// support library's modules, the main-window module last.
//
// The payload storage has no row: it keeps no process-wide state, and the
// component classes a form stream names (the storage, the timer, the
// single-instance component) are constant data that the form reader knows
// from its first use, so there is nothing to create or release.
//
// None of the launcher's run depends on the support library's rows; they
// set up the state that install code in the same program expects.
constexpr support::ModuleEntry kModules[] = {
    // Platform: first of all, before any library can be loaded by name.
    {"library loading", platform::RestrictLibraryLoading, nullptr},
    // Platform: the crash reporter, so that a failing start-up is reported.
    {"crash reporter", StartCrashReporter, StopCrashReporter},
    // Support library.
    {"network install locations", pathspec::InitializeNetInstallModule, pathspec::FinalizeNetInstallModule},
    {"shared version reader", version::InitializeVersionModule, version::FinalizeVersionModule},
    {"path specifiers", pathspec::InitializePathSpecModule, pathspec::FinalizePathSpecModule},
    {"archive globals", archive::InitializeArchiveModule, archive::FinalizeArchiveModule},
    // The launcher's main-window module: nothing to start (the entry creates
    // the window), the window to destroy.
    {"launcher main", nullptr, StopMainWindow},
};

}  // namespace

std::span<const support::ModuleEntry> LauncherModules() { return kModules; }

}  // namespace qorn::launcher
