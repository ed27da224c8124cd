#include "archive/archive_module.h"

#include "support/module_init.h"

namespace qorn::archive {
namespace {

std::unique_ptr<ArchiveGlobals>& Globals() {
  static std::unique_ptr<ArchiveGlobals> globals;
  return globals;
}

// The archive subsystem starts last among the support library's modules.
const support::ModuleRegistration kArchiveModule(support::ModuleOrder::kArchive, "archive globals",
                                                 InitializeArchiveModule, FinalizeArchiveModule);

}  // namespace

ArchiveGlobals* SharedArchiveGlobals() { return Globals().get(); }

void InitializeArchiveModule() {
  if (Globals()) return;
  auto globals = std::make_unique<ArchiveGlobals>();
  globals->Compress = std::make_unique<TQornCompress>();
  Globals() = std::move(globals);
}

void FinalizeArchiveModule() { Globals().reset(); }

}  // namespace qorn::archive
