// The launcher's main window `TForm1` and its live components, built from the
// form stream the program carries: `mxStorage1` (the stored payload),
// `Timer1` (the one-shot start-up timer) and `mxOneInstance1` (the
// single-instance lock named after the application title).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/handle.h"
#include "platform/ui.h"
#include "storage/form_classes.h"
#include "storage/storage.h"
#include "support/work_folder.h"

namespace qorn::launcher {

// The exit code after a close of the taskbar entry during the wait (a quit
// message with code 0): the user cancelled (ERROR_CANCELLED).
inline constexpr int kExitClosedDuringWait = 1223;

// What the user is told at logoff or shutdown while the updater runs.
inline constexpr char kShutdownBlockReason[] = "The patch is being applied.";

// The window-message timer: ticks every Interval ms while Enabled and while
// the form's loading is over.
class TLiveTimer : public storage::TTimer {
 public:
  explicit TLiveTimer(storage::TComponent* owner) : TTimer(owner) {}
  ~TLiveTimer() override;
  static const storage::TClassInfo& LiveClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return LiveClassInfo(); }

  void SetEnabled(bool enabled);
  void Loaded() override;

 private:
  void Update();
  uintptr_t timer_ = 0;
};

// The single-instance component: once loaded it takes the lock named after
// the application title; when another copy holds it, it brings that copy
// forward (SwitchToPrevious) and asks the application to end (Terminate).
class TLiveOneInstance : public storage::TmxOneInstance {
 public:
  explicit TLiveOneInstance(storage::TComponent* owner) : TmxOneInstance(owner) {}
  ~TLiveOneInstance() override;  // releases the lock
  static const storage::TClassInfo& LiveClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return LiveClassInfo(); }

  void Loaded() override;

 private:
  platform::Handle lock_ = 0;
};

class TForm1 : public storage::TForm {
 public:
  TForm1();
  ~TForm1() override;

  // Reads the form stream `bytes` (or, when empty, the program's own
  // "TFORM1" resource) into this form, then creates its window and runs
  // FormCreate.
  void Create(std::span<const uint8_t> bytes = {});

  storage::TmxStorage* mxStorage1 = nullptr;
  TLiveTimer* Timer1 = nullptr;
  TLiveOneInstance* mxOneInstance1 = nullptr;

  void FormCreate(storage::TPersistent* Sender);
  // The first tick: disables the timer, runs the run sequence, and closes
  // the form in every case. An exception of the library is shown in the
  // failure dialog; any other goes to the crash reporter. Both mark the run
  // as failed. While the updater runs, the session may not end without the
  // user's word (the block reason says why); a close or quit meanwhile takes
  // the windows out of sight while the wait goes on.
  void Timer1Timer(storage::TPersistent* Sender);

  // Removes the run's work folder as far as its files are not in use (also
  // from the crash reporter, while this thread stands still). The form's
  // destructor does the same.
  void RemoveWorkFolder() noexcept;

  // Ends the application (the message loop ends).
  void Close();
  // True once a run sequence failed (its dialog or the crash box was shown).
  bool Failed() const { return failed_; }
  // The program's exit code once the message loop has ended with
  // `loop_code`: 1 after a failed run; after a close or quit during the
  // wait, the quit message's code, or kExitClosedDuringWait when that is 0;
  // else the updater's exit code when it ran and ended (0 stays 0), else
  // `loop_code` (no run took place: a second copy).
  int ExitCode(int loop_code) const;
  platform::WindowId Handle() const { return window_; }

  const storage::TClassInfo* FindFieldClass(std::string_view class_name) const override;
  // "FormCreate" and "Timer1Timer"; nothing for any other name, so that a
  // form naming another handler is refused while it is read.
  std::optional<std::any> FindMethod(const std::string& method_name) const override;

 private:
  // Takes the windows out of sight for the rest of the wait.
  void Withdraw();
  // The user's session ends while the updater runs: what can go of the work
  // folder goes, the rest is left to the next start's sweep.
  void SessionEnding() noexcept;

  platform::WindowId window_ = 0;
  bool failed_ = false;
  bool updater_running_ = false;
  std::optional<uint32_t> updater_exit_;
  std::optional<int> quit_code_;
  support::WorkFolder work_folder_;
};

// The text of the failure dialog for an exception's message.
std::string FailureText(const std::string& message);

// Installs the crash reporter as the launcher wants it: titled with the
// application title, at `version`, mailing to the support address the
// package carries (none: the mail opens with no recipient), and removing the
// run's work folder before a fatal end (a fault, std::terminate).
void InstallLauncherCrashReporter(const std::string& version);

// The form of the program, while it runs.
extern TForm1* Form1;

}  // namespace qorn::launcher
