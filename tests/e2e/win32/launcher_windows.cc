#include "e2e/win32/launcher_windows.h"

#include <tlhelp32.h>

#include <cstring>
#include <functional>
#include <thread>
#include <utility>

namespace qorn::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The enumeration procedures below are called by Windows: nothing they do
// may throw across it, so each catches everything and ends the enumeration.

std::string ClassOf(HWND window) {
  char class_name[64] = {};
  ::GetClassNameA(window, class_name, sizeof class_name);
  return class_name;
}

// A child control: its class and its text.
struct Child {
  HWND window;
  std::string class_name;
  std::string text;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM lparam) {
  try {
    char text[1024] = {};
    // Bounded: a box that closes meanwhile may never answer.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                          &ignored);
    reinterpret_cast<std::vector<Child>*>(lparam)->push_back({child, ClassOf(child), text});
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

std::vector<Child> ChildrenOf(HWND window) {
  std::vector<Child> children;
  ::EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// The texts of a box's static controls, one after the other.
std::string StaticTexts(const std::vector<Child>& children) {
  std::string text;
  for (const Child& child : children) {
    if (_stricmp(child.class_name.c_str(), "Static") == 0) text += child.text;
  }
  return text;
}

struct WindowSearch {
  DWORD pid;
  // Borrowed from the caller of WindowOf; it stays valid because EnumWindows returns only after
  // the last callback.
  const std::function<bool(HWND)>* wanted;
  HWND found = nullptr;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM lparam) {
  try {
    auto* search = reinterpret_cast<WindowSearch*>(lparam);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    // TRUE asks for the next window and FALSE ends the search, so the first match wins.
    if (pid != search->pid || !(*search->wanted)(window)) return TRUE;
    search->found = window;
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

// The first top-level window of process `pid` that `wanted` accepts.
HWND WindowOf(DWORD pid, const std::function<bool(HWND)>& wanted) {
  WindowSearch search{pid, &wanted};
  ::EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// #32770 is the window class Windows gives its dialog boxes.
bool IsVisibleDialog(HWND window) { return ClassOf(window) == "#32770" && ::IsWindowVisible(window); }

}  // namespace

HWND DialogOf(DWORD pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // The search comes before the clock, so a limit of zero still looks once.
    if (const HWND dialog = WindowOf(pid, IsVisibleDialog); dialog != nullptr) return dialog;
    if (Clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

HWND ApplicationWindowOf(DWORD pid) {
  return WindowOf(pid, [](HWND window) {
    char title[128] = {};
    ::GetWindowTextA(window, title, sizeof title);
    // The crash box carries the same title, so the class must tell the application window from a
    // dialog.
    return std::strcmp(title, "Velmora XQV patch") == 0 && ClassOf(window) != "#32770";
  });
}

bool IsTaskbarEntry(HWND window) {
  if (window == nullptr || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return false;
  if ((::GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return false;
  RECT rect{};
  ::GetWindowRect(window, &rect);
  // Both sides must be zero: a rectangle from (500, 300) to (500, 300) passes, one to (501, 300)
  // does not.
  return rect.right == rect.left && rect.bottom == rect.top;
}

ShownDialog ReadAndDismissDialog(DWORD pid, std::chrono::seconds limit) {
  const HWND dialog = DialogOf(pid, limit);
  if (dialog == nullptr) return {};
  const std::vector<Child> children = ChildrenOf(dialog);
  HWND ok = nullptr;  // the box's (last) button
  for (const Child& child : children) {
    if (_stricmp(child.class_name.c_str(), "Button") == 0) ok = child.window;
  }
  ShownDialog shown;
  shown.text = StaticTexts(children);
  // The box may be visible before it has the foreground, so this allows about one second, 50
  // rounds of 20 ms.
  for (int i = 0; i < 50 && ::GetForegroundWindow() != dialog; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  shown.was_foreground = ::GetForegroundWindow() == dialog;
  const HWND entry = ApplicationWindowOf(pid);
  shown.owned_by_taskbar_entry = IsTaskbarEntry(entry) && ::GetWindow(dialog, GW_OWNER) == entry;
  if (ok != nullptr) ::SendMessageA(ok, BM_CLICK, 0, 0);
  return shown;
}

CrashBox ReadCrashBoxAndContinue(DWORD pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  // With a limit of zero the body does not run, unlike in DialogOf.
  while (Clock::now() < until) {
    if (const HWND box = WindowOf(pid, IsVisibleDialog); box != nullptr) {
      CrashBox shown;
      char title[256] = {};
      ::GetWindowTextA(box, title, sizeof title);
      shown.title = title;
      const std::vector<Child> children = ChildrenOf(box);
      shown.text = StaticTexts(children);
      HWND continue_button = nullptr;
      for (const Child& child : children) {
        if (_stricmp(child.class_name.c_str(), "Button") != 0) continue;
        shown.buttons.push_back(child.text);
        if (child.text == "continue application") continue_button = child.window;
      }
      // A visible dialog without that button does not count as the crash box. The loop looks again
      // with a fresh CrashBox, so captions do not pile up.
      if (continue_button != nullptr) {
        ::SendMessageA(continue_button, BM_CLICK, 0, 0);
        return shown;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {"(no box)", "", {}};
}

namespace {

struct WindowList {
  std::vector<DWORD> pids;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM lparam) {
  try {
    auto* list = reinterpret_cast<WindowList*>(lparam);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    for (const DWORD wanted : list->pids) {
      if (pid == wanted && ::IsWindowVisible(window)) list->found.push_back(window);
    }
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

std::string DescribeWindowsOf(DWORD pid) {
  WindowList list;
  list.pids.push_back(pid);
  if (HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0); snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ParentProcessID == pid) list.pids.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
  }
  ::EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&list));
  std::string description;
  for (const HWND window : list.found) {
    char title[256] = {};
    ::GetWindowTextA(window, title, sizeof title);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    description += "[process " + std::to_string(owner) + ", " + ClassOf(window) + " \"" + title + "\"";
    const std::string texts = StaticTexts(ChildrenOf(window));
    if (!texts.empty()) description += ": " + texts;
    description += "] ";
  }
  return description.empty() ? "no window" : description;
}

}  // namespace qorn::e2e
