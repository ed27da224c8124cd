#include "e2e/win32/launcher_windows.h"

#include <cstring>
#include <thread>
#include <utility>

namespace qorn::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The enumeration procedures below are called by Windows: nothing they do
// may throw across it, so each catches everything and ends the enumeration.

// The texts of the static controls of a window and its (last) button.
struct DialogParts {
  std::string text;
  HWND ok = nullptr;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM lparam) {
  try {
    auto* parts = reinterpret_cast<DialogParts*>(lparam);
    char class_name[64] = {};
    ::GetClassNameA(child, class_name, sizeof class_name);
    char text[1024] = {};
    ::SendMessageA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    if (_stricmp(class_name, "Static") == 0 && text[0] != '\0') parts->text += text;
    if (_stricmp(class_name, "Button") == 0) parts->ok = child;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

struct WindowSearch {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK FindDialogOf(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<WindowSearch*>(lparam);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  char class_name[64] = {};
  ::GetClassNameA(window, class_name, sizeof class_name);
  if (pid == search->pid && std::strcmp(class_name, "#32770") == 0 && ::IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindApplicationWindow(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<WindowSearch*>(lparam);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  char title[128] = {};
  ::GetWindowTextA(window, title, sizeof title);
  char class_name[64] = {};
  ::GetClassNameA(window, class_name, sizeof class_name);
  if (pid == search->pid && std::strcmp(title, "Velmora XQV patch") == 0 && std::strcmp(class_name, "#32770") != 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The crash box's static texts, its button captions and its "continue
// application" button.
struct CrashBoxParts {
  CrashBox box;
  HWND continue_button = nullptr;
};

BOOL CALLBACK CollectCrashBoxChild(HWND child, LPARAM lparam) {
  try {
    auto* parts = reinterpret_cast<CrashBoxParts*>(lparam);
    char class_name[64] = {};
    ::GetClassNameA(child, class_name, sizeof class_name);
    char text[1024] = {};
    ::SendMessageA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    if (_stricmp(class_name, "Static") == 0 && text[0] != '\0') parts->box.text += text;
    if (_stricmp(class_name, "Button") == 0) {
      parts->box.buttons.push_back(text);
      if (std::strcmp(text, "continue application") == 0) parts->continue_button = child;
    }
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

HWND DialogOf(DWORD pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    WindowSearch search{pid};
    ::EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (Clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

HWND ApplicationWindowOf(DWORD pid) {
  WindowSearch search{pid};
  ::EnumWindows(FindApplicationWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool IsTaskbarEntry(HWND window) {
  if (window == nullptr || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return false;
  if ((::GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return false;
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect.right == rect.left && rect.bottom == rect.top;
}

ShownDialog ReadAndDismissDialog(DWORD pid, std::chrono::seconds limit) {
  const HWND dialog = DialogOf(pid, limit);
  if (dialog == nullptr) return {};
  DialogParts parts;
  ::EnumChildWindows(dialog, CollectChild, reinterpret_cast<LPARAM>(&parts));
  ShownDialog shown;
  shown.text = parts.text;
  for (int i = 0; i < 50 && ::GetForegroundWindow() != dialog; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  shown.was_foreground = ::GetForegroundWindow() == dialog;
  const HWND entry = ApplicationWindowOf(pid);
  shown.owned_by_taskbar_entry = IsTaskbarEntry(entry) && ::GetWindow(dialog, GW_OWNER) == entry;
  if (parts.ok != nullptr) ::SendMessageA(parts.ok, BM_CLICK, 0, 0);
  return shown;
}

CrashBox ReadCrashBoxAndContinue(DWORD pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    WindowSearch search{pid};
    ::EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      CrashBoxParts parts;
      char title[256] = {};
      ::GetWindowTextA(search.found, title, sizeof title);
      parts.box.title = title;
      ::EnumChildWindows(search.found, CollectCrashBoxChild, reinterpret_cast<LPARAM>(&parts));
      if (parts.continue_button != nullptr) {
        ::SendMessageA(parts.continue_button, BM_CLICK, 0, 0);
        return parts.box;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {"(no box)", "", {}};
}

}  // namespace qorn::e2e
