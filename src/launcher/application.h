// The application object of the launcher: its title, its hidden window, the
// main form and the message loop. One per program, `Application`.
#pragma once

#include <memory>
#include <string>

#include "platform/ui.h"
#include "qorn_version.h"
#include "storage/form_classes.h"

namespace qorn::launcher {

inline constexpr char kApplicationTitle[] = QORN_PACKAGE_TITLE;

class TApplication {
 public:
  // Lets exceptions of timer callbacks reach the crash reporter and creates
  // the hidden application window (untitled until SetTitle).
  void Initialize();
  const std::string& Title() const { return title_; }
  // The title of the taskbar entry and the name of the single-instance lock.
  void SetTitle(const std::string& title);
  platform::WindowId Handle() const { return window_; }

  // Takes ownership of the main form (the first form created).
  void SetMainForm(std::unique_ptr<storage::TForm> form);

  // Shows the application window (its taskbar entry) and runs the message
  // loop until the application is asked to end; returns the code of the quit
  // message that ended it (0 after Terminate). An application asked to end
  // before (a second copy) shows nothing and returns 0 at once.
  int Run();
  // Asks the application to end: the message loop ends at once.
  void Terminate();

  // Destroys the main form and the application window (at finalisation).
  void Shutdown();

 private:
  std::string title_;
  platform::WindowId window_ = 0;
  std::unique_ptr<storage::TForm> main_form_;
};

extern TApplication Application;

}  // namespace qorn::launcher
