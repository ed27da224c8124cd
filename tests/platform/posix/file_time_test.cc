// The POSIX backend's DOS times are the local time of the process's time
// zone (TZ), the way Windows gives a file's time in the zone it runs in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "platform/file.h"
#include "platform/last_error.h"
#include "testing/file_times.h"

namespace qorn::platform {
namespace {

class PosixFileTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("qorn-time-test-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(root_);
    path_ = (root_ / "a.bin").string();
    File file;
    ASSERT_EQ(file.Open(path_, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
    const char* zone = std::getenv("TZ");
    had_zone_ = zone != nullptr;
    saved_zone_ = had_zone_ ? zone : "";
  }
  void TearDown() override {
    if (had_zone_) {
      ::setenv("TZ", saved_zone_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    std::filesystem::remove_all(root_);
  }
  static void UseZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void SetSeconds(int64_t seconds) { ASSERT_TRUE(testing_support::SetLastWriteSeconds(path_, seconds)); }
  int64_t Seconds() const {
    struct stat info {};
    EXPECT_EQ(::stat(path_.c_str(), &info), 0);
    return info.st_mtime;
  }

  std::filesystem::path root_;
  std::string path_;
  bool had_zone_ = false;
  std::string saved_zone_;
};

// Each instant, each zone and each pair of DOS words worked out by hand.
TEST_F(PosixFileTimes, DosWordsAreTheLocalTimeOfTheZone) {
  struct Case {
    const char* name;
    const char* zone;
    int64_t seconds;       // since 1970-01-01 00:00 UTC
    uint16_t date, time;   // the local time's DOS words
    int64_t written_back;  // what the words give back: the seconds, even
  } cases[] = {
      // 2021-01-01 00:00:00 UTC is 05:30:00 there.
      {"5:30 east of UTC", "<+0530>-5:30", 1609459200, 0x5221, 0x2BC0, 1609459200},
      // 2021-07-01 12:00:01 UTC is 14:00:01 of summer time, rounded down.
      {"central European summer time", "CET-1CEST,M3.5.0,M10.5.0/3", 1625140801, 0x52E1, 0x7000, 1625140800},
      {"a leap day", "<+0530>-5:30", 1709231398, 0x585D, 0xBF7D, 1709231398},
      // 1979-12-31 18:30:00 UTC is already 1980 there.
      {"the first DOS second, before it in UTC", "<+0530>-5:30", 315513000, 0x0021, 0x0000, 315513000},
      // 2108-01-01 07:59:59 UTC is still 2107 there.
      {"the last DOS second, after it in UTC", "<-08>8", 4354847999, 0xFF9F, 0xBF7D, 4354847998},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseZone(c.zone);
    SetSeconds(c.seconds);
    DosDateTime when;
    ASSERT_EQ(GetFileDosTime(path_, &when), 0u);
    EXPECT_EQ(when.date, c.date);
    EXPECT_EQ(when.time, c.time);
    File file;
    ASSERT_EQ(file.Open(path_, FileAccess::kReadWrite, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
    ASSERT_EQ(file.GetLastWriteTime(&when), 0u);
    EXPECT_EQ(when.date, c.date);
    EXPECT_EQ(when.time, c.time);
    SetSeconds(0);
    ASSERT_EQ(file.SetLastWriteTime({c.date, c.time}), 0u);
    file.Close();
    EXPECT_EQ(Seconds(), c.written_back);
  }
}

TEST_F(PosixFileTimes, ALocalTimeOutsideTheDosYearsHasNoWords) {
  struct Case {
    const char* name;
    const char* zone;
    int64_t seconds;
  } cases[] = {
      {"1979-12-31 23:59:59 there", "<+0530>-5:30", 315512999},
      {"2108-01-01 00:00:00 there", "<-08>8", 4354848000},
      {"2110-06-01, which seven bits of years would make 1982", "UTC0", 4431024000},
      {"1979-06-01, which was read as 1980-01-01", "UTC0", 297043200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseZone(c.zone);
    SetSeconds(c.seconds);
    DosDateTime when{0x1234, 0x5678};
    EXPECT_EQ(GetFileDosTime(path_, &when), kErrorInvalidParameter);
    EXPECT_EQ(when.date, 0x1234) << "left as it was";
    File file;
    ASSERT_EQ(file.Open(path_, FileAccess::kRead, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
    EXPECT_EQ(file.GetLastWriteTime(&when), kErrorInvalidParameter);
    EXPECT_EQ(when.time, 0x5678) << "left as it was";
  }
}

TEST_F(PosixFileTimes, WordsThatAreNoDateAreRefused) {
  UseZone("UTC0");
  SetSeconds(1609459200);
  File file;
  ASSERT_EQ(file.Open(path_, FileAccess::kReadWrite, FileShare::kRead, FileDisposition::kOpenExisting), 0u);
  // 2100-02-29, month 0, and 24:00 on 1980-01-01.
  for (const DosDateTime words : {DosDateTime{0xF05D, 0}, DosDateTime{0x0001, 0}, DosDateTime{0x0021, 0xC000}}) {
    SCOPED_TRACE(std::to_string(words.date) + " " + std::to_string(words.time));
    EXPECT_EQ(file.SetLastWriteTime(words), kErrorInvalidParameter);
  }
  file.Close();
  EXPECT_EQ(Seconds(), 1609459200) << "the file's time is untouched";
}

}  // namespace
}  // namespace qorn::platform
