// The launcher's start-up table: the modules its program entry initialises,
// in the system's order, and finalises in reverse.
#pragma once

#include <span>

#include "support/module_init.h"

namespace qorn::launcher {

// The table launcher_main.cc runs (the tests run the same one).
std::span<const support::ModuleEntry> LauncherModules();

}  // namespace qorn::launcher
