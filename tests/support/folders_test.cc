#include "support/folders.h"

#include <gtest/gtest.h>

#include <functional>

#include "errors/library_errors.h"
#include "platform/system_folders.h"
#include "testing/reg_fixture.h"

namespace qorn::support {
namespace {

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::ApplyRegistryFixture(); }
  void TearDown() override { testing_support::ResetRegistryFixture(); }
};

TEST_F(FoldersTest, LookupsWithTheirDefaults) {
  struct Case {
    const char* name;
    std::function<std::string()> lookup;
    const char* result;
  };
  // The Programs default is built on the Start menu default: "C:\WINDOWS\Startmen" plus
  // "\Programs". The Startup result still ends with a backslash, which shows that a stored value
  // loses at most one.
  const Case cases[] = {
      {"Windows directory", GetWindowsDir, "C:\\WINDOWS"},
      {"system directory", GetSystemDir, "C:\\WINDOWS\\system32"},
      {"Start menu default", GetStartMenuDir, "C:\\WINDOWS\\Startmen"},
      {"Programs default below it", GetProgramsMenuDir, "C:\\WINDOWS\\Startmen\\Programs"},
      {"value without its trailing backslash", GetDesktopDir, "C:\\Users\\me\\Desktop"},
      {"only one backslash removed", GetStartupDir, "C:\\Users\\me\\Startup\\"},
      {"number gives the default on the current drive", GetProgramFilesDir, "D:\\Program Files"},
      {"machine value", GetCommonFilesDir, "E:\\Common"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.lookup(), c.result);
  }
}

TEST_F(FoldersTest, DefaultsFollowTheCurrentDrive) {
  // The "=-" form deletes the value, so the common files lookup has to fall back to a folder below
  // the program files default.
  testing_support::ApplyRegistryText(
      "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n\"CommonFilesDir\"=-\n");
  struct Case {
    const char* current;
    const char* program_files;
    const char* common_files;
  };
  // The default takes only the drive part of the current directory: "D:\work" gives "D:" and then
  // "D:\Program Files". For a network path the drive part is the server and share. A path with
  // neither leaves a relative name with no leading backslash.
  const Case cases[] = {
      {"D:\\work", "D:\\Program Files", "D:\\Program Files\\Common Files"},
      {"\\\\server\\share\\dir", "\\\\server\\share\\Program Files", "\\\\server\\share\\Program Files\\Common Files"},
      {"/home/me", "Program Files", "Program Files\\Common Files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    platform::SystemFoldersForTesting folders;
    folders.current = c.current;
    platform::SetSystemFoldersForTesting(folders);
    EXPECT_EQ(GetProgramFilesDir(), c.program_files);
    EXPECT_EQ(GetCommonFilesDir(), c.common_files);
  }
}

TEST_F(FoldersTest, WindowsDrive) {
  struct Case {
    const char* windows;
    const char* drive;
  };
  // "E:\" is long enough to give a drive, but "C:" without a backslash is not; that case and the
  // empty one leave the caller's string as it was.
  const Case cases[] = {{"C:\\WINDOWS", "C:"}, {"E:\\", "E:"}, {"C:", "X"}, {"", "X"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    platform::SystemFoldersForTesting folders;
    // This is a present but empty string, unlike the empty optional that stands for a failing
    // system call in the next test.
    folders.windows = std::optional<std::string>(c.windows);
    platform::SetSystemFoldersForTesting(folders);
    std::string drive = "X";
    GetWindowsDrive(drive);
    EXPECT_EQ(drive, c.drive);
  }
}

TEST_F(FoldersTest, FailingSystemCallsRaise) {
  platform::SystemFoldersForTesting folders;
  folders.windows = std::optional<std::string>();
  folders.system = std::optional<std::string>();
  platform::SetSystemFoldersForTesting(folders);
  struct Case {
    const char* name;
    std::function<std::string()> lookup;
    const char* message;
  };
  // Desktop and Startup raise this too, although the fixture has values for them: the Windows
  // directory is needed even when the registry has the answer.
  const char kWindows[] = "Could not retrieve the windows directory from windows";
  const Case cases[] = {
      {"system", GetSystemDir, "Could not retrieve the system directroy from windows"},
      {"windows", GetWindowsDir, kWindows},
      {"start menu", GetStartMenuDir, kWindows},
      {"programs", GetProgramsMenuDir, kWindows},
      {"desktop", GetDesktopDir, kWindows},
      {"startup", GetStartupDir, kWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.lookup();
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const errors::EAPIRoutines& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The program folders do not need the Windows directory.
  EXPECT_EQ(GetCommonFilesDir(), "E:\\Common");
}

TEST(Folders, RealSystemAnswers) {
  platform::ResetSystemFoldersForTesting();
  EXPECT_FALSE(GetWindowsDir().empty());
  EXPECT_FALSE(GetSystemDir().empty());
}

TEST(Folders, ExtractFileDriveIsTheRootWithoutItsSeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\x", "C:"},
      {"c:x", "c:"},
      {"C:", "C:"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv\\share\\dir\\file", "\\\\srv\\share"},
      {"//srv/share/dir", "//srv/share"},
      {"\\\\srv", "\\\\srv"},
      {"\\x", ""},
      {"x", ""},
      {"", ""},
  };
  for (const auto& [path, drive] : cases) EXPECT_EQ(ExtractFileDrive(path), drive) << path;
}

}  // namespace
}  // namespace qorn::support
