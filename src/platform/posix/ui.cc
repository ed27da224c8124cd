#include "platform/ui.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "platform/last_error.h"

namespace qorn::platform {

WindowId CreateApplicationWindow(const std::string& title) { return 0; }
void ShowApplicationWindow(WindowId window) {}
void SetWindowTitle(WindowId window, const std::string& title) {}
WindowId CreateMainWindow(WindowId owner, const std::string& caption, int left, int top, int width, int height) {
  return 0;
}
void SetWindowBounds(WindowId window, int left, int top, int width, int height) {}
void ShowMainWindow(WindowId window) {}
void DestroyWindowId(WindowId window) {}
void SwitchToWindowTitled(const std::string& title) {}
void WithdrawApplicationWindow(WindowId window) {}
void SetSessionEndHandlers(std::function<bool()> may_end, std::function<void()> ending) {}

namespace {
std::function<uint32_t(WindowId, const std::string&)>& BlockReasonRecorder() {
  static std::function<uint32_t(WindowId, const std::string&)> recorder;
  return recorder;
}
}  // namespace

uint32_t SetShutdownBlockReason(WindowId window, const std::string& reason) {
  if (const auto& recorder = BlockReasonRecorder()) return recorder(window, reason);
  return kErrorNotSupported;
}

void SetShutdownBlockReasonForTesting(std::function<uint32_t(WindowId window, const std::string& reason)> recorder) {
  BlockReasonRecorder() = std::move(recorder);
}

void ShowErrorBox(WindowId owner, const std::string& text) {
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace qorn::platform
