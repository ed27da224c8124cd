/*
 * Checks the conversion between packed DOS times and day-count doubles in both directions,
 * including the limits of what DOS can express.
 */
#include "archive/dos_date.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace qorn::archive {
namespace {

// Packs the year from 1980 above a 4-bit month and a 5-bit day, and hours and minutes above halved
// seconds: year 2015 is stored as 35, second 58 as 29.
platform::DosDateTime Dos(int year, int month, int day, int hour, int minute, int second) {
  return {static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day),
          static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

TEST(DosDate, ADosTimeGivesWholeDaysPlusTheMillisecondFraction) {
  // 22 July 2015 13:56:00 is day 42207.
  const double expected = 42207.0 + (13 * 3600000.0 + 56 * 60000.0) / 86400000.0;
  EXPECT_EQ(DateTimeFromDosDateTime(Dos(2015, 7, 22, 13, 56, 0)), expected);
  EXPECT_EQ(DateTimeFromDosDateTime(Dos(1980, 1, 1, 0, 0, 0)), 29221.0);
  EXPECT_EQ(DateTimeFromDosDateTime(Dos(2000, 2, 29, 23, 59, 58)),
            platform::EncodeDateTime(2000, 2, 29, 23, 59, 58, 0));
}

TEST(DosDate, EveryDosTimeSurvivesTheRoundTripExactly) {
  // 2107 is the last year that fits, 1980 plus the 127 that seven bits can hold.
  for (int year : {1980, 1999, 2000, 2015, 2038, 2107}) {
    for (int month : {1, 2, 12}) {
      for (int second : {0, 2, 58}) {
        const platform::DosDateTime when = Dos(year, month, month == 2 ? 28 : 31, 23, 59, second);
        platform::DosDateTime back;
        ASSERT_TRUE(DosDateTimeFromDateTime(DateTimeFromDosDateTime(when), &back));
        EXPECT_EQ(back.date, when.date) << year << "-" << month;
        EXPECT_EQ(back.time, when.time) << year << "-" << month << " :" << second;
      }
    }
  }
}

TEST(DosDate, OddSecondsRoundDownAndDatesOutsideTheDosRangeFail) {
  platform::DosDateTime when;
  // 1.999 seconds must give 0 and not the nearer 2.
  ASSERT_TRUE(DosDateTimeFromDateTime(platform::EncodeDateTime(2015, 7, 22, 13, 56, 1, 999), &when));
  EXPECT_EQ(when.time, Dos(2015, 7, 22, 13, 56, 0).time);
  EXPECT_FALSE(DosDateTimeFromDateTime(platform::EncodeDateTime(1979, 12, 31, 23, 59, 59, 0), &when));
  EXPECT_FALSE(DosDateTimeFromDateTime(platform::EncodeDateTime(2108, 1, 1, 0, 0, 0, 0), &when));
  EXPECT_FALSE(DosDateTimeFromDateTime(-1.5, &when));
  // NaN fails every ordered comparison, so a range check has to be phrased to reject it.
  EXPECT_FALSE(DosDateTimeFromDateTime(0.0 / 0.0, &when));
}

}  // namespace
}  // namespace qorn::archive
