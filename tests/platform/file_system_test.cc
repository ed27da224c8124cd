#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/temp_path.h"

namespace qorn::platform {
namespace {

// A folder of its own under the temp folder for each test.
class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string temp;
    ASSERT_EQ(TempPath(temp), 0u);
    dir_ = temp + "qorn_file_system_test_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    ASSERT_EQ(CreateFolder(dir_), 0u);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + kPathSeparator + name; }
  void Write(const std::string& name, const std::string& bytes) {
    File file;
    ASSERT_EQ(file.Open(Path(name), FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
    size_t done = 0;
    ASSERT_EQ(file.Write(bytes.data(), bytes.size(), &done), 0u);
  }

  std::string dir_;
};

TEST_F(FileSystemTest, FlushesAndWriteThroughRenames) {
  Write("a.bin", "bytes");
  EXPECT_EQ(FlushFilePath(Path("a.bin")), 0u);
  EXPECT_EQ(FlushFolder(dir_), 0u);
  EXPECT_EQ(MoveFileWriteThrough(Path("a.bin"), Path("b.bin")), 0u);
  EXPECT_TRUE(FileExists(Path("b.bin")));
  Write("a.bin", "other");
  // Never replacing, as MoveFilePath.
  EXPECT_EQ(MoveFileWriteThrough(Path("a.bin"), Path("b.bin")), kErrorAlreadyExists);
  EXPECT_NE(FlushFolder(Path("missing")), 0u);
  EXPECT_NE(FlushFilePath(Path("missing.bin")), 0u);
}

TEST_F(FileSystemTest, TellsWhatIsAtAPathWithoutFollowingLinks) {
  Write("a.bin", "bytes");
  ASSERT_EQ(CreateFolder(Path("sub")), 0u);
  std::error_code error;
  std::filesystem::create_directory_symlink(Path("sub"), Path("link"), error);
  struct Case {
    const char* name;
    EntryKind kind;
  };
  for (const Case& c : {Case{"a.bin", EntryKind::kFile}, Case{"sub", EntryKind::kFolder},
                        Case{"missing", EntryKind::kMissing}, Case{"link", EntryKind::kLink}}) {
    SCOPED_TRACE(c.name);
    if (c.kind == EntryKind::kLink && error) continue;  // links need a privilege here
    EntryKind kind = EntryKind::kFile;
    EXPECT_EQ(EntryKindOf(Path(c.name), &kind), 0u);
    EXPECT_EQ(kind, c.kind);
  }
  EntryKind kind = EntryKind::kFile;
  EXPECT_EQ(EntryKindOf(Path("missing") + kPathSeparator + "deeper", &kind), 0u);
  EXPECT_EQ(kind, EntryKind::kMissing);
}

TEST_F(FileSystemTest, TrustsOnlyPrivateFoldersOfItsOwn) {
  ASSERT_EQ(CreatePrivateFolder(Path("private")), 0u);
  Write("a.bin", "bytes");
  FolderTrust trust = FolderTrust::kMissing;
  EXPECT_EQ(CheckFolderTrust(Path("private"), &trust), 0u);
  EXPECT_EQ(trust, FolderTrust::kTrusted);
  EXPECT_EQ(CheckFolderTrust(Path("a.bin"), &trust), 0u);
  EXPECT_EQ(trust, FolderTrust::kNotAFolder);
  EXPECT_EQ(CheckFolderTrust(Path("missing"), &trust), kErrorFileNotFound);
  EXPECT_EQ(trust, FolderTrust::kMissing);
  std::error_code error;
  std::filesystem::create_directory_symlink(Path("private"), Path("link"), error);
  if (!error) {
    EXPECT_EQ(CheckFolderTrust(Path("link"), &trust), 0u);
    EXPECT_EQ(trust, FolderTrust::kLink);
  }
}

TEST_F(FileSystemTest, FreeSpaceAndPathLimits) {
  int64_t bytes = -1;
  EXPECT_EQ(FreeDiskSpace(dir_, &bytes), 0u);
  EXPECT_GT(bytes, 0);
  EXPECT_TRUE(PathFitsSystem(Path("a.bin")));
  EXPECT_FALSE(PathFitsSystem(Path(std::string(5000, 'a'))));
  // 259 characters fit on Windows, 260 do not; elsewhere a part of 256 bytes
  // is too long however short the whole.
  if (kPathSeparator == '\\') {
    EXPECT_TRUE(PathFitsSystem("C:\\" + std::string(256, 'a')));
    EXPECT_FALSE(PathFitsSystem("C:\\" + std::string(257, 'a')));
  } else {
    EXPECT_TRUE(PathFitsSystem("/" + std::string(255, 'a')));
    EXPECT_FALSE(PathFitsSystem("/" + std::string(256, 'a')));
  }
}

TEST_F(FileSystemTest, TheStoredNameOfAFile) {
  Write("LongFileName.dll", "bytes");
  std::string name;
  EXPECT_EQ(StoredNameOf(Path("LongFileName.dll"), &name), 0u);
  EXPECT_EQ(name, "LongFileName.dll");
  if (kPathSeparator == '\\') {
    // Windows finds a file whatever the letter case, and says how it is stored.
    EXPECT_EQ(StoredNameOf(Path("LONGFILENAME.DLL"), &name), 0u);
    EXPECT_EQ(name, "LongFileName.dll");
  }
  EXPECT_NE(StoredNameOf(Path("missing.dll"), &name), 0u);
}

}  // namespace
}  // namespace qorn::platform
