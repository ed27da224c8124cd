#include "platform/ui.h"

#include <windows.h>

#include <exception>
#include <functional>
#include <utility>

#include "platform/messages.h"
#include "platform/win32/callback_exception.h"
#include "platform/win32/wide_text.h"

namespace qorn::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"QornLauncherWindow";

struct SessionEndHandlers {
  std::function<bool()> may_end;
  std::function<void()> ending;
};

SessionEndHandlers& SessionEnd() {
  static SessionEndHandlers handlers;
  return handlers;
}

std::function<uint32_t(WindowId, const std::string&)>& BlockReasonRecorder() {
  static std::function<uint32_t(WindowId, const std::string&)> recorder;
  return recorder;
}

LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool application_window = ::GetWindow(window, GW_OWNER) == nullptr;
  // Closing the taskbar entry ends the application, as closing its main
  // window would; the window itself goes at the end of the program.
  if (message == WM_CLOSE && application_window) {
    PostQuit(0);
    return 0;
  }
  if (message == WM_QUERYENDSESSION && application_window) {
    const auto& may_end = SessionEnd().may_end;
    return !may_end || may_end() ? TRUE : FALSE;
  }
  if (message == WM_ENDSESSION && application_window) {
    if (wparam != FALSE && SessionEnd().ending) SessionEnd().ending();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    return HandleMessage(window, message, wparam, lparam);
  } catch (...) {
    // Thrown again once the dispatch has returned to the message loop.
    KeepCallbackException(std::current_exception());
    return 0;
  }
}

bool RegisterWindowClass() {
  static bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    return ::RegisterClassW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

HWND AsWindow(WindowId window) { return reinterpret_cast<HWND>(window); }

// The other copy's window for SwitchToWindowTitled.
struct TitledSearch {
  const std::string* title;
  DWORD own_process;
  HWND found = nullptr;
};

BOOL CALLBACK FindOtherCopy(HWND window, LPARAM lparam) {
  try {
    auto* search = reinterpret_cast<TitledSearch*>(lparam);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == search->own_process) return TRUE;
    wchar_t title[256] = {};
    const int length = ::GetWindowTextW(window, title, 256);
    if (length <= 0 || Narrow(std::wstring_view(title, static_cast<size_t>(length))) != *search->title) return TRUE;
    search->found = window;
    return FALSE;
  } catch (...) {
    return FALSE;  // nothing here throws; the search simply ends
  }
}

}  // namespace

WindowId CreateApplicationWindow(const std::string& title) {
  if (!RegisterWindowClass()) return 0;
  // No size at the middle of the screen: all a user sees of it is its
  // taskbar entry, captioned with its title, once it is shown.
  const int x = ::GetSystemMetrics(SM_CXSCREEN) / 2;
  const int y = ::GetSystemMetrics(SM_CYSCREEN) / 2;
  HWND window = ::CreateWindowExW(0, kWindowClass, Wide(title).c_str(),
                                  WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0, 0,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  return reinterpret_cast<WindowId>(window);
}

void ShowApplicationWindow(WindowId window) {
  if (window != 0) ::ShowWindow(AsWindow(window), SW_SHOW);
}

void SetWindowTitle(WindowId window, const std::string& title) {
  if (window != 0) ::SetWindowTextW(AsWindow(window), Wide(title).c_str());
}

void WithdrawApplicationWindow(WindowId window) {
  if (window == 0) return;
  ::SetWindowTextW(AsWindow(window), L"");
  ::ShowWindow(AsWindow(window), SW_HIDE);
}

void SetSessionEndHandlers(std::function<bool()> may_end, std::function<void()> ending) {
  SessionEnd() = {std::move(may_end), std::move(ending)};
}

uint32_t SetShutdownBlockReason(WindowId window, const std::string& reason) {
  if (const auto& recorder = BlockReasonRecorder()) return recorder(window, reason);
  ::SetLastError(0);
  const BOOL done = reason.empty() ? ::ShutdownBlockReasonDestroy(AsWindow(window))
                                   : ::ShutdownBlockReasonCreate(AsWindow(window), Wide(reason).c_str());
  if (done) return 0;
  const DWORD code = ::GetLastError();
  return code != 0 ? code : ERROR_CALL_NOT_IMPLEMENTED;
}

void SetShutdownBlockReasonForTesting(std::function<uint32_t(WindowId window, const std::string& reason)> recorder) {
  BlockReasonRecorder() = std::move(recorder);
}

WindowId CreateMainWindow(WindowId owner, const std::string& caption, int left, int top, int width, int height) {
  if (!RegisterWindowClass()) return 0;
  HWND window = ::CreateWindowExW(0, kWindowClass, Wide(caption).c_str(), WS_POPUP, left, top, width, height,
                                  AsWindow(owner), nullptr, ::GetModuleHandleW(nullptr), nullptr);
  return reinterpret_cast<WindowId>(window);
}

void SetWindowBounds(WindowId window, int left, int top, int width, int height) {
  if (window != 0) ::MoveWindow(AsWindow(window), left, top, width, height, FALSE);
}

void ShowMainWindow(WindowId window) {
  if (window != 0) ::ShowWindow(AsWindow(window), SW_SHOWNOACTIVATE);
}

void DestroyWindowId(WindowId window) {
  if (window != 0) ::DestroyWindow(AsWindow(window));
}

void SwitchToWindowTitled(const std::string& title) {
  TitledSearch search{&title, ::GetCurrentProcessId()};
  ::EnumWindows(FindOtherCopy, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return;
  if (::IsIconic(search.found)) ::ShowWindow(search.found, SW_RESTORE);
  // What the user should see: the dialog the other copy shows, else its
  // taskbar entry. A copy just started by the user may hand the foreground
  // on; when Windows refuses, the entry flashes instead.
  HWND target = ::GetLastActivePopup(search.found);
  if (target == nullptr || !::IsWindowVisible(target)) target = search.found;
  DWORD other_process = 0;
  ::GetWindowThreadProcessId(target, &other_process);
  ::AllowSetForegroundWindow(other_process);
  ::BringWindowToTop(target);
  if (!::SetForegroundWindow(target)) {
    FLASHWINFO flash{sizeof flash, search.found, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    ::FlashWindowEx(&flash);
  }
}

void ShowErrorBox(WindowId owner, const std::string& text) {
  HWND window = AsWindow(owner);
  // Windows hides the windows a minimised window owns.
  if (window != nullptr && ::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::MessageBoxW(window, Wide(text).c_str(), L"Error", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace qorn::platform
