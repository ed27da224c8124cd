#include "updater_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/library_errors.h"
#include "pathspec/path_specifier.h"
#include "support/folders.h"
#include "support/module_init.h"
#include "support/path_text.h"
#include "update/target_location.h"
#include "version/version_resource.h"

namespace qorn::update {
namespace {

// The updater's start-up table as its program entries run it: what it sets
// up, in the system's order, and the reverse at the end; the target location
// expands with what it set up, and says what its specifier alone gave.
TEST(UpdaterModulesTest, ModulesStartInTheSystemsOrderAndTargetLocationsExpand) {
  std::vector<std::string> steps;
  support::SetModuleObserverForTesting([&](const std::string& step) { steps.push_back(step); });
  // Comparisons in the tests above made a reader of their own.
  version::FinalizeVersionModule();
  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  support::InitializeModules(UpdaterModules());
  EXPECT_NE(version::SharedVersionResource(), nullptr);
  ASSERT_NE(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses()->Count(), 15);
  const ExpandedLocation expanded = ExpandTargetLocation("psProgramFiles\\Velmora XQV");
  EXPECT_EQ(expanded.path, support::AddBackslash(support::GetProgramFilesDir()) + "Velmora XQV");
  EXPECT_EQ(expanded.specifier_path, support::GetProgramFilesDir());
  try {
    ExpandTargetLocation("psNowhere\\Velmora XQV");
    ADD_FAILURE() << "no error";
  } catch (const errors::IEPathSpecifier& e) {
    EXPECT_EQ(e.Message(), "Could not find the path specifier");
  }
  support::FinalizeModules();
  support::SetModuleObserverForTesting(nullptr);
  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"start library loading", "start shared version reader", "start path specifiers",
                                      "stop path specifiers", "stop shared version reader", "stop library loading"}));
}

}  // namespace
}  // namespace qorn::update
