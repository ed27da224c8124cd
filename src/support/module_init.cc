#include "support/module_init.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace qorn::support {
namespace {

struct Module {
  ModuleOrder order;
  std::string name;
  ModuleWork initialize;
  ModuleWork finalize;
};

struct Registry {
  std::vector<Module> modules;      // stable-sorted by order when initialising
  std::vector<size_t> initialized;  // indexes, in the order they ran
  bool started = false;
  std::function<void(int)> halt_for_testing;
};

// Built on first use: registrations run during static initialisation, in an
// order between files that nobody controls.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void RegisterModule(ModuleOrder order, std::string name, ModuleWork initialize, ModuleWork finalize) {
  TheRegistry().modules.push_back({order, std::move(name), std::move(initialize), std::move(finalize)});
}

void InitializeModules() {
  Registry& r = TheRegistry();
  if (r.started) return;
  r.started = true;
  std::stable_sort(r.modules.begin(), r.modules.end(),
                   [](const Module& a, const Module& b) { return a.order < b.order; });
  for (size_t i = 0; i < r.modules.size(); ++i) {
    try {
      if (r.modules[i].initialize) r.modules[i].initialize();
    } catch (...) {
      FinalizeModules();
      throw;
    }
    r.initialized.push_back(i);
  }
}

void FinalizeModules() {
  Registry& r = TheRegistry();
  while (!r.initialized.empty()) {
    const size_t i = r.initialized.back();
    r.initialized.pop_back();
    try {
      if (r.modules[i].finalize) r.modules[i].finalize();
    } catch (...) {
      // Shutdown goes on: the other modules still release what they hold.
    }
  }
}

std::vector<std::string> ModuleNames() {
  Registry& r = TheRegistry();
  std::vector<Module> sorted = r.modules;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Module& a, const Module& b) { return a.order < b.order; });
  std::vector<std::string> names;
  for (const Module& m : sorted) names.push_back(m.name);
  return names;
}

void Halt(int exit_code) {
  Registry& r = TheRegistry();
  if (r.halt_for_testing) {
    r.halt_for_testing(exit_code);
  }
  FinalizeModules();
  std::exit(exit_code);
}

void SetHaltForTesting(std::function<void(int)> halt) { TheRegistry().halt_for_testing = std::move(halt); }

void ResetModulesForTesting() {
  Registry& r = TheRegistry();
  r.modules.clear();
  r.initialized.clear();
  r.started = false;
}

}  // namespace qorn::support
