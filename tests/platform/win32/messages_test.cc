// What the Windows backend's message pump and timers do that POSIX systems
// have no counterpart for.
#include "platform/messages.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace qorn::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A fault in a tick must reach the process's unhandled-exception filter,
// where the crash reporter sits; the system's timer dispatch would swallow
// it, and the program would go on as if the tick had ended. The tick writes
// to a page without access; the filter below grants access and lets the
// write run again, so the test survives the fault.
void* g_no_access_page = nullptr;
int g_faults_seen = 0;

LONG WINAPI GrantAccessOnce(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2 ||
      reinterpret_cast<void*>(record.ExceptionInformation[1]) != g_no_access_page) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  ++g_faults_seen;
  DWORD old = 0;
  ::VirtualProtect(g_no_access_page, 4096, PAGE_READWRITE, &old);
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(ThreadTimer, AFaultInATickReachesTheUnhandledExceptionFilter) {
  g_no_access_page = ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(g_no_access_page, nullptr);
  g_faults_seen = 0;
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = ::SetUnhandledExceptionFilter(GrantAccessOnce);
  bool ticked = false;
  const uintptr_t timer = StartTimer(10, [&] {
    *static_cast<volatile int*>(g_no_access_page) = 1;
    ticked = true;
  });
  for (const auto until = Clock::now() + std::chrono::seconds(5); !ticked && Clock::now() < until;) {
    int quit_code = 0;
    PumpPendingMessages(&quit_code);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StopTimer(timer);
  ::SetUnhandledExceptionFilter(previous);
  ::VirtualFree(g_no_access_page, 0, MEM_RELEASE);
  EXPECT_TRUE(ticked) << "the tick was cut short at the fault";
  EXPECT_EQ(g_faults_seen, 1);
}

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
  EXPECT_EQ(refused, 87u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].index, 7) << "UOI_TIMERPROC_EXCEPTION_SUPPRESSION";
  EXPECT_EQ(calls[0].value, (std::vector<uint8_t>{0, 0, 0, 0})) << "FALSE, as a 4-byte BOOL";
}

}  // namespace
}  // namespace qorn::platform
