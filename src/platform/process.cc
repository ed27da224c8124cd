/*
 * Keeps one process-wide set of test answers, built on first use; the getter returns a reference
 * that later settings change.
 */
#include "platform/process.h"

#include <utility>

namespace qorn::platform {
namespace {

ProcessStartForTesting& Answers() {
  static ProcessStartForTesting answers;
  return answers;
}

}  // namespace

void SetProcessStartForTesting(ProcessStartForTesting answers) { Answers() = std::move(answers); }

const ProcessStartForTesting& CurrentProcessStartForTesting() { return Answers(); }

}  // namespace qorn::platform
