// Reading the launcher's windows from outside, as a user sees them: its
// taskbar entry, the failure box and the crash box.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace qorn::e2e {

// The visible dialog box of process `pid` that lies on top, looking at least
// once and for up to `limit`; null when none came.
HWND DialogOf(DWORD pid, std::chrono::seconds limit);

// The launcher's application window (titled with the application title).
HWND ApplicationWindowOf(DWORD pid);

// True when `window` is what the taskbar lists and the screen does not show:
// shown, owned by nobody, no tool window, and of no size.
bool IsTaskbarEntry(HWND window);

struct ShownDialog {
  std::string text = "(no dialog)";
  bool was_foreground = false;
  bool owned_by_taskbar_entry = false;
};

// Waits for the launcher's message box, reads it and clicks OK.
ShownDialog ReadAndDismissDialog(DWORD pid, std::chrono::seconds limit);

// What the crash box of a process showed: its title, its static text and its
// button captions in order.
struct CrashBox {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};

// Waits for the crash box, reads it and clicks "continue application".
CrashBox ReadCrashBoxAndContinue(DWORD pid, std::chrono::seconds limit);

// What a process that should have ended shows, for the failure message of a
// test that waited for it in vain: each visible top-level window of process
// `pid` and of the programs it started (class, title and static texts), or
// "no window".
std::string DescribeWindowsOf(DWORD pid);

}  // namespace qorn::e2e
