#include "launcher/application.h"

#include "platform/messages.h"

namespace qorn::launcher {

TApplication Application;

void TApplication::Initialize() {
  // The run sequence goes on in the thread's message processing; a fault
  // there must reach the crash reporter wherever Windows calls it from.
  platform::StopTimerExceptionSuppression();
  if (window_ == 0) window_ = platform::CreateApplicationWindow("");
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  platform::SetWindowTitle(window_, title);
}

void TApplication::SetMainForm(std::unique_ptr<storage::TForm> form) { main_form_ = std::move(form); }

int TApplication::Run() {
  if (platform::ApplicationTerminated()) return 0;
  platform::ShowApplicationWindow(window_);
  return platform::RunMessageLoop();
}

void TApplication::Terminate() { platform::RequestTerminate(); }

void TApplication::Shutdown() {
  main_form_.reset();
  platform::DestroyWindowId(window_);
  window_ = 0;
}

}  // namespace qorn::launcher
