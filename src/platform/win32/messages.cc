#include "platform/messages.h"

#include <windows.h>

#include <map>
#include <memory>
#include <utility>

#include "platform/win32/callback_exception.h"

namespace qorn::platform {
namespace {

bool terminated = false;

thread_local std::exception_ptr kept_callback_exception;

// The setting that makes Windows let exceptions leave timer callbacks
// (UOI_TIMERPROC_EXCEPTION_SUPPRESSION, not in every SDK's headers).
constexpr int kTimerProcExceptionSuppression = 7;

UserObjectSetterForTesting& UserObjectSetter() {
  static UserObjectSetterForTesting setter;
  return setter;
}

// Thread timers by their system id. A callback is looked up at each tick, so
// a timer stopped from inside another callback never fires again.
std::map<UINT_PTR, std::shared_ptr<std::function<void()>>>& Timers() {
  static std::map<UINT_PTR, std::shared_ptr<std::function<void()>>> timers;
  return timers;
}

// The timers have no callback of the system's: their WM_TIMER messages come
// to the thread's queue with no window, and this module's loops run the
// callback themselves. So a callback never runs inside the system's timer
// dispatch, which swallows exceptions (a fault in a callback would go
// unreported and leave the program hanging) and which C++ exceptions of the
// 32-bit build cannot cross. A modal loop of the system (a message box)
// drops such ticks; the next one comes an interval later.
bool RunTimerMessage(const MSG& message) {
  if (message.message != WM_TIMER || message.hwnd != nullptr) return false;
  auto found = Timers().find(message.wParam);
  if (found == Timers().end()) return true;
  std::shared_ptr<std::function<void()>> keep = found->second;
  (*keep)();
  return true;
}

}  // namespace

bool PumpPendingMessages(int* quit_code) {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      *quit_code = static_cast<int>(message.wParam);
      return true;
    }
    if (RunTimerMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    RethrowCallbackException();
  }
  return false;
}

void ProcessPendingMessages() {
  int code = 0;
  if (PumpPendingMessages(&code)) terminated = true;
}

bool ApplicationTerminated() { return terminated; }
void RequestTerminate() { terminated = true; }

int RunMessageLoop() {
  while (!terminated) {
    MSG message;
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      terminated = true;
      return static_cast<int>(message.wParam);
    }
    if (got == -1) break;
    if (RunTimerMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    RethrowCallbackException();
  }
  return 0;
}

void PostQuit(int code) { ::PostQuitMessage(code); }

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

uint32_t PostQuitToThread(uint32_t thread_id, int code) {
  if (!::PostThreadMessageW(thread_id, WM_QUIT, static_cast<WPARAM>(code), 0)) {
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_INVALID_THREAD_ID;
  }
  return 0;
}

void WaitForHandleOrInput(Handle handle, uint32_t timeout_ms, Handle extra) {
  DWORD timeout = timeout_ms;
  if (extra != 0 && (timeout == INFINITE || timeout > 50)) timeout = 50;
  HANDLE object = reinterpret_cast<HANDLE>(handle);
  ::MsgWaitForMultipleObjectsEx(1, &object, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

uintptr_t StartTimer(uint32_t interval_ms, std::function<void()> on_tick) {
  const UINT_PTR id = ::SetTimer(nullptr, 0, interval_ms, nullptr);
  if (id == 0) return 0;
  Timers()[id] = std::make_shared<std::function<void()>>(std::move(on_tick));
  return id;
}

void StopTimer(uintptr_t timer) {
  if (timer == 0) return;
  ::KillTimer(nullptr, timer);
  Timers().erase(timer);
}

}  // namespace qorn::platform

namespace qorn::platform {

void KeepCallbackException(std::exception_ptr error) noexcept {
  if (!kept_callback_exception) kept_callback_exception = std::move(error);
}

void RethrowCallbackException() {
  if (!kept_callback_exception) return;
  std::exception_ptr error = std::move(kept_callback_exception);
  kept_callback_exception = nullptr;
  std::rethrow_exception(error);
}

uint32_t StopTimerExceptionSuppression() {
  BOOL suppress = FALSE;
  if (const UserObjectSetterForTesting& setter = UserObjectSetter()) {
    return setter(kTimerProcExceptionSuppression, &suppress, sizeof suppress);
  }
  if (::SetUserObjectInformationW(::GetCurrentProcess(), kTimerProcExceptionSuppression, &suppress, sizeof suppress)) {
    return 0;
  }
  const DWORD code = ::GetLastError();
  return code != 0 ? code : ERROR_NOT_SUPPORTED;
}

void SetUserObjectSetterForTesting(UserObjectSetterForTesting setter) { UserObjectSetter() = std::move(setter); }

}  // namespace qorn::platform
