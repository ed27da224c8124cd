// The launcher's window as it reads its form stream.
#include "launcher/main_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "package/package_form.h"
#include "storage/form_stream.h"
#include "storage/stream_errors.h"

namespace qorn::launcher {
namespace {

// A package form whose handler names are set by `name_handlers`, written as
// a stream.
std::vector<uint8_t> PackageStream(const std::function<void(storage::TForm&)>& name_handlers) {
  storage::TForm form(nullptr, "TForm1");
  package::FillPackageForm(&form);
  name_handlers(form);
  return storage::WriteFormStream(form);
}

// A handler the window does not have is refused while the stream is read,
// before any component is loaded: the timer never starts and the
// single-instance lock is never taken, so the program ends instead of
// waiting hidden for a tick that never comes.
TEST(LauncherForm, RefusesAHandlerItDoesNotHave) {
  struct Case {
    const char* name;
    std::function<void(storage::TForm&)> name_handlers;
    std::string message;
  } cases[] = {
      {"timer",
       [](storage::TForm& f) { dynamic_cast<storage::TTimer*>(f.FindComponent("Timer1"))->OnTimer.method = "Missing"; },
       "Error reading Timer1.OnTimer: Invalid property value"},
      {"window", [](storage::TForm& f) { f.OnCreate.method = "FormDestroy"; },
       "Error reading Form1.OnCreate: Invalid property value"},
      {"single instance",
       [](storage::TForm& f) {
         dynamic_cast<storage::TmxOneInstance*>(f.FindComponent("mxOneInstance1"))->OnInstanceExists.method = "Timer2";
       },
       "Error reading mxOneInstance1.OnInstanceExists: Invalid property value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> stream = PackageStream(c.name_handlers);
    TForm1 form;
    try {
      form.Create(stream);
      ADD_FAILURE() << "no error";
    } catch (const storage::EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(form.Handle(), platform::WindowId{0}) << "no window is made";
  }
}

}  // namespace
}  // namespace qorn::launcher
