#include "platform/clock.h"

#include <utility>

namespace qorn::platform {
namespace {

std::function<double()>& TestClock() {
  static std::function<double()> clock;
  return clock;
}

}  // namespace

double LocalNowFromSystem();  // each backend provides it

double LocalNow() {
  if (TestClock()) return TestClock()();
  return LocalNowFromSystem();
}

void SetLocalNowForTesting(std::function<double()> clock) { TestClock() = std::move(clock); }

}  // namespace qorn::platform
