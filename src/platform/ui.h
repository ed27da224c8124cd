// The few windows the launcher has: the application window, which carries the
// program's title as the caption of its taskbar entry (and is the window a
// second copy looks for), the main window, the modal error box, and bringing
// a running copy's window forward. Texts are UTF-8 (Windows: the wide
// functions). On POSIX systems there are no windows: the window functions do
// nothing and the error box writes its text to stderr.
//
// Windows calls the window procedure of these windows; it catches everything,
// and the message loop that dispatched the message throws it again
// (platform/messages.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qorn::platform {

using WindowId = uintptr_t;

// The application window: a top-level window of no size titled `title`,
// hidden until ShowApplicationWindow; 0 on failure. Closing it (from its
// taskbar entry) posts a quit message with code 0.
WindowId CreateApplicationWindow(const std::string& title);
// Shows the application window: nothing visible on the screen, an entry on
// the taskbar.
void ShowApplicationWindow(WindowId window);
void SetWindowTitle(WindowId window, const std::string& title);
// Takes the application window out of sight for the rest of the program:
// hidden and untitled, so that its taskbar entry goes and a second copy no
// longer finds it; it still hears of the session's end.
void WithdrawApplicationWindow(WindowId window);

// What the application window answers when the user's session is about to
// end (logoff, shutdown, restart): `may_end` says whether it may end now
// (WM_QUERYENDSESSION; the system then shows the reason set with
// SetShutdownBlockReason and lets the user decide), and `ending` runs when it
// ends all the same (WM_ENDSESSION), after which the system ends the
// process. Empty functions: it may end, and nothing runs. POSIX systems have
// no session messages: nothing is ever called.
void SetSessionEndHandlers(std::function<bool()> may_end, std::function<void()> ending);

// The reason the application window gives for keeping the session from
// ending (ShutdownBlockReasonCreate), shown at logoff and shutdown; an empty
// text withdraws it (ShutdownBlockReasonDestroy). Returns 0 or the Win32
// code (120 where the system lacks it); 50 on POSIX.
uint32_t SetShutdownBlockReason(WindowId window, const std::string& reason);
// For tests: receives what SetShutdownBlockReason would tell the system, in
// place of it, and gives the result. An empty function restores the system.
void SetShutdownBlockReasonForTesting(std::function<uint32_t(WindowId window, const std::string& reason)> recorder);

// A top-level window owned by `owner` with `caption` at the given bounds,
// not yet shown; 0 on failure.
WindowId CreateMainWindow(WindowId owner, const std::string& caption, int left, int top, int width, int height);
void SetWindowBounds(WindowId window, int left, int top, int width, int height);
// Shows the window without taking the focus from anyone.
void ShowMainWindow(WindowId window);
void DestroyWindowId(WindowId window);

// Brings another running copy forward: finds a top-level window titled
// `title` (any class) of another process, restores it when it is minimised,
// and brings the dialog it shows, or else the window itself, to the
// foreground (its taskbar entry flashes when Windows refuses that). Windows
// of this process are passed over, so nothing of the running copy is
// renamed.
void SwitchToWindowTitled(const std::string& title);

// The modal message box of the error kind with a single OK button, owned by
// `owner` (restored first when it is minimised), showing `text` (it may hold
// a carriage return), brought to the foreground. Returns when it is
// dismissed.
void ShowErrorBox(WindowId owner, const std::string& text);

}  // namespace qorn::platform
