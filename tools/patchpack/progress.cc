/*
 * Adds up finished bytes from several threads and redraws one stderr line in place, at most ten
 * times a second. Advance counts under the lock and decides whether a redraw is due; Finish draws
 * the final state.
 */
#include "progress.h"

#include <cstdio>

#include "platform/console.h"

namespace patchpack {
namespace {

constexpr auto kDelay = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)),
      total_(total),
      enabled_(qorn::platform::StderrIsTerminal()),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { Finish(); }

std::string Progress::Render(const std::string& label, uint64_t done, uint64_t total) {
  char text[160];
  const double megabytes = static_cast<double>(done) / 1e6;
  if (total == 0) {
    std::snprintf(text, sizeof(text), "%s %.1f MB", label.c_str(), megabytes);
    return text;
  }
  // Caps only the bar and the percentage; without it the padding width could go negative. The
  // megabytes keep the real count.
  if (done > total) done = total;
  // Rounds down: 50 of 200 MB fills 7 of 30 columns (7.5) and shows 25%.
  const int filled = static_cast<int>(done * kBarWidth / total);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), ' ');
  std::snprintf(text, sizeof(text), "%s [%s] %3d%% %.1f/%.1f MB", label.c_str(), bar.c_str(),
                static_cast<int>(done * 100 / total), megabytes, static_cast<double>(total) / 1e6);
  return text;
}

void Progress::Advance(uint64_t amount) {
  const std::lock_guard<std::mutex> guard(lock_);
  done_ += amount;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < kDelay || now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  Draw();
}

void Progress::Draw() {
  std::fprintf(stderr, "\r%s", Render(label_, done_, total_).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Finish() {
  // Takes no lock, so calls to Advance must have ended. Clearing drawn_ makes the destructor's
  // second call do nothing.
  if (!drawn_) return;
  Draw();
  std::fputc('\n', stderr);
  drawn_ = false;
  enabled_ = false;
}

}  // namespace patchpack
