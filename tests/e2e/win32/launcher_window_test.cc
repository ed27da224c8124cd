// What only Windows shows of the launcher: an unpacked updater held against
// replacement and started from the file it holds, the crash report's mail,
// what a second copy, a quit message, a close and the end of the session do
// to a running copy.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/launcher_e2e.h"
#include "e2e/win32/launcher_windows.h"
#include "platform/file.h"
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
    fs::create_directories(HostPath(folder));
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
    EXPECT_TRUE(platform::FileExists(temp + "bugreport.txt")) << "the report stays in the temporary folder";
    EXPECT_FALSE(platform::FileExists(temp + "screenshot.png")) << "the screenshot goes once the mail is done";
    EXPECT_FALSE(platform::FileExists(root_ + "bugreport.txt")) << "nothing beside the package";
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

// The names in a work folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& file : fs::directory_iterator(HostPath(folder), ignored)) {
    const std::u8string name = file.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A quit message, or a close of the taskbar entry, during the wait takes the
// launcher out of sight, but it waits on: the updater may still use what the
// work folder holds, which goes only once it has ended. Then the launcher
// ends with the quit message's code, or 1223 (cancelled) after a close.
TEST_F(LauncherE2E, AQuitOrACloseDuringTheWaitKeepsTheWorkFolderUntilTheUpdaterEnds) {
  const struct {
    const char* name;
    bool close;
    int exit_code;
  } cases[] = {{"quit", false, 42}, {"close", true, 1223}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string temp = MakeTemp(c.name);
    const std::string record = root_ + c.name + ".txt";
    Launched l = Start(BuildPackage("record " + record + "\nsleep 4000\n"), temp);
    ASSERT_TRUE(WaitForFile(record, std::chrono::seconds(60)));
    const uint32_t updater_pid = static_cast<uint32_t>(std::stoul(ReadRecord(record).at("pid")));
    leftovers_.push_back(updater_pid);
    const std::string folder = ReadRecord(record).at("folder");

    const HWND entry = ApplicationWindowOf(l.pid);
    ASSERT_NE(entry, nullptr);
    if (c.close) {
      ASSERT_TRUE(::PostMessageA(entry, WM_CLOSE, 0, 0));
    } else {
      ASSERT_TRUE(::PostThreadMessageA(::GetWindowThreadProcessId(entry, nullptr), WM_QUIT, 42, 0));
    }
    for (int i = 0; i < 50 && ::IsWindowVisible(entry); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(::IsWindowVisible(entry)) << "the taskbar entry goes";
    EXPECT_EQ(ApplicationWindowOf(l.pid), nullptr) << "a second copy finds nothing to bring forward";
    EXPECT_TRUE(testing_support::ProcessIsRunning(updater_pid));
    EXPECT_TRUE(testing_support::ProcessIsRunning(l.pid)) << "the launcher waits on";
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"Updater.PVS", "Updater.exe", "files.1"}))
        << "the work folder stays while the updater may use it";

    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), c.exit_code);
    EXPECT_FALSE(testing_support::ProcessIsRunning(updater_pid)) << "the launcher ended after the updater";
    EXPECT_TRUE(WorkFolders(temp).empty());
  }
}

// A logoff or shutdown while the updater runs is held up with a reason the
// system shows the user; when the session ends all the same, what nothing
// holds goes, and the rest is left to the next start, which removes it.
TEST_F(LauncherE2E, TheEndOfTheSessionDuringTheWaitLeavesNothingForADay) {
  const std::string temp = MakeTemp("session");
  const std::string record = root_ + "session.txt";
  const std::string reasons = root_ + "block reasons.txt";
  SetVariable("QORN_TEST_BLOCK_RECORD", reasons);
  const std::string package = BuildPackage("record " + record + "\nsleep 30000\n", {}, {true, ""});
  Launched l = Start(package, temp);
  ASSERT_TRUE(WaitForFile(record, std::chrono::seconds(60)));
  const uint32_t updater_pid = static_cast<uint32_t>(std::stoul(ReadRecord(record).at("pid")));
  leftovers_.push_back(updater_pid);
  const std::string folder = ReadRecord(record).at("folder");
  EXPECT_EQ(ReadText(reasons), "The patch is being applied.\n");

  const HWND entry = ApplicationWindowOf(l.pid);
  ASSERT_NE(entry, nullptr);
  DWORD_PTR answer = 1;
  ASSERT_NE(::SendMessageTimeoutA(entry, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer),
            0);
  EXPECT_EQ(answer, 0u) << "not now: the updater runs";
  ASSERT_NE(::SendMessageTimeoutA(entry, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer), 0);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"Updater.exe"}) << "the running updater's file stays";

  // The system ends both programs; the next start removes what stayed.
  const auto launcher = reinterpret_cast<HANDLE>(l.process);
  EXPECT_EQ(::WaitForSingleObject(launcher, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "it waits for the system";
  ::TerminateProcess(launcher, 99);
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 99);
  testing_support::KillProcess(updater_pid);
  SetVariable("QORN_TEST_BLOCK_RECORD", "");
  Launched next = Start(BuildPackage("exit 0\n"), temp);
  EXPECT_EQ(Wait(next, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(WorkFolders(temp).empty());
}

// An updater that starts from another file than the one held and checked (a
// folder on the way retargeted once it was resolved) is ended before it runs.
TEST_F(LauncherE2E, AnUpdaterStartedFromAnotherFileIsEndedBeforeItRuns) {
  const std::string temp = MakeTemp("retarget");
  const std::string elsewhere = root_ + "elsewhere\\";
  const std::string other_record = root_ + "other updater.txt";
  fs::create_directories(HostPath(elsewhere));
  WriteAll(elsewhere + "Updater.exe", updater_);
  WriteAll(elsewhere + "Updater.PVS", Bytes("record " + other_record + "\n"));
  SetVariable("QORN_TEST_RETARGET", elsewhere + "Updater.exe");
  SetFault("retarget");
  Launched l = Start(BuildPackage("exit 0\n", {}, {true, ""}), temp);
  EXPECT_EQ(FailureShown(l),
            "Halvern Wizard patch could not be applied.\rThe program that started is not the file that was checked");
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
  SetVariable("QORN_TEST_RETARGET", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(platform::FileExists(other_record)) << "the other program never ran";
  EXPECT_TRUE(WorkFolders(temp).empty());
}

}  // namespace
}  // namespace qorn::e2e
