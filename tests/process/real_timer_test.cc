#include "process/real_timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace qorn::process {
namespace {

// Drives the local clock by hand: `now` is a date-time in days.
class RealTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLocalNowForTesting([this] { return now_; });
  }
  // The hook holds a pointer to this fixture, so it must be gone before the object is.
  void TearDown() override { platform::SetLocalNowForTesting(nullptr); }
  // A day has 86400 seconds; a negative value sets the clock back.
  void Advance(double seconds) { now_ += seconds / 86400.0; }

  double now_ = 46000.5;
  CRealTimer timer_;
};

TEST_F(RealTimerTest, ANewTimerIsEmptyAndAlwaysTimedOut) {
  EXPECT_EQ(timer_.StartTime, 0);
  EXPECT_EQ(timer_.Elapsed, 0);
  EXPECT_FALSE(timer_.Started);
  // The limit of 100 seconds plays no part, because the timer was never started.
  EXPECT_TRUE(timer_.TimedOut("Waiting", 100));
  EXPECT_EQ(timer_.StatusText, "");
}

TEST_F(RealTimerTest, StatusTextRightAlignsTheSecondsLeft) {
  // After 2.4 of 10 seconds, 7.6 are left and the text says 8. The number is padded to three
  // places, and one with four digits simply takes more room.
  struct Case {
    const char* caption;
    int32_t limit;
    double after;
    const char* text;
  } cases[] = {
      {"", 10, 2.4, " (Time to go   8 seconds)"},
      {"Waiting", 10, 0, "Waiting (Time to go  10 seconds)"},
      {"Waiting", 250, 100, "Waiting (Time to go 150 seconds)"},
      {"Waiting", 5000, 0.5, "Waiting (Time to go 5000 seconds)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    timer_.Start();
    Advance(c.after);
    EXPECT_FALSE(timer_.TimedOut(c.caption, c.limit));
    EXPECT_EQ(timer_.StatusText, c.text);
    // Dates near 46000 are stored in steps of roughly 0.6 microseconds, so the elapsed time is
    // close but not exact.
    EXPECT_NEAR(timer_.Elapsed, c.after, 1e-3);
  }
}

TEST_F(RealTimerTest, TheLimitItselfIsNotYetPassed) {
  // Half a day on a whole day's date: both exact in binary, so the elapsed
  // seconds come out as exactly 43200 and meet the limit exactly.
  now_ = 45000.0;
  timer_.Start();
  now_ = 45000.5;
  EXPECT_FALSE(timer_.TimedOut("", 43200)) << "a limit equal to the elapsed time has not passed";
  EXPECT_EQ(timer_.Elapsed, 43200.0);
  EXPECT_EQ(timer_.StatusText, " (Time to go   0 seconds)");
  EXPECT_TRUE(timer_.TimedOut("", 43199)) << "one second less has";
}

TEST_F(RealTimerTest, PassingTheLimitKeepsTheTextAndResetsElapsed) {
  timer_.Start();
  Advance(3);
  EXPECT_FALSE(timer_.TimedOut("Copy", 4));
  const std::string before = timer_.StatusText;
  // Now 5 seconds have gone by against a limit of 4, while the text still tells of the moment at
  // 3.
  Advance(2);
  EXPECT_TRUE(timer_.TimedOut("Copy", 4));
  EXPECT_EQ(timer_.Elapsed, 0);
  EXPECT_EQ(timer_.StatusText, before);
  EXPECT_TRUE(timer_.TimedOut("Copy", 4)) << "StartTime is not moved by asking";
}

TEST_F(RealTimerTest, ANegativeLimitTimesOutAtOnce) {
  timer_.Start();
  // No time has passed, but 0 is already more than -1.
  EXPECT_TRUE(timer_.TimedOut("", -1));
}

TEST_F(RealTimerTest, SettingTheClockBackDelaysTheLimit) {
  timer_.Start();
  Advance(-30);
  // The elapsed time is -30, so the clock must move on by more than 35 seconds before this limit
  // passes.
  EXPECT_FALSE(timer_.TimedOut("", 5));
  EXPECT_NEAR(timer_.Elapsed, -30, 1e-3);
}

TEST(LocalClock, GivesDaysSince1899) { EXPECT_GT(platform::LocalNow(), 43831.0) << "after 2020-01-01"; }

}  // namespace
}  // namespace qorn::process
