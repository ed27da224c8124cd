// Starting the launcher on POSIX systems: a child process whose standard
// error goes into a file; it shows its failures and crashes there.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "e2e/launcher_e2e.h"

// Runs a program as a child process and judges it by its exit code and by what it wrote to
// standard error. StartProgram sends that stream to a file and returns a Launched, which Wait
// turns into an exit code, and the checks further down call Wait before they read the file, so the
// text is complete. The environment setters change this process, so they affect only programs
// started afterwards.
extern char** environ;

namespace qorn::e2e {

package::Container LauncherContainer() { return package::Container::kElf; }

std::string ProgramSuffix() { return ""; }

void MakeRunnable(const std::string& path) { std::filesystem::permissions(path, std::filesystem::perms::owner_all); }

void UseTempFolder(const std::string& temp) {
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", temp.c_str(), 1);
}

void RestoreTempFolder(const std::string& saved) {
  ::setenv("TMPDIR", saved.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
}

void SetVariable(const std::string& name, const std::string& value) {
  // An empty value removes the variable, so a child finds it absent, not set to an empty string.
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

Launched StartProgram(const std::string& program, const std::string& stderr_path) {
  Launched l;
  l.stderr_path = stderr_path;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is opened in the child only. O_TRUNC drops the text of an earlier run that used
  // the same path.
  posix_spawn_file_actions_addopen(&actions, 2, l.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0) << program;
  posix_spawn_file_actions_destroy(&actions);
  l.pid = static_cast<uint32_t>(pid);
  return l;
}

int Wait(Launched& l, std::chrono::seconds limit) {
  if (l.exit_code) return *l.exit_code;
  if (l.pid == 0) return -1;
  const auto pid = static_cast<pid_t>(l.pid);
  const auto until = Clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ADD_FAILURE() << "the program has not ended within " << limit.count()
                    << " s; its standard error so far: " << ReadText(l.stderr_path);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      l.exit_code = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  l.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *l.exit_code;
}

int ExitCodeAsSeen(int code) { return code & 0xFF; }

std::string UpdaterCommand(const std::string& path) { return path; }

void MakeOld(const std::string& folder) {
  // Only the modification time moves back, by 172800 seconds; UTIME_OMIT keeps the access time.
  const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 24 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

std::string FailureShown(Launched& l) {
  Wait(l, std::chrono::seconds(60));
  std::string shown = ReadText(l.stderr_path);
  EXPECT_TRUE(!shown.empty() && shown.back() == '\n') << "one line: " << shown;
  if (!shown.empty() && shown.back() == '\n') shown.pop_back();
  return shown;
}

void ExpectCrashShown(Launched& l, const std::string& message) {
  Wait(l, std::chrono::seconds(60));
  const std::string shown = ReadText(l.stderr_path);
  EXPECT_NE(shown.find("an error occurred in the application (" + message + ")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("bugreport.txt"), std::string::npos) << shown;
}

void ExpectFaultEnded(Launched& l, const std::string&, const std::string&) {
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer takes the signal, reports the fault and exits with 1.
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 1) << "ends through the sanitizer's fault report";
#else
  // Relies on Wait's mapping of signals, which keeps this apart from an ordinary exit with 1.
  EXPECT_EQ(Wait(l, std::chrono::seconds(60)), 128 + SIGSEGV) << "ends by the fault's signal";
#endif
}

// No taskbar here: a second copy only ends.
void MinimizeRunningCopy(const Launched&) {}
void ExpectRunningCopyRestored(const Launched&) {}

}  // namespace qorn::e2e
