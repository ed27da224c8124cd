/*
 * Runs a table of modules forwards at start-up and backwards at shutdown. One shared Runner keeps
 * the table and the count of initialised modules; that count tells FinalizeModules where to begin,
 * whether it is called at the normal end, by Halt or after a failed start.
 */
#include "support/module_init.h"

#include <cstdlib>
#include <utility>

namespace qorn::support {
namespace {

struct Runner {
  std::span<const ModuleEntry> modules;
  size_t initialized = 0;  // modules[0, initialized) have run their initialisation
  std::function<void(int)> halt_for_testing;
  std::function<void(const std::string&)> observer;
};

// Built on first use, so the setters work before InitializeModules has run.
Runner& TheRunner() {
  static Runner runner;
  return runner;
}

void Observe(const char* verb, const ModuleEntry& module) {
  if (TheRunner().observer) TheRunner().observer(std::string(verb) + " " + module.name);
}

}  // namespace

void InitializeModules(std::span<const ModuleEntry> modules) {
  Runner& r = TheRunner();
  if (r.initialized != 0) return;
  r.modules = modules;
  for (const ModuleEntry& module : modules) {
    try {
      Observe("start", module);
      if (module.initialize != nullptr) module.initialize();
    } catch (...) {
      FinalizeModules();
      throw;
    }
    // Counted only after success: if the third module throws, the count is 2 and only the second
    // and first are finalised.
    ++r.initialized;
  }
}

void FinalizeModules() {
  Runner& r = TheRunner();
  while (r.initialized != 0) {
    // Lowered before the call, so a finalisation that throws or calls Halt is not run again.
    const ModuleEntry& module = r.modules[--r.initialized];
    try {
      Observe("stop", module);
      if (module.finalize != nullptr) module.finalize();
    } catch (...) {
      // Shutdown goes on: the other modules still release what they hold.
    }
  }
}

void Halt(int exit_code) {
  Runner& r = TheRunner();
  if (r.halt_for_testing) {
    r.halt_for_testing(exit_code);
  }
  FinalizeModules();
  std::exit(exit_code);
}

void SetHaltForTesting(std::function<void(int)> halt) { TheRunner().halt_for_testing = std::move(halt); }

void SetModuleObserverForTesting(std::function<void(const std::string& step)> observer) {
  TheRunner().observer = std::move(observer);
}

}  // namespace qorn::support
