/*
 * Turns the difference between two local clock readings, counted in days, into elapsed seconds and
 * weighs them against a limit.
 */
#include "process/real_timer.h"

#include "errors/format.h"
#include "platform/clock.h"

namespace qorn::process {

void CRealTimer::Start() {
  StartTime = platform::LocalNow();
  Elapsed = 0;
  Started = true;
}

bool CRealTimer::TimedOut(const std::string& caption, int32_t limit) {
  if (!Started) return true;
  Elapsed = (platform::LocalNow() - StartTime) * 86400.0;
  // Equality still counts as time left.
  if (static_cast<double>(limit) >= Elapsed) {
    StatusText = errors::Format("%s (Time to go %3.0f seconds)", caption, static_cast<double>(limit) - Elapsed);
    return false;
  }
  Elapsed = 0;
  return true;
}

}  // namespace qorn::process
