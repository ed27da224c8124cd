// What only Windows shows of the launcher: an unpacked updater held against
// replacement, the crash report's mail, and what a second copy and a quit
// message do to a running copy's windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_e2e.h"
#include "e2e/win32/launcher_windows.h"
#include "testing/child_process.h"

namespace qorn::e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(LauncherE2E, AHeldUpdaterCannotBeReplacedBeforeItStarts) {
  const std::string temp = MakeTemp("replace");
  const std::string record = root_ + "replace.txt";
  const std::string attempts = root_ + "attempts.txt";
  SetVariable("QORN_TEST_REPLACE_RECORD", attempts);
  SetFault("replace");
  Launched l = Start(BuildPackage("record " + record + "\n", {}, {true, ""}), temp);
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 0);
  SetVariable("QORN_TEST_REPLACE_RECORD", "");
  EXPECT_EQ(ReadText(attempts), "write=32 delete=32") << "sharing violations";
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the unpacked updater ran";
  EXPECT_TRUE(WorkFolders(temp).empty());
}

// The mail program the system starts for a mailto link, for the time of a
// test: a copy of the test updater that records its command line.
class MailtoRecorder {
 public:
  MailtoRecorder(const std::string& folder, const std::vector<uint8_t>& recorder, const std::string& record) {
    fs::create_directories(folder);
    WriteAll(folder + "Updater.exe", recorder);
    WriteAll(folder + "Updater.PVS", Bytes("record " + record + "\n"));
    ::RegCreateKeyExA(HKEY_CLASSES_ROOT, "mailto\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                      nullptr);
    char old[1024] = {};
    DWORD size = sizeof old - 1;
    had_ = ::RegQueryValueExA(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    old_ = old;
    const std::string command = "\"" + folder + "Updater.exe\" \"%1\"";
    ::RegSetValueExA(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>(command.size() + 1));
    // No mail client for Simple MAPI: the reporter opens the mailto link.
    ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Clients\\Mail", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &clients_,
                      nullptr);
    size = sizeof old - 1;
    had_client_ =
        ::RegQueryValueExA(clients_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    old_client_ = old;
    ::RegDeleteValueA(clients_, nullptr);
  }
  ~MailtoRecorder() {
    Restore(key_, had_, old_);
    Restore(clients_, had_client_, old_client_);
  }

 private:
  static void Restore(HKEY key, bool had, const std::string& value) {
    if (had) {
      ::RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    } else {
      ::RegDeleteValueA(key, nullptr);
    }
    ::RegCloseKey(key);
  }

  HKEY key_ = nullptr;
  HKEY clients_ = nullptr;
  bool had_ = false;
  bool had_client_ = false;
  std::string old_;
  std::string old_client_;
};

HWND ButtonOf(HWND dialog, const std::string& caption) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    char text[128] = {};
    ::GetWindowTextA(child, text, sizeof text);
    if (caption == text) return child;
  }
  return nullptr;
}

// "mail bug report" writes to the address the package carries; a package
// without one leaves the recipient to the user.
TEST_F(LauncherE2E, TheCrashReportsMailGoesToThePackagesSupportAddress) {
  const struct {
    const char* support_mail;
    const char* link;
  } cases[] = {{"patches@velmora.example", "mailto:patches@velmora.example?subject=bug%20report&body="},
               {"", "mailto:?subject=bug%20report&body="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.support_mail);
    const std::string record = root_ + "mail " + std::to_string(starts_) + ".txt";
    MailtoRecorder recorder(root_ + "mailer " + std::to_string(starts_) + "\\", updater_, record);
    const std::string temp = MakeTemp("mail " + std::to_string(starts_));
    SetFault("exception");
    Launched l = Start(BuildPackage("exit 0\n", {}, {true, c.support_mail}), temp);
    const HWND box = DialogOf(l.pid, std::chrono::seconds(60));
    ASSERT_NE(box, nullptr);
    // Posted: the click opens a note box and returns only when it is closed.
    ::PostMessageA(ButtonOf(box, "mail bug report"), BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitForFile(record, std::chrono::seconds(60)));
    const std::string command = ReadRecord(record)["command"];
    EXPECT_NE(command.find(c.link), std::string::npos) << command;
    // The note that asks to attach the report, then the crash box again.
    for (int i = 0; i < 100; ++i) {
      const HWND note = DialogOf(l.pid, std::chrono::seconds(0));
      if (note != nullptr && note != box) {
        ::PostMessageA(note, WM_COMMAND, IDOK, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ReadCrashBoxAndContinue(l.pid, std::chrono::seconds(30)).title, "Velmora XQV patch");
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
  }
}

// A window of the test's own that holds the foreground, as another program
// the user went on working in.
class ForegroundWindow {
 public:
  ForegroundWindow() {
    window_ = ::CreateWindowExA(0, "STATIC", "another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 200,
                                nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    ::SetForegroundWindow(window_);
    Pump();
  }
  ~ForegroundWindow() { ::DestroyWindow(window_); }
  HWND Get() const { return window_; }
  static void Pump() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
  }

 private:
  HWND window_ = nullptr;
};

TEST_F(LauncherE2E, ASecondCopyBringsTheFirstCopysDialogForward) {
  const std::string temp = MakeTemp("forward");
  const std::string package = BuildPackage("exit 0\n", Bytes("this is not a program"));
  Launched first = Start(package, temp);
  const HWND dialog = DialogOf(first.pid, std::chrono::seconds(60));
  ASSERT_NE(dialog, nullptr);

  ForegroundWindow other;
  ASSERT_EQ(::GetForegroundWindow(), other.Get()) << "the dialog went behind another program";
  Launched second = Start(package, temp);
  EXPECT_EQ(Wait(second, std::chrono::seconds(30)), 0);
  for (int i = 0; i < 50 && ::GetForegroundWindow() != dialog; ++i) {
    ForegroundWindow::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(::GetForegroundWindow(), dialog) << "the second copy brings the first copy's dialog forward";

  EXPECT_EQ(ReadAndDismissDialog(first.pid, std::chrono::seconds(10)).text, kDialogText);
  EXPECT_EQ(Wait(first, std::chrono::seconds(60)), 1);
}

TEST_F(LauncherE2E, AQuitMessageDuringTheWaitEndsTheLauncherWithItsCode) {
  const std::string temp = MakeTemp("quit");
  const std::string record = root_ + "quit.txt";
  Launched l = Start(BuildPackage("record " + record + "\nsleep 30000\n"), temp);
  ASSERT_TRUE(WaitForFile(record, std::chrono::seconds(60)));
  const uint32_t updater_pid = static_cast<uint32_t>(std::stoul(ReadRecord(record).at("pid")));
  leftovers_.push_back(updater_pid);
  const std::string folder = ReadRecord(record).at("folder");

  const HWND entry = ApplicationWindowOf(l.pid);
  ASSERT_NE(entry, nullptr);
  const DWORD thread = ::GetWindowThreadProcessId(entry, nullptr);
  ASSERT_TRUE(::PostThreadMessageA(thread, WM_QUIT, 42, 0));
  EXPECT_EQ(Wait(l, std::chrono::seconds(20)), 42);
  EXPECT_TRUE(testing_support::ProcessIsRunning(updater_pid)) << "the updater is left running";
  // What the running updater does not hold is gone; Windows keeps the file
  // of a running program, so its folder waits for the sweep of a later run.
  std::vector<std::string> left;
  std::error_code ignored;
  for (const auto& file : fs::directory_iterator(folder, ignored)) left.push_back(file.path().filename().string());
  EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"Updater.exe"}) << left.size() << " files left";
}

}  // namespace
}  // namespace qorn::e2e
