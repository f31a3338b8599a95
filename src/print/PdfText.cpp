/*
 * Converts text to single-byte Mac Roman codes and breaks it into lines by the advance widths of a
 * standard PDF face. ToMacRoman decodes UTF-8 text, or maps each byte of other text through
 * Windows-1252, and looks every character up with MacRomanCode. LayoutText then indexes the face's
 * width table by each byte of the text, so it measures codes, not characters.
 */
#include "print/NPdfDocument.h"

#include "base/CodePage.h"

namespace {

// The characters of Mac Roman codes 128-255 as PDF files know the encoding
// (0 where it has none); 219 is the euro sign, which the fonts declare.
constexpr char32_t kMacRomanHigh[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0x2020, 0xB0, 0xA2, 0xA3, 0xA7, 0x2022, 0xB6, 0xDF, 0xAE, 0xA9, 0x2122, 0xB4, 0xA8, 0, 0xC6, 0xD8,
    0, 0xB1, 0, 0, 0xA5, 0xB5, 0, 0, 0, 0, 0, 0xAA, 0xBA, 0, 0xE6, 0xF8,
    0xBF, 0xA1, 0xAC, 0, 0x192, 0, 0, 0xAB, 0xBB, 0x2026, 0xA0, 0xC0, 0xC3, 0xD5, 0x152, 0x153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7, 0, 0xFF, 0x178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0xB7, 0x201A, 0x201E, 0x2030, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
    0, 0xD2, 0xDA, 0xDB, 0xD9, 0x131, 0x2C6, 0x2DC, 0xAF, 0x2D8, 0x2D9, 0x2DA, 0xB8, 0x2DD, 0x2DB, 0x2C7,
};

// Characters below 0x80 return before the search, so the table's 0 entries can never match; a
// character with no entry becomes '?'.
char MacRomanCode(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    for (int i = 0; i < 128; ++i)
        if (kMacRomanHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

NString ToMacRoman(const NString& text) {
    NString out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.Text());
    const int n = text.Length();
    if (!IsUtf8(text)) {
        for (int i = 0; i < n; ++i) out += MacRomanCode(Windows1252Char(p[i]));
        return out;
    }
    for (int i = 0; i < n;) {
        const unsigned char b = p[i];
        // The lead byte alone decides the sequence length, and each continuation byte adds six
        // bits. For C3 A9: extra is 1, c starts at 0x03, then (0x03 << 6) | 0x29 gives 0xE9.
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut off by the end of the text is decoded from the bytes present; i then
        // passes n and the loop ends.
        for (int k = 1; k <= extra && i + k < n; ++k) c = (c << 6) | (p[i + k] & 0x3F);
        out += MacRomanCode(c);
        i += extra + 1;
    }
    return out;
}

std::vector<NPdfTextLine> NPdfDocument::LayoutText(const NPdfData& text) const {
    std::vector<NPdfTextLine> lines;
    const int32_t* widths = text.font->metrics->values;
    // Width values are in 1/1000 em; unit scales them to layout units and is multiplied by 0.83
    // for narrow text.
    const double unit = SizeUnits(text.lineWidth) / 100000.0 * (text.narrow ? 0.83 : 1.0);
    const char* bytes = text.text.Text();
    const int32_t n = text.text.Length();
    const double room = text.width;
    int32_t start = 0;
    // The test is <= n, so empty text still yields one empty line, and text ending in '\r' yields
    // a final empty line after it.
    while (start <= n) {
        double width = 0;
        int32_t lastBlank = -1, end = start, next = -1;
        bool hard = false;
        for (; end < n; ++end) {
            const auto c = static_cast<unsigned char>(bytes[end]);
            if (c == '\r') {
                hard = true;
                next = end + 1;
                break;
            }
            const double w = widths[c] * unit;
            // end > start keeps at least one character on each line, so a character wider than
            // room cannot stall the loop; room <= 0 turns wrapping off. Example with room 100 and
            // every character 30 wide: in "ab cd", c would bring the width from 90 to 120, so the
            // line ends at the blank at 2 and the next line starts at 3.
            if (room > 0 && end > start && width + w > room) {
                // A blank at start itself does not count, so the break never empties the line;
                // without a later blank the word is cut at end.
                if (lastBlank > start) {
                    end = lastBlank;
                    next = lastBlank + 1;
                } else {
                    next = end;
                }
                break;
            }
            if (c == ' ') lastBlank = end;
            width += w;
        }
        if (end >= n && next < 0) {
            hard = true;
            next = n + 1;
        }
        NPdfTextLine line;
        line.start = start;
        // Trailing blanks are left out of length, width and blanks, which is why width is summed
        // again rather than taken from the scan.
        int32_t stop = end;
        while (stop > start && bytes[stop - 1] == ' ') --stop;
        line.length = stop - start;
        for (int32_t i = start; i < stop; ++i) {
            line.width += widths[static_cast<unsigned char>(bytes[i])] * unit;
            if (bytes[i] == ' ') ++line.blanks;
        }
        line.lastOfParagraph = hard;
        lines.push_back(line);
        if (!hard)
            while (next < n && bytes[next] == ' ') ++next; // a wrapped line does not start with blanks
        start = next;
    }
    return lines;
}
