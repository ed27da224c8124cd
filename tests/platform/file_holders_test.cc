// A restart-manager session over files no other program holds: every
// system answers without holders (Wine's Restart Manager never names any,
// so what Windows names is tested through the updater's seam).
#include "platform/file_holders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/last_error.h"

namespace qorn::platform {
namespace {

TEST(FileHoldersTest, FilesNoOtherProgramHoldsHaveNoHolders) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qorn-holders-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(root);
  const std::string free_file = (root / "free.dll").string();
  const std::string own_file = (root / "own.dll").string();
  for (const std::string& path : {free_file, own_file}) {
    File file;
    ASSERT_EQ(file.Open(path, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
  }
  // This process's own hold is never another program's.
  File own;
  ASSERT_EQ(own.Open(own_file, FileAccess::kRead, FileShare::kExclusive, FileDisposition::kOpenExisting), 0u);

  FileHolderSession session;
  std::vector<FileHolder> holders = {FileHolder{}};
  EXPECT_EQ(session.Holders(&holders), kErrorInvalidHandle) << "asked before the session started";
  EXPECT_TRUE(holders.empty());
  ASSERT_EQ(session.Start({free_file, own_file, (root / "missing.dll").string()}), 0u);
  EXPECT_EQ(session.Holders(&holders), 0u);
  EXPECT_TRUE(holders.empty());
  own.Close();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qorn::platform
