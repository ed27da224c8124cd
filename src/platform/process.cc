#include "platform/process.h"

#include <utility>

#include "platform/last_error.h"

namespace qorn::platform {
namespace {

ProcessStartForTesting& Answers() {
  static ProcessStartForTesting answers;
  return answers;
}

std::function<std::string(const std::string&)>& HeldProgramPath() {
  static std::function<std::string(const std::string&)> path;
  return path;
}

}  // namespace

void SetHeldProgramPathForTesting(std::function<std::string(const std::string& path)> path) {
  HeldProgramPath() = std::move(path);
}

const std::function<std::string(const std::string& path)>& CurrentHeldProgramPathForTesting() {
  return HeldProgramPath();
}

// Each backend provides the system's part, called when no test answer is
// played; the outputs are 0 when they are called.
uint32_t StartProcessOnSystem(const std::string& command_line, int show_cmd, Handle stdout_write, Handle* process,
                              Handle* thread);
bool ShellExecuteOnSystem(const std::string& verb, const std::string& file, const std::string& parameters,
                          const std::string& directory, int show_cmd, uint32_t mask, Handle* process,
                          intptr_t* inst_app);

uint32_t StartProcess(const std::string& command_line, int show_cmd, Handle stdout_write, Handle* process,
                      Handle* thread) {
  *process = 0;
  *thread = 0;
  if (const auto& played = Answers().start_process) {
    if (const uint32_t code = played(command_line); code != 0) {
      SetLastErrorCode(code);
      return code;
    }
  }
  return StartProcessOnSystem(command_line, show_cmd, stdout_write, process, thread);
}

bool ShellExecuteWithVerb(const std::string& verb, const std::string& file, const std::string& parameters,
                          const std::string& directory, int show_cmd, uint32_t mask, Handle* process,
                          intptr_t* inst_app) {
  *process = 0;
  *inst_app = 0;
  if (const auto& played = Answers().shell_execute) return played(verb, file, parameters, process, inst_app);
  return ShellExecuteOnSystem(verb, file, parameters, directory, show_cmd, mask, process, inst_app);
}

void SetProcessStartForTesting(ProcessStartForTesting answers) { Answers() = std::move(answers); }

}  // namespace qorn::platform
