/*
 * Emulates a message loop with one process-wide queue of quit codes and timers. Posting a quit
 * stores its code and writes a byte into a pipe, which ends a poll in RunMessageLoop or
 * WaitForHandleOrInput. Pumping takes one quit or, when there is none, runs the due timer
 * callbacks on the pumping thread. Timers therefore fire only while some thread pumps. One mutex
 * guards the shared state and is released before a callback runs.
 */
#include "platform/messages.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/process.h"

namespace qorn::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
  uintptr_t id;
  std::chrono::milliseconds interval;
  Clock::time_point due;
  std::shared_ptr<std::function<void()>> on_tick;
};

// The one queue of the process. Quit messages may be posted from any thread;
// a byte written into the self-pipe wakes a wait.
struct Queue {
  std::mutex lock;
  std::deque<int> quits;
  std::vector<Timer> timers;
  // Ids count up from 1 and are not reused after StopTimer, so stopping a timer twice does no
  // harm.
  uintptr_t next_timer_id = 1;
  int wake_read = -1;
  int wake_write = -1;
  // Set when a byte was written into the self-pipe: the pump then empties
  // it. Pumps come once per output block of long extractions, so they must
  // not make a system call when nothing was posted.
  std::atomic<bool> wake_pending{false};
  bool terminated = false;

  Queue() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read = ends[0];
      wake_write = ends[1];
    }
  }
};

Queue& TheQueue() {
  static Queue* queue = new Queue;  // lives as long as the process
  return *queue;
}

// Call with the queue lock held: PostQuitToThread sets the flag and writes the byte under the same
// lock, so neither is seen without the other.
void DrainWakePipe(Queue& q) {
  if (!q.wake_pending.exchange(false)) return;
  char bytes[64];
  while (::read(q.wake_read, bytes, sizeof bytes) > 0) {
  }
}

// Milliseconds until the next timer is due (0 when one is due), or -1.
int MillisecondsToNextTimer(Queue& q) {
  std::lock_guard<std::mutex> hold(q.lock);
  if (q.timers.empty()) return -1;
  Clock::time_point next = q.timers.front().due;
  for (const Timer& t : q.timers) next = std::min(next, t.due);
  // Rounding up matters: with 0.4 ms left, rounding down would give 0 and make the wait loops spin
  // until the timer is due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

bool QuitPending(Queue& q) {
  std::lock_guard<std::mutex> hold(q.lock);
  return !q.quits.empty();
}

// A negative value means no limit, as for poll. A timeout of 200 with a timer in 50 gives 50;
// kInfinite with no timer gives -1.
int Combine(uint32_t timeout_ms, int timer_ms) {
  const int timeout = timeout_ms == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(timeout_ms, 0x7fffffff));
  if (timer_ms < 0) return timeout;
  if (timeout < 0) return timer_ms;
  return std::min(timeout, timer_ms);
}

}  // namespace

bool PumpPendingMessages(int* quit_code) {
  Queue& q = TheQueue();
  {
    std::lock_guard<std::mutex> hold(q.lock);
    DrainWakePipe(q);
    if (!q.quits.empty()) {
      *quit_code = q.quits.front();
      q.quits.pop_front();
      return true;
    }
  }
  // Timer ticks come when nothing else is queued, one per due timer.
  std::vector<std::pair<uintptr_t, std::shared_ptr<std::function<void()>>>> due;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    const Clock::time_point now = Clock::now();
    for (Timer& t : q.timers) {
      if (t.due <= now) {
        // Missed ticks are not made up: a 100 ms timer due at 100 but pumped at 350 ticks once and
        // is next due at 450.
        t.due = now + t.interval;
        // Sharing the callback keeps it alive even if it stops its own timer while it runs.
        due.emplace_back(t.id, t.on_tick);
      }
    }
  }
  for (auto& [id, on_tick] : due) {
    bool still_running = false;
    {
      // An earlier callback of this round may have stopped this timer, so look it up again. The
      // lock must be gone before the call, since callbacks may use the timer and quit functions,
      // which take it.
      std::lock_guard<std::mutex> hold(q.lock);
      for (const Timer& t : q.timers) still_running = still_running || t.id == id;
    }
    if (still_running) (*on_tick)();
  }
  return false;
}

// The quit code is dropped here; a message loop further out then sees the terminated flag and
// returns 0.
void ProcessPendingMessages() {
  int code = 0;
  if (PumpPendingMessages(&code)) RequestTerminate();
}

bool ApplicationTerminated() {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  return q.terminated;
}

void RequestTerminate() {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  q.terminated = true;
}

int RunMessageLoop() {
  Queue& q = TheQueue();
  while (!ApplicationTerminated()) {
    int code = 0;
    if (PumpPendingMessages(&code)) {
      RequestTerminate();
      return code;
    }
    // RequestTerminate writes no wake byte, so a tick that called it must be noticed here, or poll
    // could block with nothing left to wake it.
    if (ApplicationTerminated() || QuitPending(q)) continue;
    pollfd watch{q.wake_read, POLLIN, 0};
    ::poll(&watch, 1, MillisecondsToNextTimer(q));
  }
  return 0;
}

void PostQuit(int code) { PostQuitToThread(CurrentThreadId(), code); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }

// The thread id is not used: every quit goes into the one queue, and whichever thread pumps next
// takes it.
uint32_t PostQuitToThread(uint32_t thread_id, int code) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  q.quits.push_back(code);
  const char byte = 1;
  q.wake_pending = true;
  // The result can be ignored when the pipe is full, because a full pipe is readable and wakes the
  // poll anyway.
  [[maybe_unused]] const ssize_t n = ::write(q.wake_write, &byte, 1);
  return 0;
}

void WaitForHandleOrInput(Handle handle, uint32_t timeout_ms, Handle extra) {
  Queue& q = TheQueue();
  // One pump drains the bytes of all posted quits but takes a single quit, so a quit left over has
  // no byte to wake the poll.
  if (QuitPending(q)) return;
  const int timer_ms = MillisecondsToNextTimer(q);
  if (timer_ms == 0) return;
  // poll skips entries with a negative descriptor, so the third one is inert unless `extra` is
  // given.
  pollfd watch[3] = {{q.wake_read, POLLIN, 0}, {static_cast<int>(handle), POLLIN, 0}, {-1, POLLIN, 0}};
  if (extra != 0) watch[2].fd = static_cast<int>(extra);
  while (::poll(watch, 3, Combine(timeout_ms, timer_ms)) < 0 && errno == EINTR) {
  }
}

uintptr_t StartTimer(uint32_t interval_ms, std::function<void()> on_tick) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  const auto interval = std::chrono::milliseconds(interval_ms);
  const uintptr_t id = q.next_timer_id++;
  q.timers.push_back(
      {id, interval, Clock::now() + interval, std::make_shared<std::function<void()>>(std::move(on_tick))});
  return id;
}

void StopTimer(uintptr_t timer) {
  Queue& q = TheQueue();
  std::lock_guard<std::mutex> hold(q.lock);
  std::erase_if(q.timers, [timer](const Timer& t) { return t.id == timer; });
}

uint32_t StopTimerExceptionSuppression() { return 0; }

void SetUserObjectSetterForTesting(UserObjectSetterForTesting setter) {}

}  // namespace qorn::platform
