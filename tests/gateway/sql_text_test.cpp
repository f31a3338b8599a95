// Numeric literals of conditions taken exactly, scaled to a field's decimals.

#include "db/gateway/SqlText.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// ScaleNumber multiplies the literal by 10 to the power of decimals: for example "12.5" with 2
// decimals gives 1250 and "250e-2" with 1 decimal gives 25.
TEST(SqlText, NumbersAreTakenExactly) {
    using gateway::SqlNumber;
    const struct {
        const char* text;
        int decimals;
        SqlNumber kind;
        // This is checked only for kExact cases.
        int64_t scaled;
    } cases[] = {
        {"5", 0, SqlNumber::kExact, 5},
        {" -5 ", 0, SqlNumber::kExact, -5},
        {"+5", 0, SqlNumber::kExact, 5},
        {"1e3", 0, SqlNumber::kExact, 1000},
        {"1E+3", 0, SqlNumber::kExact, 1000},
        {"3.0", 0, SqlNumber::kExact, 3},
        {"5.", 0, SqlNumber::kExact, 5},
        {"3.9", 0, SqlNumber::kBetween, 0},
        {".5", 0, SqlNumber::kBetween, 0},
        {"15e-1", 0, SqlNumber::kBetween, 0},
        {"250e-2", 1, SqlNumber::kExact, 25},
        {"12.5", 2, SqlNumber::kExact, 1250},
        {"12.501", 2, SqlNumber::kBetween, 0},
        {"-3.7500", 2, SqlNumber::kExact, -375},
        {"0.000e999999999", 0, SqlNumber::kExact, 0},
        {"-0", 0, SqlNumber::kExact, 0},
        {"9223372036854775807", 0, SqlNumber::kExact, INT64_MAX},
        {"-9223372036854775808", 0, SqlNumber::kExact, INT64_MIN},
        {"9223372036854775808", 0, SqlNumber::kTooLarge, 0},
        {"92233720368547758.07", 2, SqlNumber::kExact, INT64_MAX},
        {"1e19", 0, SqlNumber::kTooLarge, 0},
        {"1e999999999999", 0, SqlNumber::kTooLarge, 0},
        {"1e-999999999999", 0, SqlNumber::kBetween, 0},
        {"00000000000000000000000001", 0, SqlNumber::kExact, 1},
        {"", 0, SqlNumber::kNotANumber, 0},
        {".", 0, SqlNumber::kNotANumber, 0},
        {"e3", 0, SqlNumber::kNotANumber, 0},
        {"1e", 0, SqlNumber::kNotANumber, 0},
        {"1e+", 0, SqlNumber::kNotANumber, 0},
        {"0x10", 0, SqlNumber::kNotANumber, 0},
        {"5abc", 0, SqlNumber::kNotANumber, 0},
        {"1 2", 0, SqlNumber::kNotANumber, 0},
        {"--1", 0, SqlNumber::kNotANumber, 0},
        {"1.2.3", 0, SqlNumber::kNotANumber, 0},
        {"nan", 0, SqlNumber::kNotANumber, 0},
        {"inf", 0, SqlNumber::kNotANumber, 0},
    };
    for (const auto& c : cases) {
        // The -1 start value catches a kExact result that never writes scaled.
        int64_t scaled = -1;
        EXPECT_EQ(gateway::ScaleNumber(c.text, c.decimals, scaled), c.kind) << c.text;
        if (c.kind == SqlNumber::kExact) {
            EXPECT_EQ(scaled, c.scaled) << c.text;
        }
    }
}

} // namespace
