#include "platform/messages.h"

#include <windows.h>

#include <map>
#include <memory>
#include <utility>

namespace qorn::platform {
namespace {

bool terminated = false;

// Thread timers by their system id. A callback is looked up at each tick, so
// a timer stopped from inside another callback never fires again.
std::map<UINT_PTR, std::shared_ptr<std::function<void()>>>& Timers() {
  static std::map<UINT_PTR, std::shared_ptr<std::function<void()>>> timers;
  return timers;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  auto found = Timers().find(id);
  if (found == Timers().end()) return;
  std::shared_ptr<std::function<void()>> keep = found->second;
  (*keep)();
}

}  // namespace

bool PumpPendingMessages(int* quit_code) {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      *quit_code = static_cast<int>(message.wParam);
      return true;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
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
    const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      terminated = true;
      return static_cast<int>(message.wParam);
    }
    if (got == -1) break;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
  return 0;
}

void PostQuit(int code) { ::PostQuitMessage(code); }

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

uint32_t PostQuitToThread(uint32_t thread_id, int code) {
  if (!::PostThreadMessageA(thread_id, WM_QUIT, static_cast<WPARAM>(code), 0)) {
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
  const UINT_PTR id = ::SetTimer(nullptr, 0, interval_ms, OnTimer);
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
