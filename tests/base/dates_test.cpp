/*
 * These tests check a calendar of day numbers covering years 0 to 9999, where 0 is the empty date
 * and -1 marks an invalid one. They also check date text and parsing whose day/month order follows
 * the brandedClient flag, timestamps counted in seconds from that calendar's start, and the
 * process clocks. MonthFirst sets the flag for one scope and restores it, so a test's choice
 * cannot leak into the tests after it.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/Dates.h"
#include "base/ProcessFlags.h"

namespace {


// Sets the month-first flag for one test and restores it afterwards.
class MonthFirst {
public:
    // The old flag is saved before it is overwritten, so that the destructor can put it back. The
    // inner block at the DateText test relies on this to switch order midway.
    explicit MonthFirst(bool on) : saved_(brandedClient) { brandedClient = on; }
    ~MonthFirst() { brandedClient = saved_; }

private:
    bool saved_;
};

// Day 1 is 1 January of year 0, and an all-zero date maps to 0. Any out-of-range part, or a
// non-existent day, gives -1. For example, 29 February 2000 is 1 January 2000 (730485) plus 31
// January days plus 28 days, giving 730485 + 59. Year 1900 fails the century leap rule, and 2000
// passes it.
TEST(DatesTest, DayNumber) {
    struct Case {
        int year, month, day;
        int32_t expected;
    } cases[] = {
        {0, 0, 0, 0},
        {0, 1, 1, 1},
        {0, 12, 31, 365},      // year 0 is a common year
        {0, 2, 29, -1},
        {1, 1, 1, 366},
        {2000, 1, 1, 730485},
        {2000, 2, 29, 730485 + 59},
        {1900, 2, 29, -1},
        {2023, 2, 29, -1},
        {2024, 4, 31, -1},
        {2024, 0, 1, -1},
        {2024, 13, 1, -1},
        {2024, 1, 0, -1},
        {0, 0, 1, -1},
        {-1, 1, 1, -1},
        {9999, 12, 31, 3652424},
        {10000, 1, 1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DayNumber(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month << "-" << c.day;
    // Saturday is weekday 6, and the walk below adds one modulo 7 per day, so Sunday is 0.
    EXPECT_EQ(SplitDate(730485).weekday, 6);  // Saturday
}

TEST(DatesTest, DaysInMonth) {
    EXPECT_EQ(DaysInMonth(2024, 2), 29);
    EXPECT_EQ(DaysInMonth(2023, 2), 28);
    EXPECT_EQ(DaysInMonth(2000, 2), 29);
    EXPECT_EQ(DaysInMonth(2100, 2), 28);
    EXPECT_EQ(DaysInMonth(0, 2), 28);
    EXPECT_EQ(DaysInMonth(2024, 4), 30);
    EXPECT_EQ(DaysInMonth(2024, 12), 31);
    // A third argument caps the result, so the result is the smaller of the cap and the month's
    // length. A month outside 1 to 12 gives 0.
    EXPECT_EQ(DaysInMonth(2024, 2, 31), 29);
    EXPECT_EQ(DaysInMonth(2024, 2, 10), 10);
    EXPECT_EQ(DaysInMonth(2024, 13), 0);
}

// Every date from 1 January 0 to 31 December 9999 splits into the next
// calendar day after its predecessor, with the next weekday, and back.
TEST(DatesTest, SplitDateWalksTheWholeCalendar) {
    // The ASSERTs stop at the first broken day, instead of reporting every one of millions of
    // following dates.
    DateParts prev = SplitDate(1);
    ASSERT_EQ(prev.year, 0);
    ASSERT_EQ(prev.month, 1);
    ASSERT_EQ(prev.day, 1);
    const int32_t last = DayNumber(9999, 12, 31);
    for (int32_t date = 2; date <= last; ++date) {
        DateParts p = SplitDate(date);
        bool nextDay = p.year == prev.year && p.month == prev.month && p.day == prev.day + 1;
        bool nextMonth = p.year == prev.year && p.month == prev.month + 1 && p.day == 1 &&
                         prev.day == DaysInMonth(prev.year, prev.month);
        bool nextYear = p.year == prev.year + 1 && p.month == 1 && p.day == 1 && prev.month == 12 && prev.day == 31;
        ASSERT_TRUE(nextDay || nextMonth || nextYear) << date;
        ASSERT_EQ(p.weekday, (prev.weekday + 1) % 7) << date;
        ASSERT_EQ(DayNumber(p.year, p.month, p.day), date);
        prev = p;
    }
    for (int32_t notADate : {0, -1, -5, last + 1}) {
        DateParts p = SplitDate(notADate);
        EXPECT_EQ(p.year + p.month + p.day + p.weekday, 0) << notADate;
    }
}

// Day-first text is dd/mm/yyyy with a four-digit zero-padded year, and the empty or an invalid day
// number prints as zeros.
TEST(DatesTest, DateText) {
    const int32_t date = DayNumber(2024, 3, 9);
    {
        MonthFirst mf(false);
        EXPECT_EQ(S(DateText(date)), "09/03/2024");
        EXPECT_EQ(S(DateText(DayNumber(5, 1, 2))), "02/01/0005");
        EXPECT_EQ(S(DateText(0)), "00/00/0000");
        EXPECT_EQ(S(DateText(-1)), "00/00/0000");
    }
    MonthFirst mf(true);
    EXPECT_EQ(S(DateText(date)), "03/09/2024");
}

// The accepted layouts are yyyy-mm-dd, the slash layout, yyyymmdd, and d-Mon-yy with any letter
// case for the month. A real but impossible date gives -1, while empty text, a trailing blank and
// "2024-03-0" give 0. In the month-name layout, "24" becomes 2024.
TEST(DatesTest, ParseDateLayouts) {
    MonthFirst mf(false);
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"2024-02-29", DayNumber(2024, 2, 29)},
        {"2024/03/09", DayNumber(2024, 3, 9)},  // separators of yyyy-mm-dd are not examined
        {"2023-02-29", -1},
        {"0000-00-00", 0},
        {"09/03/2024", DayNumber(2024, 3, 9)},
        {"20240309", DayNumber(2024, 3, 9)},
        {"9-Mar-24", DayNumber(2024, 3, 9)},
        {"09-mar-24", DayNumber(2024, 3, 9)},
        {"09-MAR-24", DayNumber(2024, 3, 9)},
        {"31-Apr-24", -1},
        {"09-Foo-24", -1},
        {"2024-3-9", -1},
        {"2024-0x-09", -1},
        {"", 0},
        {"2024-03-0", 0},
        {"2024-03-09 ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDate(c.text), c.expected) << c.text;

    // The month-first flag changes only the slash layout, and yyyy-mm-dd parses the same either
    // way.
    MonthFirst us(true);
    EXPECT_EQ(ParseDate("03/09/2024"), DayNumber(2024, 3, 9));
    EXPECT_EQ(ParseDate("2024-03-09"), DayNumber(2024, 3, 9));
}

// Missing parts come from the reference date, 15 March 2024. "5" takes its month and year, "/4"
// takes day 15, and "5//2023" takes month 3. Four or eight bare digits split as ddmm or ddmmyyyy,
// and a two-digit year is not widened. A reference of 0 or -1 can complete nothing, but a full
// date still parses. In month-first order, a lone number is the month.
TEST(DatesTest, ParseDateEntry) {
    const int32_t ref = DayNumber(2024, 3, 15);
    struct Case {
        const char* text;
        int32_t reference;
        bool monthFirst;
        int32_t expected;
    } cases[] = {
        {"5", ref, false, DayNumber(2024, 3, 5)},
        {"05", ref, false, DayNumber(2024, 3, 5)},
        {"5/4", ref, false, DayNumber(2024, 4, 5)},
        {"5-4", ref, false, DayNumber(2024, 4, 5)},
        {"5/4/2023", ref, false, DayNumber(2023, 4, 5)},
        {"5/4/24", ref, false, DayNumber(24, 4, 5)},   // no century added
        {"/4", ref, false, DayNumber(2024, 4, 15)},
        {"5//2023", ref, false, DayNumber(2023, 3, 5)},
        {"5/4  ", ref, false, DayNumber(2024, 4, 5)},  // trailing spaces ignored
        {"0504", ref, false, DayNumber(2024, 4, 5)},
        {"05042023", ref, false, DayNumber(2023, 4, 5)},
        {"0", ref, false, 0},
        {"00000000", ref, false, 0},
        {"5/13", ref, false, -1},
        {"31/4", ref, false, -1},
        {"100/4", ref, false, -1},
        {"5/4/10000", ref, false, -1},
        {"5/4/2023/1", ref, false, -1},
        {"123", ref, false, -1},
        {"5a", ref, false, -1},
        {" 5/4", ref, false, -1},
        {"5.4", ref, false, -1},
        {"", ref, false, -1},
        {"5", 0, false, -1},                           // nothing to take the month from
        {"5/4", -1, false, -1},
        {"5/4/2023", 0, false, DayNumber(2023, 4, 5)},
        {"4/5", ref, true, DayNumber(2024, 4, 5)},
        {"5/13", ref, true, DayNumber(2024, 5, 13)},
        {"13/5", ref, true, -1},
        {"4", ref, true, DayNumber(2024, 4, 15)},      // a lone number is the month
        {"0405", ref, true, DayNumber(2024, 4, 5)},
        {"04052023", ref, true, DayNumber(2023, 4, 5)},
    };
    for (const auto& c : cases) {
        // The flag is set per case and restored at the end of each loop pass.
        MonthFirst mf(c.monthFirst);
        EXPECT_EQ(ParseDateEntry(c.text, c.reference), c.expected)
            << "'" << c.text << "' ref " << c.reference << (c.monthFirst ? " month first" : "");
    }
}

// The seconds count is the day number times 86400 plus the time of day. The text layout prints the
// year unpadded, so year 24 shows as "24", and a default NTimestamp prints as empty.
TEST(DatesTest, Timestamps) {
    const NTimestamp ts = TimestampOf(2000, 1, 1, 12, 34, 56);
    EXPECT_EQ(ts.seconds, ((int64_t{730485} * 24 + 12) * 60 + 34) * 60 + 56);
    EXPECT_EQ(S(TimestampText(ts)), "Sat Jan 01 12:34:56 2000");
    EXPECT_EQ(S(TimestampText(TimestampOf(24, 12, 9, 0, 0, 5))), "Mon Dec 09 00:00:05 24");
    EXPECT_EQ(S(TimestampText(NTimestamp{})), "");

    TimestampParts p = SplitTimestamp(ts);
    EXPECT_EQ(p.year, 2000);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 12);
    EXPECT_EQ(p.minute, 34);
    EXPECT_EQ(p.second, 56);
    EXPECT_EQ(p.weekday, 6);

    // All six fields are required, and separators are not examined. Hour 24, an impossible date
    // and the all-zero timestamp each give a null result.
    EXPECT_EQ(ParseTimestamp("2000-01-01 12:34:56"), ts);
    EXPECT_EQ(ParseTimestamp("2000/01/01T12.34.56"), ts);  // separators not examined
    EXPECT_TRUE(ParseTimestamp("2000-01-01 12:34").IsNull());
    EXPECT_TRUE(ParseTimestamp("0000-00-00 00:00:00").IsNull());
    EXPECT_TRUE(ParseTimestamp("2023-02-29 12:00:00").IsNull());
    EXPECT_TRUE(ParseTimestamp("2000-01-01 12:3x:56").IsNull());
    EXPECT_TRUE(ParseTimestamp("2000-01-01 24:00:00").IsNull());
    EXPECT_TRUE(TimestampOf(2023, 2, 29, 0, 0, 0).IsNull());
}

// The expected values are the seconds for 1 January 2000 and 1 January 2001, plus one hour. tm_mon
// 12 is normalised into the next year instead of being rejected.
TEST(DatesTest, SecondsSince1970) {
    struct tm t {};
    t.tm_year = 70;
    t.tm_mday = 1;
    EXPECT_EQ(SecondsSince1970(t), 0);
    t.tm_year = 100;
    t.tm_hour = 1;
    EXPECT_EQ(SecondsSince1970(t), 946684800 + 3600);
    t.tm_mon = 12;  // carries into January 2001
    EXPECT_EQ(SecondsSince1970(t), 978307200 + 3600);
}

// ElapsedCounter ticks in 0.1 ms units, so a 20 ms sleep must advance it by at least 200. The
// upper bound of 5 s allows a slow scheduler.
TEST(DatesTest, ClocksAgree) {
    const uint64_t before = ElapsedCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t after = ElapsedCounter();
    EXPECT_GE(after - before, 200u);  // 20 ms in 0.1 ms units
    EXPECT_LT(after - before, 50000u);

    const NTimestamp now = Now();
    const int64_t wall = WallClock();
    // Now counts from the calendar's start, so subtracting the seconds before 1 January 1970 puts
    // it on the same base as WallClock. WallClock is in 0.1 ms units, hence the division by 10000.
    const int64_t nowSince1970 = now.seconds - int64_t{DayNumber(1970, 1, 1)} * 86400;
    EXPECT_LE(std::llabs(wall / 10000 - nowSince1970), 2);
    EXPECT_GE(now.subSecond, 0);
    EXPECT_LT(now.subSecond, 10000);
    // subSecond is in 0.1 ms units but only at millisecond resolution, so it is always a multiple
    // of 10.
    EXPECT_EQ(now.subSecond % 10, 0);
    const int32_t today = Today();
    EXPECT_LE(std::abs(today - static_cast<int32_t>(now.seconds / 86400)), 1);
    EXPECT_GT(today, DayNumber(2020, 1, 1));
}

}  // namespace
