#include "platform/held_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/temp_path.h"

namespace qorn::platform {
namespace {

namespace fs = std::filesystem;

class HeldFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string temp;
    ASSERT_EQ(TempPath(temp), 0u);
    dir_ = temp + "qorn_held_folder_test_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ASSERT_EQ(CreateFolder(dir_), 0u);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + kPathSeparator + name; }
  void WriteFile(const std::string& name) {
    File f;
    ASSERT_EQ(f.Open(Path(name), FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
  }

  std::string dir_;
};

std::vector<std::string> Names(const std::vector<HeldFolderEntry>& entries) {
  std::vector<std::string> names;
  for (const HeldFolderEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(HeldFolderTest, ChildrenAreOpenedRelativeToTheHeldFolderAndLinksAreRefused) {
  ASSERT_EQ(CreateFolder(Path("sub")), 0u);
  WriteFile("file");
  if (kLinksNeedNoPrivilege) fs::create_directory_symlink(Path("sub"), Path("link"));
  HeldFolder folder;
  ASSERT_EQ(folder.Open(dir_ + kPathSeparator, FolderHold::kList), 0u);
  const struct {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"sub", 0}, {"file", kErrorNotAFolder}, {"missing", kErrorFileNotFound}, {"link", kErrorStoppedOnSymlink}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "link" && !kLinksNeedNoPrivilege) continue;
    HeldFolder child;
    EXPECT_EQ(child.OpenChild(folder, c.name, FolderHold::kList), c.code);
    EXPECT_EQ(child.IsOpen(), c.code == 0);
  }
  // Renamed while held: the held folder stays the one that was opened.
  HeldFolder sub;
  ASSERT_EQ(sub.OpenChild(folder, "sub", FolderHold::kList), 0u);
  FileIdentity before;
  ASSERT_EQ(sub.Identity(&before), 0u);
  ASSERT_EQ(MoveFilePath(Path("sub"), Path("moved")), 0u);
  ASSERT_EQ(CreateFolder(Path("sub")), 0u);
  HeldFolder moved;
  ASSERT_EQ(moved.Open(Path("moved"), FolderHold::kList), 0u);
  FileIdentity after;
  ASSERT_EQ(moved.Identity(&after), 0u);
  EXPECT_EQ(before, after);
  std::vector<HeldFolderEntry> entries;
  ASSERT_EQ(folder.List(&entries), 0u);
  for (const HeldFolderEntry& entry : entries) {
    if (entry.name == "moved") {
      EXPECT_EQ(entry.identity, before) << "the listing names the same folder";
    }
  }
  bool owned = false;
  EXPECT_EQ(folder.IsOwnedByCurrentUser(&owned), 0u);
  EXPECT_TRUE(owned);
}

TEST_F(HeldFolderTest, EntriesAreRemovedAsThemselves) {
  ASSERT_EQ(CreateFolder(Path("outside")), 0u);
  WriteFile("outside/keep");
  ASSERT_EQ(CreateFolder(Path("held")), 0u);
  WriteFile("held/file");
  WriteFile("held/read-only");
  ASSERT_EQ(SetReadOnly(Path("held/read-only"), true), 0u);
  ASSERT_EQ(CreateFolder(Path("held/empty")), 0u);
  ASSERT_EQ(CreateFolder(Path("held/full")), 0u);
  WriteFile("held/full/x");
  if (kLinksNeedNoPrivilege) fs::create_directory_symlink(Path("outside"), Path("held/link"));

  HeldFolder root;
  ASSERT_EQ(root.Open(dir_, FolderHold::kList), 0u);
  HeldFolder held;
  ASSERT_EQ(held.OpenChild(root, "held", FolderHold::kRemove), 0u);
  EXPECT_EQ(held.RemoveEntry("full"), kErrorDirNotEmpty);
  EXPECT_EQ(held.RemoveEntry("missing"), kErrorFileNotFound);
  {
    HeldFolder full;
    ASSERT_EQ(full.OpenChild(held, "full", FolderHold::kRemove), 0u);
    EXPECT_EQ(full.RemoveEntry("x"), 0u);
  }
  for (const char* name : {"file", "read-only", "empty", "full"}) EXPECT_EQ(held.RemoveEntry(name), 0u) << name;
  if (kLinksNeedNoPrivilege) {
    EXPECT_EQ(held.RemoveEntry("link"), 0u);
  }
  std::vector<HeldFolderEntry> entries;
  ASSERT_EQ(held.List(&entries), 0u);
  EXPECT_TRUE(entries.empty()) << Names(entries).size();
  EXPECT_TRUE(FileExists(Path("outside/keep"))) << "what the link named stays";

  ASSERT_EQ(root.RemoveChild("held", std::move(held)), 0u);
  EXPECT_FALSE(held.IsOpen());
  EXPECT_FALSE(DirectoryExists(Path("held")));
}

TEST_F(HeldFolderTest, AFolderInUseCannotBeHeldForRemoval) {
  ASSERT_EQ(CreateFolder(Path("sub")), 0u);
  Handle lock = 0;
  ASSERT_EQ(LockFolder(Path("sub"), &lock), 0u);
  HeldFolder root;
  ASSERT_EQ(root.Open(dir_, FolderHold::kList), 0u);
  HeldFolder sub;
  EXPECT_EQ(sub.OpenChild(root, "sub", FolderHold::kRemove), kErrorSharingViolation);
  EXPECT_EQ(sub.OpenChild(root, "sub", FolderHold::kList), 0u) << "listing stays open";
  UnlockFolder(lock);
  EXPECT_EQ(sub.OpenChild(root, "sub", FolderHold::kRemove), 0u);
  EXPECT_EQ(sub.SetLastWriteTime(86400), 0u);
  std::vector<HeldFolderEntry> entries;
  ASSERT_EQ(root.List(&entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].last_write, 86400);
}

}  // namespace
}  // namespace qorn::platform
