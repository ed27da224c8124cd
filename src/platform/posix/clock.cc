#include "platform/clock.h"

#include <sys/time.h>

#include <ctime>

#include "base/dos_date.h"

namespace qorn::platform {

double LocalNowFromSystem() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const std::time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  return base::DateTimeFromCivil({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                  local.tm_sec, static_cast<int>(now.tv_usec / 1000)});
}

std::tm LocalTimeOf(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return std::tm{};
  return local;
}

}  // namespace qorn::platform
