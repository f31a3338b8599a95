/*
 * Converts between calendar days, day numbers counted from 1 January of year 0, and seconds-based
 * timestamps, and parses and formats both. DayNumber builds a day number through CivilDays and
 * DaysBeforeYear. SplitDate reverses it by peeling off 400-, 100- and 4-year cycles. Timestamps
 * reuse both by splitting seconds into a day number and a time of day. Parsing reads fixed-width
 * fields with FixedNumber and month names with MonthFromName, and the process flag brandedClient
 * decides whether day or month comes first.
 */
#include "base/Dates.h"

#include <string_view>
#include <utility>

#include "base/Format.h"
#include "base/ProcessFlags.h"

namespace {

const char kWeekdayNames[] = "SunMonTueWedThuFriSat";
const char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

const int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before the first of each month in a common year, e.g. 59 before 1 March; CivilDays adds one
// for months after February in a leap year.
const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Year 0 is excluded so the day count treats it as a common year, though 0 is divisible by 400.
bool IsLeap(int year) { return year != 0 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0); }

// Days of the years before `year` (year 0 counts as a common year).
int64_t DaysBeforeYear(int64_t year) {
    // Year 0 gives 0. The leap terms below count leap years among 1..year-1, e.g. year 5 gives 5 *
    // 365 + 1 = 1826 for the leap year 4.
    if (year <= 0) return 365 * year;
    return 365 * year + (year - 1) / 4 - (year - 1) / 100 + (year - 1) / 400;
}

// Day number of a valid calendar day (month 1..12).
int64_t CivilDays(int64_t year, int month, int64_t day) {
    // The day is added unchecked, so SecondsSince1970 can pass day 0 or 32 and have it carry into
    // the next month. Example: (1, 1, 1) gives 365 + 0 + 0 + 1 = 366.
    return DaysBeforeYear(year) + kDaysBeforeMonth[month - 1] + (month > 2 && IsLeap(static_cast<int>(year)) ? 1 : 0) +
           day;
}

// Equals DaysBeforeYear(10000), the total days of years 0..9999.
const int32_t kLastDate = 3652424;  // 31 December 9999

constexpr int kSecondsPerDay = 86400;

// The number in text[0..count): leading spaces, then digits only; -1 when
// anything else is found or no digit is there.
int FixedNumber(const char* text, int count) {
    // Example: (" 7", 2) skips the space and gives 7; ("  ", 2), ("7a", 2) and a count of 0 give
    // -1.
    int i = 0;
    while (i < count && text[i] == ' ') ++i;
    if (i == count) return -1;
    int value = 0;
    for (; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// 1..12 for a month abbreviation in any letter case, else -1.
int MonthFromName(const char* name) {
    // Reads exactly three bytes of name, so the caller must supply at least three; ParseDate does
    // so through its fixed lengths.
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int i = 0; i < 3 && same; ++i) {
            char c = name[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            char n = kMonthNames[m * 3 + i];
            if (n >= 'a' && n <= 'z') n = static_cast<char>(n - 'a' + 'A');
            same = c == n;
        }
        if (same) return m + 1;
    }
    return -1;
}

// The date of (first, second, year) as entered: first is the day, second the
// month (swapped month first). -1 marks a missing part, taken from reference.
int32_t EntryDate(int first, int second, int year, int32_t reference) {
    // With brandedClient the first number is the month, so entry "03/15" yields day 15, month 3.
    int day = brandedClient ? second : first;
    int month = brandedClient ? first : second;
    if (day < 0 || month < 0 || year < 0) {
        DateParts ref = SplitDate(reference);
        // A reference of 0 or -1 splits into all zeros, so any missing part then makes the entry
        // invalid.
        if (ref.year == 0 && ref.month == 0) return -1;  // no usable reference
        if (day < 0) day = ref.day;
        if (month < 0) month = ref.month;
        if (year < 0) year = ref.year;
    }
    // Parts taken from the reference are validated here too, so day 31 entered alone with an April
    // reference gives -1.
    return DayNumber(year, month, day);
}

}  // namespace

int32_t DayNumber(int year, int month, int day) {
    // Keeps "no date" round-tripping: ParseDate of "00/00/0000" arrives here as (0, 0, 0) and
    // returns 0.
    if (year == 0 && month == 0 && day == 0) return 0;
    if (year < 0 || year > 9999 || month < 1 || month > 12) return -1;
    if (day < 1 || day > DaysInMonth(year, month)) return -1;
    return static_cast<int32_t>(CivilDays(year, month, day));
}

int DaysInMonth(int year, int month, int day) {
    if (month < 1 || month > 12) return 0;
    int length = kMonthLength[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
    // Example: (2023, 2, 30) gives 28 and (2024, 2, 10) gives 10.
    return day != 0 && day < length ? day : length;
}

DateParts SplitDate(int32_t date) {
    DateParts parts;
    if (date < 1 || date > kLastDate) return parts;
    int rest;  // 0-based day within the year
    int year;
    // Days 1..365 are year 0, which the cycles below do not cover because they start at 1 January
    // of year 1.
    if (date <= 365) {
        year = 0;
        rest = date - 1;
    } else {
        int days = date - 366;  // days since 1 January of year 1
        // A 400-year cycle has 146097 days, a century 36524 and a 4-year group 1461, each ending
        // with its leap day where it has one.
        int cycles400 = days / 146097;
        days %= 146097;
        int cycles100 = days / 36524;
        // Only the last day of a 400-year cycle divides to 4; clamping keeps it in the last
        // century with 36524 days left.
        if (cycles100 == 4) cycles100 = 3;  // the last day of a leap 400th year
        days -= cycles100 * 36524;
        int cycles4 = days / 1461;
        days %= 1461;
        int years = days / 365;
        // Example: date 1826 gives days 1460, years 4 clamped to 3 and rest 365, so 31 December of
        // the leap year 4.
        if (years == 4) years = 3;  // the last day of a leap 4th year
        days -= years * 365;
        year = 1 + cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years;
        rest = days;
    }
    int month = 1;
    while (rest >= DaysInMonth(year, month)) {
        rest -= DaysInMonth(year, month);
        ++month;
    }
    parts.year = year;
    parts.month = month;
    parts.day = rest + 1;
    // Day 1 gives (1 + 6) % 7 = 0, Sunday; day 366 gives 1, Monday.
    parts.weekday = (date + 6) % 7;
    return parts;
}

int32_t Today() {
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

NString DateText(int32_t date) {
    DateParts p = SplitDate(date);
    if (brandedClient) return Format("%(0)2l/%(0)2l/%(0)4l", p.month, p.day, p.year);
    return Format("%(0)2l/%(0)2l/%(0)4l", p.day, p.month, p.year);
}

int32_t ParseDate(const NString& text) {
    const char* t = text.Text();
    int year, month, day;
    switch (text.Length()) {
    case 10:
        // Only this layout honours brandedClient; the yyyy-mm-dd branch below never checks its
        // separators.
        if (t[2] == '/' && t[5] == '/') {
            day = FixedNumber(t, 2);
            month = FixedNumber(t + 3, 2);
            if (brandedClient) std::swap(day, month);
            year = FixedNumber(t + 6, 4);
        } else {
            year = FixedNumber(t, 4);
            month = FixedNumber(t + 5, 2);
            day = FixedNumber(t + 8, 2);
        }
        break;
    // Example: "5-Mar-24" reads day 5, month 3, year 2024; "20240305" falls to the yyyymmdd
    // branch.
    case 8:
        if (t[1] == '-' && t[5] == '-') {
            day = FixedNumber(t, 1);
            month = MonthFromName(t + 2);
            year = FixedNumber(t + 6, 2);
            // Only a year read as digits is shifted, so a bad year stays -1 for the check below.
            if (year >= 0) year += 2000;
        } else {
            year = FixedNumber(t, 4);
            month = FixedNumber(t + 4, 2);
            day = FixedNumber(t + 6, 2);
        }
        break;
    case 9:
        if (t[2] == '-' && t[6] == '-') {
            day = FixedNumber(t, 2);
            month = MonthFromName(t + 3);
            year = FixedNumber(t + 7, 2);
            if (year >= 0) year += 2000;
            break;
        }
        // A 9-byte text that is not dd-Mon-yy counts as an unknown layout and gives 0 rather than
        // -1.
        return 0;
    default:
        return 0;
    }
    // FixedNumber accepts leading spaces, so " 5/03/2024" reads as 5 March.
    if (year < 0 || month < 0 || day < 0) return -1;
    return DayNumber(year, month, day);
}

int32_t ParseDateEntry(const NString& text, int32_t reference) {
    std::string_view t = text.View();
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);

    // Day first: "15" is day 15 of the reference's month and year, "1503" is 15 March of the
    // reference's year, "15032024" is fully given; 3, 5, 6 or 7 digits give -1.
    if (t.find_first_of("-/") == std::string_view::npos) {
        // Digits only, read by their count.
        for (char c : t)
            if (c < '0' || c > '9') return -1;
        if (t.empty()) return -1;
        // Checked before the reference is used, so "0000" gives 0 (no date).
        if (t.find_first_not_of('0') == std::string_view::npos) return 0;
        const char* d = t.data();
        switch (t.size()) {
        case 1:
        case 2:
            return EntryDate(FixedNumber(d, static_cast<int>(t.size())), -1, -1, reference);
        case 4:
            return EntryDate(FixedNumber(d, 2), FixedNumber(d + 2, 2), -1, reference);
        case 8:
            return EntryDate(FixedNumber(d, 2), FixedNumber(d + 2, 2), FixedNumber(d + 4, 4), reference);
        default:
            return -1;
        }
    }

    // Up to three numbers separated by "-" or "/"; an empty part is missing.
    int parts[3] = {-1, -1, -1};
    int index = 0;
    int value = -1;
    // The pass one beyond the end reads as "/" and stores the last part, so "15/3" yields (15, 3,
    // -1) and "15//2024" leaves the month missing.
    for (size_t i = 0; i <= t.size(); ++i) {
        char c = i < t.size() ? t[i] : '/';
        if (c == '-' || c == '/') {
            if (index == 3) return -1;  // a fourth part
            parts[index++] = value;
            value = -1;
        } else if (c >= '0' && c <= '9') {
            if (value < 0) value = 0;
            // Growth stops past 100000, so long digit runs cannot overflow; the range check below
            // rejects them.
            if (value < 100000) value = value * 10 + (c - '0');
        } else {
            return -1;
        }
    }
    // Years are taken as written: "1/2/24" is year 24, not 2024 as in ParseDate.
    if (parts[0] >= 100 || parts[1] >= 100 || parts[2] > 9999) return -1;
    return EntryDate(parts[0], parts[1], parts[2], reference);
}

NTimestamp TimestampOf(int year, int month, int day, int hour, int minute, int second) {
    int32_t date = DayNumber(year, month, day);
    // Day number 0, from (0, 0, 0), passes and yields only the time of day.
    if (date < 0) return {};
    return {((int64_t{date} * 24 + hour) * 60 + minute) * 60 + second, 0};
}

NTimestamp Now() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    NTimestamp ts = TimestampOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec);
    // Milliseconds times 10 gives 0.1 ms units, e.g. 999 ms gives 9990.
    ts.subSecond = static_cast<int32_t>(now.tv_nsec / 1000000) * 10;
    return ts;
}

TimestampParts SplitTimestamp(const NTimestamp& ts) {
    TimestampParts parts;
    if (ts.seconds < 0) return parts;
    // Example: 86400 * 366 + 3661 gives day 366 (1 January of year 1) at 01:01:01. Less than one
    // day gives day 0, whose date parts stay 0.
    int64_t days = ts.seconds / kSecondsPerDay;
    int rest = static_cast<int>(ts.seconds % kSecondsPerDay);
    // Beyond the last date the date parts stay 0 while the time of day is still filled in.
    if (days <= kLastDate) {
        DateParts date = SplitDate(static_cast<int32_t>(days));
        parts.year = date.year;
        parts.month = date.month;
        parts.day = date.day;
        parts.weekday = date.weekday;
    }
    parts.hour = rest / 3600;
    parts.minute = rest / 60 % 60;
    parts.second = rest % 60;
    return parts;
}

NString TimestampText(const NTimestamp& ts) {
    if (ts.seconds <= 0) return NString();
    TimestampParts p = SplitTimestamp(ts);
    // Month 0 marks a day that is not a date: day 0 or one past kLastDate.
    if (p.month == 0) return NString();
    return Format("%3p %3p %(0)2l %(0)2l:%(0)2l:%(0)2l %l", kWeekdayNames + p.weekday * 3,
                  kMonthNames + (p.month - 1) * 3, p.day, p.hour, p.minute, p.second, p.year);
}

NTimestamp ParseTimestamp(const NString& text) {
    // Fields sit at offsets 0, 5, 8, 11, 14 and 17.
    if (text.Length() != 19) return {};
    const char* t = text.Text();
    int year = FixedNumber(t, 4), month = FixedNumber(t + 5, 2), day = FixedNumber(t + 8, 2);
    int hour = FixedNumber(t + 11, 2), minute = FixedNumber(t + 14, 2), second = FixedNumber(t + 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return {};
    if (hour > 23 || minute > 59 || second > 59) return {};
    return TimestampOf(year, month, day, hour, minute, second);
}

uint64_t ElapsedCounter() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 1 s and 500000000 ns give 10000 + 5000 = 15000 units of 0.1 ms.
    return static_cast<uint64_t>(now.tv_sec) * 10000 + static_cast<uint64_t>(now.tv_nsec) / 100000;
}

int64_t WallClock() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    return SecondsSince1970(local) * 10000 + (now.tv_nsec / 1000000) * 10;
}

int64_t SecondsSince1970(const struct tm& local) {
    // tm_mon may lie outside 0..11: 13 moves to February of the next year, and -1 gives -1 / 12 =
    // 0, then the fix below makes it December of the year before.
    int64_t year = int64_t{local.tm_year} + 1900 + local.tm_mon / 12;
    int month = local.tm_mon % 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    // tm_mday is added unchecked by CivilDays, so day 0 is the last day of the month before.
    int64_t days = CivilDays(year, month + 1, local.tm_mday) - CivilDays(1970, 1, 1);
    return ((days * 24 + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
}
