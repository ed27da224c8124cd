// Start-up and shutdown work of the subsystems, run once per program in the
// order its entry states: every module's initialisation before the program
// entry proper, every finalisation in the reverse order at the end (also when
// a quit message ends the program early, through Halt).
//
// A program lists its modules in one table, in the system's order: the
// platform's modules first, then the payload storage, then the support
// library's modules (the network install location list, the shared version
// reader, the path specifier lists, the archive globals), the program's own
// main-window module last. A program lists only what it uses, in that order:
//
//   constexpr qorn::support::ModuleEntry kModules[] = {
//       {"library loading", qorn::platform::RestrictLibraryLoading, nullptr},
//       {"shared version reader", qorn::version::InitializeVersionModule,
//        qorn::version::FinalizeVersionModule},
//   };
//   int main() {
//     qorn::support::InitializeModules(kModules);
//     ...
//     qorn::support::FinalizeModules();
//   }
//
// Nothing registers itself: a module that no table names does not run.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qorn::support {

// One row of a program's start-up table. Either function may be null.
struct ModuleEntry {
  const char* name;
  void (*initialize)();
  void (*finalize)();
};

// Runs the initialisations of `modules` once, in order, and keeps the table
// for FinalizeModules and Halt (it must outlive them: a table at namespace
// scope). An initialisation that throws stops the start-up: the modules
// already initialised are finalised in reverse and the exception goes on to
// the caller. A second call while modules are initialised does nothing.
void InitializeModules(std::span<const ModuleEntry> modules);

// Runs the finalisations of the initialised modules in reverse order, once;
// later calls do nothing. A finalisation that throws does not stop the others.
void FinalizeModules();

// Ends the program with `exit_code`: finalises the modules, then exits the
// process without returning to any caller.
[[noreturn]] void Halt(int exit_code);

// Replaces what Halt does (for tests; it must not return, e.g. throw).
// An empty function restores the real one.
void SetHaltForTesting(std::function<void(int)> halt);

// Called with "start NAME" before each initialisation and "stop NAME" before
// each finalisation (for tests that check a program's table as it runs). An
// empty function stops the calls.
void SetModuleObserverForTesting(std::function<void(const std::string& step)> observer);

}  // namespace qorn::support
