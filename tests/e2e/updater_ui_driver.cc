// The Windows updater as a user sees it, driven through its windows: lays out
// unpacked packages, starts the updater on each, reads its progress dialog's
// last line, its question about files in use and its closing message box,
// clicks, and checks the installed folder and the run's log afterwards.
//
//   success   two files applied: "2 files updated, 1 kept", the bar at 100%
//   cancel    Cancel while a large file is unpacked: "Nothing was changed"
//   logoff    a logoff announced while a large file is unpacked: held off,
//             and the update cancelled: "Nothing was changed"
//   in use    an installed file held open without delete sharing, as a running
//             program holds it: the question names it (Wine's Restart Manager
//             names no program); Retry once it is let go applies the update
//   in use, cancel   the same, Cancel: exit code 32, the box names the file
//             and the log; nothing was changed
//   holder    the test build of the updater, whose Restart Manager names a
//             program it can restart: the question names it and offers
//             "Close them and continue", which closes and restarts it
//   silent    a package made with --ui silent: no window, box or prompt at
//             any time, the update applied, the log says so; a held file
//             ends it with exit code 32, still without a window
//   progress  a package made with --ui progress: the progress dialog, no end
//             message
//   bad       two stored files for one target name: exit code 2
//   unicode   the package's folder and the target folder (the user's desktop)
//             have names the ANSI code page cannot hold: the files land there
//
// Paths are UTF-8 as the platform layer takes them; the windows are asked in
// UTF-16.
//
// usage: updater_ui_driver UPDATER_EXE UPDATER_WITH_HOLDERS_EXE WORK_DIR
//        updater_ui_driver watch SECONDS
// The second form waits for one closing box of any updater, prints the
// dialog's last line and the box's text, and clicks OK (scripts/demo uses it).
// Exit code 0 when everything matched; 1 otherwise, with what differed.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "companion/companion_file.h"
#include "platform/win32/wide_text.h"
#include "support/folders.h"
#include "testing/archive_builder.h"

namespace {

constexpr char kTargetFolder[] = "QornUpdaterUiTest";
constexpr int kStatusId = 101;
constexpr int kFileId = 102;
constexpr int kBarId = 103;
constexpr int kInUseTextId = 111;
constexpr int kCloseAppsId = 112;

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

using qorn::platform::Narrow;
using qorn::platform::Wide;

std::string WindowText(HWND window) {
  wchar_t text[2048] = {};
  ::GetWindowTextW(window, text, 2048);
  return Narrow(text);
}

std::string ControlText(HWND dialog, int id) { return WindowText(::GetDlgItem(dialog, id)); }

// Paths given by the test runner are Unix paths; under Wine drive Z: is the
// Unix root.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The updater's windows: its progress dialog (it has the bar), its question
// about files in use (it has the question's text) and its closing message
// box (any other dialog titled "Updater"); and how many visible top-level
// windows of any kind the process has.
struct UpdaterWindows {
  HWND dialog = nullptr;
  HWND in_use = nullptr;
  HWND box = nullptr;
  int visible = 0;
  DWORD process = 0;  // 0: any process
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  auto* found = reinterpret_cast<UpdaterWindows*>(context);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (found->process != 0 && owner != found->process) return TRUE;
  if (!::IsWindowVisible(window)) return TRUE;
  if (found->process != 0) ++found->visible;
  char class_name[64] = {};
  ::GetClassNameA(window, class_name, sizeof class_name);
  if (std::string(class_name) != "#32770" || WindowText(window) != "Updater") return TRUE;
  if (::GetDlgItem(window, kBarId) != nullptr) {
    found->dialog = window;
  } else if (::GetDlgItem(window, kInUseTextId) != nullptr) {
    found->in_use = window;
  } else {
    found->box = window;
  }
  return TRUE;
}

UpdaterWindows FindWindows(DWORD process) {
  UpdaterWindows found;
  found.process = process;
  ::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The box's text: its longest static text.
BOOL CALLBACK LongestStatic(HWND child, LPARAM context) {
  auto* text = reinterpret_cast<std::string*>(context);
  char class_name[64] = {};
  ::GetClassNameA(child, class_name, sizeof class_name);
  const std::string own = WindowText(child);
  if (std::string(class_name) == "Static" && own.size() > text->size()) *text = own;
  return TRUE;
}

std::string BoxText(HWND box) {
  std::string text;
  ::EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&text));
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n")) text.replace(at, 2, "\n");
  return text;
}

struct Ending {
  std::string status;  // the dialog's last line while the box shows
  int bar = -1;
  std::string box;
  DWORD exit_code = 0xFFFFFFFF;
};

// Waits for the closing box (at most `seconds`), reads it and the dialog,
// and clicks OK.
bool ReadAndCloseBox(DWORD process, int seconds, Ending* ending) {
  for (int i = 0; i < seconds * 100; ++i) {
    const UpdaterWindows windows = FindWindows(process);
    if (windows.box != nullptr) {
      ::Sleep(100);  // let the box finish drawing its text
      if (windows.dialog != nullptr) {
        ending->status = ControlText(windows.dialog, kStatusId);
        ending->bar = static_cast<int>(::SendDlgItemMessageA(windows.dialog, kBarId, PBM_GETPOS, 0, 0));
      }
      ending->box = BoxText(windows.box);
      ::PostMessageA(windows.box, WM_COMMAND, IDOK, 0);
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

class Scenario {
 public:
  // The updater unpacked into WORK\NAME; its target is `target`, which the
  // companion file names as `location`.
  Scenario(const std::string& work, const std::string& updater, const std::string& name,
           const std::string& target = qorn::support::GetProgramFilesDir() + "\\" + kTargetFolder,
           const std::string& location = std::string("psProgramFiles\\") + kTargetFolder)
      : folder_(work + "\\" + name), target_(target), location_(location) {
    std::printf("--- %s\n", name.c_str());
    ::CreateDirectoryW(Wide(folder_).c_str(), nullptr);
    ::CopyFileW(Wide(updater).c_str(), Wide(folder_ + "\\Updater.exe").c_str(), FALSE);
    RemoveTarget();
    ::CreateDirectoryW(Wide(target_).c_str(), nullptr);
  }
  ~Scenario() { RemoveTarget(); }

  const std::string& Target() const { return target_; }

  void Install(const std::string& name, const std::string& bytes) {
    qorn::testing_support::WriteFileBytes(target_ + "\\" + name, bytes);
  }

  // Each file: stored name, bytes, and (optional) version.
  void Package(const std::vector<std::vector<std::string>>& files,
               qorn::base::TOverwriteType overwrite = qorn::base::owAlways,
               qorn::companion::TUiMode ui = qorn::companion::TUiMode::umFull) {
    std::vector<qorn::archive::ArchiveInput> inputs;
    for (const std::vector<std::string>& file : files) {
      qorn::archive::ArchiveInput input;
      input.stored_name = file[0];
      input.data = file[1];
      if (file.size() > 2) input.version = file[2];
      input.file_date = 43000.5;
      inputs.push_back(input);
    }
    qorn::archive::WriteArchive(folder_ + "\\files.1", inputs, {});
    qorn::companion::TCompanion companion;
    companion.Target = location_;
    companion.Overwrite = overwrite;
    companion.UiMode = ui;
    qorn::companion::WriteCompanionFile(folder_ + "\\Updater.PVS", companion);
  }

  // Every file below the target with its bytes and last-write time.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> entries;
    Collect(target_, "", &entries);
    return entries;
  }

  bool Start() {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::wstring command = Wide("\"" + folder_ + "\\Updater.exe\"");
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, Wide(folder_).c_str(), &startup,
                          &process_)) {
      Check(false, "the updater started (" + std::to_string(::GetLastError()) + ")");
      return false;
    }
    return true;
  }
  DWORD Process() const { return process_.dwProcessId; }

  // Waits for the updater's end without a window: counts every visible
  // window it shows meanwhile (polled every few milliseconds).
  DWORD EndUnseen(int* windows_seen, bool* progress_seen) {
    *windows_seen = 0;
    *progress_seen = false;
    for (int i = 0; i < 60000; ++i) {
      const bool ended = ::WaitForSingleObject(process_.hProcess, 2) == WAIT_OBJECT_0;
      const UpdaterWindows windows = FindWindows(process_.dwProcessId);
      *progress_seen = *progress_seen || windows.dialog != nullptr;
      *windows_seen += windows.visible - (windows.dialog != nullptr ? 1 : 0);
      if (windows.box != nullptr) ::PostMessageA(windows.box, WM_COMMAND, IDOK, 0);
      if (ended) break;
    }
    DWORD exit_code = 0xFFFFFFFF;
    if (::WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(process_.hProcess, 3);
    ::GetExitCodeProcess(process_.hProcess, &exit_code);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
    std::printf("exit code %lu, %d windows other than the progress dialog seen\n", exit_code, *windows_seen);
    return exit_code;
  }

  // The log of the run, as the updater writes it to %TEMP%.
  std::string Log() const {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, temp);
    return qorn::testing_support::ReadFileBytes(Narrow(temp) + kTargetFolder + " update.log");
  }

  // Reads and closes the box, then waits for the updater's end.
  Ending End() {
    Ending ending;
    Check(ReadAndCloseBox(process_.dwProcessId, 120, &ending), "the closing message box appeared");
    const bool ended = ::WaitForSingleObject(process_.hProcess, 60000) == WAIT_OBJECT_0;
    Check(ended, "the updater ended after the box was closed");
    if (!ended) ::TerminateProcess(process_.hProcess, 3);
    ::GetExitCodeProcess(process_.hProcess, &ending.exit_code);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
    std::printf("status \"%s\", bar %d%%, exit code %lu, box:\n%s\n", ending.status.c_str(), ending.bar,
                ending.exit_code, ending.box.c_str());
    return ending;
  }

 private:
  static void Collect(const std::string& folder, const std::string& prefix, std::map<std::string, std::string>* out) {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(Wide(folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::string name = Narrow(data.cFileName);
      if (name == "." || name == "..") continue;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        (*out)[prefix + name] = "(folder)";
        Collect(folder + "\\" + name, prefix + name + "\\", out);
      } else {
        const ULONGLONG written =
            (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        (*out)[prefix + name] =
            qorn::testing_support::ReadFileBytes(folder + "\\" + name) + " @" + std::to_string(written);
      }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }

  void RemoveTarget() {
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW(Wide(target_ + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring path = Wide(target_ + "\\") + data.cFileName;
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
      } while (::FindNextFileW(find, &data));
      ::FindClose(find);
    }
    ::RemoveDirectoryW(Wide(target_).c_str());
  }

  std::string folder_;
  std::string target_;
  std::string location_;
  PROCESS_INFORMATION process_ = {};
};

void Success(const std::string& work, const std::string& updater) {
  Scenario scenario(work, updater, "success");
  scenario.Install("old.txt", "installed\r\n");
  scenario.Install("same.txt", "kept");
  // By version: old.txt has none installed, so 2.0 is newer; same.txt has
  // none on either side and stays.
  scenario.Package({{"old.txt", "new text\r\n", "2.0"}, {"data.bin", std::string(300000, 'd')}, {"same.txt", "patch"}},
                   qorn::base::owVersion);
  if (!scenario.Start()) return;
  const Ending ending = scenario.End();
  Check(ending.status == "2 files updated, 1 kept", "the dialog's last line: " + ending.status);
  Check(ending.bar == 100, "the bar reached 100%");
  Check(ending.box == "2 files updated, 1 kept.", "the box says what was done");
  Check(ending.exit_code == 0, "exit code 0");
  const auto files = scenario.Snapshot();
  Check(files.size() == 3 && files.count("old.txt") == 1 && files.at("old.txt").rfind("new text\r\n @", 0) == 0,
        "the files are in place, nothing else is left");
}

void Cancel(const std::string& work, const std::string& updater) {
  Scenario scenario(work, updater, "cancel");
  scenario.Install("small.txt", "installed small");
  scenario.Package({{"small.txt", "new small"}, {"large.bin", std::string(256u << 20, 'L')}, {"last.txt", "last"}});
  const auto before = scenario.Snapshot();
  if (!scenario.Start()) return;
  bool clicked = false;
  for (int i = 0; i < 12000 && !clicked; ++i) {
    const UpdaterWindows windows = FindWindows(scenario.Process());
    if (windows.dialog != nullptr && ControlText(windows.dialog, kFileId) == "large.bin") {
      ::SendMessageA(::GetDlgItem(windows.dialog, IDCANCEL), BM_CLICK, 0, 0);
      clicked = true;
    }
    ::Sleep(5);
  }
  Check(clicked, "Cancel was clicked while the large file was being unpacked");
  const Ending ending = scenario.End();
  Check(ending.status == "Nothing was changed", "the dialog's last line: " + ending.status);
  Check(ending.box == "The update was cancelled. Nothing was changed.", "the box says nothing was changed");
  Check(ending.exit_code == 1, "exit code 1");
  Check(scenario.Snapshot() == before, "the installed folder is as it was: bytes, dates, no extra files");
}

// A logoff while the files are being staged: the updater holds it off (it
// answers FALSE) and cancels; everything is put back.
void Logoff(const std::string& work, const std::string& updater) {
  Scenario scenario(work, updater, "logoff");
  scenario.Install("small.txt", "installed small");
  scenario.Package({{"small.txt", "new small"}, {"large.bin", std::string(256u << 20, 'L')}, {"last.txt", "last"}});
  const auto before = scenario.Snapshot();
  if (!scenario.Start()) return;
  bool asked = false;
  DWORD_PTR answer = 1;
  for (int i = 0; i < 12000 && !asked; ++i) {
    const UpdaterWindows windows = FindWindows(scenario.Process());
    if (windows.dialog != nullptr && ControlText(windows.dialog, kFileId) == "large.bin") {
      asked = ::SendMessageTimeoutA(windows.dialog, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                                    &answer) != 0;
    }
    ::Sleep(5);
  }
  Check(asked, "the logoff was announced while the large file was being unpacked");
  Check(answer == FALSE, "the updater held the logoff off");
  const Ending ending = scenario.End();
  Check(ending.status == "Nothing was changed", "the dialog's last line: " + ending.status);
  Check(ending.box == "The update was cancelled. Nothing was changed.", "the box says nothing was changed");
  Check(ending.exit_code == 1, "exit code 1");
  Check(scenario.Snapshot() == before, "the installed folder is as it was: bytes, dates, no extra files");
}

// Waits for the question about files in use (at most a minute) and gives
// its text, with line breaks as '\n'; empty when none came.
std::string WaitForQuestion(DWORD process, HWND* question) {
  for (int i = 0; i < 6000; ++i) {
    const UpdaterWindows windows = FindWindows(process);
    if (windows.in_use != nullptr) {
      // An edit control's text is its own, not the window's: asked for
      // with WM_GETTEXT, which the system carries across processes.
      wchar_t buffer[4096] = {};
      DWORD_PTR length = 0;
      ::SendMessageTimeoutW(::GetDlgItem(windows.in_use, kInUseTextId), WM_GETTEXT, 4096,
                            reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &length);
      if (buffer[0] == 0) {
        ::Sleep(10);
        continue;
      }
      *question = windows.in_use;
      std::string text = Narrow(buffer);
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n")) text.replace(at, 2, "\n");
      return text;
    }
    ::Sleep(10);
  }
  return std::string();
}

// As a running program holds a file: reading and writing shared, deleting
// (and so renaming) not.
HANDLE Hold(const std::string& path) {
  HANDLE holder = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(holder != INVALID_HANDLE_VALUE, "the installed file is held open");
  return holder;
}

void InUse(const std::string& work, const std::string& updater, bool retry) {
  Scenario scenario(work, updater, retry ? "in use" : "in use, cancel");
  scenario.Install("held.dll", "installed held");
  scenario.Install("other.txt", "installed other");
  scenario.Package({{"other.txt", "new other"}, {"held.dll", "new held"}});
  const auto before = scenario.Snapshot();
  const std::string held = scenario.Target() + "\\held.dll";
  HANDLE holder = Hold(held);
  if (!scenario.Start()) return;
  HWND question = nullptr;
  const std::string text = WaitForQuestion(scenario.Process(), &question);
  Check(text == "The update must replace or remove files that are in use:\n  " + held +
                    "\nThe system does not say which program uses them.\n\nClose the program that uses them and "
                    "choose Retry. Cancel stops the update; nothing is changed.",
        "the question names the held file: " + text);
  Check(question != nullptr && !::IsWindowVisible(::GetDlgItem(question, kCloseAppsId)),
        "no \"Close them and continue\" for a program the system does not name");
  if (retry) ::CloseHandle(holder);
  if (question != nullptr) ::PostMessageA(question, WM_COMMAND, retry ? IDRETRY : IDCANCEL, 0);
  const Ending ending = scenario.End();
  if (!retry) ::CloseHandle(holder);
  if (retry) {
    Check(ending.box == "2 files updated, 0 kept.", "Retry once it was let go applies the update: " + ending.box);
    Check(ending.exit_code == 0, "exit code 0");
    return;
  }
  Check(ending.box.rfind("The update could not be applied.\n\n" + held +
                             " is in use by another program. Close that program (held.dll itself, if it is running) "
                             "and run the update again.\n\nNothing was changed.\n\nWhat the update did is in its "
                             "log: ",
                         0) == 0,
        "the box names the file and the log");
  Check(ending.exit_code == 32, "exit code 32");
  Check(scenario.Snapshot() == before, "the installed folder is as it was");
  Check(scenario.Log().find("answer: cancel") != std::string::npos, "the log has the answer");
}

// The test build's Restart Manager names a program that holds the files
// while the marker file exists, and closes it by removing the marker.
void Holder(const std::string& work, const std::string& updater_with_holders) {
  Scenario scenario(work, updater_with_holders, "holder");
  scenario.Install("app.exe", "installed app");
  scenario.Package({{"app.exe", "new app"}});
  const std::string marker = work + "\\holder running";
  const std::string record = work + "\\holder record.txt";
  qorn::testing_support::WriteFileBytes(marker, "");
  ::DeleteFileW(Wide(record).c_str());
  ::SetEnvironmentVariableW(L"QORN_TEST_HOLDER", L"4242:Velmora Editor");
  ::SetEnvironmentVariableW(L"QORN_TEST_HOLDER_MARKER", Wide(marker).c_str());
  ::SetEnvironmentVariableW(L"QORN_TEST_HOLDER_RECORD", Wide(record).c_str());
  const bool started = scenario.Start();
  ::SetEnvironmentVariableW(L"QORN_TEST_HOLDER", nullptr);
  if (!started) return;
  HWND question = nullptr;
  const std::string text = WaitForQuestion(scenario.Process(), &question);
  Check(
      text.rfind("These programs use files that the update must replace or remove:\n  Velmora Editor (process 4242)\n",
                 0) == 0,
      "the question names the program: " + text);
  Check(question != nullptr && ::IsWindowVisible(::GetDlgItem(question, kCloseAppsId)),
        "\"Close them and continue\" is offered");
  if (question != nullptr) ::PostMessageA(question, WM_COMMAND, kCloseAppsId, 0);
  const Ending ending = scenario.End();
  Check(ending.box == "1 file updated, 0 kept.", "the update was applied: " + ending.box);
  Check(ending.exit_code == 0, "exit code 0");
  Check(qorn::testing_support::ReadFileBytes(record) == "close\nrestart\n",
        "the program was closed, and started again after the update");
}

// No window, box or prompt at any moment of a silent run, applied or not.
void Silent(const std::string& work, const std::string& updater) {
  {
    Scenario scenario(work, updater, "silent");
    scenario.Install("old.txt", "installed");
    scenario.Package({{"old.txt", "new text"}, {"data.bin", std::string(300000, 'd')}}, qorn::base::owAlways,
                     qorn::companion::TUiMode::umSilent);
    if (!scenario.Start()) return;
    int windows = -1;
    bool progress = true;
    const DWORD exit_code = scenario.EndUnseen(&windows, &progress);
    Check(windows == 0 && !progress, "no window at all");
    Check(exit_code == 0, "exit code 0");
    const auto files = scenario.Snapshot();
    Check(files.size() == 2 && files.at("old.txt").rfind("new text @", 0) == 0, "the files are in place");
    const std::string log = scenario.Log();
    Check(log.find("ui silent") != std::string::npos &&
              log.find("end: exit code 0 (the update was applied): 2 files updated, 0 kept") != std::string::npos,
          "the log says what it did:\n" + log);
  }
  Scenario scenario(work, updater, "silent, in use");
  scenario.Install("held.dll", "installed held");
  scenario.Package({{"held.dll", "new held"}}, qorn::base::owAlways, qorn::companion::TUiMode::umSilent);
  const auto before = scenario.Snapshot();
  HANDLE holder = Hold(scenario.Target() + "\\held.dll");
  if (!scenario.Start()) return;
  int windows = -1;
  bool progress = true;
  const DWORD exit_code = scenario.EndUnseen(&windows, &progress);
  ::CloseHandle(holder);
  Check(windows == 0 && !progress, "no window, no question");
  Check(exit_code == 32, "exit code 32");
  Check(scenario.Snapshot() == before, "the installed folder is as it was");
  Check(scenario.Log().find("decided by the package's settings: cancel") != std::string::npos,
        "the log says why it stopped");
}

void Progress(const std::string& work, const std::string& updater) {
  Scenario scenario(work, updater, "progress");
  scenario.Install("old.txt", "installed");
  scenario.Package({{"old.txt", "new text"}, {"data.bin", std::string(64u << 20, 'd')}}, qorn::base::owAlways,
                   qorn::companion::TUiMode::umProgress);
  if (!scenario.Start()) return;
  int windows = -1;
  bool progress = false;
  const DWORD exit_code = scenario.EndUnseen(&windows, &progress);
  Check(progress, "the progress dialog showed");
  Check(windows == 0, "nothing else: no end message");
  Check(exit_code == 0, "exit code 0");
}

void BadPackage(const std::string& work, const std::string& updater) {
  Scenario scenario(work, updater, "bad package");
  scenario.Install("x.txt", "installed");
  scenario.Package({{"a\\x.txt", "1"}, {"b\\x.txt", "2"}});
  const auto before = scenario.Snapshot();
  if (!scenario.Start()) return;
  const Ending ending = scenario.End();
  Check(ending.box.find("The package has two files for x.txt in the target folder") != std::string::npos,
        "the box says what is wrong with the package");
  Check(ending.exit_code == 2, "exit code 2");
  Check(scenario.Snapshot() == before, "the installed folder is as it was");
}

// The user's desktop (the shell folder a location "psDesktopMenu\..." names)
// at `path` for the life of the object, made when missing; the value before
// comes back at its end.
class DesktopFolder {
 public:
  explicit DesktopFolder(const std::string& path) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    wchar_t old[1024] = {};
    DWORD size = sizeof old - sizeof(wchar_t);
    had_ = ::RegQueryValueExW(key_, L"Desktop", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
    old_ = old;
    ::CreateDirectoryW(Wide(path).c_str(), nullptr);
    Set(Wide(path));
  }
  ~DesktopFolder() {
    if (had_) {
      Set(old_);
    } else {
      ::RegDeleteValueW(key_, L"Desktop");
    }
    ::RegCloseKey(key_);
  }

 private:
  static constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  void Set(const std::wstring& value) {
    ::RegSetValueExW(key_, L"Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  bool had_ = false;
  std::wstring old_;
};

void Unicode(const std::string& work, const std::string& updater) {
  // Cyrillic, CJK and a character beyond the BMP: "Рабочий 文件 😀".
  const std::string name =
      "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x98\x80";
  const std::string desktop = work + "\\" + name + " desktop";
  DesktopFolder folder(desktop);
  Scenario scenario(work, updater, name, desktop + "\\Velmora XQV", "psDesktopMenu\\Velmora XQV");
  scenario.Install("readme.txt", "installed");
  scenario.Package({{"readme.txt", "new readme"}, {"data.bin", "new data"}});
  if (!scenario.Start()) return;
  const Ending ending = scenario.End();
  Check(ending.box == "2 files updated, 0 kept.", "the box says what was done: " + ending.box);
  Check(ending.exit_code == 0, "exit code 0");
  const auto files = scenario.Snapshot();
  Check(files.size() == 2 && files.count("readme.txt") == 1 && files.at("readme.txt").rfind("new readme @", 0) == 0,
        "the files are in the folder the desktop names");
  ::RemoveDirectoryW(Wide(desktop).c_str());
}

int Watch(int seconds) {
  Ending ending;
  if (!ReadAndCloseBox(0, seconds, &ending)) {
    std::printf("no updater box within %d s\n", seconds);
    return 1;
  }
  for (char& c : ending.box) {
    if (c == '\n') c = ' ';
  }
  std::printf("updater window: \"%s\", bar %d%%\nupdater box: \"%s\"\n", ending.status.c_str(), ending.bar,
              ending.box.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 3 && std::string(argv[1]) == "watch") return Watch(std::atoi(argv[2]));
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: updater_ui_driver UPDATER_EXE UPDATER_WITH_HOLDERS_EXE WORK_DIR | updater_ui_driver watch "
                 "SECONDS\n");
    return 2;
  }
  const std::string updater = WindowsPath(argv[1]);
  const std::string updater_with_holders = WindowsPath(argv[2]);
  const std::string work = WindowsPath(argv[3]);
  ::CreateDirectoryW(Wide(work).c_str(), nullptr);
  Success(work, updater);
  Cancel(work, updater);
  Logoff(work, updater);
  InUse(work, updater, true);
  InUse(work, updater, false);
  Holder(work, updater_with_holders);
  Silent(work, updater);
  Progress(work, updater);
  BadPackage(work, updater);
  Unicode(work, updater);
  return failures == 0 ? 0 : 1;
}
