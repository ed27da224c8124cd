#include "pathspec/pathspec_module.h"

#include "pathspec/builtin_specifiers.h"
#include "pathspec/install.h"
#include "pathspec/path_specifier.h"
#include "support/module_init.h"

namespace qorn::pathspec {
namespace {

// The install framework's start-up: its network install location list
// first, the path specifier lists later, each at its place in the
// program-wide order.
const support::ModuleRegistration kNetInstallModule(support::ModuleOrder::kNetworkInstallLocations,
                                                    "network install locations", InitializeNetInstallModule,
                                                    FinalizeNetInstallModule);
const support::ModuleRegistration kPathSpecModule(support::ModuleOrder::kPathSpecifiers, "path specifiers",
                                                  InitializePathSpecModule, FinalizePathSpecModule);

}  // namespace

void InitializePathSpecModule() {
  if (PathSpecifierClasses() != nullptr) return;
  internal::CreateLists();
  for (TPathSpecifierClass specifier_class : BuiltinPathSpecifierClasses()) {
    PathSpecifierClasses()->Add(specifier_class);
  }
}

void FinalizePathSpecModule() { internal::DestroyLists(); }

}  // namespace qorn::pathspec
