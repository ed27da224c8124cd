#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/last_error.h"

extern char** environ;

namespace qorn::platform {
namespace {

#ifndef P_PIDFD
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

uint32_t Fail(int error_number) {
  const uint32_t code = Win32CodeFromErrno(error_number);
  SetLastErrorCode(code);
  return code;
}

// Exit codes of children already reaped, by the pidfd that refers to them: a
// child is reaped by the first ProcessExitCode after its end, and later calls
// answer from here. A new child that gets the same descriptor number replaces
// the entry.
std::map<int, uint32_t>& ReapedExitCodes() {
  static std::map<int, uint32_t> codes;
  return codes;
}

// Splits a command line into its arguments: blanks and tabs separate them,
// double quotes group blanks into one argument and are removed. Backslashes
// are ordinary characters, as in the paths of a command line.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Starts `words` (the program first, searched on PATH unless `program`
// names the file to execute) with standard output `stdout_write` when it is
// not 0; *process is a pidfd of the child.
uint32_t Spawn(const std::vector<std::string>& words, Handle stdout_write, const std::string& directory,
               Handle* process, const char* program = nullptr) {
  *process = 0;
  if (words.empty() || words[0].empty()) return Fail(ENOENT);
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_write != 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, static_cast<int>(stdout_write), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  const int spawned = program != nullptr ? posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ)
                                         : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Fail(spawned);

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int error_number = errno;
    ::waitpid(pid, nullptr, WNOHANG);
    return Fail(error_number);
  }
  ReapedExitCodes().erase(pidfd);
  *process = static_cast<Handle>(pidfd);
  return 0;
}

}  // namespace

uint32_t StartProcessOnSystem(const std::string& command_line, int show_cmd, Handle stdout_write, Handle* process,
                              Handle* thread) {
  return Spawn(SplitCommandLine(command_line), stdout_write, "", process);
}

uint32_t StartHeldProgram(const File& program, const std::string& directory, int show_cmd, Handle* process,
                          Handle* thread) {
  *process = 0;
  *thread = 0;
  std::string path;
  if (const uint32_t code = program.FinalPath(&path); code != 0) return code;
  // The child executes the very file the descriptor holds; the descriptor
  // is still open in it until the program replaces it.
  const std::string held = "/proc/self/fd/" + std::to_string(program.NativeHandle());
  // The child keeps the caller's current folder: here it stands in for the
  // drive that the host model of the Windows folders lies on ("Program
  // Files" below it), which a program started from the work folder would
  // otherwise find inside that folder.
  (void)directory;
  return Spawn({path}, 0, std::string(), process, held.c_str());
}

uint32_t ResumeProgram(Handle thread) { return 0; }

uint32_t ProcessImageIdentity(Handle process, FileIdentity* identity) {
  *identity = {};
  // The child's id, from what the system tells of the pidfd.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(process));
  std::string key;
  long pid = 0;
  while (info >> key) {
    if (key == "Pid:") {
      info >> pid;
      break;
    }
  }
  if (pid <= 0) return Fail(ESRCH);
  struct stat image {};
  if (::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &image) != 0) return Fail(errno);
  *identity = {static_cast<uint64_t>(image.st_dev), static_cast<uint64_t>(image.st_ino)};
  return 0;
}

uint32_t EndProcess(Handle process, uint32_t exit_code) {
  if (::syscall(SYS_pidfd_send_signal, static_cast<int>(process), SIGKILL, nullptr, 0) != 0) return Fail(errno);
  return 0;
}

uint32_t CreateOutputPipe(Handle* read_end, Handle* write_end, uint32_t buffer_size) {
  *read_end = 0;
  *write_end = 0;
  int ends[2];
  // Close-on-exec for both: the child gets the write end only through its
  // duplicate as standard output.
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail(errno);
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  // A larger pipe is a request; the system may cap it.
  ::fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(buffer_size));
  *read_end = static_cast<Handle>(ends[0]);
  *write_end = static_cast<Handle>(ends[1]);
  return 0;
}

uint32_t ReadAvailable(Handle read_end, void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (size == 0) return 0;
  const ssize_t n = ::read(static_cast<int>(read_end), buffer, size);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return Fail(errno);
  }
  *done = static_cast<size_t>(n);
  return 0;
}

uint32_t PollProcess(Handle process) {
  pollfd watch{static_cast<int>(process), POLLIN, 0};
  const int ready = ::poll(&watch, 1, 0);
  if (ready < 0 || (watch.revents & POLLNVAL) != 0) {
    Fail(ready < 0 ? errno : EBADF);
    return kWaitFailed;
  }
  return ready > 0 ? kWaitObject0 : kWaitTimeout;
}

uint32_t ProcessExitCode(Handle process, uint32_t* exit_code) {
  const int pidfd = static_cast<int>(process);
  auto reaped = ReapedExitCodes().find(pidfd);
  if (reaped != ReapedExitCodes().end()) {
    *exit_code = reaped->second;
    return 0;
  }
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) return Fail(errno);
  if (info.si_pid == 0) {
    *exit_code = kStillActive;
    return 0;
  }
  // A child ended by a signal reads as 128 plus the signal, as shells show it.
  const uint32_t code =
      info.si_code == CLD_EXITED ? static_cast<uint32_t>(info.si_status) : 128u + static_cast<uint32_t>(info.si_status);
  ReapedExitCodes()[pidfd] = code;
  *exit_code = code;
  return 0;
}

bool ShellExecuteOnSystem(const std::string& verb, const std::string& file, const std::string& parameters,
                          const std::string& directory, int show_cmd, uint32_t mask, Handle* process,
                          intptr_t* inst_app) {
  if (verb == "runas") {
    *inst_app = static_cast<intptr_t>(Fail(EACCES));
    return false;
  }
  std::vector<std::string> words = SplitCommandLine(parameters);
  words.insert(words.begin(), file);
  Handle started = 0;
  const uint32_t code = Spawn(words, 0, directory, &started);
  if (code != 0) {
    *inst_app = static_cast<intptr_t>(code);
    return false;
  }
  constexpr uint32_t kNoCloseProcess = 0x40;
  if ((mask & kNoCloseProcess) != 0) {
    *process = started;
  } else {
    ::close(static_cast<int>(started));
  }
  return true;
}

bool CanElevate() { return false; }

size_t StartupInfoSize() { return 0; }
size_t ShellExecuteInfoSize() { return 0; }

void SleepMilliseconds(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

uint32_t MarkExecutable(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Fail(errno);
  if (::chmod(path.c_str(), (status.st_mode & 07777) | S_IXUSR) != 0) return Fail(errno);
  return 0;
}

}  // namespace qorn::platform
