#include "package/package_form.h"

namespace qorn::package {

storage::TmxStorage* FillPackageForm(storage::TForm* form) {
  form->SetClassName("TForm1");
  form->SetName("Form1");
  form->Left = 543;
  form->Top = 245;
  form->Width = 338;
  form->Height = 298;
  form->Caption = "Form1";
  form->Color = "clBtnFace";
  form->Font.Charset = "DEFAULT_CHARSET";
  form->Font.Color = "clWindowText";
  form->Font.Height = -11;
  form->Font.Name = "MS Sans Serif";
  form->OldCreateOrder = false;
  form->OnCreate.method = "FormCreate";
  form->PixelsPerInch = 96;
  form->TextHeight = 13;

  auto* storage = new storage::TmxStorage(form);
  storage->SetName("mxStorage1");
  storage->DesignLeft = 32;
  storage->DesignTop = 72;

  auto* timer = new storage::TTimer(form);
  timer->SetName("Timer1");
  timer->Interval = 250;
  timer->OnTimer.method = "Timer1Timer";
  timer->DesignLeft = 40;
  timer->DesignTop = 8;

  auto* one_instance = new storage::TmxOneInstance(form);
  one_instance->SetName("mxOneInstance1");
  one_instance->SwitchToPrevious = true;
  one_instance->Terminate = true;
  one_instance->DesignLeft = 184;
  one_instance->DesignTop = 72;
  return storage;
}

}  // namespace qorn::package
