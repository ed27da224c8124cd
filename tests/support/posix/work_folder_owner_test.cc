// The sweep of stale work folders in a temporary folder that several users
// share: a folder of another user is left to that user, whatever its name
// and age. Giving a folder to another user needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "support/work_folder.h"
#include "testing/child_process.h"

namespace qorn::support {
namespace {

TEST(WorkFolderSweep, LeavesTheFoldersOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const std::string root = testing_support::NewTestFolder("owner");
  const std::string other = root + "TestWork-00000000deadbeef";
  ASSERT_EQ(platform::CreateFolder(other), 0u);
  platform::File file;
  ASSERT_EQ(file.Open(other + "/files.1", platform::FileAccess::kWrite, platform::FileShare::kRead,
                      platform::FileDisposition::kCreateAlways),
            0u);
  file.Close();
  ASSERT_EQ(::chown(other.c_str(), 4242, 4242), 0);
  const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 2 * 24 * 60 * 60;
  EXPECT_EQ(RemoveStaleWorkFolders(root, "TestWork-", later, 24 * 60 * 60), 0);
  EXPECT_TRUE(platform::FileExists(other + "/files.1"));
  ASSERT_EQ(::chown(other.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_EQ(RemoveStaleWorkFolders(root, "TestWork-", later, 24 * 60 * 60), 1) << "once it is this user's";
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace qorn::support
