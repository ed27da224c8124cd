#include "platform/clock.h"

#include <windows.h>

namespace qorn::platform {

double LocalNowFromSystem() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return EncodeDateTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

}  // namespace qorn::platform
