/*
 * Keeps the state behind one function-local pointer that start-up fills and shutdown empties, so a
 * later start-up builds a fresh state.
 */
#include "archive/archive_module.h"

namespace qorn::archive {
namespace {

std::unique_ptr<ArchiveGlobals>& Globals() {
  static std::unique_ptr<ArchiveGlobals> globals;
  return globals;
}

}  // namespace

ArchiveGlobals* SharedArchiveGlobals() { return Globals().get(); }

void InitializeArchiveModule() {
  if (Globals()) return;
  auto globals = std::make_unique<ArchiveGlobals>();
  globals->Compress = std::make_unique<TQornCompress>();
  // Stored last, so an exception while building leaves the pointer null.
  Globals() = std::move(globals);
}

void FinalizeArchiveModule() { Globals().reset(); }

}  // namespace qorn::archive
