#include "updater_modules.h"

#include "pathspec/pathspec_module.h"
#include "platform/library_loading.h"
#include "version/version_resource.h"

namespace qorn::update {
namespace {

// What the updater uses, in the system's order. It reads no form stream and
// keeps no install state: no payload storage, no network install locations,
// no archive globals (it extracts with a component of its own).
constexpr support::ModuleEntry kModules[] = {
    // It runs from the temp folder, where others may leave libraries.
    {"library loading", platform::RestrictLibraryLoading, nullptr},
    // Extraction under an overwrite mode compares versions with it.
    {"shared version reader", version::InitializeVersionModule, version::FinalizeVersionModule},
    // The target location names a path specifier.
    {"path specifiers", pathspec::InitializePathSpecModule, pathspec::FinalizePathSpecModule},
};

}  // namespace

std::span<const support::ModuleEntry> UpdaterModules() { return kModules; }

}  // namespace qorn::update
