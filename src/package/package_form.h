// The main window as every package carries it, built in one place for the
// bare launcher's default payload, for patchpack and for the tests.
#pragma once

#include "storage/form_classes.h"
#include "storage/storage.h"

namespace qorn::package {

// Fills `form` (written as "TForm1") as a package's main window: "Form1" at
// 543,245, 338 x 298, caption "Form1", OnCreate "FormCreate", the font and
// metrics of the shipped form; then its components in declaration order: an
// empty storage "mxStorage1", the start-up timer "Timer1" (250 ms, OnTimer
// "Timer1Timer") and the single-instance component "mxOneInstance1"
// (SwitchToPrevious and Terminate set). Returns the storage, owned by
// `form`, for the caller to add its items.
storage::TmxStorage* FillPackageForm(storage::TForm* form);

}  // namespace qorn::package
