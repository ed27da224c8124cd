#include "base/dos_date.h"

#include <cmath>

namespace qorn::base {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// 1970-01-01 is day 25569; day 0 is 30 December 1899.
constexpr int64_t kUnixEpochDay = 25569;
// 0001-01-01 and 9999-12-31, the range a date-time is read in.
constexpr double kFirstDay = -693593.0;
constexpr double kLastDay = 2958465.0;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 30 December 1899 to a civil date, by the era arithmetic of the
// proleptic Gregorian calendar (eras of 400 years from 1 March of year 0).
int64_t DaysFromCivil(int year, int month, int day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kUnixEpochDay;
}

// The civil date of a day count since 30 December 1899.
void CivilFromDays(int64_t days, CivilTime* when) {
  const int64_t z = days - kUnixEpochDay + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  when->day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  when->month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  when->year = static_cast<int>(yoe + era * 400 + (when->month <= 2 ? 1 : 0));
}

// The fields of DOS words, whatever they hold.
CivilTime FieldsOf(DosDateTime dos) {
  CivilTime when;
  when.year = kFirstDosYear + ((dos.date >> 9) & 0x7F);
  when.month = (dos.date >> 5) & 0x0F;
  when.day = dos.date & 0x1F;
  when.hour = (dos.time >> 11) & 0x1F;
  when.minute = (dos.time >> 5) & 0x3F;
  when.second = (dos.time & 0x1F) * 2;
  return when;
}

}  // namespace

bool IsRealCivilTime(const CivilTime& when) {
  return when.month >= 1 && when.month <= 12 && when.day >= 1 && when.day <= DaysInMonth(when.year, when.month) &&
         when.hour >= 0 && when.hour < 24 && when.minute >= 0 && when.minute < 60 && when.second >= 0 &&
         when.second < 60 && when.millisecond >= 0 && when.millisecond < 1000;
}

double DateTimeFromCivil(const CivilTime& when) {
  const double days = static_cast<double>(DaysFromCivil(when.year, when.month, when.day));
  const double fraction = (when.hour * 3600000.0 + when.minute * 60000.0 + when.second * 1000.0 + when.millisecond) /
                          static_cast<double>(kMsPerDay);
  // Before day 0 the days count down while the time of day still counts up:
  // -1.25 is 29 December 1899, 06:00.
  return days >= 0 ? days + fraction : days - fraction;
}

bool CivilFromDateTime(double date_time, CivilTime* when) {
  if (!(date_time > kFirstDay - 1.0 && date_time < kLastDay + 1.0)) return false;
  int64_t days = static_cast<int64_t>(std::trunc(date_time));
  int64_t ms = std::llround(std::fabs(date_time - static_cast<double>(days)) * static_cast<double>(kMsPerDay));
  if (ms >= kMsPerDay) {
    ++days;
    ms -= kMsPerDay;
  }
  CivilTime result;
  CivilFromDays(days, &result);
  if (result.year < 1 || result.year > 9999) return false;
  result.hour = static_cast<int>(ms / 3600000);
  result.minute = static_cast<int>(ms / 60000 % 60);
  result.second = static_cast<int>(ms / 1000 % 60);
  result.millisecond = static_cast<int>(ms % 1000);
  *when = result;
  return true;
}

bool DosDateTimeFromCivil(const CivilTime& when, DosDateTime* dos) {
  if (!IsRealCivilTime(when) || when.year < kFirstDosYear || when.year > kLastDosYear) return false;
  dos->date = static_cast<uint16_t>(((when.year - kFirstDosYear) << 9) | (when.month << 5) | when.day);
  dos->time = static_cast<uint16_t>((when.hour << 11) | (when.minute << 5) | (when.second / 2));
  return true;
}

bool CivilFromDosDateTime(DosDateTime dos, CivilTime* when) {
  const CivilTime fields = FieldsOf(dos);
  if (!IsRealCivilTime(fields)) return false;
  *when = fields;
  return true;
}

double DateTimeFromDosDateTime(DosDateTime dos) { return DateTimeFromCivil(FieldsOf(dos)); }

bool DosDateTimeFromDateTime(double date_time, DosDateTime* dos) {
  CivilTime when;
  return CivilFromDateTime(date_time, &when) && DosDateTimeFromCivil(when, dos);
}

}  // namespace qorn::base
