// Launch and wait: start a program from a command line and wait until it has
// ended on the calling user-interface thread, which goes on handling its
// window messages meanwhile. A start that Windows refuses because the program
// needs elevation is retried through the shell with the "runas" verb.
//
// Every failure leaves ExecuteAndWaitExtE as an EkvInOutError with Routine
// "ExecuteAndWaitExtE()":
//
//   cause                                   message                                           IoErrorCode
//   CreatePipe fails (capture only)         "CreatePipe error <code>"                         -4011
//   the program cannot be started           "Unable to execute command"                       Win32 code / hInstApp
//   the child cannot be waited on           "Unable to wait for a  application to terminate!" Win32 code
//   the time limit has passed               "Application refused to terminate!"               533
//   the exit code cannot be read            "Unable to determine if application stopped!"     Win32 code
//
// Subject is the command line except for the pipe failure. All handles are
// closed before the exception leaves; a started child keeps running.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file.h"
#include "platform/handle.h"

namespace qorn::process {

inline constexpr uint32_t kPipeBufferSize = 0x100000;
inline constexpr uint32_t kOutputReadSize = 0x8000;  // Output keeps at most this many bytes
inline constexpr uint32_t kShellMaskNoCloseProcess = 0x40;
inline constexpr uint32_t kShellStartPause = 1000;  // ms after a successful shell start
inline constexpr int32_t kTimeLimitPassed = 533;
inline constexpr int kSwShowNormal = 1;
// What ShellExecuteProcess answers for a failed start that comes with no
// error value at all (ERROR_GEN_FAILURE).
inline constexpr intptr_t kShellStartFailed = 31;

// Starts `CommandLine` with its first window shown as `ShowCmd` and returns
// when the child has ended. `Running` is true from the first step until the
// clean-up. `TimeLimit` > 0 bounds the wait in seconds (the child is not
// stopped when it passes); 0 or less waits without limit. With `Output` the
// child's standard output is captured and the first 32,768 bytes kept there.
//
// While waiting the thread sleeps in the system until the child ends, window
// input arrives or the limit is due, and between those it dispatches the
// thread's messages. A quit message taken from the queue ends the whole
// program with its code (support::Halt); `Running` then stays true and the
// child keeps running.
void ExecuteAndWaitExtE(bool& Running, const std::string& CommandLine, int ShowCmd, int TimeLimit,
                        std::string* Output = nullptr);

// ExecuteAndWaitExtE without capture.
void ExecuteAndWaitE(bool& Running, const std::string& CommandLine, int ShowCmd, int TimeLimit);

// Starts `CommandLine` without handle inheritance and returns the child's
// process handle, owned by the caller. When Windows answers that the program
// needs elevation (740) the shell starts it with "runas". Throws
// EkvInOutError "Unable to execute command" (Routine "WinExecLE()", Subject
// the command line, the Win32 code or the shell's hInstApp value).
platform::Handle WinExecLE(const std::string& CommandLine, int ShowCmd);

// Starts `File` through the shell with `Verb`. Returns 0 with `Process` the
// shell's process handle (after a pause of one second), or, never 0 on a
// failure, the shell's error value (else the thread's last error, else
// kShellStartFailed) with `Process` 0.
intptr_t ShellExecuteProcess(const std::string& Verb, const std::string& File, const std::string& Parameters,
                             const std::string& Directory, int Show, platform::Handle& Process, uint32_t Mask);

// The message of a started program that is not the file it was started from.
inline constexpr char kNotTheHeldProgram[] = "The program that started is not the file that was checked";
// Its IoErrorCode.
inline constexpr int32_t kNotTheHeldProgramCode = platform::kErrorFileChanged;

// Starts the program file that `Program` holds open, from the path its
// handle resolves to, with `Directory` as its current folder and its first
// window shown as `ShowCmd` (platform::StartHeldProgram); when Windows
// answers that it needs elevation (740), the shell starts that path with
// "runas" instead. Then checks that the process runs `Program` itself: one
// that runs another file is ended before it runs, where the system can hold
// it (a start without elevation), at once otherwise. `BeforeRun` runs once
// the check has passed and before the program runs on; it may let go of
// what kept the file from being changed. Returns the process handle, owned
// by the caller. Throws EkvInOutError with Routine "StartHeldProgramE()":
// "Unable to execute command" (the Win32 code or the shell's hInstApp value,
// Subject the path) or kNotTheHeldProgram (kNotTheHeldProgramCode); no
// process is left running then.
platform::Handle StartHeldProgramE(const platform::File& Program, const std::string& Directory, int ShowCmd,
                                   const std::function<void()>& BeforeRun);

// Waits until `Process` has ended, on the calling user-interface thread,
// dispatching its messages meanwhile, and returns the exit code. A quit
// message taken from the queue ends neither the wait nor the program: it is
// handed to `OnQuit` (may be empty) with its code, and the wait goes on.
// Throws EkvInOutError with Routine "WaitForProgramE()" and Subject
// `Subject`: "Unable to wait for a  application to terminate!" or "Unable to
// determine if application stopped!" with the Win32 code. `Process` stays
// open (the caller's).
uint32_t WaitForProgramE(platform::Handle Process, const std::string& Subject, const std::function<void(int)>& OnQuit);

}  // namespace qorn::process
