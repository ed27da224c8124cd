// The launcher as a whole program: packages are built here from the launcher
// program and the test updater, and started as their own processes with a
// temporary folder of the test's own (TEMP/TMP on Windows, TMPDIR on POSIX).
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
extern char** environ;
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "package/container.h"
#include "platform/file.h"
#include "platform/temp_path.h"
#include "storage/form_stream.h"
#include "testing/child_process.h"
#include "testing/storage_fixtures.h"

namespace qorn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kDialogText[] = "Halvern Wizard patch could not be applied.\rUnable to execute command";

std::string OwnFolder() {
  std::string own;
  platform::OwnExecutablePath(&own);
  return own.substr(0, own.find_last_of(platform::kPathSeparator) + 1);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadAll(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// "key=value" lines of an updater record.
std::map<std::string, std::string> ReadRecord(const std::string& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (platform::FileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The private work folders in `temp`.
std::vector<std::string> WorkFolders(const std::string& temp) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(temp)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.rfind("VelmoraPatch-", 0) == 0) found.push_back(name);
  }
  return found;
}

// A started launcher.
struct Launched {
#ifdef _WIN32
  HANDLE process = nullptr;
  DWORD pid = 0;
#else
  pid_t pid = 0;
#endif
  std::string stderr_path;
};

// How a package is built beside its payload.
struct PackageOptions {
  bool with_faults = false;  // on the launcher's test build (launcher_test_hooks.cc)
  std::string support_mail;  // the address it carries, or none
  // Changes the items before they are written into the form stream.
  std::function<void(std::vector<testing_support::ItemSpec>&)> damage;
  std::string updater_file_name = "Updater.exe";
};

class LauncherE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::string temp;
      platform::TempPath(temp);
      saved_temp_ = temp.substr(0, temp.size() - 1);
    }
    root_ = testing_support::NewTestFolder("e2e");
    updater_ = ReadAll(OwnFolder() + QORN_TEST_UPDATER_NAME);
    ASSERT_FALSE(updater_.empty());
    launcher_ = ReadAll(OwnFolder() + QORN_LAUNCHER_RELATIVE);
    ASSERT_FALSE(launcher_.empty());
    launcher_with_faults_ = ReadAll(OwnFolder() + QORN_LAUNCHER_WITH_FAULTS_NAME);
    ASSERT_FALSE(launcher_with_faults_.empty());
  }
  void TearDown() override {
    // The launchers' temporary folders go away with this test's folder.
#ifdef _WIN32
    ::SetEnvironmentVariableA("TEMP", saved_temp_.c_str());
    ::SetEnvironmentVariableA("TMP", saved_temp_.c_str());
#else
    ::setenv("TMPDIR", saved_temp_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
#endif
    SetFault("");
    for (uint32_t pid : leftovers_) testing_support::KillProcess(pid);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A temporary folder for the launcher inside this test's folder.
  std::string MakeTemp(const std::string& name) {
    const std::string temp = root_ + name + platform::kPathSeparator;
    fs::create_directories(temp);
    return temp;
  }

  // Builds a package whose updater follows `instructions`; `updater` replaces
  // the updater program's bytes when not empty.
  std::string BuildPackage(const std::string& instructions, std::vector<uint8_t> updater = {},
                           const PackageOptions& options = {}) {
    if (updater.empty()) updater = updater_;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"files.1", testing_support::NoiseBytes(5000, 7)},
        {options.updater_file_name, updater},
        {"Updater.PVS", Bytes(instructions)}};
    const char* names[] = {"MxsItm_Files_1", "MxsItem_Updater", "MxsItm_UpdatePVS"};
    std::vector<testing_support::ItemSpec> items;
    for (size_t i = 0; i < files.size(); ++i) {
      testing_support::ItemSpec spec;
      spec.name = names[i];
      spec.file_name = files[i].first;
      spec.file_size = static_cast<int32_t>(files[i].second.size());
      // Stored deflate blocks hold at most 65,535 bytes each.
      const std::vector<uint8_t> content = testing_support::SizePrefixed(files[i].second);
      spec.data = testing_support::ZlibStoredStream(content, content.size() / 60000 + 1);
      items.push_back(spec);
    }
    if (options.damage) options.damage(items);
    storage::TForm form(nullptr, "TForm1");
    testing_support::BuildPackageForm(&form, items);
    return PackageFromStream(storage::WriteFormStream(form), options);
  }

  // A package of the launcher that carries `stream` as its form stream.
  std::string PackageFromStream(const std::vector<uint8_t>& stream, const PackageOptions& options = {}) {
#ifdef _WIN32
    const package::Container container = package::Container::kPe;
    const std::string path = root_ + "package " + std::to_string(++packages_) + ".exe";
#else
    const package::Container container = package::Container::kElf;
    const std::string path = root_ + "package " + std::to_string(++packages_);
#endif
    package::EmbedOptions embed;
    embed.support_mail = options.support_mail;
    WriteAll(path, package::EmbedFormStreamToBuffer(container, options.with_faults ? launcher_with_faults_ : launcher_,
                                                    stream, embed));
#ifndef _WIN32
    fs::permissions(path, fs::perms::owner_all);
#endif
    return path;
  }

  Launched Start(const std::string& package, const std::string& temp) {
    Launched l;
    l.stderr_path = root_ + "stderr " + std::to_string(++starts_) + ".txt";
#ifdef _WIN32
    ::SetEnvironmentVariableA("TEMP", temp.c_str());
    ::SetEnvironmentVariableA("TMP", temp.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string line = "\"" + package + "\"";
    EXPECT_TRUE(::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << "error " << ::GetLastError();
    ::CloseHandle(info.hThread);
    l.process = info.hProcess;
    l.pid = info.dwProcessId;
#else
    ::setenv("TMPDIR", temp.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", temp.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, l.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>(package.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&l.pid, package.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
#endif
    return l;
  }

  // Makes the launchers started from now on fail in their run sequence as
  // launcher_test_hooks.cc describes ("exception", "access"; "" for none).
  // Only packages built on the launcher's test build read it.
  static void SetFault(const std::string& fault) {
#ifdef _WIN32
    ::SetEnvironmentVariableA("QORN_TEST_RUN_FAULT", fault.empty() ? nullptr : fault.c_str());
#else
    if (fault.empty()) {
      ::unsetenv("QORN_TEST_RUN_FAULT");
    } else {
      ::setenv("QORN_TEST_RUN_FAULT", fault.c_str(), 1);
    }
#endif
  }

  // The exit code (POSIX: 128 + the signal that ended it), or -1 when the
  // launcher has not ended within `limit` (it is then ended).
  int Wait(Launched& l, std::chrono::seconds limit) {
#ifdef _WIN32
    const DWORD r = ::WaitForSingleObject(l.process, static_cast<DWORD>(limit.count() * 1000));
    DWORD code = 0;
    if (r != WAIT_OBJECT_0) ::TerminateProcess(l.process, 99);
    ::GetExitCodeProcess(l.process, &code);
    ::CloseHandle(l.process);
    return r == WAIT_OBJECT_0 ? static_cast<int>(code) : -1;
#else
    const auto until = Clock::now() + limit;
    int status = 0;
    while (::waitpid(l.pid, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        ::kill(l.pid, SIGKILL);
        ::waitpid(l.pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  }

  std::string saved_temp_;
  std::string root_;
  std::vector<uint8_t> updater_;
  std::vector<uint8_t> launcher_;
  std::vector<uint8_t> launcher_with_faults_;
  std::vector<uint32_t> leftovers_;
  int packages_ = 0;
  int starts_ = 0;
};

#ifdef _WIN32
// Collects the texts of the static controls of a window and finds its OK
// button.
struct DialogParts {
  std::string text;
  HWND ok = nullptr;
};

BOOL CALLBACK CollectChild(HWND child, LPARAM lparam) {
  auto* parts = reinterpret_cast<DialogParts*>(lparam);
  char class_name[64] = {};
  ::GetClassNameA(child, class_name, sizeof class_name);
  char text[1024] = {};
  ::SendMessageA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  if (_stricmp(class_name, "Static") == 0 && text[0] != '\0') parts->text += text;
  if (_stricmp(class_name, "Button") == 0) parts->ok = child;
  return TRUE;
}

struct DialogSearch {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK FindDialogOf(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<DialogSearch*>(lparam);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  char class_name[64] = {};
  ::GetClassNameA(window, class_name, sizeof class_name);
  if (pid == search->pid && std::string(class_name) == "#32770" && ::IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND DialogOf(DWORD pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    DialogSearch search{pid};
    ::EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

struct TitledWindowSearch {
  DWORD pid;
  HWND found = nullptr;
};

BOOL CALLBACK FindApplicationWindow(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<TitledWindowSearch*>(lparam);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  char title[128] = {};
  ::GetWindowTextA(window, title, sizeof title);
  char class_name[64] = {};
  ::GetClassNameA(window, class_name, sizeof class_name);
  if (pid == search->pid && std::string(title) == "Velmora XQV patch" && std::string(class_name) != "#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The launcher's application window (titled with the application title).
HWND ApplicationWindowOf(DWORD pid) {
  TitledWindowSearch search{pid};
  ::EnumWindows(FindApplicationWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// True when `window` is what the taskbar lists and the screen does not show:
// shown, owned by nobody, no tool window, and of no size.
bool IsTaskbarEntry(HWND window) {
  if (window == nullptr || !::IsWindowVisible(window) || ::GetWindow(window, GW_OWNER) != nullptr) return false;
  if ((::GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return false;
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect.right == rect.left && rect.bottom == rect.top;
}

struct ShownDialog {
  std::string text = "(no dialog)";
  bool was_foreground = false;
  bool owned_by_taskbar_entry = false;
};

// Waits for the launcher's message box, reads it and clicks OK.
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
#endif

// Makes the folder look two days old, as one that a crashed run left.
void MakeOld(const std::string& folder) {
#ifdef _WIN32
  HANDLE handle = ::CreateFileA(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER when{};
  when.LowPart = now.dwLowDateTime;
  when.HighPart = now.dwHighDateTime;
  when.QuadPart -= 2ULL * 24 * 3600 * 10000000;
  const FILETIME old{when.LowPart, when.HighPart};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &old));
  ::CloseHandle(handle);
#else
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 24 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
#endif
}

TEST_F(LauncherE2E, UnpacksIntoAPrivateFolderRunsTheUpdaterAndCleansUp) {
  struct Case {
    const char* temp_name;
    int updater_exit;
    bool temp_exists;
  } cases[] = {{"temp", 0, true},
               {"temp with blanks", 0, true},
               {"temp", 7, true},
               // Clean-up tools delete the temporary folder itself; the system
               // goes on naming it.
               {"deleted/Temp", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.temp_name) + ", updater exit " + std::to_string(c.updater_exit));
    std::string temp = root_ + std::to_string(starts_) + " " + c.temp_name + platform::kPathSeparator;
    for (char& ch : temp) {
      if (ch == '/') ch = platform::kPathSeparator;
    }
    if (c.temp_exists) {
      fs::create_directories(temp);
      // Files of the same names in the temporary folder itself stay untouched.
      for (const char* name : {"files.1", "Updater.exe", "Updater.PVS"}) WriteAll(temp + name, Bytes("decoy"));
    }
    const std::string record = root_ + "record " + std::to_string(starts_) + ".txt";
    const std::string package = BuildPackage("record " + record + "\nexit " + std::to_string(c.updater_exit) + "\n");

    Launched l = Start(package, temp);
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 0) << "no dialog, exit code 0";

    const auto fields = ReadRecord(record);
    ASSERT_EQ(fields.count("folder"), 1u) << "the updater ran";
    const std::string folder = fields.at("folder");
    EXPECT_EQ(folder.rfind(temp + "VelmoraPatch-", 0), 0u) << folder;
    EXPECT_EQ(folder.size(), temp.size() + 13 + 16 + 1) << folder;
    EXPECT_EQ(fields.at("files"), "3");
    EXPECT_EQ(fields.at("arguments"), "0");
#ifdef _WIN32
    EXPECT_EQ(fields.at("command"), "\"" + folder + "Updater.exe\"");
#else
    EXPECT_EQ(fields.at("command"), folder + "Updater.exe");
#endif
    EXPECT_FALSE(platform::DirectoryExists(folder.substr(0, folder.size() - 1))) << "the folder is removed";
    EXPECT_TRUE(WorkFolders(temp).empty());
    if (c.temp_exists) {
      for (const char* name : {"files.1", "Updater.exe", "Updater.PVS"}) EXPECT_EQ(ReadText(temp + name), "decoy");
    }
  }
}

TEST_F(LauncherE2E, AnUpdaterThatCannotStartShowsTheDialogAndLeavesNoWorkFolder) {
  const std::string temp = MakeTemp("failing");
  const std::string package = BuildPackage("exit 0\n", Bytes("this is not a program"));
  Launched l = Start(package, temp);
#ifdef _WIN32
  const ShownDialog dialog = ReadAndDismissDialog(l.pid, std::chrono::seconds(60));
  EXPECT_EQ(dialog.text, kDialogText);
  EXPECT_TRUE(dialog.was_foreground) << "the dialog must not open behind other windows";
  EXPECT_TRUE(dialog.owned_by_taskbar_entry) << "the taskbar entry stands for the dialog";
#endif
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "a failed patch ends with 1";
#ifndef _WIN32
  EXPECT_EQ(ReadText(l.stderr_path), std::string(kDialogText) + "\n");
#endif
  EXPECT_TRUE(WorkFolders(temp).empty()) << "the unpacked files go with their folder";
}

// An item damaged on the way ends the run before the updater starts, with
// the dialog naming the item; nothing is left behind.
TEST_F(LauncherE2E, ADamagedItemEndsTheRunBeforeTheUpdaterStarts) {
  const char kDecode[] = "its zlib data does not decode (invalid data or a wrong check value)";
  struct Case {
    const char* name;
    size_t item;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string message;
  } cases[] = {
      {"a flipped byte in the archive", 0, [](std::vector<uint8_t>& d) { d[d.size() / 2] ^= 0x01; },
       std::string("Stored item \"MxsItm_Files_1\" is damaged: ") + kDecode},
      {"a flipped byte in the updater", 1, [](std::vector<uint8_t>& d) { d[d.size() - 3] ^= 0x80; },
       std::string("Stored item \"MxsItem_Updater\" is damaged: ") + kDecode},
      {"a flipped byte in the companion file", 2, [](std::vector<uint8_t>& d) { d[13] ^= 0x10; },
       std::string("Stored item \"MxsItm_UpdatePVS\" is damaged: ") + kDecode},
      {"the updater cut short", 1, [](std::vector<uint8_t>& d) { d.resize(d.size() - 4); },
       "Stored item \"MxsItem_Updater\" is damaged: its zlib data ends early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string temp = MakeTemp("damaged item " + std::to_string(starts_));
    const std::string record = root_ + "damaged " + std::to_string(starts_) + ".txt";
    PackageOptions options;
    options.damage = [&c](std::vector<testing_support::ItemSpec>& items) { c.change(items[c.item].data); };
    Launched l = Start(BuildPackage("record " + record + "\n", {}, options), temp);
    const std::string expected = "Halvern Wizard patch could not be applied.\r" + c.message;
#ifdef _WIN32
    EXPECT_EQ(ReadAndDismissDialog(l.pid, std::chrono::seconds(60)).text, expected);
#endif
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
#ifndef _WIN32
    EXPECT_EQ(ReadText(l.stderr_path), expected + "\n");
#endif
    EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";
    EXPECT_TRUE(WorkFolders(temp).empty());
  }
}

// The unpacked files are held from their check to the updater's start: a
// file changed before it was held is found by the byte-for-byte check and
// ends the run; once held, another program can neither overwrite nor delete
// the updater (Windows; POSIX writers of this library respect the lock).
TEST_F(LauncherE2E, AnUnpackedUpdaterChangedBeforeItStartsIsRefused) {
  const std::string temp = MakeTemp("swap");
  const std::string record = root_ + "swap.txt";
  SetFault("swap");
  Launched l = Start(BuildPackage("record " + record + "\n", {}, {true, ""}), temp);
#ifdef _WIN32
  const std::string text = ReadAndDismissDialog(l.pid, std::chrono::seconds(60)).text;
#endif
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
#ifndef _WIN32
  const std::string text = ReadText(l.stderr_path);
#endif
  EXPECT_EQ(
      text.rfind("Halvern Wizard patch could not be applied.\rStored item \"MxsItem_Updater\": the unpacked file \"" +
                     temp + "VelmoraPatch-",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("Updater.exe\" was changed before the updater started"), std::string::npos) << text;
  EXPECT_FALSE(platform::FileExists(record)) << "the changed updater never ran";
  EXPECT_TRUE(WorkFolders(temp).empty());
}

#ifdef _WIN32
TEST_F(LauncherE2E, AHeldUpdaterCannotBeReplacedBeforeItStarts) {
  const std::string temp = MakeTemp("replace");
  const std::string record = root_ + "replace.txt";
  const std::string attempts = root_ + "attempts.txt";
  ::SetEnvironmentVariableA("QORN_TEST_REPLACE_RECORD", attempts.c_str());
  SetFault("replace");
  Launched l = Start(BuildPackage("record " + record + "\n", {}, {true, ""}), temp);
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 0);
  ::SetEnvironmentVariableA("QORN_TEST_REPLACE_RECORD", nullptr);
  EXPECT_EQ(ReadText(attempts), "write=32 delete=32") << "sharing violations";
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the unpacked updater ran";
  EXPECT_TRUE(WorkFolders(temp).empty());
}
#endif

// A crafted package whose updater would land outside the work folder, or on
// a device, is refused before anything is unpacked, with the item named.
TEST_F(LauncherE2E, AnItemFileNameOutsideTheWorkFolderIsRefusedBeforeUnpacking) {
  struct Case {
    std::string file_name;
    std::string fault;
  } cases[] = {{std::string("..") + platform::kPathSeparator + ".." + platform::kPathSeparator + "escaped.exe",
                "has a folder part"},
               {"NUL.exe", "names a device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    const std::string temp = MakeTemp("refused" + std::to_string(starts_));
    PackageOptions options;
    options.updater_file_name = c.file_name;
    const std::string package = BuildPackage("exit 0\n", {}, options);
    Launched l = Start(package, temp);
    const std::string text =
        "Halvern Wizard patch could not be applied.\rStored item \"MxsItem_Updater\": the file name \"" + c.file_name +
        "\" " + c.fault;
#ifdef _WIN32
    EXPECT_EQ(ReadAndDismissDialog(l.pid, std::chrono::seconds(60)).text, text);
#endif
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
#ifndef _WIN32
    EXPECT_EQ(ReadText(l.stderr_path), text + "\n");
#endif
    EXPECT_TRUE(WorkFolders(temp).empty());
    EXPECT_FALSE(platform::FileExists(root_ + "escaped.exe"));
    EXPECT_FALSE(platform::FileExists(temp + "escaped.exe"));
  }
}

// Work folders that runs which crashed left behind go at the next start; one
// that a running copy holds stays, whatever its age, and so does a young one.
TEST_F(LauncherE2E, StaleWorkFoldersOfCrashedRunsAreRemovedAtStart) {
  const std::string temp = MakeTemp("stale");
  const std::string stale = temp + "VelmoraPatch-00000000deadbeef";
  const std::string held = temp + "VelmoraPatch-00000000cafecafe";
  const std::string young = temp + "VelmoraPatch-0000000012345678";
  for (const std::string& folder : {stale, held, young}) {
    fs::create_directories(folder);
    WriteAll(folder + platform::kPathSeparator + "files.1", Bytes("left by a crash"));
  }
  MakeOld(stale);
  MakeOld(held);
  platform::Handle lock = 0;
  ASSERT_EQ(platform::LockFolder(held, &lock), 0u) << "as a running copy holds its folder";

  const std::string record = root_ + "stale.txt";
  Launched l = Start(BuildPackage("record " + record + "\n"), temp);
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 0);
  platform::UnlockFolder(lock);
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the updater ran";
  EXPECT_FALSE(platform::DirectoryExists(stale));
  EXPECT_TRUE(platform::FileExists(held + platform::kPathSeparator + "files.1")) << "in use";
  EXPECT_TRUE(platform::FileExists(young + platform::kPathSeparator + "files.1")) << "younger than a day";
}

#ifdef _WIN32
// What the crash box of a process showed: its title, its static text and its
// button captions in order; "continue application" has been clicked.
struct CrashBox {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};

BOOL CALLBACK CollectCrashBoxChild(HWND child, LPARAM lparam) {
  auto* box = reinterpret_cast<std::pair<CrashBox, HWND>*>(lparam);
  char class_name[64] = {};
  ::GetClassNameA(child, class_name, sizeof class_name);
  char text[1024] = {};
  ::SendMessageA(child, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  if (_stricmp(class_name, "Static") == 0 && text[0] != '\0') box->first.text += text;
  if (_stricmp(class_name, "Button") == 0) {
    box->first.buttons.push_back(text);
    if (std::string(text) == "continue application") box->second = child;
  }
  return TRUE;
}

CrashBox ReadCrashBoxAndContinue(DWORD pid, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    DialogSearch search{pid};
    ::EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      std::pair<CrashBox, HWND> box{{}, nullptr};
      char title[256] = {};
      ::GetWindowTextA(search.found, title, sizeof title);
      box.first.title = title;
      ::EnumChildWindows(search.found, CollectCrashBoxChild, reinterpret_cast<LPARAM>(&box));
      if (box.second != nullptr) {
        ::SendMessageA(box.second, BM_CLICK, 0, 0);
        return box.first;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {"(no box)", "", {}};
}
#endif

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST_F(LauncherE2E, ADamagedFormStreamGoesToTheCrashReporter) {
  const std::string temp = MakeTemp("damaged");
  const std::string package = PackageFromStream(Bytes("TPF9 is no form stream"));
  const std::string report_path = root_ + "bugreport.txt";
  for (size_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    Launched l = Start(package, temp);
#ifdef _WIN32
    const CrashBox box = ReadCrashBoxAndContinue(l.pid, std::chrono::seconds(60));
    EXPECT_EQ(box.title, "Velmora XQV patch");
    EXPECT_EQ(box.text, "An error occurred in the application.");
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"mail bug report", "show bug report", "continue application"}));
#endif
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "a package that cannot start its job has failed";
#ifndef _WIN32
    EXPECT_NE(ReadText(l.stderr_path).find("bugreport.txt"), std::string::npos) << ReadText(l.stderr_path);
#endif
    const std::string report = ReadText(report_path);
    EXPECT_EQ(CountOf(report, "=== bug report ==="), run) << "each crash appends one report";
    EXPECT_EQ(CountOf(report, "exception message : Invalid stream format"), run) << report;
  }
  EXPECT_TRUE(WorkFolders(temp).empty()) << "nothing was unpacked";
}

// Anything but the library's exceptions in the run sequence goes to the crash
// reporter; then the program ends as failed, its work folder removed and its
// single-instance lock released, so that the next start runs.
TEST_F(LauncherE2E, AnotherExceptionInTheRunSequenceIsReportedAndEndsTheRun) {
  const std::string temp = MakeTemp("exception");
  const std::string record = root_ + "exception.txt";
  const std::string package = BuildPackage("record " + record + "\n", {}, {true, ""});
  SetFault("exception");
  Launched l = Start(package, temp);
#ifdef _WIN32
  const CrashBox box = ReadCrashBoxAndContinue(l.pid, std::chrono::seconds(60));
  EXPECT_EQ(box.title, "Velmora XQV patch");
  EXPECT_EQ(box.text, "An error occurred in the application.");
#endif
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "after the crash report the program ends as failed";
#ifndef _WIN32
  EXPECT_NE(ReadText(l.stderr_path).find("an error occurred in the application (a fault forced by the test)"),
            std::string::npos)
      << ReadText(l.stderr_path);
#endif
  EXPECT_NE(ReadText(root_ + "bugreport.txt").find("exception message : a fault forced by the test"),
            std::string::npos);
  EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";
  EXPECT_TRUE(WorkFolders(temp).empty());

  SetFault("");
  Launched again = Start(package, temp);
  EXPECT_EQ(Wait(again, std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the next start runs the package";
}

// A fault inside the run sequence is no exception the program can catch.
// Windows would swallow it in a timer callback and leave the program hanging
// with its lock held; it must reach the crash box, after which the program
// ends with the fault's code and its last clean-up removes the work folder.
// On POSIX the fault keeps its default action: the program ends by the
// signal, and its young work folder waits for the sweep of a later start.
// Either way the lock goes with the process and the next start runs.
TEST_F(LauncherE2E, AFaultInTheRunSequenceEndsTheProgram) {
  const std::string temp = MakeTemp("fault");
  const std::string record = root_ + "fault.txt";
  const std::string package = BuildPackage("record " + record + "\n", {}, {true, ""});
  SetFault("access");
  Launched l = Start(package, temp);
#ifdef _WIN32
  const CrashBox box = ReadCrashBoxAndContinue(l.pid, std::chrono::seconds(60));
  EXPECT_EQ(box.title, "Velmora XQV patch");
  EXPECT_EQ(static_cast<uint32_t>(Wait(l, std::chrono::seconds(60))), 0xC0000005u) << "ends with the fault's code";
  EXPECT_NE(ReadText(root_ + "bugreport.txt").find("exception class   : EAccessViolation"), std::string::npos);
  EXPECT_TRUE(WorkFolders(temp).empty());
#else
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer takes the signal, reports the fault and exits with 1.
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "ends through the sanitizer's fault report";
#else
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 128 + SIGSEGV) << "ends by the fault's signal";
#endif
#endif
  EXPECT_FALSE(platform::FileExists(record)) << "the updater never ran";

  SetFault("");
  Launched again = Start(package, temp);
  EXPECT_EQ(Wait(again, std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadRecord(record).count("folder"), 1u) << "the next start runs the package";
}

#ifdef _WIN32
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
      DialogSearch search{l.pid};
      ::EnumWindows(FindDialogOf, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr && search.found != box) {
        ::PostMessageA(search.found, WM_COMMAND, IDOK, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ReadCrashBoxAndContinue(l.pid, std::chrono::seconds(30)).title, "Velmora XQV patch");
    EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1);
  }
}
#endif

TEST_F(LauncherE2E, ASecondCopyEndsAtOnceAndUnpacksNothing) {
  const std::string temp = MakeTemp("single");
  const std::string record = root_ + "first.txt";
  const std::string package = BuildPackage("record " + record + "\nsleep 8000\n");
  Launched first = Start(package, temp);
  ASSERT_TRUE(WaitForFile(record, std::chrono::seconds(60)));
  const uint32_t updater_pid = static_cast<uint32_t>(std::stoul(ReadRecord(record).at("pid")));

#ifdef _WIN32
  // While it waits, the package is seen: a taskbar entry with its title.
  const HWND entry = ApplicationWindowOf(first.pid);
  ASSERT_NE(entry, nullptr) << "the first copy's window";
  EXPECT_TRUE(IsTaskbarEntry(entry));
  // Minimise it: the second copy must restore it.
  ::ShowWindow(entry, SW_MINIMIZE);
  ASSERT_TRUE(::IsIconic(entry));
#endif
  Launched second = Start(package, temp);
  const auto started = Clock::now();
  EXPECT_EQ(Wait(second, std::chrono::seconds(30)), 0);
#ifdef _WIN32
  EXPECT_FALSE(::IsIconic(entry)) << "the second copy brings the first forward";
  char title[64] = {};
  ::GetWindowTextA(entry, title, sizeof title);
  EXPECT_STREQ(title, "Velmora XQV patch") << "the running copy's entry keeps its caption";
#endif
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(8)) << "it must not wait for the updater";
  EXPECT_EQ(WorkFolders(temp).size(), 1u) << "the second copy unpacks nothing";
  EXPECT_TRUE(testing_support::ProcessIsRunning(updater_pid)) << "the running updater is left alone";

  EXPECT_EQ(Wait(first, std::chrono::seconds(60)), 0);
  EXPECT_TRUE(WorkFolders(temp).empty());
}

#ifdef _WIN32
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
#endif

}  // namespace
}  // namespace qorn
