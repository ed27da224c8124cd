// The launcher's start-up table as its program entry runs it: the system's
// order forwards, the reverse at the end, and what each row sets up.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "archive/archive_module.h"
#include "launcher/launcher_modules.h"
#include "pathspec/install.h"
#include "pathspec/path_specifier.h"
#include "support/module_init.h"
#include "version/version_resource.h"

namespace qorn::launcher {
namespace {

// The test covers one full cycle: it looks at the shared objects before the start, between start
// and stop, and after the stop, while an observer notes the text of each step for the comparison
// at the end.
TEST(LauncherModules, StartInTheSystemsOrderAndStopInReverse) {
  std::vector<std::string> steps;
  // The observer holds a reference to the local steps, so it has to be taken off again before the
  // test returns.
  support::SetModuleObserverForTesting([&](const std::string& step) { steps.push_back(step); });

  // Null here shows that the objects found further down were made by the start and were not there
  // already.
  EXPECT_EQ(pathspec::NetInstallLocations(), nullptr);
  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(archive::SharedArchiveGlobals(), nullptr);
  const std::terminate_handler before = std::get_terminate();

  support::InitializeModules(LauncherModules());
  EXPECT_NE(std::get_terminate(), before) << "the crash reporter takes what std::terminate finds";
  ASSERT_NE(pathspec::NetInstallLocations(), nullptr);
  // The list exists but starts empty, whereas the path specifier classes below are already
  // registered when the start returns.
  EXPECT_EQ(pathspec::NetInstallLocations()->Count(), 0);
  ASSERT_NE(version::SharedVersionResource(), nullptr);
  ASSERT_NE(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses()->Count(), 15);
  ASSERT_NE(archive::SharedArchiveGlobals(), nullptr);
  EXPECT_NE(archive::SharedArchiveGlobals()->Compress, nullptr);

  support::FinalizeModules();
  support::SetModuleObserverForTesting(nullptr);
  EXPECT_EQ(pathspec::NetInstallLocations(), nullptr);
  EXPECT_EQ(version::SharedVersionResource(), nullptr);
  EXPECT_EQ(pathspec::PathSpecifierClasses(), nullptr);
  EXPECT_EQ(archive::SharedArchiveGlobals(), nullptr);
  // The start replaced this handler, so finding the same one again shows that the stop undid it.
  EXPECT_EQ(std::get_terminate(), before);

  // Seven starts are followed by seven stops in mirrored order: launcher main starts last and
  // stops first, library loading starts first and stops last.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       // the platform's modules
                       "start library loading",
                       "start crash reporter",
                       // the support library's, in the system's order
                       "start network install locations",
                       "start shared version reader",
                       "start path specifiers",
                       "start archive globals",
                       // the main window last
                       "start launcher main",
                       "stop launcher main",
                       "stop archive globals",
                       "stop path specifiers",
                       "stop shared version reader",
                       "stop network install locations",
                       "stop crash reporter",
                       "stop library loading",
                   }));
}

}  // namespace
}  // namespace qorn::launcher
