#include "support/work_folder.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "errors/library_errors.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "testing/child_process.h"

namespace qorn::support {
namespace {

namespace fs = std::filesystem;

constexpr char kPrefix[] = "TestWork-";
constexpr int64_t kDay = 24 * 60 * 60;

class WorkFolderTest : public ::testing::Test {
 protected:
  // The root ends with a separator, so names can be appended to it directly.
  void SetUp() override { root_ = testing_support::NewTestFolder("work"); }
  void TearDown() override {
    std::error_code ignored;
    // The owner's rights are restored first, since a folder without them could not be emptied.
    // Errors are ignored here because a failed clean-up should not fail the test.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  // A failed assertion here ends only this helper; the calling test goes on, with the failure
  // recorded.
  void Write(const std::string& path, const std::string& text = "x") {
    platform::File file;
    ASSERT_EQ(file.Open(path, platform::FileAccess::kWrite, platform::FileShare::kRead,
                        platform::FileDisposition::kCreateAlways),
              0u)
        << path;
    size_t done = 0;
    ASSERT_EQ(file.Write(text.data(), text.size(), &done), 0u);
  }
  // Lets tests write paths with '/' and turns each one into the system's separator.
  std::string Sub(const std::string& relative) const {
    std::string path = root_ + relative;
    for (char& c : path) {
      if (c == '/') c = platform::kPathSeparator;
    }
    return path;
  }

  std::string root_;
};

TEST_F(WorkFolderTest, CreatesMissingParentsDownFromTheFirstThatExists) {
  const std::string deep = Sub("a/b/c");
  EXPECT_EQ(CreateFolderWithParents(deep), 0u);
  EXPECT_TRUE(platform::DirectoryExists(deep));
  EXPECT_EQ(CreateFolderWithParents(deep + platform::kPathSeparator), 0u) << "existing, with a trailing separator";
  Write(Sub("file"));
  // The parent exists but is a file, so no folder can be made below it and the call must return an
  // error code.
  EXPECT_NE(CreateFolderWithParents(Sub("file/below")), 0u) << "a file stands in the way";
}

TEST(WorkFolderName, IsThePrefixAndSixteenHexDigits) {
  const struct {
    const char* name;
    bool expected;
  } cases[] = {
      {"TestWork-0123456789abcdef", true},  {"TestWork-0123456789ABCDEF", true},
      {"TestWork-0123456789abcde", false},  {"TestWork-0123456789abcdef0", false},
      {"TestWork-0123456789abcdeg", false}, {"testwork-0123456789abcdef", false},
      {"Other-0123456789abcdef", false},    {"TestWork-", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsWorkFolderName(c.name, kPrefix), c.expected);
  }
  const std::string made = NewWorkFolderName("T/", kPrefix);
  // Strips the two characters of "T/" and the closing separator. With the 9-character prefix and
  // 16 digits the full text has 28 characters, so substr(2, 25) leaves the bare name.
  EXPECT_TRUE(IsWorkFolderName(made.substr(2, made.size() - 3), kPrefix)) << made;
  EXPECT_EQ(made.back(), platform::kPathSeparator);
  // Sixteen hex digits hold 64 bits, so two equal names in a row are practically impossible.
  EXPECT_NE(NewWorkFolderName("T/", kPrefix), made) << "drawn from the random source";
}

TEST_F(WorkFolderTest, IsMadeInAMissingTemporaryFolderAndRemovedWithItsContent) {
  // Neither "gone" nor "Temp" exists yet, so Create has to make both before the work folder.
  const std::string temp = Sub("gone/Temp/");
  WorkFolder work;
  work.Create(temp, kPrefix);
  const std::string path = work.Path();
  // rfind with position 0 matches only at the start, so this is a prefix test.
  ASSERT_EQ(path.rfind(temp + kPrefix, 0), 0u) << path;
  ASSERT_TRUE(platform::DirectoryExists(path));
  Write(path + "files.1");
  Write(path + "read-only");
  // Windows refuses to delete a read-only file, so the removal must cope with that attribute.
  ASSERT_EQ(platform::SetReadOnly(path + "read-only", true), 0u);
  ASSERT_EQ(platform::CreateFolder(path + "left"), 0u);
  // A folder inside a folder, with a file at the bottom, needs a removal that goes down the tree
  // and deletes from the inside out.
  ASSERT_EQ(platform::CreateFolder(path + "left" + platform::kPathSeparator + "by the updater"), 0u);
  Write(path + "left" + platform::kPathSeparator + "by the updater" + platform::kPathSeparator + "log.txt");

  work.Remove();
  EXPECT_FALSE(platform::DirectoryExists(path));
  EXPECT_TRUE(work.Path().empty());
  EXPECT_TRUE(platform::DirectoryExists(temp)) << "the temporary folder stays";
  work.Remove();  // again: nothing to do
}

TEST_F(WorkFolderTest, TheDestructorRemovesTheFolder) {
  std::string path;
  {
    WorkFolder work;
    work.Create(root_, kPrefix);
    path = work.Path();
    Write(path + "Updater.exe");
  }
  EXPECT_FALSE(platform::DirectoryExists(path));
}

TEST_F(WorkFolderTest, NoFolderAtAllRaisesTheTemporaryFileError) {
  Write(Sub("file"));
  WorkFolder work;
  try {
    // "file" is a regular file, so no temporary folder can be made below it.
    work.Create(Sub("file/Temp/"), kPrefix);
    FAIL() << "a file in the way of the temporary folder";
  } catch (const errors::EAPIRoutines& e) {
    EXPECT_EQ(e.Message(), "Cannot create a temporary file");
  }
  // Without a created folder the object holds no path, so there is nothing for it to remove.
  EXPECT_TRUE(work.Path().empty());
}

TEST_F(WorkFolderTest, AFileInUseStaysWithItsFolderAndTheRestGoes) {
  if (!platform::kOpenFilesResistDeletion) GTEST_SKIP() << "this system deletes files that are in use";
  WorkFolder work;
  work.Create(root_, kPrefix);
  const std::string path = work.Path();
  Write(path + "Updater.exe");
  Write(path + "files.1");
  platform::File in_use;
  // The exclusive open makes the system refuse to delete this file while in_use holds it.
  ASSERT_EQ(in_use.Open(path + "Updater.exe", platform::FileAccess::kRead, platform::FileShare::kExclusive,
                        platform::FileDisposition::kOpenExisting),
            0u);
  work.Remove();
  EXPECT_TRUE(platform::FileExists(path + "Updater.exe"));
  // One file that cannot be deleted must not stop the removal of the others.
  EXPECT_FALSE(platform::FileExists(path + "files.1"));
  in_use.Close();
  // Once the file is closed, the same tree can be removed completely.
  EXPECT_TRUE(RemoveFolderTree(path));
}

TEST_F(WorkFolderTest, ALinkInsideIsRemovedButNotFollowed) {
  if (!platform::kLinksNeedNoPrivilege) GTEST_SKIP() << "links need a privilege here";
  const std::string outside = Sub("outside");
  ASSERT_EQ(platform::CreateFolder(outside), 0u);
  Write(outside + "/keep.txt");
  Write(Sub("keep-file.txt"));
  WorkFolder work;
  work.Create(root_, kPrefix);
  // One link leads to a folder and one to a file, both outside the work folder. Following either
  // during the removal would delete data that does not belong to it.
  fs::create_directory_symlink(outside, work.Path() + "folder-link");
  fs::create_symlink(Sub("keep-file.txt"), work.Path() + "file-link");
  const std::string path = work.Path();
  work.Remove();
  EXPECT_FALSE(platform::DirectoryExists(path));
  EXPECT_TRUE(platform::FileExists(outside + "/keep.txt"));
  EXPECT_TRUE(platform::FileExists(Sub("keep-file.txt")));
}

TEST_F(WorkFolderTest, RemovalTriesAgainWhileAFileIsStillInUse) {
  if (!platform::kOpenFilesResistDeletion) GTEST_SKIP() << "this system deletes files that are in use";
  WorkFolder work;
  work.Create(root_, kPrefix);
  const std::string path = work.Path();
  Write(path + "files.1");
  // A scanner that reads the file for a moment after the run.
  auto scanner = std::make_unique<platform::File>();
  ASSERT_EQ(scanner->Open(path + "files.1", platform::FileAccess::kRead, platform::FileShare::kExclusive,
                          platform::FileDisposition::kOpenExisting),
            0u);
  std::vector<uint32_t> pauses;
  SetRemovalPauseForTesting([&](uint32_t ms) {
    pauses.push_back(ms);
    if (pauses.size() == 2) scanner.reset();
  });
  work.Remove();
  SetRemovalPauseForTesting(nullptr);
  EXPECT_FALSE(platform::DirectoryExists(path)) << "removed once the scanner let go";
  EXPECT_EQ(pauses, (std::vector<uint32_t>{100, 200}));
}

TEST_F(WorkFolderTest, ALinkInThePlaceOfTheFolderIsNotFollowed) {
  if (!platform::kLinksNeedNoPrivilege) GTEST_SKIP() << "links need a privilege here";
  const std::string victim = Sub("victim");
  ASSERT_EQ(platform::CreateFolder(victim), 0u);
  Write(victim + "/keep.txt");
  const std::string link = Sub("TestWork-00000000deadbeef");
  fs::create_directory_symlink(victim, link);
  EXPECT_FALSE(RemoveFolderTree(link));
  EXPECT_TRUE(platform::FileExists(victim + "/keep.txt"));

  // A stale folder swapped for a link once it has been checked: what is held
  // is removed, what the link names stays.
  fs::remove(link);
  ASSERT_EQ(platform::CreateFolder(link), 0u);
  Write(link + "/files.1");
  SetSweepHookForTesting([&](const std::string& folder) {
    fs::rename(folder, Sub("moved away"));
    fs::create_directory_symlink(victim, folder);
  });
  const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 2 * kDay;
  EXPECT_EQ(RemoveStaleWorkFolders(root_, kPrefix, later, kDay), 0);
  SetSweepHookForTesting(nullptr);
  EXPECT_TRUE(platform::FileExists(victim + "/keep.txt"));
  EXPECT_FALSE(platform::FileExists(Sub("moved away/files.1"))) << "the held folder was emptied";
}

TEST_F(WorkFolderTest, TheSweepRemovesOnlyOldUnusedWorkFolders) {
  // Its name matches and it will seem old enough later, so only being in use protects it from the
  // sweep.
  WorkFolder running;
  running.Create(root_, kPrefix);
  const std::string stale = root_ + "TestWork-00000000deadbeef";
  ASSERT_EQ(platform::CreateFolder(stale), 0u);
  Write(stale + platform::kPathSeparator + "files.1");
  // Each name breaks one rule: too few digits, another prefix, and 17 digits instead of 16.
  const std::vector<std::string> others = {"TestWork-123", "Other-00000000deadbeef", "TestWork-00000000deadbeefa"};
  for (const std::string& name : others) ASSERT_EQ(platform::CreateFolder(root_ + name), 0u);
  Write(root_ + "TestWork-00000000cafecafe");  // a file, not a folder

  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_EQ(RemoveStaleWorkFolders(root_, kPrefix, now, kDay), 0) << "everything is younger than a day";
  EXPECT_TRUE(platform::DirectoryExists(stale));

  // Moving the clock two days ahead makes everything here older than the one-day limit. The result
  // counts the removed folders, and only the stale one qualifies.
  EXPECT_EQ(RemoveStaleWorkFolders(root_, kPrefix, now + 2 * kDay, kDay), 1);
  EXPECT_FALSE(platform::DirectoryExists(stale));
  EXPECT_TRUE(platform::DirectoryExists(running.Path())) << "a folder in use is left alone";
  for (const std::string& name : others) EXPECT_TRUE(platform::DirectoryExists(root_ + name)) << name;
  EXPECT_TRUE(platform::FileExists(root_ + "TestWork-00000000cafecafe"));
  // A root that does not exist gives 0 rather than an error.
  EXPECT_EQ(RemoveStaleWorkFolders(root_ + "missing" + platform::kPathSeparator, kPrefix, now, kDay), 0);
}

}  // namespace
}  // namespace qorn::support
