/*
 * Checks the temporary folder's form and the rules of CloseHandleLE, using real system handles. A
 * zero handle is ignored, an open one is closed, and a failed close raises unless the second
 * argument is true.
 */
#include "support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "errors/kv_errors.h"
#include "errors/library_errors.h"
#include "testing/os_handles.h"

namespace qorn::support {
namespace {

TEST(GetTempFolder, GivesTheSameFolderEndingWithASeparator) {
  const std::string first = GetTempFolder();
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(first.back() == '\\' || first.back() == '/') << first;
  EXPECT_EQ(GetTempFolder(), first);
}

TEST(CloseHandleLE, ZeroIsLeftAlone) {
  EXPECT_NO_THROW(CloseHandleLE(0, false));
  EXPECT_NO_THROW(CloseHandleLE(0, true));
}

TEST(CloseHandleLE, ClosesAnOpenHandle) {
  const platform::Handle handle = testing_support::OpenSomeHandle();
  EXPECT_NO_THROW(CloseHandleLE(handle, false));
  EXPECT_FALSE(testing_support::IsOpenHandle(handle));
}

TEST(CloseHandleLE, AClosedHandleRaisesWithTheSystemCode) {
  // The handle is closed first so that both later calls fail in the system. Nothing may open a
  // handle in between, because the system could give out the same number again and the calls would
  // then close that one.
  const platform::Handle handle = testing_support::OpenSomeHandle();
  CloseHandleLE(handle, false);
  EXPECT_NO_THROW(CloseHandleLE(handle, true));
  try {
    CloseHandleLE(handle, false);
    FAIL() << "closing twice must raise";
  } catch (const errors::ECreateFileL& e) {
    EXPECT_STREQ(e.ClassName(), "ECreateFileL");
    EXPECT_EQ(e.Message(), "Closing file");
    EXPECT_EQ(e.IoErrorCode, 6) << "ERROR_INVALID_HANDLE";
    EXPECT_EQ(e.Routine, "CloseHandleLE()");
    EXPECT_EQ(e.Action, "Closing file");
    EXPECT_EQ(e.Subject, "");
  }
}

}  // namespace
}  // namespace qorn::support
