/*
 * Fills the class list once at start-up, taking an existing class list as the sign that all three
 * lists are there, and drops the lists at shutdown.
 */
#include "pathspec/pathspec_module.h"

#include "pathspec/builtin_specifiers.h"
#include "pathspec/install.h"
#include "pathspec/path_specifier.h"

namespace qorn::pathspec {

void InitializePathSpecModule() {
  if (PathSpecifierClasses() != nullptr) return;
  internal::CreateLists();
  for (TPathSpecifierClass specifier_class : BuiltinPathSpecifierClasses()) {
    PathSpecifierClasses()->Add(specifier_class);
  }
}

void FinalizePathSpecModule() { internal::DestroyLists(); }

}  // namespace qorn::pathspec
