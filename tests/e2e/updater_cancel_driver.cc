// Cancel in the updater's progress window, as a user would press it: lays out
// an unpacked package (the updater, a patch archive with a small file, a
// large one and a last one, the companion file naming
// "psProgramFiles\<folder>"), starts the updater, waits until its dialog
// shows the large file, clicks Cancel, and checks the outcome: exit code 1,
// no message box, the small file applied byte for byte, the large one removed
// unfinished, the last one never started.
//
// usage: updater_cancel_driver UPDATER_EXE WORK_DIR
// Exit code 0 when everything matched; 1 otherwise, with what differed.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "companion/companion_file.h"
#include "support/folders.h"
#include "testing/archive_builder.h"

namespace {

constexpr char kTargetFolder[] = "QornUpdaterCancelTest";
constexpr size_t kLargeSize = 256u << 20;

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

std::string ControlText(HWND dialog, int id) {
  char text[512] = {};
  ::GetDlgItemTextA(dialog, id, text, sizeof text);
  return text;
}

// Paths given by the test runner are Unix paths; under Wine drive Z: is the
// Unix root.
std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

void RemoveTarget(const std::string& target) {
  for (const char* name : {"small.txt", "large.bin", "last.txt"}) ::DeleteFileA((target + "\\" + name).c_str());
  ::RemoveDirectoryA(target.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 3) {
    std::fprintf(stderr, "usage: updater_cancel_driver UPDATER_EXE WORK_DIR\n");
    return 2;
  }
  const std::string work = WindowsPath(argv[2]);
  ::CreateDirectoryA(work.c_str(), nullptr);
  const std::string updater = work + "\\Updater.exe";
  if (!::CopyFileA(WindowsPath(argv[1]).c_str(), updater.c_str(), FALSE)) {
    std::printf("FAIL: cannot copy %s\n", argv[1]);
    return 1;
  }
  const std::string target = qorn::support::GetProgramFilesDir() + "\\" + kTargetFolder;
  RemoveTarget(target);

  const std::string small = "applied before the stop\r\n";
  std::vector<qorn::archive::ArchiveInput> inputs(3);
  inputs[0].stored_name = "small.txt";
  inputs[0].data = small;
  inputs[1].stored_name = "large.bin";
  inputs[1].data = std::string(kLargeSize, 'L');
  inputs[2].stored_name = "last.txt";
  inputs[2].data = "never started";
  for (auto& input : inputs) input.file_date = 43000.5;
  qorn::archive::WriteArchive(work + "\\files.1", inputs, {});
  qorn::companion::TCompanion companion;
  companion.Target = std::string("psProgramFiles\\") + kTargetFolder;
  qorn::companion::WriteCompanionFile(work + "\\Updater.PVS", companion);
  inputs.clear();

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string command = "\"" + updater + "\"";
  if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, work.c_str(), &startup,
                        &process)) {
    std::printf("FAIL: cannot start the updater (%lu)\n", ::GetLastError());
    return 1;
  }

  // The dialog, then the moment it names the large file.
  HWND dialog = nullptr;
  bool clicked = false;
  int position = -1;
  std::string status;
  for (int i = 0; i < 12000 && ::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; ++i) {
    if (!dialog) dialog = ::FindWindowA("#32770", "Updater");
    if (dialog && ControlText(dialog, 102) == "large.bin") {
      position = static_cast<int>(::SendDlgItemMessageA(dialog, 103, PBM_GETPOS, 0, 0));
      status = ControlText(dialog, 101);
      ::SendMessageA(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
      clicked = true;
      break;
    }
    ::Sleep(5);
  }
  Check(dialog != nullptr, "the progress dialog appeared");
  Check(clicked,
        "Cancel was clicked while the large file was being written (bar at " + std::to_string(position) + "%)");
  Check(status == "Applying the update to " + target, "the dialog names the target folder: " + status);

  const bool ended = ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  Check(ended, "the updater ended after Cancel");
  Check(exit_code == 1, "exit code 1 after Cancel (got " + std::to_string(exit_code) + ")");
  Check(::FindWindowA("#32770", "Updater") == nullptr, "no window is left (no message box after Cancel)");
  if (!ended) ::TerminateProcess(process.hProcess, 3);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  Check(qorn::testing_support::ReadFileBytes(target + "\\small.txt") == small,
        "the file finished before the stop is in place, byte for byte");
  Check(::GetFileAttributesA((target + "\\large.bin").c_str()) == INVALID_FILE_ATTRIBUTES,
        "the unfinished large file was removed");
  Check(::GetFileAttributesA((target + "\\last.txt").c_str()) == INVALID_FILE_ATTRIBUTES,
        "the file after the stop was never written");
  RemoveTarget(target);
  return failures == 0 ? 0 : 1;
}
