// Dates and times as the stored formats and the file systems hold them, and
// the one conversion between them. Three forms meet here:
//
//   CivilTime    year, month, day, hour, minute, second, millisecond
//   date-time    a double: days since 30 December 1899, the time of day as
//                the fraction (archive headers, the version reader); before
//                that day the days count down and the fraction still up
//                (-1.25 is 29 December 1899, 06:00)
//   DosDateTime  two 16-bit words in 2-second steps, 1980-01-01 00:00:00 to
//                2107-12-31 23:59:58 (file times, archive extraction):
//
//     word  bits   field
//     date  9-15   year - 1980
//           5-8    month
//           0-4    day
//     time  11-15  hour
//           5-10   minute
//           0-4    second / 2
//
// All three are local time: nothing here knows a time zone. A date-time is
// whole days plus (hours * 3,600,000 + minutes * 60,000 + seconds * 1,000 +
// ms) / 86,400,000 in double precision, so that a date-time made from DOS
// words compares equal to one made from the same fields anywhere else.
// Years before 1980 or after 2107 have no DOS words: every conversion to them
// refuses such a date, on every system alike.
#pragma once

#include <cstdint>

namespace qorn::base {

struct CivilTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

struct DosDateTime {
  uint16_t date = 0;  // bits 9-15 year-1980, 5-8 month, 0-4 day
  uint16_t time = 0;  // bits 11-15 hour, 5-10 minute, 0-4 second/2

  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

inline constexpr int kFirstDosYear = 1980;
inline constexpr int kLastDosYear = 2107;

// True for a real date and time of day: month 1-12, a day the month has
// (29 February in leap years only), hour 0-23, minute and second 0-59,
// millisecond 0-999.
bool IsRealCivilTime(const CivilTime& when);

// The date-time of `when` (proleptic Gregorian calendar). Fields outside
// their range are not checked: the result is then some other date-time.
double DateTimeFromCivil(const CivilTime& when);

// The civil time of a date-time, to the nearest millisecond. False (and
// `*when` unchanged) for a value that is not a number or lies outside the
// years 1 to 9999.
bool CivilFromDateTime(double date_time, CivilTime* when);

// The DOS words of `when`, the seconds rounded down to an even number and the
// milliseconds dropped. False (and `*dos` unchanged) when `when` is no real
// date and time or lies outside 1980-2107.
bool DosDateTimeFromCivil(const CivilTime& when, DosDateTime* dos);

// The civil time of DOS words. False (and `*when` unchanged) when the words
// are no real date and time: month 0 or 13-15, day 0 or past the month's
// end, hour 24-31, minute 60-63, second 60-62.
bool CivilFromDosDateTime(DosDateTime dos, CivilTime* when);

// The date-time of DOS words, their fields taken as they stand (words that
// are no real date and time give some other date-time).
double DateTimeFromDosDateTime(DosDateTime dos);

// The DOS words of a date-time, the seconds rounded down to an even number;
// false (and `*dos` unchanged) when the date lies outside 1980-2107 or is not
// a number.
bool DosDateTimeFromDateTime(double date_time, DosDateTime* dos);

}  // namespace qorn::base
