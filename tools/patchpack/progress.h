// A progress bar on stderr for long operations. It appears only when stderr
// is a terminal and the operation has run for more than a second; otherwise
// it prints nothing at all, so that logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace patchpack {

class Progress {
 public:
  // `label` names the operation ("building"); `total` is the amount of work
  // in bytes (0: unknown, the bar shows only the count).
  Progress(std::string label, uint64_t total);
  ~Progress();  // ends the bar's line if one was drawn
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Safe to call from several threads at once (items compressed in parallel).
  void Advance(uint64_t amount);
  // Ends the bar: the last state stays on its own line.
  void Finish();

  // The line drawn for `done` of `total` (for tests): label, a 30-column bar,
  // the percentage and the megabytes.
  static std::string Render(const std::string& label, uint64_t done, uint64_t total);

 private:
  void Draw();

  std::mutex lock_;
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace patchpack
