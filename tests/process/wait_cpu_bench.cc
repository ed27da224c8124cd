// Measures the CPU time this process spends while ExecuteAndWaitE waits for a
// child that sleeps: prints CPU seconds per wall second of waiting, in words
// on stderr and as one JSON object on stdout, its last line. A first line
// "waiting" on stdout says that the wait has begun, so that the process can
// be measured from outside while it waits.
//   wait_cpu_bench [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "process/execute.h"
#include "testing/child_process.h"

namespace {

double CpuSeconds() {
#ifdef _WIN32
  FILETIME created, ended, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
#else
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string command = qorn::testing_support::TestChildCommand("--sleep " + std::to_string(seconds * 1000));
  bool running = false;
  const double cpu_before = CpuSeconds();
  const auto wall_before = std::chrono::steady_clock::now();
  std::printf("waiting\n");
  std::fflush(stdout);
  qorn::process::ExecuteAndWaitE(running, command, 1, -1);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;
  std::fprintf(stderr, "waited %.2f s wall, %.4f s CPU: %.5f CPU s per wall s\n", wall, cpu, cpu / wall);
  std::printf("{\"wall_s\": %.3f, \"cpu_s\": %.5f, \"cpu_per_wall_s\": %.6f}\n", wall, cpu, cpu / wall);
  return 0;
}
