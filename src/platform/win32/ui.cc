#include "platform/ui.h"

#include <windows.h>

namespace qorn::platform {
namespace {

constexpr char kWindowClass[] = "QornLauncherWindow";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return ::DefWindowProcA(window, message, wparam, lparam);
}

bool RegisterWindowClass() {
  static bool registered = [] {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = ::GetModuleHandleA(nullptr);
    window_class.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kWindowClass;
    return ::RegisterClassA(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

HWND AsWindow(WindowId window) { return reinterpret_cast<HWND>(window); }

}  // namespace

WindowId CreateApplicationWindow(const std::string& title) {
  if (!RegisterWindowClass()) return 0;
  HWND window = ::CreateWindowExA(0, kWindowClass, title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  0, 0, 0, 0, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
  return reinterpret_cast<WindowId>(window);
}

void SetWindowTitle(WindowId window, const std::string& title) {
  if (window != 0) ::SetWindowTextA(AsWindow(window), title.c_str());
}

WindowId CreateMainWindow(WindowId owner, const std::string& caption, int left, int top, int width, int height) {
  if (!RegisterWindowClass()) return 0;
  HWND window = ::CreateWindowExA(0, kWindowClass, caption.c_str(), WS_POPUP, left, top, width, height, AsWindow(owner),
                                  nullptr, ::GetModuleHandleA(nullptr), nullptr);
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
  if (HWND first = ::FindWindowA(nullptr, title.c_str())) ::SetWindowTextA(first, "");
  if (HWND other = ::FindWindowA(nullptr, title.c_str())) {
    if (::IsIconic(other)) {
      ::ShowWindow(other, SW_RESTORE);
    } else {
      ::BringWindowToTop(other);
    }
  }
}

void ShowErrorBox(WindowId owner, const std::string& text) {
  ::MessageBoxA(AsWindow(owner), text.c_str(), "Error", MB_OK | MB_ICONERROR);
}

}  // namespace qorn::platform
