// The parts of the Windows crash reporter that face the user: the box, the
// report viewer, the mail and the screenshot.
#pragma once

#include <windows.h>

#include <string>

#include "platform/crash_report.h"
#include "platform/png_writer.h"

namespace qorn::platform {

// Captures the whole virtual screen in 8-bit colour. Returns 0 or the code
// of the failing GDI call.
uint32_t CaptureScreen(PaletteImage* image);

// Shows the modal box for a report saved at `report_path` (may be empty when
// saving failed) and returns when the user chose "continue application".
// `screenshot` is written beside the report only when the user mails it.
void ShowCrashBox(const CrashReporterSettings& settings, const std::string& report, const std::string& report_path,
                  const PaletteImage& screenshot);

}  // namespace qorn::platform
