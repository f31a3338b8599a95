#pragma once
// Dates, timestamps and clocks.
//
// A date is a day number (int32_t): day 1 is 1 January of year 0, and year 0
// is a common year, so 1 January of year 1 is day 366. 0 means no date and -1
// an invalid date. Years run from 0 to 9999; leap years are the Gregorian
// ones, year 0 excepted.
//
// Numeric dates are written and read day first (dd/mm/yyyy), or month first
// (mm/dd/yyyy) while the process-wide flag brandedClient is set.

#include <cstdint>
#include <ctime>

#include "base/NString.h"

struct DateParts {
    int year = 0;
    int month = 0;    // 1..12
    int day = 0;      // 1..31
    int weekday = 0;  // 0 = Sunday
};

// The date of a calendar day; 0 for (0, 0, 0); -1 when the year is outside
// 0..9999, the month outside 1..12 or the day outside the month.
int32_t DayNumber(int year, int month, int day);
// The length of the month (0 for a month outside 1..12); with day non-zero,
// the smaller of day and the length.
int DaysInMonth(int year, int month, int day = 0);
// All parts 0 for date 0, -1 and any other value that is not a date.
DateParts SplitDate(int32_t date);
// Today's date on the local clock.
int32_t Today();
// dd/mm/yyyy (mm/dd/yyyy month first); 00/00/0000 for 0 and invalid dates.
NString DateText(int32_t date);
// Fixed layouts, chosen by length: dd/mm/yyyy (10 bytes with "/" at 2 and 5),
// yyyy-mm-dd (other 10 bytes), d-Mon-yy (8 bytes with "-" at 1 and 5),
// yyyymmdd (other 8 bytes), dd-Mon-yy (9 bytes with "-" at 2 and 6); two-digit
// years are 2000 onwards. Any other length gives 0; a field that is not
// digits, an unknown month name or an impossible day gives -1.
int32_t ParseDate(const NString& text);
// Free-form entry of up to three numbers separated by "-" or "/" (day, month,
// year; month first swaps the first two), or 1-2, 4 or 8 digits without a
// separator. Missing parts come from reference; without one (0) a missing part
// makes the date invalid. Trailing spaces are ignored; anything else that does
// not fit gives -1. All zeros give 0.
int32_t ParseDateEntry(const NString& text, int32_t reference);

// A point in time: seconds since the start of day 0 of the day count
// (((day * 24 + hour) * 60 + minute) * 60 + second) and a sub-second part in
// units of 0.1 ms. Seconds 0 means no time.
struct NTimestamp {
    int64_t seconds = 0;
    int32_t subSecond = 0;  // 0.1 ms units, 0..9999
    bool IsNull() const { return seconds == 0; }
    friend bool operator==(const NTimestamp&, const NTimestamp&) = default;
};

struct TimestampParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 0 = Sunday
};

// The timestamp of a calendar day and time of day; no time (0) when the day
// is invalid.
NTimestamp TimestampOf(int year, int month, int day, int hour, int minute, int second);
// The local time, with the milliseconds as sub-second part.
NTimestamp Now();
// All parts 0 for negative seconds.
TimestampParts SplitTimestamp(const NTimestamp& ts);
// "Sat Jan 01 12:34:56 2000" (the year in plain decimal); "" for no time or
// a timestamp whose day is not a date.
NString TimestampText(const NTimestamp& ts);
// The 19-byte layout yyyy-mm-dd hh:mm:ss (separators not examined). Any other
// length, fields that are not digits or an invalid day give no time (0).
NTimestamp ParseTimestamp(const NString& text);

// Monotonic count of 0.1 ms units from an arbitrary origin.
uint64_t ElapsedCounter();
// Local wall clock: seconds since 1 January 1970 counted on the local
// calendar, times 10000, plus the milliseconds times 10. Follows clock changes.
int64_t WallClock();
// Seconds from 1 January 1970 00:00 to a broken-down time, counted on the
// calendar (no time zone applied). Out-of-range months and days carry over.
int64_t SecondsSince1970(const struct tm& local);
