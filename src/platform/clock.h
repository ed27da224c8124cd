// The local wall clock as a date-time: days since 30 December 1899, the time
// of day as the fraction.
#pragma once

#include <ctime>
#include <functional>

namespace qorn::platform {

double LocalNow();

// Replaces the clock for tests; an empty function restores the real one.
void SetLocalNowForTesting(std::function<double()> clock);

// `when` broken down in local time (localtime_s on Windows, localtime_r on
// POSIX: safe from any thread); all zero when the system cannot convert it.
std::tm LocalTimeOf(std::time_t when);

}  // namespace qorn::platform
