// Child processes: start one from a command line, poll it, read its exit code,
// capture its standard output through a pipe, and start a file through the
// shell with a verb ("runas" asks Windows for elevation). Every function
// returns 0 or the Win32 code of the failure, which is also left as the
// thread's last error, and never throws. Command lines, files and folders are
// UTF-8 text (Windows: the wide functions).
//
// A process handle is a Win32 process HANDLE on Windows and a pidfd (a file
// descriptor referring to the child) on POSIX systems, so that closing it with
// CloseOsHandle releases it on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/file.h"
#include "platform/handle.h"

namespace qorn::platform {

inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Starts `command_line` (program first, quoted when its path has blanks; the
// program is searched as CreateProcessW searches it) with NORMAL_PRIORITY_CLASS
// and the caller's environment and current folder; the child's first window is
// shown as `show_cmd`.
// - `stdout_write` 0: STARTF_USESHOWWINDOW, no handle inheritance.
// - otherwise: STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES with standard output
//   `stdout_write`, no standard input or error, inheritable handles inherited.
// On success *process and *thread hold the child's handles (on POSIX *thread
// is 0). On failure both stay 0.
uint32_t StartProcess(const std::string& command_line, int show_cmd, Handle stdout_write, Handle* process,
                      Handle* thread);

// Starts the program file that `program` holds open, from the path its
// handle resolves to now (File::FinalPath: no link or junction on the way is
// resolved again), with that path quoted as the whole command line, no
// handle inheritance, NORMAL_PRIORITY_CLASS, the caller's environment,
// `directory` as its current folder and its first window shown as
// `show_cmd`. Windows starts it suspended (CREATE_SUSPENDED): *thread is its
// primary thread for ResumeProgram, and nothing of it runs before. POSIX
// executes the held descriptor itself, so the program is the held file by
// construction: it runs at once, *thread is 0, and it keeps the caller's
// current folder, which stands in for the drive of the host model of the
// Windows folders there ("Program Files" below it), instead of `directory`.
// On failure both stay 0.
uint32_t StartHeldProgram(const File& program, const std::string& directory, int show_cmd, Handle* process,
                          Handle* thread);

// Lets a program that StartHeldProgram started suspended run, and closes
// `thread` (0: nothing to do).
uint32_t ResumeProgram(Handle thread);

// The identity of the program file a process was started from (Windows:
// QueryFullProcessImageNameW, then that file's identity; POSIX: its
// /proc/PID/exe).
uint32_t ProcessImageIdentity(Handle process, FileIdentity* identity);

// Ends `process` at once with `exit_code` (POSIX: SIGKILL).
uint32_t EndProcess(Handle process, uint32_t exit_code);

// Creates an anonymous pipe with inheritable ends, asking the system for a
// buffer of `buffer_size` bytes. The read end never blocks its reader (see
// ReadAvailable).
uint32_t CreateOutputPipe(Handle* read_end, Handle* write_end, uint32_t buffer_size);

// Reads at most `size` bytes that the pipe holds right now; *done is 0 when
// it holds none or its writers have all closed it. Never blocks.
uint32_t ReadAvailable(Handle read_end, void* buffer, size_t size, size_t* done);

// Polls the child without waiting: kWaitObject0 when it has ended,
// kWaitTimeout while it runs, kWaitFailed (last error set) when the handle
// cannot be waited on.
uint32_t PollProcess(Handle process);

// The child's exit code, 259 (STILL_ACTIVE) while it runs.
uint32_t ProcessExitCode(Handle process, uint32_t* exit_code);

// Starts `file` through the shell with `verb` (empty texts are passed as empty
// strings, never as null), `parameters`, `directory`, `show_cmd` and the
// SEE_MASK_* `mask`. The floating-point control word is saved before and
// restored after the call. Returns true on success with *process the shell's
// process handle (0 when the shell gave none); false with *inst_app the
// shell's error value (SE_ERR_*, or a Win32 code). There is no elevation on
// POSIX systems: there "runas" fails with 5 and other verbs start `file` with
// `parameters` in `directory`.
bool ShellExecuteWithVerb(const std::string& verb, const std::string& file, const std::string& parameters,
                          const std::string& directory, int show_cmd, uint32_t mask, Handle* process,
                          intptr_t* inst_app);

// True where a program can be started elevated through the shell's "runas"
// verb (Windows); elsewhere "runas" fails with 5.
bool CanElevate();

// The size in bytes of STARTUPINFOW and SHELLEXECUTEINFOW as this build passes
// them (68 and 60 in the 32-bit build); 0 on POSIX systems.
size_t StartupInfoSize();
size_t ShellExecuteInfoSize();

void SleepMilliseconds(uint32_t milliseconds);

// For tests: the answers of Windows that a test machine cannot give (740 for
// a program that needs elevation, a consent prompt declined by a standard
// user), played in place of the system's.
//   start_process: when set and it returns a code other than 0,
//     StartProcess fails with that code (also left as the last error)
//     instead of starting anything.
//   shell_execute: when set, ShellExecuteWithVerb returns its answer instead
//     of calling the shell; it receives the verb, the file and the
//     parameters.
// A default-constructed value restores the system's answers.
struct ProcessStartForTesting {
  std::function<uint32_t(const std::string& command_line)> start_process;
  std::function<bool(const std::string& verb, const std::string& file, const std::string& parameters, Handle* process,
                     intptr_t* inst_app)>
      shell_execute;
};
void SetProcessStartForTesting(ProcessStartForTesting answers);

// For tests: `path` gives the path StartHeldProgram starts on Windows in
// place of the one the held file resolves to, which it receives (a folder on
// the way retargeted after it was resolved). An empty function restores the
// real path.
void SetHeldProgramPathForTesting(std::function<std::string(const std::string& path)> path);
const std::function<std::string(const std::string& path)>& CurrentHeldProgramPathForTesting();

// Lets the owner execute the file at `path` (POSIX: adds the owner's execute
// bit, which unpacked files lack). Windows has no such bit: returns 0.
uint32_t MarkExecutable(const std::string& path);

}  // namespace qorn::platform
