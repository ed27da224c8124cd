// The launcher's program entry: the modules' start-up, the application with
// its title and main window, the message loop, and the modules' shutdown.
#ifdef _WIN32
#include <windows.h>
#endif

#include <exception>
#include <memory>

#include "errors/unhandled.h"
#include "launcher/application.h"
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

// The launcher's main-window module: last to start, first to stop. Stopping
// it destroys the window and its components, which releases the
// single-instance lock.
const qorn::support::ModuleRegistration kMainModule(qorn::support::ModuleOrder::kLauncherMain, "launcher main", nullptr,
                                                    [] { Application.Shutdown(); });

#ifdef _WIN32
// Lets the process load libraries from the system folder only: a package is
// usually started from a downloads folder, where anybody may have left a
// library named like one the system would otherwise look for beside the
// program first.
void RestrictLibraryLoading() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return;
  auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default != nullptr) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
#endif

// The version the launcher's own version resource carries.
constexpr char kLauncherVersion[] = "1.1.0.21";

int RunLauncher() {
  qorn::launcher::InstallLauncherCrashReporter(kLauncherVersion);
#ifdef QORN_LAUNCHER_TEST_HOOKS
  InstallLauncherTestHooks();
#endif
  qorn::support::InitializeModules();
  int code = 0;
  try {
    Application.Initialize();
    Application.SetTitle(qorn::launcher::kApplicationTitle);
    auto form = std::make_unique<qorn::launcher::TForm1>();
    Form1 = form.get();
    Application.SetMainForm(std::move(form));
    Form1->Create();
    code = Application.Run();
    // A failed run ends with 1 so that whoever started the package can tell
    // it from an applied patch.
    if (Form1 != nullptr && Form1->Failed()) code = 1;
  } catch (...) {
    // Nothing else handled it (a damaged form stream, for one): the crash
    // reporter shows it, and the program ends as failed.
    qorn::errors::ReportUnhandledException(std::current_exception());
    code = 1;
  }
  qorn::support::FinalizeModules();
  return code;
}

}  // namespace

#ifdef _WIN32
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictLibraryLoading();
  return RunLauncher();
}
#else
int main() { return RunLauncher(); }
#endif
