/*
 * Answers window creation with 0, the id that also means failure, and ignores what the other
 * window calls are given. ShowErrorBox waits for nobody: it writes the text and a line break,
 * flushes and returns.
 */
#include "platform/ui.h"

#include <cstdio>

namespace qorn::platform {

WindowId CreateApplicationWindow(const std::string& title) { return 0; }
void ShowApplicationWindow(WindowId window) {}
void SetWindowTitle(WindowId window, const std::string& title) {}
WindowId CreateMainWindow(WindowId owner, const std::string& caption, int left, int top, int width, int height) {
  return 0;
}
void SetWindowBounds(WindowId window, int left, int top, int width, int height) {}
void ShowMainWindow(WindowId window) {}
void DestroyWindowId(WindowId window) {}
void SwitchToWindowTitled(const std::string& title) {}

void ShowErrorBox(WindowId owner, const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace qorn::platform
