// The few windows the launcher has: a hidden application window that carries
// the program's title (the window a second copy looks for), the main window,
// the modal error box, and bringing a running copy's window forward. On POSIX
// systems there are no windows: the window functions do nothing and the error
// box writes its text to stderr.
#pragma once

#include <cstdint>
#include <string>

namespace qorn::platform {

using WindowId = uintptr_t;

// A hidden top-level window titled `title`; 0 on failure.
WindowId CreateApplicationWindow(const std::string& title);
void SetWindowTitle(WindowId window, const std::string& title);

// A top-level window owned by `owner` with `caption` at the given bounds,
// not yet shown; 0 on failure.
WindowId CreateMainWindow(WindowId owner, const std::string& caption, int left, int top, int width, int height);
void SetWindowBounds(WindowId window, int left, int top, int width, int height);
// Shows the window without taking the focus from anyone.
void ShowMainWindow(WindowId window);
void DestroyWindowId(WindowId window);

// Brings another running copy forward: finds a top-level window titled
// `title` (any class) and sets its title to the empty text, then finds one
// titled `title` again and, when there is one, restores it when it is
// minimised or else brings it to the top.
void SwitchToWindowTitled(const std::string& title);

// The modal message box of the error kind with a single OK button, owned by
// `owner`, showing `text` (it may hold a carriage return). Returns when it
// is dismissed.
void ShowErrorBox(WindowId owner, const std::string& text);

}  // namespace qorn::platform
