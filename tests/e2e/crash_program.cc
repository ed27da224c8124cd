// A program that dies the ways the crash reporter must catch, for the
// end-to-end test. It installs the reporter as the launcher does, then:
//   entry        an exception leaves the program entry's body; after the box
//                the same exception is handed over once more, which must not
//                show the box again ("repeat reported: no")
//   uncaught     an exception that no code catches (std::terminate); the
//                process ends with code 3 after the box
//   window       an exception leaves a window procedure while the window is
//                created (Windows)
//   access       a write to an unmapped address (Windows)
//   screenshot F writes the screen to F and prints the PNG's size and the
//                screen's size (Windows)
// Exit code 0 after "continue application"; the access violation ends the
// process with the fault's code. Its temporary folder, where the reporter
// saves the report, is its own folder, so that the test script finds the
// report there.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "crash/crash_report.h"
#include "crash/exception_report.h"
#include "errors/exception.h"
#include "errors/unhandled.h"
#include "platform/file.h"
#include "qorn_version.h"

namespace {

using qorn::errors::Exception;
QORN_DECLARE_EXCEPTION(EReadError, Exception);

constexpr char kTitle[] = "Crash test";

[[noreturn]] void ReadDamagedForm() { throw EReadError("Invalid stream format"); }

// The program's last clean-up: leaves "last clean-up ran" beside the
// program, where the test script looks for it after a fatal end.
void LastCleanUp() {
  std::string path;
  qorn::platform::OwnExecutablePath(&path);
  path = path.substr(0, path.find_last_of("/\\") + 1) + "last clean-up ran";
  if (std::FILE* file = std::fopen(path.c_str(), "a")) {
    std::fputs("ran\n", file);
    std::fclose(file);
  }
}

int RunEntry() {
  std::exception_ptr error;
  try {
    ReadDamagedForm();
  } catch (...) {
    error = std::current_exception();
    qorn::errors::ReportUnhandledException(error);
  }
  const bool again = qorn::crash::ReportCrash(qorn::crash::DescribeException(error));
  std::printf("repeat reported: %s\n", again ? "yes" : "no");
  return 0;
}

#ifdef _WIN32
LRESULT RealWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) ReadDamagedForm();
  return ::DefWindowProcA(window, message, wparam, lparam);
}

// The wrapper every window procedure gets: no exception crosses the system.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    return RealWindowProc(window, message, wparam, lparam);
  } catch (...) {
    qorn::errors::ReportUnhandledException(std::current_exception());
    return 0;
  }
}

int RunWindow() {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = ::GetModuleHandleA(nullptr);
  window_class.lpszClassName = "CrashTestWindow";
  if (!::RegisterClassA(&window_class)) return 2;
  HWND window = ::CreateWindowExA(0, "CrashTestWindow", "Form1", WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                  window_class.hInstance, nullptr);
  if (window != nullptr) ::DestroyWindow(window);
  std::printf("window created: %s\n", window != nullptr ? "yes" : "no");
  return 0;
}

int RunAccess() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  std::printf("continued after the fault\n");
  return 0;
}

int RunScreenshot(const char* path) {
  uint32_t width = 0, height = 0;
  const uint32_t code = qorn::crash::SaveScreenshot(path, &width, &height);
  std::printf("code %u png %ux%u screen %dx%d\n", code, width, height, ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
              ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
  return code == 0 ? 0 : 1;
}
#endif

}  // namespace

// Points this process's temporary folder at its own folder.
void UseOwnFolderAsTemp() {
  std::string path;
  qorn::platform::OwnExecutablePath(&path);
  const std::string folder = path.substr(0, path.find_last_of("/\\") + 1);
#ifdef _WIN32
  ::SetEnvironmentVariableA("TEMP", folder.c_str());
  ::SetEnvironmentVariableA("TMP", folder.c_str());
#else
  ::setenv("TMPDIR", folder.c_str(), 1);
#endif
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  UseOwnFolderAsTemp();
  qorn::crash::InstallCrashReporter(kTitle, QORN_VERSION_TEXT, "", LastCleanUp);
  qorn::errors::SetUnhandledExceptionHook(qorn::crash::ReportException);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "entry") return RunEntry();
  if (mode == "uncaught") ReadDamagedForm();
#ifdef _WIN32
  if (mode == "window") return RunWindow();
  if (mode == "access") return RunAccess();
  if (mode == "screenshot" && argc > 2) return RunScreenshot(argv[2]);
#endif
  std::fprintf(stderr, "usage: crash_program entry|window|access|screenshot FILE\n");
  return 2;
}
