/*
 * Workers take indices from a shared counter under one mutex and run the task outside it, until
 * the count is reached or a failure is recorded.
 */
#include "base/parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qorn::base {

// hardware_concurrency() may return 0 when the count is unknown.
unsigned DefaultJobs() { return std::max(1u, std::thread::hardware_concurrency()); }

void ParallelFor(size_t count, unsigned jobs, const std::function<void(size_t)>& task) {
  if (jobs == 0) jobs = DefaultJobs();
  // 3 tasks with 8 jobs give 3 threads; a count of 0 runs nothing.
  const size_t threads = std::min<size_t>(jobs, count);
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::mutex lock;
  size_t next = 0;
  size_t failed_index = count;
  std::exception_ptr failure;
  const auto work = [&] {
    for (;;) {
      size_t index;
      {
        const std::lock_guard<std::mutex> guard(lock);
        if (failure || next == count) return;
        index = next++;
      }
      try {
        task(index);
      } catch (...) {
        const std::lock_guard<std::mutex> guard(lock);
        // If index 5 throws before index 3 does, 3 replaces it; lower indices have all started by
        // then.
        if (index < failed_index) {
          failed_index = index;
          failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  } catch (...) {
    // No thread to be had: the calling thread does the rest alone.
  }
  work();
  // Helpers use this frame's locals by reference, so they must end before it does; after the
  // joins, failure needs no lock.
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qorn::base
