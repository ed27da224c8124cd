// The updater on Windows: applies the update described by the companion file
// beside the program, showing a small progress dialog with a Cancel button,
// and says at the end how it went: the files updated and kept, that a Cancel
// changed nothing, or why it failed and that nothing was changed. Exit codes
// as `Updater.exe --help` lists them (update_errors.h).
//
// The package's UI mode chooses what a run shows: full (all of the above,
// and a dialog that names the programs holding files of the update, with
// Retry, Cancel and, when the Restart Manager can close and restart them
// all, "Close them and continue"), progress (the dialog alone, no question
// and no end message) or silent (no window, box or prompt at all, not even
// the administrator prompt). Every run writes its log to %TEMP%
// (update_log.h); a failure's end message names it.
//
// A logoff or shutdown while it works is held off, with a reason Windows
// shows, until the update has ended: while the files are staged it cancels
// (and puts everything back), once the installed files are being replaced it
// completes, which takes moments. `--recover` only puts right what an
// interrupted run left in the target folder, showing nothing unless that fails.
//
// The manifest asks for "asInvoker": the updater runs with the rights of the
// user who started it and asks for an administrator only when the target
// folder needs one (it then starts itself again through the shell's "runas"
// verb). "highestAvailable" would show every administrator the prompt even
// for a folder of their own, and "requireAdministrator" would show it to
// everyone; a standard user, who gets no prompt from "highestAvailable",
// would fail in Program Files without ever being asked.
#include <windows.h>

#include <commctrl.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "elevation.h"
#include "errors/exception.h"
#include "platform/file.h"
#include "platform/host_text.h"
#include "platform/messages.h"
#include "platform/temp_path.h"
#include "platform/win32/wide_text.h"
#include "qorn_version.h"
#include "support/module_init.h"
#include "update/target_location.h"
#include "update/update_errors.h"
#include "update/updater_core.h"
#include "updater_modules.h"
#include "updater_resources.h"

#ifdef QORN_UPDATER_TEST_HOOKS
// Test builds of the updater only (tests/e2e): the shipped updater has no
// such function and nothing that sets a hook.
void InstallUpdaterTestHooks();
#endif

namespace {

constexpr wchar_t kTitle[] = L"Updater";

// The question about files in use, for the dialog's procedure.
struct InUseQuestion {
  std::wstring text;
  bool can_close = false;
  HWND* shown = nullptr;  // the dialog while it is open
};

// Windows calls this: it must let no exception out, and raises none.
INT_PTR CALLBACK InUseProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* question = reinterpret_cast<InUseQuestion*>(lparam);
    *question->shown = dialog;
    ::SetDlgItemTextW(dialog, IDC_UPDATER_IN_USE_TEXT, question->text.c_str());
    ::ShowWindow(::GetDlgItem(dialog, IDC_UPDATER_CLOSE_APPS), question->can_close ? SW_SHOW : SW_HIDE);
    ::SetFocus(::GetDlgItem(dialog, IDRETRY));
    return FALSE;
  }
  if (message == WM_COMMAND) {
    const WORD id = LOWORD(wparam);
    if (id == IDRETRY || id == IDCANCEL || id == IDC_UPDATER_CLOSE_APPS) {
      ::EndDialog(dialog, id);
      return TRUE;
    }
  }
  if (message == WM_CLOSE) {
    ::EndDialog(dialog, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

// The edit control's line breaks.
std::wstring WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return qorn::platform::Wide(out);
}

class DialogView : public qorn::update::UpdaterView {
 public:
  // `shown`: the dialog appears; a silent run keeps it hidden, for the
  // logoff and shutdown messages only.
  DialogView(HINSTANCE instance, bool shown) : instance_(instance), shown_(shown) {
    dialog_ = ::CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_UPDATER_PROGRESS), nullptr, &DialogView::Proc,
                                   reinterpret_cast<LPARAM>(this));
    if (dialog_) {
      ::SendDlgItemMessageW(dialog_, IDC_UPDATER_BAR, PBM_SETRANGE32, 0, 100);
      if (shown_) {
        ::ShowWindow(dialog_, SW_SHOWNORMAL);
        ::UpdateWindow(dialog_);
      }
    }
  }
  ~DialogView() override {
    if (dialog_) ::DestroyWindow(dialog_);
  }

  HWND Window() const { return dialog_; }

  void Started(const std::string& target, int32_t, int32_t) override {
    SetText(IDC_UPDATER_STATUS, "Applying the update to " + target);
    if (dialog_) blocking_shutdown_ = ::ShutdownBlockReasonCreate(dialog_, L"An update is being applied.") != FALSE;
    qorn::platform::ProcessPendingMessages();
  }
  void CommitBegins() override { committing_ = true; }
  void Progress(const qorn::update::UpdateProgress& progress) override {
    if (!dialog_) return;
    if (progress.stored_name != shown_file_) {
      shown_file_ = progress.stored_name;
      SetText(IDC_UPDATER_FILE, shown_file_);
    }
    if (progress.percent != shown_percent_) {
      shown_percent_ = progress.percent;
      ::SendDlgItemMessageW(dialog_, IDC_UPDATER_BAR, PBM_SETPOS, shown_percent_, 0);
    }
  }
  // A click on Cancel is fetched by LetMessagesThrough or, between blocks,
  // by the archive component's pump.
  bool CancelRequested() override { return cancel_requested_; }
  void LetMessagesThrough() override { qorn::platform::ProcessPendingMessages(); }
  // Asked in a full UI only. A logoff meanwhile answers Cancel.
  qorn::update::InUseAnswer AskFilesInUse(const qorn::update::FilesInUse& in_use) override {
    if (cancel_requested_) return qorn::update::InUseAnswer::kCancel;
    InUseQuestion question{WithCrLf(qorn::update::InUseQuestion(in_use)), in_use.CanClose(), &in_use_dialog_};
    const INT_PTR answer =
        ::DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_UPDATER_IN_USE), shown_ ? dialog_ : nullptr, InUseProc,
                          reinterpret_cast<LPARAM>(&question));
    in_use_dialog_ = nullptr;
    if (cancel_requested_) return qorn::update::InUseAnswer::kCancel;
    if (answer == IDRETRY) return qorn::update::InUseAnswer::kRetry;
    if (answer == IDC_UPDATER_CLOSE_APPS) return qorn::update::InUseAnswer::kCloseAndContinue;
    return qorn::update::InUseAnswer::kCancel;
  }

  // The run has ended: the last line, the bar full after a success, no more
  // Cancel.
  void Ended(const qorn::update::RunResult& result) {
    if (!dialog_) return;
    if (blocking_shutdown_) ::ShutdownBlockReasonDestroy(dialog_);
    blocking_shutdown_ = false;
    ending_ = true;
    ::EnableWindow(::GetDlgItem(dialog_, IDCANCEL), FALSE);
    SetText(IDC_UPDATER_STATUS, result.status);
    SetText(IDC_UPDATER_FILE, "");
    if (result.exit_code == qorn::update::kExitApplied || result.exit_code == qorn::update::kExitRestartNeeded) {
      ::SendDlgItemMessageW(dialog_, IDC_UPDATER_BAR, PBM_SETPOS, 100, 0);
    }
  }
  void Hide() {
    if (dialog_) ::ShowWindow(dialog_, SW_HIDE);
  }

 private:
  void SetText(int control, const std::string& text) {
    if (dialog_) ::SetDlgItemTextW(dialog_, control, qorn::platform::Wide(text).c_str());
  }

  // Windows calls this: it must let no exception out, and raises none.
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      return TRUE;
    }
    auto* self = reinterpret_cast<DialogView*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (!self) return FALSE;
    if (message == WM_QUERYENDSESSION && !self->ending_) {
      // Not now: staging is cancelled and undone, a commit completes; the
      // user can log off a moment later.
      if (!self->committing_) self->RequestCancel();
      ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, FALSE);
      return TRUE;
    }
    if ((message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) || message == WM_CLOSE) {
      if (::IsWindowEnabled(::GetDlgItem(dialog, IDCANCEL))) self->RequestCancel();
      return TRUE;
    }
    return FALSE;
  }

  void RequestCancel() {
    if (cancel_requested_) return;
    cancel_requested_ = true;
    if (in_use_dialog_) ::EndDialog(in_use_dialog_, IDCANCEL);
    ::EnableWindow(::GetDlgItem(dialog_, IDCANCEL), FALSE);
    ::SetDlgItemTextW(dialog_, IDC_UPDATER_STATUS, L"Stopping and putting everything back...");
  }

  HINSTANCE instance_;
  bool shown_;
  HWND dialog_ = nullptr;
  HWND in_use_dialog_ = nullptr;
  bool cancel_requested_ = false;
  bool committing_ = false;
  bool ending_ = false;
  bool blocking_shutdown_ = false;
  std::string shown_file_;
  int shown_percent_ = -1;
};

bool HasArgument(const char* name) {
  for (int i = 1; i < __argc; ++i) {
    if (std::strcmp(__argv[i], name) == 0) return true;
  }
  return false;
}

void ShowEnd(HWND owner, const qorn::update::RunResult& result) {
  if (result.message.empty()) return;
  const std::string text = result.failed ? "The update could not be applied.\n\n" + result.message : result.message;
  ::MessageBoxW(owner, qorn::platform::Wide(text).c_str(), kTitle,
                MB_OK | (result.failed ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
#ifdef QORN_UPDATER_TEST_HOOKS
  InstallUpdaterTestHooks();
#endif
  // The copy started with administrator rights never asks for them again,
  // and goes on in the log of the run that started it.
  const bool elevated = HasArgument(qorn::update::kElevatedArgument);
  std::string temp;
  qorn::platform::TempPath(temp);
  qorn::update::UpdateLog log(temp, elevated);
  qorn::update::RunResult result;
  // Until the companion file says otherwise, a failure is shown.
  qorn::companion::TUiMode mode = qorn::companion::TUiMode::umFull;
  try {
    // The start-up order, one table: updater_modules.cc.
    qorn::support::InitializeModules(qorn::update::UpdaterModules());
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    if (HasArgument("--help")) {
      ::MessageBoxW(nullptr,
                    qorn::platform::Wide("Updater.exe [--recover] [--help]\n\n" + qorn::update::UsageText()).c_str(),
                    kTitle, MB_OK | MB_ICONINFORMATION);
      qorn::support::FinalizeModules();
      return qorn::update::kExitApplied;
    }
    const std::vector<std::string> arguments = qorn::platform::HostArguments(__argc, __argv);
    log.Line(qorn::update::StartLine(
        QORN_VERSION_TEXT, std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end())));
    std::string self;
    if (qorn::platform::OwnExecutablePath(&self) != 0)
      throw qorn::errors::Exception("Cannot find the updater's own folder");
    const std::string folder = qorn::update::FolderOfProgram(self);
    if (HasArgument(qorn::update::kRecoverArgument)) {
      result = qorn::update::RunRecovery(folder, qorn::update::ExpandTargetLocation, qorn::update::SystemUpdateFiles(),
                                         &log);
      if (result.failed) ShowEnd(nullptr, result);
      qorn::support::FinalizeModules();
      return result.exit_code;
    }
    const qorn::companion::TCompanion companion = qorn::companion::ReadCompanionFile(
        qorn::base::JoinPath(folder, qorn::companion::kCompanionFileName, qorn::platform::kNativePaths));
    mode = companion.UiMode;
    DialogView view(instance, mode != qorn::companion::TUiMode::umSilent);
    qorn::update::ElevateFunc elevate;
    if (!elevated) {
      elevate = [&view, &self] {
        // The copy shows its own window and its own end.
        view.Hide();
        return qorn::update::RunElevatedCopy(self, qorn::update::kElevatedArgument);
      };
    }
    result = qorn::update::RunCompanionUpdate(companion, folder, qorn::update::ExpandTargetLocation, view, elevate,
                                              qorn::update::SystemUpdateFiles(), &log);
    view.Ended(result);
    // Only a full UI ends with a message.
    if (mode == qorn::companion::TUiMode::umFull) ShowEnd(view.Window(), result);
  } catch (const std::exception& e) {
    result = qorn::update::EndWithFailure(e, &log);
    if (mode == qorn::companion::TUiMode::umFull) ShowEnd(nullptr, result);
  }
  qorn::support::FinalizeModules();
  return result.exit_code;
}
