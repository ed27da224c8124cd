#include "launcher/default_form.h"

#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "storage/storage.h"

namespace qorn::launcher {

std::vector<uint8_t> DefaultFormStream() {
  storage::TForm form(nullptr, "TForm1");
  form.SetName("Form1");
  form.Left = 543;
  form.Top = 245;
  form.Width = 338;
  form.Height = 298;
  form.Caption = "Form1";
  form.OnCreate.method = "FormCreate";

  auto* storage = new storage::TmxStorage(&form);
  storage->SetName("mxStorage1");
  storage->DesignLeft = 32;
  storage->DesignTop = 72;

  auto* timer = new storage::TTimer(&form);
  timer->SetName("Timer1");
  timer->Interval = 250;
  timer->OnTimer.method = "Timer1Timer";
  timer->DesignLeft = 40;
  timer->DesignTop = 8;

  auto* one = new storage::TmxOneInstance(&form);
  one->SetName("mxOneInstance1");
  one->SwitchToPrevious = true;
  one->Terminate = true;
  one->DesignLeft = 184;
  one->DesignTop = 72;
  return storage::WriteFormStream(form);
}

}  // namespace qorn::launcher
