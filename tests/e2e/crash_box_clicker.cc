// Drives the crash box of another process as a user would: waits for the
// box with the given title, checks its text and button captions, opens
// "show bug report" and checks that the report names `expected`, closes the
// viewer and clicks "continue application". Prints what it read; exit code
// 0 when everything matched, 1 on a mismatch, 2 when a window did not come.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Child {
  HWND window;
  std::string class_name;
  std::string text;
};

std::string TextOf(HWND window) {
  const LRESULT length = ::SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const LRESULT got = ::SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return text;
}

std::vector<Child> ChildrenOf(HWND dialog) {
  std::vector<Child> children;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    char class_name[64] = {};
    ::GetClassNameA(child, class_name, sizeof class_name);
    children.push_back(Child{child, class_name, TextOf(child)});
  }
  return children;
}

// A visible dialog-class window with the title `title`, waiting up to 60 s.
HWND WaitForDialog(const char* title) {
  for (int i = 0; i < 600; ++i) {
    HWND window = ::FindWindowA("#32770", title);
    if (window != nullptr && ::IsWindowVisible(window)) return window;
    ::Sleep(100);
  }
  return nullptr;
}

bool WaitGone(HWND window) {
  for (int i = 0; i < 100 && ::IsWindow(window); ++i) ::Sleep(100);
  return !::IsWindow(window);
}

bool SameText(const std::string& a, const std::string& b) { return ::lstrcmpiA(a.c_str(), b.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_box_clicker TITLE EXPECTED_TEXT_IN_REPORT\n");
    return 2;
  }
  HWND box = WaitForDialog(argv[1]);
  if (box == nullptr) {
    std::printf("no box titled \"%s\"\n", argv[1]);
    return 2;
  }
  std::printf("title: %s\n", TextOf(box).c_str());
  std::string text;
  std::vector<std::string> captions;
  HWND show = nullptr;
  HWND proceed = nullptr;
  for (const Child& child : ChildrenOf(box)) {
    if (SameText(child.class_name, "Static")) text += child.text;
    if (!SameText(child.class_name, "Button") || !::IsWindowVisible(child.window)) continue;
    std::printf("button: %s\n", child.text.c_str());
    captions.push_back(child.text);
    if (child.text == "show bug report") show = child.window;
    if (child.text == "continue application") proceed = child.window;
  }
  std::printf("text: %s\n", text.c_str());
  bool ok = text == "An error occurred in the application." &&
            captions == std::vector<std::string>{"mail bug report", "show bug report", "continue application"};

  if (show != nullptr) {
    ::PostMessageA(show, BM_CLICK, 0, 0);
    HWND viewer = WaitForDialog("bug report");
    if (viewer == nullptr) {
      std::printf("no report viewer\n");
      return 2;
    }
    std::string report;
    HWND close = nullptr;
    for (const Child& child : ChildrenOf(viewer)) {
      if (SameText(child.class_name, "Edit")) report = child.text;
      if (SameText(child.class_name, "Button")) close = child.window;
    }
    const bool names = report.find(argv[2]) != std::string::npos;
    std::printf("viewer: %zu bytes, names \"%s\": %s\n", report.size(), argv[2], names ? "yes" : "no");
    ok = ok && names;
    if (close != nullptr) ::PostMessageA(close, BM_CLICK, 0, 0);
    if (!WaitGone(viewer)) {
      std::printf("the viewer did not close\n");
      return 1;
    }
  }
  if (proceed == nullptr) return 1;
  ::PostMessageA(proceed, BM_CLICK, 0, 0);
  if (!WaitGone(box)) {
    std::printf("the box did not close\n");
    return 1;
  }
  std::printf("clicked: continue application\n");
  return ok ? 0 : 1;
}
