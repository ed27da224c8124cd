// Starting the launcher on Windows and reading what it shows: its taskbar
// entry, the failure box and the crash box.
#include <windows.h>

#include <thread>

#include "e2e/launcher_e2e.h"
#include "e2e/win32/launcher_windows.h"
#include "platform/win32/wide_text.h"

namespace qorn::e2e {

package::Container LauncherContainer() { return package::Container::kPe; }

std::string ProgramSuffix() { return ".exe"; }

void MakeRunnable(const std::string&) {}

void UseTempFolder(const std::string& temp) {
  ::SetEnvironmentVariableW(L"TEMP", platform::Wide(temp).c_str());
  ::SetEnvironmentVariableW(L"TMP", platform::Wide(temp).c_str());
}

void RestoreTempFolder(const std::string& saved) { UseTempFolder(saved); }

void SetVariable(const std::string& name, const std::string& value) {
  const std::wstring wide = platform::Wide(value);
  ::SetEnvironmentVariableW(platform::Wide(name).c_str(), value.empty() ? nullptr : wide.c_str());
}

Launched StartProgram(const std::string& program, const std::string& stderr_path) {
  Launched l;
  l.stderr_path = stderr_path;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::wstring line = platform::Wide("\"" + program + "\"");
  EXPECT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      << program << ": error " << ::GetLastError();
  if (info.hThread != nullptr) ::CloseHandle(info.hThread);
  l.process = reinterpret_cast<uintptr_t>(info.hProcess);
  l.pid = info.dwProcessId;
  return l;
}

int Wait(Launched& l, std::chrono::seconds limit) {
  if (l.exit_code) return *l.exit_code;
  const auto process = reinterpret_cast<HANDLE>(l.process);
  if (process == nullptr) return -1;
  const DWORD r = ::WaitForSingleObject(process, static_cast<DWORD>(limit.count() * 1000));
  DWORD code = 0;
  if (r != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program has not ended within " << limit.count()
                  << " s; it shows: " << DescribeWindowsOf(static_cast<DWORD>(l.pid));
    ::TerminateProcess(process, 99);
  }
  ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  l.process = 0;
  l.exit_code = r == WAIT_OBJECT_0 ? static_cast<int>(code) : -1;
  return *l.exit_code;
}

int ExitCodeAsSeen(int code) { return code; }

std::string UpdaterCommand(const std::string& path) { return "\"" + path + "\""; }

void MakeOld(const std::string& folder) {
  HANDLE handle =
      ::CreateFileW(platform::Wide(folder).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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
}

// With no box in 60 seconds the text is "(no dialog)" and both flags are false, so the
// expectations fail here and the caller still gets a text to compare.
std::string FailureShown(Launched& l) {
  const ShownDialog dialog = ReadAndDismissDialog(l.pid, std::chrono::seconds(60));
  EXPECT_TRUE(dialog.was_foreground) << "the dialog must not open behind other windows";
  EXPECT_TRUE(dialog.owned_by_taskbar_entry) << "the taskbar entry stands for the dialog";
  return dialog.text;
}

void ExpectCrashShown(Launched& l, const std::string&) {
  const CrashBox box = ReadCrashBoxAndContinue(l.pid, std::chrono::seconds(60));
  EXPECT_EQ(box.title, "Velmora XQV patch");
  EXPECT_EQ(box.text, "An error occurred in the application.");
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"mail bug report", "show bug report", "continue application"}));
}

void ExpectFaultEnded(Launched& l, const std::string& report_path, const std::string& temp) {
  const CrashBox box = ReadCrashBoxAndContinue(l.pid, std::chrono::seconds(60));
  EXPECT_EQ(box.title, "Velmora XQV patch");
  // Wait returns an int, in which this code is negative, so the cast compares the bits. The report
  // and the work folders are looked at only afterwards, when the process has ended.
  EXPECT_EQ(static_cast<uint32_t>(Wait(l, std::chrono::seconds(60))), 0xC0000005u) << "ends with the fault's code";
  EXPECT_NE(ReadText(report_path).find("exception class   : EAccessViolation"), std::string::npos);
  EXPECT_TRUE(WorkFolders(temp).empty());
}

void MinimizeRunningCopy(const Launched& first) {
  // While it waits, the package is seen: a taskbar entry with its title.
  const HWND entry = ApplicationWindowOf(first.pid);
  ASSERT_NE(entry, nullptr) << "the first copy's window";
  EXPECT_TRUE(IsTaskbarEntry(entry));
  ::ShowWindow(entry, SW_MINIMIZE);
  // Without this check, ExpectRunningCopyRestored could pass on a window that was never minimized.
  ASSERT_TRUE(::IsIconic(entry));
}

void ExpectRunningCopyRestored(const Launched& first) {
  const HWND entry = ApplicationWindowOf(first.pid);
  ASSERT_NE(entry, nullptr) << "the first copy's window";
  EXPECT_FALSE(::IsIconic(entry)) << "the second copy brings the first forward";
  char title[64] = {};
  ::GetWindowTextA(entry, title, sizeof title);
  EXPECT_STREQ(title, "Velmora XQV patch") << "the running copy's entry keeps its caption";
}

}  // namespace qorn::e2e
