// The style prefix language: directives, numbers and their terminators,
// colours, inheritance and where the plain text starts.
#include "UiTestSupport.h"

#include <functional>

namespace {

// Each parse starts from a style reset at 96; only designDpi and the optional parent vary between
// calls.
NStyle Parse(const std::string& text, int32_t designDpi = 96, const NStyle* parent = nullptr) {
    NStyle s;
    s.Reset(96);
    ParseStyle(s, N(text), designDpi, parent);
    return s;
}

TEST(StylePrefix, DirectivesSetTheirFields) {
    struct Case {
        const char* text;
        std::function<bool(const NStyle&)> check;
    } cases[] = {
        {"\x01SB\x01SI", [](const NStyle& s) { return s.bold && s.italic && !s.fixedPitch; }},
        {"\x01SB\x01SN", [](const NStyle& s) { return !s.bold && !s.italic; }},
        {"\x01SF\x01SP1050\x01", [](const NStyle& s) { return s.fixedPitch && s.pointSize == 1050; }},
        {"\x01STCourier New\x01", [](const NStyle& s) { return s.fontName == "Courier New"; }},
        {"\x01" "B12", [](const NStyle& s) { return s.background == Rgb(255, 0, 0); }},
        {"\x01" "BC10;20;30;", [](const NStyle& s) { return s.background == Rgb(10, 20, 30); }},
        {"\x01" "F09\x01" "O02", [](const NStyle& s) { return s.foreground == Rgb(0, 0, 255) && s.borderColour == Rgb(0, 170, 0); }},
        {"\x01" "F16", [](const NStyle& s) { return s.foreground == 0; }}, // not in the palette: black
        {"\x01OP150\x01", [](const NStyle& s) { return s.borderPoints == 150; }},
        {"\x01LX1\x01\x01LCX\x01LCY\x01LbA5\x01",
         [](const NStyle& s) {
             // LbA5 sets all four margins to 5, and LX1 sets only the horizontal weight, leaving
             // weightY at 0.
             return s.weightX == 1 && s.weightY == 0 && s.centreX && s.centreY && s.marginLeft == 5 &&
                    s.marginRight == 5 && s.marginTop == 5 && s.marginBottom == 5;
         }},
        // "LX" n directly followed by "\x01LY" leaves the mark to it.
        {"\x01LX2\x01LY3\x01", [](const NStyle& s) { return s.weightX == 2 && s.weightY == 3; }},
        {"\x01Lx-1\x01\x01Ly2\x01", [](const NStyle& s) { return s.spanX == -1 && s.spanY == 2; }},
        {"\x01LA4\x01\x01La2\x01", [](const NStyle& s) { return s.weightX == 4 && s.weightY == 4 && s.spanX == 2 && s.spanY == 2; }},
        {"\x01LL\x01LR\x01LT\x01LB", [](const NStyle& s) { return s.alignLeft && s.alignRight && s.alignTop && s.alignBottom; }},
        {"\x01LHB\x01LN", [](const NStyle& s) { return s.expandH && s.expandV && s.noZoom; }},
        {"\x01LSA6\x01\x01LSX2\x01", [](const NStyle& s) { return s.gapX == 2 && s.gapY == 6; }},
        {"\x01LbL1\x01\x01LbR2\x01\x01LbT3\x01\x01LbB4\x01\x01LoA2\x01",
         [](const NStyle& s) {
             // LbL, LbR, LbT and LbB set one margin each, and LoA sets the outline width.
             return s.marginLeft == 1 && s.marginRight == 2 && s.marginTop == 3 && s.marginBottom == 4 &&
                    s.outlineWidth == 2;
         }},
        {"\x01T\x01Pname\x01\x01SB", [](const NStyle& s) { return s.markT && s.bold; }},
        {"\x01SB\x01" "D", [](const NStyle& s) { return !s.bold && s.background == kNoColour; }},
    };
    // PrintToString prints the control bytes escaped, so a failing case names its prefix readably.
    for (const Case& c : cases) EXPECT_TRUE(c.check(Parse(c.text))) << ::testing::PrintToString(std::string(c.text));
}

// The prefix is counted in bytes, including each \x01 and any terminator consumed. Example:
// "\x01SB\x01" "B12Total" is \x01 S B \x01 B 1 2, so 7.
TEST(StylePrefix, ThePlainTextStartsAfterTheLastDirective) {
    struct Case {
        const char* text;
        int32_t prefix;
    } cases[] = {
        {"Total", 0},
        {"\x01LRTotal", 3},
        {"\x01SB\x01" "B12Total", 7},
        {"\x01LbA5\x01Text", 6},
        {"\x01LqText", 0},          // unknown letter after "L": all of it is text
        {"\x01SB\x01ZText", 3},     // an unknown directive ends the prefix
        {"\x01LX1\x01LCXText", 5},  // the byte after a number is consumed, so "LCX" is text
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.text).prefixLength, c.prefix) << ::testing::PrintToString(std::string(c.text));
    }
    // TextAfterPrefix skips the same 3 bytes that prefixLength counts for "\x01LR".
    EXPECT_EQ(S(TextAfterPrefix("\x01LRTotal")), "Total");
}

TEST(StylePrefix, LengthsFollowTheDesignResolutionAndIsInherits) {
    // At a design resolution of 192, twice the reset's 96, lengths are halved: margin 10 becomes
    // 5, and gap 1 would be a half but is kept at 1. Weights keep their value.
    const NStyle s = Parse("\x01LbA10\x01\x01LSX1\x01\x01LX5\x01", 192);
    EXPECT_EQ(s.marginLeft, 5);
    EXPECT_EQ(s.gapX, 1); // at least one pixel
    EXPECT_EQ(s.weightX, 5); // weights are no lengths

    NStyle parent = Parse("\x01SB\x01STArial\x01\x01SP1200\x01\x01" "F12\x01LN");
    // With the IS directive and a parent, the child takes the parent's bold, font, size, colour
    // and noZoom, while its own LX1 still applies.
    const NStyle child = Parse("\x01IS\x01LX1\x01", 96, &parent);
    EXPECT_TRUE(child.bold);
    EXPECT_EQ(child.fontName, "Arial");
    EXPECT_EQ(child.pointSize, 1200);
    EXPECT_EQ(child.foreground, Rgb(255, 0, 0));
    EXPECT_TRUE(child.noZoom);
    EXPECT_EQ(child.weightX, 1);
}

TEST(StylePrefix, PaletteHasTheSixteenColoursAndTwoSystemOnes) {
    EXPECT_EQ(PaletteColour(4), Rgb(170, 0, 0));
    EXPECT_EQ(PaletteColour(6), Rgb(170, 85, 0));
    EXPECT_EQ(PaletteColour(8), Rgb(229, 229, 229));
    EXPECT_EQ(PaletteColour(15), Rgb(255, 255, 255));
    // Indexes past the sixteen palette entries give 0, the black that the "F16" directive case
    // expects.
    EXPECT_EQ(PaletteColour(16), 0);
    EXPECT_EQ(PaletteColour(99), 0);
}

} // namespace
