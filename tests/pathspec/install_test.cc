/*
 * Checks that the location list is absent before initialization, empty after it, kept by a
 * repeated initialization and gone after a single finalization.
 */
#include "pathspec/install.h"

#include <gtest/gtest.h>

namespace qorn::pathspec {
namespace {

TEST(NetInstallLocations, ExistEmptyWhileTheModuleIsUp) {
  ASSERT_EQ(NetInstallLocations(), nullptr);
  InitializeNetInstallModule();
  TCustomNetInstallLocationList* list = NetInstallLocations();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count(), 0);
  InitializeNetInstallModule();
  EXPECT_EQ(NetInstallLocations(), list);
  FinalizeNetInstallModule();
  EXPECT_EQ(NetInstallLocations(), nullptr);
}

}  // namespace
}  // namespace qorn::pathspec
