// The launcher's program entry: the modules' start-up, the application with
// its title and main window, the message loop, and the modules' shutdown.
#ifdef _WIN32
#include <windows.h>
#endif

#include <exception>
#include <memory>

#include "errors/unhandled.h"
#include "launcher/application.h"
#include "launcher/launcher_modules.h"
#include "launcher/main_form.h"
#include "support/module_init.h"

#ifdef QORN_LAUNCHER_TEST_HOOKS
// Test builds of the launcher only (tests/e2e): the shipped launcher has no
// such function and nothing that sets a hook.
void InstallLauncherTestHooks();
#endif

namespace {

using qorn::launcher::Application;
using qorn::launcher::Form1;

int RunLauncher() {
#ifdef QORN_LAUNCHER_TEST_HOOKS
  InstallLauncherTestHooks();
#endif
  int code = 0;
  try {
    // The start-up order, one table: launcher_modules.cc.
    qorn::support::InitializeModules(qorn::launcher::LauncherModules());
    Application.Initialize();
    Application.SetTitle(qorn::launcher::kApplicationTitle);
    auto form = std::make_unique<qorn::launcher::TForm1>();
    Form1 = form.get();
    Application.SetMainForm(std::move(form));
    Form1->Create();
    code = Application.Run();
    // Whoever started the package (a deployment tool) reads the outcome
    // from the exit code: the updater's, or 1 for a run that failed before
    // it (main_form.h).
    if (Form1 != nullptr) code = Form1->ExitCode(code);
  } catch (...) {
    // Nothing else handled it (a damaged form stream, a failed start-up):
    // the crash reporter shows it, and the program ends as failed.
    qorn::errors::ReportUnhandledException(std::current_exception());
    code = 1;
  }
  qorn::support::FinalizeModules();
  return code;
}

}  // namespace

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RunLauncher(); }
#else
int main() { return RunLauncher(); }
#endif
