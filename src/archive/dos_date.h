// Conversions between the date-time of archive headers (days since 30
// December 1899, the time of day as the fraction, local time) and the DOS
// date and time of files (2-second steps, years 1980 to 2107).
//
// Every comparison of a header's FileDate with a file's DOS time relies on
// both sides being computed the same way: whole days plus
// (hours * 3,600,000 + minutes * 60,000 + seconds * 1,000) / 86,400,000 in
// double precision, which is what platform::EncodeDateTime computes.
#pragma once

#include "platform/file.h"

namespace qorn::archive {

// The date-time of a DOS date and time.
double DateTimeFromDosDateTime(platform::DosDateTime when);

// The DOS date and time of a date-time, the seconds rounded down to an even
// number; false when the date lies outside 1980-2107 or is not a number.
bool DosDateTimeFromDateTime(double date_time, platform::DosDateTime* when);

}  // namespace qorn::archive
