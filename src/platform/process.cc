#include "platform/process.h"

#include <utility>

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

void SetProcessStartForTesting(ProcessStartForTesting answers) { Answers() = std::move(answers); }

const ProcessStartForTesting& CurrentProcessStartForTesting() { return Answers(); }

}  // namespace qorn::platform
