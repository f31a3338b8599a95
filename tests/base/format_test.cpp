#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "base/Dates.h"
#include "base/Format.h"
#include "base/ProcessFlags.h"

namespace {


struct IntCase {
    const char* format;
    int32_t value;
    const char* expected;
};

TEST(FormatTest, Int32Numbers) {
    const IntCase cases[] = {
        {"%l", 0, "0"},
        {"%l", INT32_MIN, "-2147483648"},
        {"%.2l", 5, "0.05"},
        {"%.2l", -5, "-0.05"},
        {"%,.2l", 987654321, "9,876,543.21"},
        {"%,l", 999, "999"},
        {"%,l", 1000, "1,000"},
        {"%,l", -1234567, "-1,234,567"},
        {"%8l", -42, "     -42"},
        {"%(0)6l", -42, "-00042"},
        {"%(0)6l", 42, "000042"},
        {"%6-l", -42, "   42-"},
        {"%6-l", 42, "   42 "},   // trailing sign slot is a space
        {"%-6l", -42, "   -42"},   // "-" before any width does nothing
        {"%6+l", 42, "   42+"},    // "+" after a width makes the sign trailing
        {"%+l", 42, "+42"},
        {"%+l", 0, "+0"},
        {"%+5l", 42, "   +42"},    // the leading plus is not counted in the width
        {"%+5l", -42, "   -42"},
        {"%<6l|", -42, "-42   |"},
        {"%<(0)6l", -42, "-00042"},  // a non-space fill still goes after the sign
        {"%2l", 12345, "12345"},     // never cut to the width
        {"%$l", -5, "-$5"},
        {"%$8l", -5, "     -$5"},
        {"%(0)$8.2l", -1234, "-$012.34"},
        {"%$,.2l", 123456789, "$1,234,567.89"},
        {"%xl", 255, "ff"},
        {"%xl", -255, "-ff"},
        {"%(0)4xl", 255, "00ff"},
        {"%x.2l", 255, "ff"},        // hexadecimal has no decimals
        {"%i", 7, "7"},
        {"%q5l", 42, "   42"},       // unknown bytes are skipped
        {"%5%l", 42, "   42"},       // so is a second "%"
        {"100%l", 5, "1005"},        // "%" always starts a directive
        {"a%Db%tc%l", 1, "abc1"},    // D and t write nothing and take nothing
    };
    for (const auto& c : cases) EXPECT_EQ(S(FormatRuntime(c.format, c.value)), c.expected) << c.format << " " << c.value;
}

TEST(FormatTest, WideAndDoubleNumbers) {
    EXPECT_EQ(S(Format("%w", INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(S(Format("%,w", int64_t{12345678901})), "12,345,678,901");
    EXPECT_EQ(S(Format("%1.4w", int64_t{123456789})), "12345.6789");
    EXPECT_EQ(S(Format("%xw", int64_t{0x1234567890})), "1234567890");
    EXPECT_EQ(S(Format("%.2f", 1234.0)), "12.34");
    EXPECT_EQ(S(Format("%f", 2.5)), "3");
    EXPECT_EQ(S(Format("%f", -2.5)), "-3");
    EXPECT_EQ(S(Format("%f", -0.3)), "0");
    EXPECT_EQ(S(Format("%(0)6.1f", -12.6)), "-001.3");
    EXPECT_EQ(S(Format("%xf", 255.4)), "ff");
}

TEST(FormatTest, StarTakesWidthAndPrecisionFromArguments) {
    EXPECT_EQ(S(Format("%(0)*l", 5, 42)), "00042");
    EXPECT_EQ(S(Format("%(0)*.*l", 7, 2, 1234)), "0012.34");
    EXPECT_EQ(S(Format("%(0)*.*w", 10, 2, int64_t{-12345})), "-000123.45");
    EXPECT_EQ(S(Format("%*l|%l", -3, 1, 2)), "1|2");  // a negative width counts as none
}

TEST(FormatTest, DatabaseLayoutsAndTraceLine) {
    EXPECT_EQ(S(Format("%(0)4l-%(0)2l-%(0)2l", 2024, 3, 9)), "2024-03-09");
    EXPECT_EQ(S(Format("%(0)4l-%(0)2l-%(0)2l %(0)2l:%(0)2l:%(0)2l", 7, 12, 31, 0, 5, 9)), "0007-12-31 00:05:09");
    EXPECT_EQ(S(Format("****** %w %1.4w %p", int64_t{42}, int64_t{15}, "done")), "****** 42 0.0015 done");
}

TEST(FormatTest, Texts) {
    const NString ab("ab");
    const NString spaced("  a   b  ");
    struct Case {
        const char* format;
        const NString* text;
        const char* expected;
    } cases[] = {
        {"[%s]", &ab, "[ab]"},
        {"[%5s]", &ab, "[ab   ]"},
        {"[%>5s]", &ab, "[   ab]"},
        {"[%.1s]", &ab, "[a ]"},       // cut, then padded back to the text's length
        {"[%1s]", &ab, "[a]"},         // the width bounds the bytes taken
        {"[%5.1s]", &ab, "[a    ]"},
        {"[%(*)5s]", &ab, "[ab***]"},
        {"[%(*)>5s]", &ab, "[***ab]"},
        {"[%bs]", &spaced, "[a   b  ]"},
        {"[%es]", &spaced, "[  a   b]"},
        {"[%ms]", &spaced, "[a b]"},
        {"[%m6s]", &spaced, "[a b   ]"},
        {"[%3s]", nullptr, "[   ]"},
    };
    for (const auto& c : cases) EXPECT_EQ(S(FormatRuntime(c.format, c.text)), c.expected) << c.format;

    EXPECT_EQ(S(Format("[%>4p]", "x")), "[   x]");
    EXPECT_EQ(S(Format("[%mp]", " x  y ")), "[x y]");
    EXPECT_EQ(S(Format("[%p]", static_cast<const char*>(nullptr))), "[]");
    EXPECT_EQ(S(Format("%p", std::string(1000, 'z').c_str())), std::string(1000, 'z'));  // past the stack buffer
}

TEST(FormatTest, Characters) {
    EXPECT_EQ(S(Format("%(=)10c%l", 7)), "==========7");  // the fill is the character; no argument taken
    EXPECT_EQ(S(Format("%3c", 'x')), "xxx");
    EXPECT_EQ(S(Format("%c%c", 'a', 'b')), "ab");
    EXPECT_EQ(S(Format("[%5.2c]", 'x')), "[xx   ]");
    EXPECT_EQ(S(Format("[%>5.2c]", 'x')), "[   xx]");
    EXPECT_EQ(S(Format("[%2.5c]", 'x')), "[xx]");  // never more copies than the width
}

TEST(FormatTest, Dates) {
    const int32_t date = DayNumber(2024, 3, 9);
    const bool saved = brandedClient;
    brandedClient = false;
    EXPECT_EQ(S(Format("%d", date)), "09/03/2024");
    EXPECT_EQ(S(Format("[%(*)12d]", date)), "[09/03/2024**]");
    EXPECT_EQ(S(Format("[%>12d]", date)), "[  09/03/2024]");
    EXPECT_EQ(S(Format("[%4d]", date)), "[09/03/2024]");  // never cut
    EXPECT_EQ(S(Format("%d", -1)), "00/00/0000");
    brandedClient = true;
    EXPECT_EQ(S(Format("%d", date)), "03/09/2024");
    brandedClient = saved;
}

TEST(FormatTest, FormatEndingInsideADirectiveEndsTheOutput) {
    EXPECT_EQ(S(Format("ab%5")), "ab");
    EXPECT_EQ(S(FormatRuntime("ab%(", 1)), "ab");
    EXPECT_EQ(S(FormatRuntime("ab%(0", 1)), "ab");
    EXPECT_EQ(S(FormatRuntime("ab%(0)", 1)), "ab");
    EXPECT_EQ(S(Format("")), "");
    EXPECT_EQ(S(Format(nullptr)), "");
    EXPECT_EQ(S(FormatRuntime(nullptr, 1)), "");
}

enum Colour { kRed = 2 };
enum class Wide : int64_t { kBig = 5000000000 };

TEST(FormatTest, ArgumentsByType) {
    // NString by reference (temporaries too) or by pointer for s.
    const NString ab("ab");
    EXPECT_EQ(S(Format("%s|%s|%s", ab, &ab, NString("x") + ab)), "ab|ab|xab");
    EXPECT_EQ(S(Format("%s|%p|", nullptr, nullptr)), "||");
    char buffer[] = "buf";
    EXPECT_EQ(S(Format("%p%p", buffer, static_cast<char*>(buffer))), "bufbuf");
    // Integers of any size up to 32 bits serve l, i, c, d and "*", as the
    // 32-bit value the old argument list read: an unsigned value above
    // INT32_MAX is negative there.
    EXPECT_EQ(S(Format("%l %l %l %l %i", int16_t{-5}, uint8_t{200}, true, 0xFFFFFFFFu, kRed)), "-5 200 1 -1 2");
    EXPECT_EQ(S(Format("%*l|%c", uint8_t{4}, 7, int8_t{'z'})), "   7|z");
    // w takes every integer, widened as it is; f takes float and double.
    EXPECT_EQ(S(Format("%w %w %w %w", 7, 0xFFFFFFFFu, uint64_t{1} << 40, Wide::kBig)),
              "7 4294967295 1099511627776 5000000000");
    EXPECT_EQ(S(Format("%.1f", 2.25f)), "0.2");
}

TEST(FormatTest, RuntimeFormatsNeverReadAWrongType) {
    // A directive whose argument is of another kind, or missing, writes
    // nothing and the argument is used up; left-over arguments are ignored.
    const NString ab("ab");
    struct Case {
        const char* format; // applied to 5, "x", ab
        const char* expected;
    } cases[] = {
        {"[%l][%p][%s]", "[5][x][ab]"},
        {"[%s][%l][%p]", "[][][]"},
        {"[%w][%f][%d]", "[5][][]"},
        {"[%*l][%l][%l]", "[][][]"},  // "*" takes 5, the directive then "x"
        {"[%p][%*l]", "[][]"},        // a "*" of the wrong kind spoils its directive
        {"[%l][%s][%s][%l]", "[5][][ab][]"},
        {"[%l]", "[5]"},
        {"%(=)3c%l", "===5"},         // a fill character: c takes nothing
    };
    for (const auto& c : cases) EXPECT_EQ(S(FormatRuntime(c.format, 5, "x", ab)), c.expected) << c.format;
}

}  // namespace
