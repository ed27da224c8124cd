// Spreading independent CPU-bound steps (compressing files) over threads,
// so that what they produce never depends on how many threads ran them:
// each step writes only its own result, and failures are reported as a run
// on one thread would report them.
#pragma once

#include <cstddef>
#include <functional>

namespace qorn::base {

// The number of threads a tool uses by default: the machine's processors
// (at least 1).
unsigned DefaultJobs();

// Runs task(i) for every i in [0, count), each once, on up to `jobs` threads
// (the calling thread is one of them; 0 means DefaultJobs()). Indices are
// started in increasing order. When a task throws, no further index starts;
// once every started task has ended, the exception of the lowest index that
// threw is rethrown, the one a run on one thread would have met first.
void ParallelFor(size_t count, unsigned jobs, const std::function<void(size_t)>& task);

}  // namespace qorn::base
