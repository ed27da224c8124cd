// Registers the shared version reader with the program's start-up: it is
// created, reading the running program's own version resource, after the
// network install location list and before the path specifier lists.
#include "support/module_init.h"
#include "version/version_resource.h"

namespace qorn::version {
namespace {

const support::ModuleRegistration kVersionModule(support::ModuleOrder::kVersionReader, "shared version reader",
                                                 InitializeVersionModule, FinalizeVersionModule);

}  // namespace
}  // namespace qorn::version
