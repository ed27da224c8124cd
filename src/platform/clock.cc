#include "platform/clock.h"

#include <utility>

namespace qorn::platform {
namespace {

std::function<double()>& TestClock() {
  static std::function<double()> clock;
  return clock;
}

// Days from 30 December 1899 to the given civil date (proleptic Gregorian).
long DaysFromEpoch(int year, int month, int day) {
  // Days from 1 March of year 0 by the usual era arithmetic, then shifted.
  const int y = year - (month <= 2 ? 1 : 0);
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const long days_since_1970 = era * 146097 + doe - 719468;
  return days_since_1970 + 25569;  // 1970-01-01 is day 25569
}

}  // namespace

double LocalNowFromSystem();  // each backend provides it

double LocalNow() {
  if (TestClock()) return TestClock()();
  return LocalNowFromSystem();
}

void SetLocalNowForTesting(std::function<double()> clock) { TestClock() = std::move(clock); }

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  const double days = static_cast<double>(DaysFromEpoch(year, month, day));
  const double ms = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
  return days >= 0 ? days + ms : days - ms;
}

}  // namespace qorn::platform
