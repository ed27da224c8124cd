// The archive subsystem's process-wide state: one archive component without
// owner and the install module's lists and settings, created at start-up and
// destroyed at shutdown. Nothing in the launcher's run uses it; it exists so
// that install code in the same program finds it ready.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/qorn_compress.h"

namespace qorn::archive {

struct ArchiveGlobals {
  std::unique_ptr<TQornCompress> Compress;      // the shared component
  std::vector<std::string> InstallFiles;        // files to install
  std::vector<std::string> CustomInstallFiles;  // files added by the installer's user
  std::vector<std::string> Items;               // the plain list
  std::vector<std::string> InstallContainers;   // archives holding the files
  int32_t FirstCounter = 0;
  int32_t SecondCounter = 0;
  bool FirstFlag = false;
  bool SecondFlag = false;
  bool Enabled = true;
  std::array<uint8_t, 2000> Buffer{};
  std::string Text;
};

// The state while the subsystem is initialised; null before and after.
ArchiveGlobals* SharedArchiveGlobals();

// Start-up: creates the state (idempotent). Shutdown: destroys it.
void InitializeArchiveModule();
void FinalizeArchiveModule();

}  // namespace qorn::archive
