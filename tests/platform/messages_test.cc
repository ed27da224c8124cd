#include "platform/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qorn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Windows dispatches callbacks of its own timers under a handler that
// swallows exceptions, and C++ exceptions of the 32-bit build cannot cross
// it at all: a tick must run in the library's own loop.
TEST(ThreadTimer, WhatATickThrowsLeavesThePumpThatRanIt) {
  int ticks = 0;
  const uintptr_t timer = StartTimer(10, [&] {
    ++ticks;
    throw std::runtime_error("tick");
  });
  ASSERT_NE(timer, 0u);
  std::string caught;
  for (const auto until = Clock::now() + std::chrono::seconds(10); caught.empty() && Clock::now() < until;) {
    try {
      int quit_code = 0;
      PumpPendingMessages(&quit_code);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StopTimer(timer);
  EXPECT_EQ(caught, "tick");
  EXPECT_EQ(ticks, 1);
}

}  // namespace
}  // namespace qorn::platform
