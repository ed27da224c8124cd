#include "testing/child_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/temp_path.h"

namespace qorn::testing_support {

std::string TestChildPath() {
  std::string own;
  platform::OwnExecutablePath(&own);
  const size_t cut = own.find_last_of(platform::kPathSeparator);
  const std::string folder = cut == std::string::npos ? "" : own.substr(0, cut + 1);
#ifdef _WIN32
  return folder + "test_child.exe";
#else
  return folder + "test_child";
#endif
}

std::string TestChildCommand(const std::string& arguments) {
  std::string line(1, '"');
  line += TestChildPath();
  line += '"';
  if (!arguments.empty()) line += " " + arguments;
  return line;
}

std::string TestChildOutput(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

uint32_t ReadChildPid(const std::string& pid_file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(pid_file);
    uint32_t pid = 0;
    if (in >> pid && pid != 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

#ifdef _WIN32
bool ProcessIsRunning(uint32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return false;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

void KillProcess(uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, 5000);
  ::CloseHandle(process);
}
#else
bool ProcessIsRunning(uint32_t pid) {
  // An ended child that nobody reaped is a zombie: it no longer runs.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void KillProcess(uint32_t pid) {
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
}
#endif

std::string NewTestFolder(const std::string& label) {
  std::string temp;
  platform::TempPath(temp);
  std::random_device random;
  for (;;) {
    const std::string folder = temp + "qorn-" + label + "-" + std::to_string(random()) + platform::kPathSeparator;
    const uint32_t code = platform::CreateFolder(folder.substr(0, folder.size() - 1));
    if (code == 0) return folder;
    if (code != platform::kErrorAlreadyExists) std::abort();  // no usable temporary folder
  }
}

}  // namespace qorn::testing_support
