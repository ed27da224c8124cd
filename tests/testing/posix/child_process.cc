// The test child's processes on POSIX systems.
#include "testing/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace qorn::testing_support {

const char kProgramSuffix[] = "";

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

}  // namespace qorn::testing_support
