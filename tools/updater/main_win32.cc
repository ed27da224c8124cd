// The updater on Windows: applies the update described by the companion file
// beside the program, showing a small progress dialog with a Cancel button.
// Reads no arguments. Exit code 0 when every file was processed; 1 after a
// failure (shown in a message box) or after Cancel (no box: the user asked
// for it; the files finished before it stay).
#include <windows.h>

#include <commctrl.h>

#include <exception>
#include <string>

#include "errors/exception.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "support/module_init.h"
#include "target_location.h"
#include "updater_core.h"
#include "updater_modules.h"
#include "updater_resources.h"

namespace {

constexpr char kTitle[] = "Updater";

class DialogView : public qorn::updater::UpdaterView {
 public:
  explicit DialogView(HINSTANCE instance) {
    dialog_ = ::CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_UPDATER_PROGRESS), nullptr, &DialogView::Proc,
                                   reinterpret_cast<LPARAM>(this));
    if (dialog_) {
      ::SendDlgItemMessageA(dialog_, IDC_UPDATER_BAR, PBM_SETRANGE32, 0, 100);
      ::ShowWindow(dialog_, SW_SHOWNORMAL);
      ::UpdateWindow(dialog_);
    }
  }
  ~DialogView() override {
    if (dialog_) ::DestroyWindow(dialog_);
  }

  HWND Window() const { return dialog_; }

  void Started(const std::string& target, int32_t file_count) override {
    SetText(IDC_UPDATER_STATUS, "Applying the update to " + target);
    qorn::platform::ProcessPendingMessages();
  }
  void Progress(const qorn::archive::TlzhFileStats& stats) override {
    if (!dialog_) return;
    if (stats.FileName != shown_file_) {
      shown_file_ = stats.FileName;
      SetText(IDC_UPDATER_FILE, shown_file_);
    }
    if (stats.TotalPercentDone != shown_percent_) {
      shown_percent_ = stats.TotalPercentDone;
      ::SendDlgItemMessageA(dialog_, IDC_UPDATER_BAR, PBM_SETPOS, shown_percent_, 0);
    }
  }
  bool CancelRequested() override { return cancel_requested_; }

 private:
  void SetText(int control, const std::string& text) {
    if (dialog_) ::SetDlgItemTextA(dialog_, control, text.c_str());
  }

  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      return TRUE;
    }
    auto* self = reinterpret_cast<DialogView*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    if (!self) return FALSE;
    if ((message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) || message == WM_CLOSE) {
      self->cancel_requested_ = true;
      ::EnableWindow(::GetDlgItem(dialog, IDCANCEL), FALSE);
      ::SetDlgItemTextA(dialog, IDC_UPDATER_STATUS, "Stopping...");
      return TRUE;
    }
    return FALSE;
  }

  HWND dialog_ = nullptr;
  bool cancel_requested_ = false;
  std::string shown_file_;
  int shown_percent_ = -1;
};

void ShowFailure(HWND owner, const std::string& message) {
  const std::string text = "The update could not be applied.\n\n" + message;
  ::MessageBoxA(owner, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int exit_code = 1;
  std::string failure;
  try {
    // The start-up order, one table: updater_modules.cc.
    qorn::support::InitializeModules(qorn::updater::UpdaterModules());
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    std::string self;
    if (qorn::platform::OwnExecutablePath(&self) != 0)
      throw qorn::errors::Exception("Cannot find the updater's own folder");
    DialogView view(instance);
    const qorn::updater::UpdateOutcome outcome =
        qorn::updater::ApplyUpdate(qorn::updater::FolderOfProgram(self), qorn::updater::ExpandTargetLocation, view);
    exit_code = outcome.cancelled ? 1 : 0;
  } catch (const qorn::errors::Exception& e) {
    failure = e.Message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) ShowFailure(nullptr, failure);
  qorn::support::FinalizeModules();
  return exit_code;
}
