// The updater's start-up table: the modules its program entries initialise,
// in the system's order, and finalise in reverse.
#pragma once

#include <span>

#include "support/module_init.h"

namespace qorn::update {

// The table main_win32.cc and main_posix.cc run (the tests run the same one).
std::span<const support::ModuleEntry> UpdaterModules();

}  // namespace qorn::update
