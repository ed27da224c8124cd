// The POSIX backend's side of the timer settings that only Windows has.
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qorn::platform {
namespace {

// There is nothing to turn off: stopping the suppression succeeds without
// calling the system's setter (whose refusal would otherwise come back).
TEST(TimerExceptionSuppression, HasNothingToTurnOff) {
  int calls = 0;
  SetUserObjectSetterForTesting([&](int, const void*, uint32_t) {
    ++calls;
    return uint32_t{87};
  });
  const uint32_t result = StopTimerExceptionSuppression();
  SetUserObjectSetterForTesting(nullptr);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace qorn::platform
