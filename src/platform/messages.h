// The calling thread's message queue, as the user-interface thread sees it:
// taking and dispatching pending messages, the quit message, thread timers,
// and a wait that blocks until a handle is signalled or input arrives.
//
// On Windows this is the thread's own queue (PeekMessageW, WM_QUIT, SetTimer,
// MsgWaitForMultipleObjectsEx). POSIX systems have no window messages; there
// one process-wide queue carries quit messages and timer ticks for the one
// user-interface thread, and a self-pipe lets another thread wake a wait.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/handle.h"

namespace qorn::platform {

// Takes pending messages one by one (PeekMessageW with PM_REMOVE), translating
// and dispatching each, until the queue is empty or a quit message is taken.
// An exception that a window procedure of this library caught while a
// message was dispatched is thrown here once the dispatch has returned.
// Returns true when a quit message was taken, with its code in *quit_code;
// the messages behind it stay queued.
bool PumpPendingMessages(int* quit_code);

// Processes the pending messages as the application's own loop does: a quit
// message taken here only marks the application as ending
// (ApplicationTerminated) and ends the processing; the rest stay queued.
void ProcessPendingMessages();

// Set once a quit message was met by ProcessPendingMessages or RunMessageLoop,
// or by RequestTerminate.
bool ApplicationTerminated();
void RequestTerminate();

// Runs the application's message loop until ApplicationTerminated; blocks
// while there is nothing to do. Returns the code of the quit message that ended
// it, or 0 when RequestTerminate ended it.
int RunMessageLoop();

// Posts a quit message with `code` to the calling thread's queue.
void PostQuit(int code);

// An identifier of the calling thread, and a quit message posted to that
// thread from any thread (it wakes a WaitForHandleOrInput of that thread).
uint32_t CurrentThreadId();
uint32_t PostQuitToThread(uint32_t thread_id, int code);

// Blocks until `handle` is signalled (a process has ended; a pipe has data or
// is closed), input arrives in the thread's queue or is already queued (also a
// due timer), or `timeout_ms` passes (kInfinite: no limit). `extra` is a pipe
// end to watch as well, or 0; Windows cannot wait on anonymous pipes, so there
// a non-zero `extra` caps the wait at 50 ms, enough for a reader to keep a
// full pipe moving.
void WaitForHandleOrInput(Handle handle, uint32_t timeout_ms, Handle extra);

// A thread timer: calls `on_tick` about every `interval_ms` milliseconds from
// the message processing of the thread that started it (PumpPendingMessages,
// ProcessPendingMessages, RunMessageLoop), until stopped. No frame of the
// system lies between those functions and `on_tick`: what it throws leaves
// the function that ran it. Ticks that come while a modal loop of the system
// runs (a message box) are dropped. Returns 0 on failure.
uintptr_t StartTimer(uint32_t interval_ms, std::function<void()> on_tick);
void StopTimer(uintptr_t timer);

// Windows calls timer callbacks under a handler that swallows every
// exception unless the process turns that off; a fault there would reach no
// crash report and leave the program hanging. This turns it off for the
// process (SetUserObjectInformationW with UOI_TIMERPROC_EXCEPTION_SUPPRESSION
// false); call it at start-up, before the message loop. Returns 0, or the
// Win32 code of the failure (Windows versions without the setting). POSIX
// systems have no such handler: 0.
uint32_t StopTimerExceptionSuppression();

// For tests: receives what StopTimerExceptionSuppression would set on the
// process (the information index, the value and its size in bytes) in place
// of the system, and gives the result. An empty function restores the system.
using UserObjectSetterForTesting = std::function<uint32_t(int index, const void* value, uint32_t size)>;
void SetUserObjectSetterForTesting(UserObjectSetterForTesting setter);

}  // namespace qorn::platform
