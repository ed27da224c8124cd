/*
 * Translates between packed DOS fields and a day count with a fraction. Unpacking shifts the bit
 * fields out and leaves the arithmetic to platform::EncodeDateTime; packing splits off the time in
 * milliseconds, turns the whole days into a calendar date and shifts the parts back together.
 */
#include "archive/dos_date.h"

#include <cmath>
#include <cstdint>

#include "platform/clock.h"

namespace qorn::archive {
namespace {

// Civil date of a day count since 30 December 1899 (proleptic Gregorian).
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  // Years start in March here, so a leap day falls at the year's end. Day 29221 gives z 723120,
  // era 4, yoe 379, doy 306 and mp 10, which is 1 January 1980.
  const int64_t z = days - 25569 + 719468;  // days since 1 March of year 0
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(yoe + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

double DateTimeFromDosDateTime(platform::DosDateTime when) {
  const int year = 1980 + ((when.date >> 9) & 0x7F);
  const int month = (when.date >> 5) & 0x0F;
  const int day = when.date & 0x1F;
  const int hour = (when.time >> 11) & 0x1F;
  const int minute = (when.time >> 5) & 0x3F;
  const int second = (when.time & 0x1F) * 2;
  return platform::EncodeDateTime(year, month, day, hour, minute, second, 0);
}

bool DosDateTimeFromDateTime(double date_time, platform::DosDateTime* when) {
  // From 1980 on the value is positive, so its fraction is the time of day.
  if (!(date_time >= 29221.0 && date_time < 80000.0)) return false;  // 1980-01-01 .. beyond 2107
  int64_t days = static_cast<int64_t>(std::floor(date_time));
  // Rounds because a binary fraction can lie just below its whole second, and cutting it off would
  // lose that second.
  int64_t ms = std::llround((date_time - static_cast<double>(days)) * 86400000.0);
  // A fraction just under 1 can round up to a full day, which would give hour 24.
  if (ms >= 86400000) {
    ++days;
    ms -= 86400000;
  }
  int year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(days, &year, &month, &day);
  // The day limit above is coarse; the year field has 7 bits, so 1980 + 127 = 2107 is the last
  // year that fits.
  if (year < 1980 || year > 2107) return false;
  const int64_t seconds = ms / 1000;
  const int hour = static_cast<int>(seconds / 3600);
  const int minute = static_cast<int>(seconds / 60 % 60);
  const int second = static_cast<int>(seconds % 60);
  when->date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  // Seconds are stored halved to fit 5 bits: 59 becomes 29 and reads back as 58.
  when->time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  return true;
}

}  // namespace qorn::archive
