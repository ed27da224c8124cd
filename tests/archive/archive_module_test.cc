/*
 * Walks the module's shared state through one life, from absent to created with its starting
 * values and back to absent.
 */
#include "archive/archive_module.h"

#include <gtest/gtest.h>

namespace qorn::archive {
namespace {

TEST(ArchiveModule, StartUpCreatesTheStateAndShutdownDestroysIt) {
  // Finalizing first gives a known start: the null check holds even when other code in the process
  // has already initialized the module.
  FinalizeArchiveModule();
  EXPECT_EQ(SharedArchiveGlobals(), nullptr);
  InitializeArchiveModule();
  ArchiveGlobals* globals = SharedArchiveGlobals();
  ASSERT_NE(globals, nullptr);
  ASSERT_NE(globals->Compress, nullptr);
  EXPECT_EQ(globals->Compress->Overwrite, owAlways);
  EXPECT_EQ(globals->Compress->CompressionLevel, colMax);
  EXPECT_TRUE(globals->InstallFiles.empty());
  EXPECT_TRUE(globals->Enabled);
  EXPECT_FALSE(globals->FirstFlag);
  EXPECT_EQ(globals->Buffer[1999], 0);
  InitializeArchiveModule();
  EXPECT_EQ(SharedArchiveGlobals(), globals) << "a second start-up keeps the state";
  FinalizeArchiveModule();
  EXPECT_EQ(SharedArchiveGlobals(), nullptr);
}

}  // namespace
}  // namespace qorn::archive
