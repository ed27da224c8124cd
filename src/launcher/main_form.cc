#include "launcher/main_form.h"

#include <ctime>
#include <functional>

#include "crash/exception_report.h"
#include "errors/exception.h"
#include "errors/unhandled.h"
#include "launcher/application.h"
#include "launcher/run_sequence.h"
#include "package/own_form.h"
#include "package/support_mail.h"
#include "platform/last_error.h"
#include "platform/messages.h"
#include "platform/single_instance.h"
#include "storage/form_stream.h"

namespace qorn::launcher {

TForm1* Form1 = nullptr;

namespace {

storage::TComponent* CreateLiveTimer(storage::TComponent* owner) { return new TLiveTimer(owner); }
storage::TComponent* CreateLiveOneInstance(storage::TComponent* owner) { return new TLiveOneInstance(owner); }

using Handler = std::function<void(storage::TPersistent*)>;

// Runs on the crash reporter's thread while the faulting thread stands
// still: the form it reads stays where it is.
void RemoveWorkFolderAtFatalEnd() {
  if (Form1 != nullptr) Form1->RemoveWorkFolder();
}

}  // namespace

std::string FailureText(const std::string& message) { return "Halvern Wizard patch could not be applied.\r" + message; }

void InstallLauncherCrashReporter(const std::string& version) {
  crash::InstallCrashReporter(kApplicationTitle, version, package::OwnSupportMail(), &RemoveWorkFolderAtFatalEnd);
}

const storage::TClassInfo& TLiveTimer::LiveClassInfo() {
  static const storage::TClassInfo info{"TTimer", &storage::TTimer::StaticClassInfo(), {}, CreateLiveTimer};
  return info;
}

TLiveTimer::~TLiveTimer() { platform::StopTimer(timer_); }

void TLiveTimer::SetEnabled(bool enabled) {
  Enabled = enabled;
  Update();
}

void TLiveTimer::Loaded() { Update(); }

void TLiveTimer::Update() {
  platform::StopTimer(timer_);
  timer_ = 0;
  if (Enabled && Interval > 0 && OnTimer.Assigned() && !Loading()) {
    // The tick runs from the system's timer callback: nothing may leave it,
    // so whatever the handler does not handle itself goes to the crash
    // reporter.
    timer_ = platform::StartTimer(static_cast<uint32_t>(Interval), [this] {
      try {
        OnTimer(this);
      } catch (...) {
        errors::ReportUnhandledException(std::current_exception());
      }
    });
  }
}

const storage::TClassInfo& TLiveOneInstance::LiveClassInfo() {
  static const storage::TClassInfo info{
      "TmxOneInstance", &storage::TmxOneInstance::StaticClassInfo(), {}, CreateLiveOneInstance};
  return info;
}

TLiveOneInstance::~TLiveOneInstance() { platform::ReleaseInstanceLock(lock_); }

void TLiveOneInstance::Loaded() {
  const std::string& name = Application.Title();
  const uint32_t code = platform::TakeInstanceLock(name, &lock_);
  if (code != platform::kErrorAlreadyExists && lock_ != 0) return;
  OnInstanceExists(this);
  if (SwitchToPrevious) platform::SwitchToWindowTitled(name);
  if (Terminate) Application.Terminate();
}

TForm1::TForm1() : TForm(nullptr, "TForm1") {
  platform::SetSessionEndHandlers([this] { return !updater_running_; }, [this] { SessionEnding(); });
}

TForm1::~TForm1() {
  platform::SetSessionEndHandlers(nullptr, nullptr);
  // Components go first (the timer stops, the lock is released), then the
  // window.
  while (ComponentCount() > 0) delete Components(ComponentCount() - 1);
  platform::DestroyWindowId(window_);
  work_folder_.Remove();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::Create(std::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    package::ReadOwnFormStream(this);
  } else {
    storage::ReadFormStream(bytes, this);
  }
  mxStorage1 = dynamic_cast<storage::TmxStorage*>(FindComponent("mxStorage1"));
  Timer1 = dynamic_cast<TLiveTimer*>(FindComponent("Timer1"));
  mxOneInstance1 = dynamic_cast<TLiveOneInstance*>(FindComponent("mxOneInstance1"));
  window_ = platform::CreateMainWindow(Application.Handle(), Caption, Left, Top, Width, Height);
  OnCreate(this);
  platform::ShowMainWindow(window_);
}

void TForm1::FormCreate(storage::TPersistent* Sender) {
  Top = 0;
  Left = 0;
  Width = 0;
  Height = 0;
  platform::SetWindowBounds(window_, Left, Top, Width, Height);
}

void TForm1::Timer1Timer(storage::TPersistent* Sender) {
  if (Timer1 != nullptr) Timer1->SetEnabled(false);
  RunObserver observer;
  observer.updater_started = [this] {
    updater_running_ = true;
    platform::SetShutdownBlockReason(Application.Handle(), kShutdownBlockReason);
  };
  observer.updater_ended = [this] {
    updater_running_ = false;
    platform::SetShutdownBlockReason(Application.Handle(), "");
  };
  observer.quit = [this](int code) {
    if (!quit_code_) quit_code_ = code;
    Withdraw();
  };
  try {
    try {
      if (mxStorage1 == nullptr) throw errors::Exception("The package holds no storage");
      updater_exit_ = RunSequence(*mxStorage1, work_folder_, observer);
    } catch (const errors::Exception& e) {
      failed_ = true;
      // Owned by the application window, so that its taskbar entry stands
      // for the dialog.
      platform::ShowErrorBox(Application.Handle(), FailureText(e.Message()));
    }
  } catch (...) {
    // Not the library's (no memory, a failing random source, or the dialog
    // itself failed): the crash reporter shows it, and the program ends as
    // failed all the same. Left running, it would hold the single-instance
    // lock with no window and no timer, and every later start would end
    // silently.
    failed_ = true;
    errors::ReportUnhandledException(std::current_exception());
  }
  Close();
}

void TForm1::RemoveWorkFolder() noexcept { work_folder_.Remove(); }

int TForm1::ExitCode(int loop_code) const {
  if (failed_) return 1;
  if (quit_code_) return *quit_code_ != 0 ? *quit_code_ : kExitClosedDuringWait;
  if (updater_exit_) return static_cast<int>(*updater_exit_);
  return loop_code;
}

void TForm1::Withdraw() {
  platform::WithdrawApplicationWindow(Application.Handle());
  platform::DestroyWindowId(window_);
  window_ = 0;
}

void TForm1::SessionEnding() noexcept {
  // Dated back past the sweep's age: the next start takes what the updater
  // still held when the session ended.
  work_folder_.Abandon(static_cast<int64_t>(std::time(nullptr)) - kStaleWorkFolderAge - 60);
}

void TForm1::Close() {
  Application.Terminate();
  platform::PostQuit(0);  // wakes the message loop so that it sees the end
}

const storage::TClassInfo* TForm1::FindFieldClass(std::string_view class_name) const {
  if (class_name == "TTimer") return &TLiveTimer::LiveClassInfo();
  if (class_name == "TmxOneInstance") return &TLiveOneInstance::LiveClassInfo();
  return nullptr;
}

std::optional<std::any> TForm1::FindMethod(const std::string& method_name) const {
  auto* self = const_cast<TForm1*>(this);
  if (method_name == "FormCreate") return Handler([self](storage::TPersistent* s) { self->FormCreate(s); });
  if (method_name == "Timer1Timer") return Handler([self](storage::TPersistent* s) { self->Timer1Timer(s); });
  return std::nullopt;
}

}  // namespace qorn::launcher
