// Start-up and shutdown work of the subsystems, run once per program in a
// fixed order: every module's initialisation before the program entry proper,
// every finalisation in the reverse order at the end (also when a quit message
// ends the program early, through Halt).
//
// A subsystem registers its work from one file of its own library:
//
//   // src/archive/archive_module.cc
//   #include "support/module_init.h"
//   namespace {
//   void Start() { ... }   // create the process-wide state
//   void Stop() { ... }    // release it
//   const qorn::support::ModuleRegistration kModule(qorn::support::ModuleOrder::kArchive,
//                                                    "archive", Start, Stop);
//   }
//
// The launcher links every subsystem library whole, so such a file takes part
// although nothing refers to it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qorn::support {

// The fixed order: the platform's modules, the payload storage, the support
// library's modules (the network install locations list, the shared version
// reader, the path specifier lists, the archive globals), the launcher's
// main-window module last.
enum class ModuleOrder : int {
  kPlatform = 0,
  kStorage = 10,
  kNetworkInstallLocations = 20,
  kVersionReader = 30,
  kPathSpecifiers = 40,
  kArchive = 50,
  kLauncherMain = 100,
};

using ModuleWork = std::function<void()>;

// Registers a module's initialisation and finalisation (either may be empty).
// Modules of the same order run in the order they registered.
void RegisterModule(ModuleOrder order, std::string name, ModuleWork initialize, ModuleWork finalize);

// Registers at static-initialisation time; declare one per module at
// namespace scope.
struct ModuleRegistration {
  ModuleRegistration(ModuleOrder order, const char* name, ModuleWork initialize, ModuleWork finalize) {
    RegisterModule(order, name, std::move(initialize), std::move(finalize));
  }
};

// Runs every registered initialisation once, in order. An initialisation that
// throws stops the start-up: the modules already initialised are finalised in
// reverse and the exception goes on to the caller.
void InitializeModules();

// Runs the finalisations of the initialised modules in reverse order, once;
// later calls do nothing. A finalisation that throws does not stop the others.
void FinalizeModules();

// The names of the registered modules in the order they initialise.
std::vector<std::string> ModuleNames();

// Ends the program with `exit_code`: finalises the modules, then exits the
// process without returning to any caller.
[[noreturn]] void Halt(int exit_code);

// Replaces what Halt does (for tests; it must not return, e.g. throw).
// An empty function restores the real one.
void SetHaltForTesting(std::function<void(int)> halt);

// Forgets every registration and the initialised state (for tests).
void ResetModulesForTesting();

}  // namespace qorn::support
