#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qorn::base {
namespace {

TEST(ParallelForTest, EveryIndexRunsOnceWhateverTheJobs) {
  for (const unsigned jobs : {0u, 1u, 2u, 3u, 8u, 100u}) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
      std::vector<std::atomic<int>> runs(count);
      ParallelFor(count, jobs, [&](size_t i) { runs[i]++; });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "jobs " << jobs << " index " << i;
    }
  }
}

TEST(ParallelForTest, UsesMoreThanOneThreadWhenAsked) {
  // Two tasks that each wait for the other to have started can only end
  // when they run at the same time.
  std::atomic<int> started{0};
  ParallelFor(2, 2, [&](size_t) {
    started++;
    while (started.load() < 2) std::this_thread::yield();
  });
  EXPECT_EQ(started.load(), 2);
}

TEST(ParallelForTest, TheLowestFailingIndexIsReported) {
  // Index 7 fails at once, index 3 only after a while: a run on one thread
  // meets index 3 first, and so must every run.
  for (const unsigned jobs : {1u, 2u, 4u}) {
    std::atomic<bool> seven_failed{false};
    try {
      ParallelFor(10, jobs, [&](size_t i) {
        if (i == 7) {
          seven_failed = true;
          throw std::runtime_error("7");
        }
        if (i == 3) {
          for (int spin = 0; spin < 1000 && !seven_failed; ++spin) std::this_thread::yield();
          throw std::runtime_error("3");
        }
      });
      FAIL() << "no exception with " << jobs << " jobs";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "3") << jobs << " jobs";
    }
  }
}

TEST(ParallelForTest, NoIndexStartsAfterAFailure) {
  std::atomic<size_t> highest{0};
  EXPECT_THROW(ParallelFor(100000, 2,
                           [&](size_t i) {
                             size_t seen = highest.load();
                             while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                             }
                             if (i == 10) throw std::runtime_error("stop");
                           }),
               std::runtime_error);
  EXPECT_LT(highest.load(), 1000u);
}

}  // namespace
}  // namespace qorn::base
