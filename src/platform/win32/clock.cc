#include "platform/clock.h"

#include <windows.h>

#include <ctime>

#include "base/dos_date.h"

namespace qorn::platform {

double LocalNowFromSystem() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return base::DateTimeFromCivil(
      {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds});
}

std::tm LocalTimeOf(std::time_t when) {
  std::tm local{};
  if (localtime_s(&local, &when) != 0) return std::tm{};
  return local;
}

}  // namespace qorn::platform
