#pragma once
// The style record of a window or item, and the style prefix language that
// fills it.
//
// A style text starts with directives, each the byte 0x01 followed by
// letters and, for directives that take a number, a decimal number ended by
// one byte that is consumed (the server always ends numbers with 0x01). The
// first byte after a directive that is not 0x01 starts the plain text. For
// example "\x01LX1\x01\x01LCX\x01LCY\x01LbA5\x01" gives weight 1 across,
// centring both ways and a margin of 5 on every side.
//
// Colours are red + 256 x green + 65536 x blue, kNoColour for "not set".

#include "base/NString.h"
#include "ui/platform/Geometry.h"

#include <cstdint>

class NFont;

struct NStyle {
    int32_t prefixLength = 0;  // bytes of directives at the start of the parsed text
    NString fontName;          // "ST"
    int32_t pointSize = 0;     // "SP", hundredths of a point; 0 = the default
    NColour foreground = 0;    // "F"
    NColour background = kNoColour; // "B"
    NColour borderColour = 0;  // "O"; the system's active-border colour by default
    bool markT = false;        // "T"
    bool bold = false;         // "SB"
    bool italic = false;       // "SI"
    bool fixedPitch = false;   // "SF"
    int8_t weightX = 0;        // "LX", "LA"
    int8_t weightY = 0;        // "LY", "LA"
    int8_t spanX = 0;          // "Lx", "La"; -1 = to the end of the line
    int8_t spanY = 0;          // "Ly", "La"
    bool centreX = false;      // "LCX"
    bool centreY = false;      // "LCY"
    bool alignLeft = false;    // "LL"
    bool alignRight = false;   // "LR"
    bool alignTop = false;     // "LT"
    bool alignBottom = false;  // "LB"
    bool expandH = false;      // "LHH", "LHB"
    bool expandV = false;      // "LHV", "LHB"
    bool noZoom = false;       // "LN"
    int16_t styleDpi = 96;     // resolution of the owning item (at least 96)
    int16_t marginLeft = 0;    // "LbL", "LbA"
    int16_t marginRight = 0;   // "LbR", "LbA"
    int16_t marginTop = 0;     // "LbT", "LbA"
    int16_t marginBottom = 0;  // "LbB", "LbA"
    int16_t outlineWidth = 0;  // "LoA"
    int32_t borderPoints = 0;  // "OP", hundredths of a point
    int16_t gapX = 0;          // "LSX", "LSA"
    int16_t gapY = 0;          // "LSY", "LSA"

    // The resolved font (owned by the window's font list or the interface
    // fonts) and the font generation it was resolved in.
    NFont* font = nullptr;
    uint32_t fontGeneration = 0;

    // Every field back to its default, with the given resolution.
    void Reset(int32_t dpi);
};

// Parses the directives at the start of text into style (which keeps what
// earlier texts set), records prefixLength and returns it. designDpi is the
// owning item's resolution (0 = 96): gaps, margins and outline widths are
// converted from it to style.styleDpi. parent is the style "IS" inherits
// from (null: nothing is inherited).
int32_t ParseStyle(NStyle& style, const NString& text, int32_t designDpi, const NStyle* parent);

// Parses the one directive that starts at `at` (the byte 0x01) and returns
// where the next one would start; `at` itself when the directive is unknown
// (it then starts plain text).
int32_t ParseDirective(NStyle& style, const NString& text, int32_t at, int32_t designDpi, const NStyle* parent);

// A colour of the two-digit palette: 0 black ... 15 white, 17 the active
// border and 18 the button face colour; other numbers black.
NColour PaletteColour(int32_t number);

// The plain text after the style prefix.
NString TextAfterPrefix(const NString& text);
