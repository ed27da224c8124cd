#include "base/dos_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qorn::base {
namespace {

constexpr double kMsPerDay = 86400000.0;

std::string Text(const CivilTime& t) {
  return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
         std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) + "." +
         std::to_string(t.millisecond);
}

// Every expected value is worked out by hand: the DOS words from their bit
// fields, the date-time as the day count since 30 December 1899 plus the
// milliseconds of the day over 86,400,000.
TEST(DosDate, DatesGiveTheirDosWordsAndDateTimes) {
  struct Case {
    const char* name;
    CivilTime civil;
    uint16_t date, time;
    double date_time;
  } cases[] = {
      {"the first DOS date", {1980, 1, 1, 0, 0, 0, 0}, 0x0021, 0x0000, 29221.0},
      // (127 << 9) | (12 << 5) | 31 and (23 << 11) | (59 << 5) | 29
      {"the last DOS date", {2107, 12, 31, 23, 59, 58, 0}, 0xFF9F, 0xBF7D, 75971.0 + 86398000.0 / kMsPerDay},
      {"a leap day of a century divisible by 400", {2000, 2, 29, 12, 0, 0, 0}, 0x285D, 0x6000, 36585.5},
      {"a leap day", {2024, 2, 29, 23, 59, 58, 0}, 0x585D, 0xBF7D, 45351.0 + 86398000.0 / kMsPerDay},
      {"after the 28 February of a century without leap day", {2100, 3, 1, 0, 0, 0, 0}, 0xF061, 0x0000, 73110.0},
      {"the package's archive date", {2015, 7, 22, 13, 56, 0, 0}, 0x46F6, 0x6F00, 42207.0 + 50160000.0 / kMsPerDay},
      {"past 32-bit Unix time", {2038, 1, 19, 3, 14, 8, 0}, 0x7433, 0x19C4, 50424.0 + 11648000.0 / kMsPerDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosDateTime dos;
    ASSERT_TRUE(DosDateTimeFromCivil(c.civil, &dos));
    EXPECT_EQ(dos.date, c.date);
    EXPECT_EQ(dos.time, c.time);
    EXPECT_EQ(DateTimeFromCivil(c.civil), c.date_time);
    EXPECT_EQ(DateTimeFromDosDateTime({c.date, c.time}), c.date_time);
    CivilTime civil;
    ASSERT_TRUE(CivilFromDosDateTime({c.date, c.time}, &civil));
    EXPECT_EQ(civil, c.civil) << Text(civil);
    ASSERT_TRUE(CivilFromDateTime(c.date_time, &civil));
    EXPECT_EQ(civil, c.civil) << Text(civil);
    DosDateTime back;
    ASSERT_TRUE(DosDateTimeFromDateTime(c.date_time, &back));
    EXPECT_EQ(back.date, c.date);
    EXPECT_EQ(back.time, c.time);
  }
}

TEST(DosDate, OddSecondsAndMillisecondsRoundDownToAnEvenSecond) {
  struct Case {
    const char* name;
    double date_time;
    uint16_t date, time;
  } cases[] = {
      {"13:56:01.999", 42207.0 + 50161999.0 / kMsPerDay, 0x46F6, 0x6F00},
      {"23:59:59 on the last DOS day", 75971.0 + 86399000.0 / kMsPerDay, 0xFF9F, 0xBF7D},
      {"13:56:59", 42207.0 + 50219000.0 / kMsPerDay, 0x46F6, 0x6F1D},
      // A fraction a hair below the end of the day is the next day's midnight
      // at millisecond resolution.
      {"a tenth of a millisecond before midnight", 42207.0 + 86399999.9 / kMsPerDay, 0x46F7, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DosDateTime dos;
    ASSERT_TRUE(DosDateTimeFromDateTime(c.date_time, &dos));
    EXPECT_EQ(dos.date, c.date);
    EXPECT_EQ(dos.time, c.time);
  }
  DosDateTime dos;
  ASSERT_TRUE(DosDateTimeFromCivil({2015, 7, 22, 13, 56, 1, 999}, &dos));
  EXPECT_EQ(dos.time, 0x6F00);
}

TEST(DosDate, DatesWithoutDosWordsAreRefused) {
  const CivilTime refused[] = {
      {1979, 12, 31, 23, 59, 59, 999},  // before 1980
      {2108, 1, 1, 0, 0, 0, 0},         // after 2107
      {2110, 6, 1, 12, 0, 0, 0},        // would wrap to 1982 in seven bits
      {2100, 2, 29, 0, 0, 0, 0},        // no leap day in 2100
      {2023, 2, 29, 0, 0, 0, 0},       {2015, 4, 31, 0, 0, 0, 0},   {2015, 0, 1, 0, 0, 0, 0},
      {2015, 13, 1, 0, 0, 0, 0},       {2015, 7, 0, 0, 0, 0, 0},    {2015, 7, 22, 24, 0, 0, 0},
      {2015, 7, 22, 23, 60, 0, 0},     {2015, 7, 22, 23, 0, 60, 0}, {2015, 7, 22, 23, 0, 0, 1000},
  };
  for (const CivilTime& civil : refused) {
    SCOPED_TRACE(Text(civil));
    DosDateTime dos{0x1234, 0x5678};
    EXPECT_FALSE(DosDateTimeFromCivil(civil, &dos));
    EXPECT_EQ(dos.date, 0x1234) << "left as it was";
  }
  const double refused_date_times[] = {
      29220.5,  // 1979-12-31 12:00
      75972.0,  // 2108-01-01
      -1.5,     // 1899
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      1e300,
  };
  for (const double date_time : refused_date_times) {
    SCOPED_TRACE(date_time);
    DosDateTime dos;
    EXPECT_FALSE(DosDateTimeFromDateTime(date_time, &dos));
  }
  const DosDateTime refused_words[] = {
      {0x0000, 0x0000},  // month 0, day 0
      {0x01A1, 0x0000},  // month 13
      {0x0020, 0x0000},  // day 0
      {0xF05D, 0x0000},  // 2100-02-29
      {0x0021, 0xC000},  // 24:00
      {0x0021, 0x0780},  // 00:60
      {0x0021, 0x001E},  // 00:00:60
  };
  for (const DosDateTime& dos : refused_words) {
    SCOPED_TRACE(std::to_string(dos.date) + " " + std::to_string(dos.time));
    CivilTime civil{1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(CivilFromDosDateTime(dos, &civil));
    EXPECT_EQ(civil.year, 1) << "left as it was";
  }
}

TEST(DosDate, DateTimesBeforeTheirDayZeroCountDaysDownAndTheTimeOfDayUp) {
  struct Case {
    double date_time;
    CivilTime civil;
  } cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0, 0}},  {25569.0, {1970, 1, 1, 0, 0, 0, 0}},     {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
      {-693593.0, {1, 1, 1, 0, 0, 0, 0}}, {2958465.0, {9999, 12, 31, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date_time);
    CivilTime civil;
    ASSERT_TRUE(CivilFromDateTime(c.date_time, &civil));
    EXPECT_EQ(civil, c.civil) << Text(civil);
    EXPECT_EQ(DateTimeFromCivil(c.civil), c.date_time);
  }
  CivilTime civil;
  EXPECT_FALSE(CivilFromDateTime(-693594.0, &civil)) << "before the year 1";
  EXPECT_FALSE(CivilFromDateTime(2958466.0, &civil)) << "after the year 9999";
}

}  // namespace
}  // namespace qorn::base
