// The start-up and shutdown of the support library's process-wide state, in
// the order the program links it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_module.h"
#include "pathspec/path_specifier.h"
#include "support/module_init.h"
#include "version/version_resource.h"

namespace qorn::launcher {
namespace {

TEST(LauncherModules, StartInTheFixedOrderAndStopInReverse) {
  const std::vector<std::string> names = support::ModuleNames();
  std::vector<std::string> library_modules;
  for (const std::string& name : names) {
    if (name == "network install locations" || name == "shared version reader" || name == "path specifiers" ||
        name == "archive globals") {
      library_modules.push_back(name);
    }
  }
  EXPECT_EQ(library_modules, (std::vector<std::string>{"network install locations", "shared version reader",
                                                       "path specifiers", "archive globals"}));

  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(archive::SharedArchiveGlobals(), nullptr);
  support::InitializeModules();
  ASSERT_NE(version::SharedVersionResource(), nullptr);
  ASSERT_NE(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses()->Count(), 15);
  ASSERT_NE(archive::SharedArchiveGlobals(), nullptr);
  EXPECT_NE(archive::SharedArchiveGlobals()->Compress, nullptr);
  support::FinalizeModules();
  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(archive::SharedArchiveGlobals(), nullptr);
}

}  // namespace
}  // namespace qorn::launcher
