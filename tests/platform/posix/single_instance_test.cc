// Where the POSIX backend keeps its instance lock files.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/file.h"
#include "platform/last_error.h"

namespace qorn::platform {
namespace {

// Lock files live where no other user can make them first.
class InstanceLockFolder : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so both variables are saved before the tests
  // change them, and TMPDIR is then pointed at this test's own folder.
  void SetUp() override {
    // The folder's path is worked out before TMPDIR is changed, because temp_directory_path()
    // reads that variable. The random number keeps runs at the same time apart.
    root_ = std::filesystem::temp_directory_path() / ("qorn-lock-test-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(root_);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    saved_runtime_ = runtime != nullptr ? runtime : "";
    // An unset variable is saved as empty text, so this flag is what tells it from one that was
    // set to an empty value.
    had_runtime_ = runtime != nullptr;
    const char* tmpdir = std::getenv("TMPDIR");
    saved_tmpdir_ = tmpdir != nullptr ? tmpdir : "";
    had_tmpdir_ = tmpdir != nullptr;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_RUNTIME_DIR", had_runtime_, saved_runtime_);
    Restore("TMPDIR", had_tmpdir_, saved_tmpdir_);
    std::filesystem::remove_all(root_);
  }
  static void Restore(const char* variable, bool had, const std::string& value) {
    if (had) {
      ::setenv(variable, value.c_str(), 1);
    } else {
      ::unsetenv(variable);
    }
  }
  // mkdir() takes the umask's bits out of the mode: under umask 022, a request for 0777 makes a
  // 0755 folder. The chmod() after it sets the exact mode, without which the shared-folder tests
  // would not test a shared folder.
  std::string Folder(const std::string& name, mode_t mode) {
    const std::string path = (root_ / name).string();
    EXPECT_EQ(::mkdir(path.c_str(), mode), 0);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // With TMPDIR at root_, user id 1000 gives "qorn-1000" directly below it.
  std::string OwnFallback() const { return (root_ / ("qorn-" + std::to_string(::geteuid()))).string(); }

  std::filesystem::path root_;
  std::string saved_runtime_, saved_tmpdir_;
  bool had_runtime_ = false, had_tmpdir_ = false;
};

TEST_F(InstanceLockFolder, APrivateRuntimeFolderHoldsTheLock) {
  const std::string runtime = Folder("runtime", 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  Handle lock = 0;
  ASSERT_EQ(TakeInstanceLock("Velmora XQV patch", &lock), 0u);
  EXPECT_TRUE(FileExists(runtime + "/Velmora XQV patch.lock"));
  ReleaseInstanceLock(lock);
}

TEST_F(InstanceLockFolder, ASharedFolderIsNeverUsed) {
  const std::string shared = Folder("shared", 0777);
  struct {
    const char* name;
    bool set_runtime;
  } cases[] = {{"no runtime folder", false}, {"a runtime folder others may open", true}};
  // Both rounds take the same lock name, so the release at the end of the first is needed for the
  // second to succeed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set_runtime) {
      ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    Handle lock = 0;
    ASSERT_EQ(TakeInstanceLock("Velmora XQV patch", &lock), 0u);
    EXPECT_FALSE(FileExists(shared + "/Velmora XQV patch.lock"));
    EXPECT_FALSE(FileExists(root_.string() + "/Velmora XQV patch.lock")) << "not in the shared temporary folder";
    EXPECT_TRUE(FileExists(OwnFallback() + "/Velmora XQV patch.lock"));
    struct stat info {};
    ASSERT_EQ(::stat(OwnFallback().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ReleaseInstanceLock(lock);
  }
}

// Two levels, "deleted" and "Temp", are missing above the fallback folder, so creating just the
// last one would fail.
TEST_F(InstanceLockFolder, AMissingTemporaryFolderIsMade) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string temp = (root_ / "deleted" / "Temp").string();
  ::setenv("TMPDIR", temp.c_str(), 1);
  Handle lock = 0;
  ASSERT_EQ(TakeInstanceLock("Velmora XQV patch", &lock), 0u);
  EXPECT_TRUE(FileExists(temp + "/qorn-" + std::to_string(::geteuid()) + "/Velmora XQV patch.lock"));
  ReleaseInstanceLock(lock);
}

// The folder already stands at the fallback's own path with mode 0777. The call must report the
// refusal and leave the handle at 0, not put a lock file there.
TEST_F(InstanceLockFolder, AFallbackFolderOthersMayOpenIsRefused) {
  ::unsetenv("XDG_RUNTIME_DIR");
  Folder("qorn-" + std::to_string(::geteuid()), 0777);  // as if made by someone else
  Handle lock = 0;
  EXPECT_EQ(TakeInstanceLock("Velmora XQV patch", &lock), kErrorAccessDenied);
  EXPECT_EQ(lock, 0u);
}

}  // namespace
}  // namespace qorn::platform
