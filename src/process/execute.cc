#include "process/execute.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "errors/exception.h"
#include "errors/kv_errors.h"
#include "platform/last_error.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "process/real_timer.h"
#include "support/module_init.h"
#include "support/temp_folder.h"

namespace qorn::process {
namespace {

using errors::CreateCodeFor;
using errors::EExecute;

constexpr const char* kUnableToExecute = "Unable to execute command";

// Moves what the pipe holds now into `output` while it has room for it, and
// throws the rest away. Reading on while the child runs keeps a child that
// writes more than the pipe holds from blocking; the read never waits, so a
// child that writes nothing does not hold the caller up. At most
// `max_reads` reads, so a child that writes without pause cannot keep the
// caller here.
void DrainOutput(platform::Handle read_end, std::string& output, std::vector<char>& buffer, int max_reads) {
  for (int i = 0; i < max_reads; ++i) {
    size_t got = 0;
    if (platform::ReadAvailable(read_end, buffer.data(), buffer.size(), &got) != 0 || got == 0) return;
    const size_t room = kOutputReadSize - std::min<size_t>(output.size(), kOutputReadSize);
    output.append(buffer.data(), std::min(got, room));
  }
}

// Milliseconds from now until `limit` seconds after the timer's start, as
// the timer's last answer measured them; rounded up so that the pass after
// the wait finds the limit passed.
uint32_t MillisecondsLeft(const CRealTimer& timer, int32_t limit) {
  const double left = (static_cast<double>(limit) - timer.Elapsed) * 1000.0;
  if (left <= 0) return 0;
  if (left >= 0x7ffffffe) return 0x7ffffffe;
  return static_cast<uint32_t>(std::ceil(left)) + 1;
}

}  // namespace

void ExecuteAndWaitExtE(bool& Running, const std::string& CommandLine, int ShowCmd, int TimeLimit,
                        std::string* Output) {
  Running = true;
  uint32_t exit_code = platform::kStillActive;
  bool finished = false;
  std::unique_ptr<CRealTimer> timer;
  platform::Handle process = 0;
  platform::Handle thread = 0;
  platform::Handle pipe_read = 0;
  platform::Handle pipe_write = 0;

  auto clean_up = [&] {
    Running = false;
    timer.reset();
    support::CloseHandleLE(process, true);
    support::CloseHandleLE(thread, true);
    support::CloseHandleLE(pipe_read, true);
    support::CloseHandleLE(pipe_write, true);
  };

  errors::WrapErrorsIn("ExecuteAndWaitExtE()", "", [&] {
    try {
      platform::SetLastErrorCode(0);
      std::vector<char> buffer;
      if (Output != nullptr) {
        Output->clear();
        if (platform::CreateOutputPipe(&pipe_read, &pipe_write, kPipeBufferSize) != 0) {
          throw errors::Exception("CreatePipe error " + std::to_string(platform::GetLastErrorCode()));
        }
        const uint32_t code = platform::StartProcess(CommandLine, ShowCmd, pipe_write, &process, &thread);
        if (code != 0) throw CreateCodeFor<EExecute>(static_cast<int32_t>(code), kUnableToExecute, CommandLine, "");
        buffer.resize(kOutputReadSize);
      } else {
        process = WinExecLE(CommandLine, ShowCmd);
      }

      timer = std::make_unique<CRealTimer>();
      timer->Start();

      for (;;) {
        int quit_code = 0;
        if (platform::PumpPendingMessages(&quit_code)) support::Halt(quit_code);

        const uint32_t r = platform::PollProcess(process);
        if (r == platform::kWaitFailed) {
          throw CreateCodeFor<EExecute>(static_cast<int32_t>(platform::GetLastErrorCode()),
                                        "Unable to wait for a  application to terminate!", CommandLine, "");
        }
        if (r == platform::kWaitTimeout && TimeLimit > 0 && timer->TimedOut("", TimeLimit)) {
          throw CreateCodeFor<EExecute>(kTimeLimitPassed, "Application refused to terminate!", CommandLine, "");
        }
        if (r == platform::kWaitObject0) {
          if (platform::ProcessExitCode(process, &exit_code) != 0) {
            throw CreateCodeFor<EExecute>(static_cast<int32_t>(platform::GetLastErrorCode()),
                                          "Unable to determine if application stopped!", CommandLine, "");
          }
          // The signalled handle says that the child has ended, also when
          // its exit code happens to be 259 (STILL_ACTIVE): waiting on would
          // never end.
          finished = true;
        }

        platform::ProcessPendingMessages();
        if (Output != nullptr) DrainOutput(pipe_read, *Output, buffer, 16);
        if (finished) break;

        // Sleep until the child ends, input arrives (or is already queued) or
        // the limit is due; the next pass then does its steps again.
        const uint32_t timeout = TimeLimit > 0 ? MillisecondsLeft(*timer, TimeLimit) : platform::kInfinite;
        platform::WaitForHandleOrInput(process, timeout, pipe_read);
      }

      if (Output != nullptr) DrainOutput(pipe_read, *Output, buffer, 64);
    } catch (...) {
      clean_up();
      throw;
    }
    clean_up();
  });
}

void ExecuteAndWaitE(bool& Running, const std::string& CommandLine, int ShowCmd, int TimeLimit) {
  ExecuteAndWaitExtE(Running, CommandLine, ShowCmd, TimeLimit, nullptr);
}

platform::Handle WinExecLE(const std::string& CommandLine, int ShowCmd) {
  return errors::WrapErrorsIn("WinExecLE()", "", [&]() -> platform::Handle {
    platform::SetLastErrorCode(0);
    platform::Handle process = 0;
    platform::Handle thread = 0;
    const uint32_t code = platform::StartProcess(CommandLine, ShowCmd, 0, &process, &thread);
    if (code == 0) {
      if (thread != 0) platform::CloseOsHandle(thread);
      return process;
    }
    if (code == platform::kErrorElevationRequired) {
      platform::Handle elevated = 0;
      const intptr_t r = ShellExecuteProcess("runas", CommandLine, "", "", ShowCmd, elevated, kShellMaskNoCloseProcess);
      if (r != 0) throw CreateCodeFor<EExecute>(static_cast<int32_t>(r), kUnableToExecute, CommandLine, "");
      return elevated;
    }
    throw CreateCodeFor<EExecute>(static_cast<int32_t>(code), kUnableToExecute, CommandLine, "");
  });
}

intptr_t ShellExecuteProcess(const std::string& Verb, const std::string& File, const std::string& Parameters,
                             const std::string& Directory, int Show, platform::Handle& Process, uint32_t Mask) {
  Process = 0;
  intptr_t result = 0;
  platform::SetLastErrorCode(0);
  intptr_t inst_app = 0;
  if (platform::ShellExecuteWithVerb(Verb, File, Parameters, Directory, Show, Mask, &Process, &inst_app)) {
    platform::SleepMilliseconds(kShellStartPause);
    result = 0;
  } else {
    // A failed start is a failure whatever the shell's value says: some
    // failures (a declined consent prompt among them) come with none, and
    // 0 would read as success.
    result = inst_app;
    if (result == 0) result = static_cast<intptr_t>(platform::GetLastErrorCode());
    if (result == 0) result = kShellStartFailed;
    Process = 0;
  }
  return result;
}

platform::Handle StartHeldProgramE(const platform::File& Program, const std::string& Directory, int ShowCmd,
                                   const std::function<void()>& BeforeRun) {
  return errors::WrapErrorsIn("StartHeldProgramE()", "", [&]() -> platform::Handle {
    platform::SetLastErrorCode(0);
    std::string path;
    Program.FinalPath(&path);
    platform::Handle process = 0;
    platform::Handle thread = 0;
    uint32_t code = platform::StartHeldProgram(Program, Directory, ShowCmd, &process, &thread);
    if (code == platform::kErrorElevationRequired) {
      // The shell cannot start a program held: it runs once started.
      intptr_t inst_app = 0;
      if (!platform::ShellExecuteWithVerb("runas", path, "", Directory, ShowCmd, kShellMaskNoCloseProcess, &process,
                                          &inst_app)) {
        intptr_t r = inst_app;
        if (r == 0) r = static_cast<intptr_t>(platform::GetLastErrorCode());
        if (r == 0) r = kShellStartFailed;
        throw CreateCodeFor<EExecute>(static_cast<int32_t>(r), kUnableToExecute, path, "");
      }
      code = process != 0 ? 0 : static_cast<uint32_t>(kShellStartFailed);
    }
    if (code != 0) throw CreateCodeFor<EExecute>(static_cast<int32_t>(code), kUnableToExecute, path, "");

    platform::FileIdentity wanted;
    platform::FileIdentity running;
    if (Program.Identity(&wanted) != 0 || platform::ProcessImageIdentity(process, &running) != 0 ||
        !(wanted == running)) {
      platform::EndProcess(process, kNotTheHeldProgramCode);
      platform::ResumeProgram(thread);
      platform::CloseOsHandle(process);
      throw CreateCodeFor<EExecute>(kNotTheHeldProgramCode, kNotTheHeldProgram, path, "");
    }
    try {
      if (BeforeRun) BeforeRun();
    } catch (...) {
      platform::EndProcess(process, platform::kErrorCancelled);
      platform::ResumeProgram(thread);
      platform::CloseOsHandle(process);
      throw;
    }
    platform::ResumeProgram(thread);
    return process;
  });
}

uint32_t WaitForProgramE(platform::Handle Process, const std::string& Subject, const std::function<void(int)>& OnQuit) {
  return errors::WrapErrorsIn("WaitForProgramE()", "", [&]() -> uint32_t {
    for (;;) {
      int quit_code = 0;
      // A quit message taken here leaves the rest of the queue queued: the
      // loop comes back for it at once.
      const bool quit = platform::PumpPendingMessages(&quit_code);
      if (quit && OnQuit) OnQuit(quit_code);

      platform::SetLastErrorCode(0);
      const uint32_t r = platform::PollProcess(Process);
      if (r == platform::kWaitFailed) {
        throw CreateCodeFor<EExecute>(static_cast<int32_t>(platform::GetLastErrorCode()),
                                      "Unable to wait for a  application to terminate!", Subject, "");
      }
      if (r == platform::kWaitObject0) {
        uint32_t exit_code = 0;
        if (platform::ProcessExitCode(Process, &exit_code) != 0) {
          throw CreateCodeFor<EExecute>(static_cast<int32_t>(platform::GetLastErrorCode()),
                                        "Unable to determine if application stopped!", Subject, "");
        }
        return exit_code;
      }
      if (!quit) platform::WaitForHandleOrInput(Process, platform::kInfinite, 0);
    }
  });
}

}  // namespace qorn::process
