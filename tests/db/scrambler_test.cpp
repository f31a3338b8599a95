// The text scrambler of encoded fields.

#include "db/engines/Scrambler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Each case gives the scrambled text and Scramble's return value. Every case here returns the code
// of the last scrambled byte ('+' is 43, '{' 123, 'D' 68, 's' 115), or 0 when no byte lies in the
// scrambled range.
TEST(Scrambler, KnownTextsScrambleToFixedResults) {
    struct Case {
        std::string text, scrambled;
        int last;
    };
    const Case cases[] = {
        {"", "", 0},
        {"A", "+", 43},
        {"AB", "+{", 123},
        // The tab is left alone and the chain goes on from "+".
        {"A\tB", "+\tD", 68},
        {"Hello, World!", "2G,z*5#*y4\\Ne", 101},
        // Bytes above 127 count as negative: outside the range.
        {"\x80" "A\xff" "B", "\x80" "O\xff" "s", 115},
        {"}}}}", "g6,-", 45},
        {"\r\n\t~\x7f", "\r\n\t~\x7f", 0},
    };
    for (const Case& c : cases) {
        NString text = N(c.text);
        // Scramble works in place on text, so the same NString is checked and then unscrambled
        // back to c.text.
        EXPECT_EQ(Scramble(text), c.last) << c.text;
        EXPECT_EQ(S(text), c.scrambled) << c.text;
        Unscramble(text);
        EXPECT_EQ(S(text), c.text);
    }
}

TEST(Scrambler, EveryPrintableTextRoundTrips) {
    // Every pair of bytes 32..125, then random texts up to well past 125
    // positions.
    for (int a = 32; a <= 125; ++a)
        for (int b = 32; b <= 125; ++b) {
            // The pairs cover every two-byte combination of the range, and each output byte must
            // stay inside 32..125.
            const std::string original{static_cast<char>(a), static_cast<char>(b)};
            NString text = N(original);
            Scramble(text);
            for (char c : text.View()) ASSERT_TRUE(c >= 32 && c <= 125);
            Unscramble(text);
            ASSERT_EQ(S(text), original);
        }
    std::mt19937 random(7);
    for (int length = 0; length <= 400; ++length) {
        std::string original;
        // 32 + x % 94 gives bytes 32..125, exactly the range the scrambler changes, and the
        // lengths run from 0 to 400.
        for (int i = 0; i < length; ++i) original += static_cast<char>(32 + random() % 94);
        NString text = N(original);
        Scramble(text);
        ASSERT_EQ(text.Length(), length);
        Unscramble(text);
        ASSERT_EQ(S(text), original) << length;
    }
}

TEST(Scrambler, LongMixedTextRoundTripsAndKeepsOtherBytes) {
    std::mt19937 random(11);
    std::string original;
    for (int i = 0; i < 200000; ++i) original += static_cast<char>(random() % 256);
    NString text = N(original);
    Scramble(text);
    for (size_t i = 0; i < original.size(); ++i) {
        // The cast mirrors the scrambler's signed view: bytes from 128 up are negative here, so
        // they fall outside 32..125 with the control bytes and must come back unchanged.
        const int c = static_cast<signed char>(original[i]);
        if (c < 32 || c > 125) {
            ASSERT_EQ(text[static_cast<int>(i)], original[i]) << i;
        }
    }
    Unscramble(text);
    EXPECT_EQ(S(text), original);
}

} // namespace
