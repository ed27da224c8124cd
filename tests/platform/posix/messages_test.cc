// The POSIX backend's side of the timer settings that only Windows has.
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace qorn::platform {
namespace {

TEST(TimerExceptionSuppression, IsTurnedOffForTheProcess) {
  struct Call {
    int index;
    std::vector<uint8_t> value;
  };
  std::vector<Call> calls;
  uint32_t answer = 0;
  SetUserObjectSetterForTesting([&](int index, const void* value, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    calls.push_back({index, std::vector<uint8_t>(bytes, bytes + size)});
    return answer;
  });
  EXPECT_EQ(StopTimerExceptionSuppression(), 0u);
  answer = 87;  // a Windows version without the setting
  const uint32_t refused = StopTimerExceptionSuppression();
  SetUserObjectSetterForTesting(nullptr);
  EXPECT_EQ(refused, 0u) << "POSIX systems have nothing to turn off";
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace qorn::platform
