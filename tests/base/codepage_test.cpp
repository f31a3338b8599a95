/*
 * These tests cover the mapping between single Windows-1252 bytes and code points, lossy UTF-8 to
 * Windows-1252 conversion, and character counting that decides per text whether it is UTF-8 or one
 * byte per character.
 */
#include "base/CodePage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// All 256 byte values must survive a byte-to-character-to-byte round trip, including bytes the
// code page leaves undefined.
TEST(CodePageTest, EveryByteComesBackAsItWent) {
    for (int b = 0; b < 256; ++b) {
        const char32_t c = Windows1252Char(static_cast<unsigned char>(b));
        EXPECT_EQ(Windows1252Byte(c), b) << b;
    }
    EXPECT_EQ(Windows1252Char(0x80), U'\u20AC'); // euro sign
    EXPECT_EQ(Windows1252Char(0x92), U'\u2019'); // right quote
    EXPECT_EQ(Windows1252Char(0xE9), U'\u00E9');
}

// Characters outside the code page, and a multibyte sequence cut short at the end, each become one
// '?'.
TEST(CodePageTest, Utf8ToWindows1252) {
    struct Case {
        std::string utf8;
        std::string expected;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\x99", "caf\xE9 \x80\x92"},
        {"\xCE\xA9 \xF0\x9F\x98\x80", "? ?"},  // omega and an emoji: not in the code page
        {"cut \xE2\x82", "cut ?"},            // a sequence cut short
        {"\xC2\x81", "\x81"},                 // an undefined byte's stand-in
    };
    for (const Case& c : cases) EXPECT_EQ(S(Utf8ToWindows1252(N(c.utf8))), c.expected) << c.utf8;
}

// Valid UTF-8 is counted by code points, so the accented e and the euro sign count as one
// character each. Any other text counts one character per byte, which is why the lone 0xC3 byte
// counts as one.
TEST(CodePageTest, CharactersAreCountedByTheTextsEncoding) {
    struct Case {
        std::string text;
        int count;
        std::string firstTwo;
    } cases[] = {
        {"abc", 3, "ab"},
        {"\xC3\xA9\xE2\x82\xAC!", 3, "\xC3\xA9\xE2\x82\xAC"}, // UTF-8
        {"\xE9\x80!", 3, "\xE9\x80"},                        // Windows-1252
        {"\xC3", 1, "\xC3"},                                 // not UTF-8: one byte, one character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CharacterCount(N(c.text)), c.count) << c.text;
        EXPECT_EQ(S(LeftCharacters(N(c.text), 2)), c.firstTwo) << c.text;
    }
    // IsUtf8 rejects overlong forms and encoded surrogates, even though their bytes have valid
    // lead and continuation patterns.
    EXPECT_FALSE(IsUtf8("\xC0\xAF", 2)); // overlong
    EXPECT_FALSE(IsUtf8("\xED\xA0\x80", 3)); // surrogate
}

} // namespace
