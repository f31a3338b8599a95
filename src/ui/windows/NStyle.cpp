/*
 * Parses the style prefix of a text into an NStyle. ParseStyle walks the prefix one directive at a
 * time through ParseDirective, which puts a Reader on the 0x01, dispatches on the letters after it
 * and hands "L" directives to ReadLayout. Colours go through ReadColour and PaletteColour, and
 * lengths go through Converted, which scales them from the design resolution to the style's own. A
 * directive that matches no letters leaves the position where it was, so parsing stops there and
 * that byte starts the plain text. TextAfterPrefix runs the same parse on a scratch style only to
 * find where the prefix ends.
 */
#include "ui/windows/NStyle.h"

#include "ui/platform/Services.h"

namespace {

// The byte that opens every directive; "P" and "ST" also end their word at it.
constexpr char kMark = '\x01';

// Read from the system on the first call and kept in a static for the rest of the process, so
// later changes to that system colour are not seen.
NColour ActiveBorder() {
    static const NColour colour = SystemColourOf(SystemColour::ActiveBorder);
    return colour;
}

// Reads the parts of a directive from a text. Every read stays inside the text.
class Reader {
public:
    // Keeps a reference to the text, so the text must outlive the reader; at_ is the index of the
    // next unread byte.
    Reader(const NString& text, int32_t at) : text_(text), at_(at) {}

    int32_t At() const { return at_; }
    bool More() const { return at_ < text_.Length(); }
    char Peek(int32_t ahead = 0) const { return text_[at_ + ahead]; }
    // The text continues with word (exact bytes); consumed when so.
    bool Take(const char* word) {
        // Compares byte by byte and consumes nothing on a mismatch, so a caller can try one
        // alternative after another from the same position.
        int32_t n = 0;
        while (word[n]) {
            if (text_[at_ + n] != word[n] || at_ + n >= text_.Length()) return false;
            ++n;
        }
        at_ += n;
        return true;
    }
    void Skip() {
        if (More()) ++at_;
    }
    // A number, then the one byte that ends it.
    int32_t Number() {
        const int32_t value = NumberOnly();
        if (More()) ++at_;
        return value;
    }
    // A number without consuming what follows.
    int32_t NumberOnly() {
        // ToInt reports in end how many bytes it read, and at_ moves by exactly that, so the byte
        // after the number stays unread.
        int end = 0;
        const int32_t value = ToInt(text_.Text() + at_, text_.Length() - at_, 0, &end);
        at_ += end;
        return value;
    }
    // Two digits.
    int32_t TwoDigits() {
        // Stops at the first non-digit or at the end: "7x" gives 7 and leaves 'x' unread, and no
        // digits at all give 0.
        int32_t value = 0;
        for (int i = 0; i < 2 && More(); ++i) {
            const char c = text_[at_];
            if (c < '0' || c > '9') break;
            value = value * 10 + (c - '0');
            ++at_;
        }
        return value;
    }
    // The bytes up to the next 0x01, which is consumed.
    NString UpToMark() {
        // Without a closing 0x01 the word runs to the end of the text.
        const int32_t start = at_;
        while (More() && text_[at_] != kMark) ++at_;
        NString word = text_.Mid(start, at_ - start);
        if (More()) ++at_;
        return word;
    }

private:
    const NString& text_;
    int32_t at_;
};

// A colour after "B", "F" or "O": two palette digits, or "C" and three
// components each ended by one byte.
NColour ReadColour(Reader& r) {
    // For "C255\x010\x01128\x01" the components are 255, 0 and 128, and each Number consumes the
    // 0x01 after it.
    if (r.Take("C")) {
        const int32_t red = r.Number();
        const int32_t green = r.Number();
        const int32_t blue = r.Number();
        return Rgb(red, green, blue);
    }
    return PaletteColour(r.TwoDigits());
}

// Scales a length from designDpi to styleDpi and clamps it to int16; the 64-bit product keeps
// large values from overflowing. For example, 10 at 96 into 144 gives 15. A nonzero value never
// becomes 0: 1 at 192 into 96 divides to 0 and is kept as 1. With equal resolutions, or a value of
// 0, no arithmetic is done.
int16_t Converted(int32_t value, int32_t designDpi, int32_t styleDpi) {
    if (designDpi == styleDpi || value == 0) return static_cast<int16_t>(value);
    int64_t v = static_cast<int64_t>(value) * styleDpi / designDpi;
    if (v == 0) v = value > 0 ? 1 : -1;
    if (v > 32767) v = 32767;
    if (v < -32768) v = -32768;
    return static_cast<int16_t>(v);
}

// Clamps to the int8 range, so "LX300" stores a weight of 127 and "LX-200" stores -128.
int8_t Byte(int32_t value) {
    return static_cast<int8_t>(value > 127 ? 127 : value < -128 ? -128 : value);
}

// One "L" directive (the "L" already read). False for an unknown letter.
bool ReadLayout(Reader& r, NStyle& s, int32_t designDpi) {
    const int32_t dpi = s.styleDpi;
    // Only gaps, margins and outline width go through this conversion; weights and spans are
    // counts and are only clamped by Byte.
    auto length = [&](int32_t v) { return Converted(v, designDpi, dpi); };
    // Take matches exact bytes, so upper and lower case are separate directives: "LX" sets a
    // weight and "Lx" a span. "A" and "a" likewise set both weights or both spans.
    if (r.Take("A")) {
        s.weightX = s.weightY = Byte(r.Number());
    } else if (r.Take("B")) {
        s.alignBottom = true;
    } else if (r.Take("CX")) {
        s.centreX = true;
    } else if (r.Take("CY")) {
        s.centreY = true;
    } else if (r.Take("HB")) {
        s.expandH = s.expandV = true;
    } else if (r.Take("HH")) {
        s.expandH = true;
    } else if (r.Take("HV")) {
        s.expandV = true;
    } else if (r.Take("L")) {
        s.alignLeft = true;
    } else if (r.Take("N")) {
        s.noZoom = true;
    } else if (r.Take("R")) {
        s.alignRight = true;
    } else if (r.Take("SA")) {
        s.gapX = s.gapY = length(r.Number());
    } else if (r.Take("SX")) {
        s.gapX = length(r.Number());
    } else if (r.Take("SY")) {
        s.gapY = length(r.Number());
    } else if (r.Take("T")) {
        s.alignTop = true;
    } else if (r.Take("X")) {
        // With Number, the single 0x01 in "LX1\x01LY2\x01" would be taken as the end of the
        // number, and "LY2" would then begin the plain text instead of being parsed.
        s.weightX = Byte(r.NumberOnly());
        // "LX" n directly followed by "\x01LY" leaves the mark for it.
        if (!(r.Peek() == kMark && r.Peek(1) == 'L' && r.Peek(2) == 'Y')) r.Skip();
    } else if (r.Take("Y")) {
        s.weightY = Byte(r.Number());
    } else if (r.Take("a")) {
        s.spanX = s.spanY = Byte(r.Number());
    } else if (r.Take("bA")) {
        s.marginLeft = s.marginRight = s.marginTop = s.marginBottom = length(r.Number());
    } else if (r.Take("bB")) {
        s.marginBottom = length(r.Number());
    } else if (r.Take("bL")) {
        s.marginLeft = length(r.Number());
    } else if (r.Take("bR")) {
        s.marginRight = length(r.Number());
    } else if (r.Take("bT")) {
        s.marginTop = length(r.Number());
    } else if (r.Take("oA")) {
        s.outlineWidth = length(r.Number());
    } else if (r.Take("x")) {
        s.spanX = Byte(r.NumberOnly());
        // The same rule holds for a span across that is followed directly by "Ly".
        if (!(r.Peek() == kMark && r.Peek(1) == 'L' && r.Peek(2) == 'y')) r.Skip();
    } else if (r.Take("y")) {
        s.spanY = Byte(r.Number());
    } else {
        // The "L" has already been consumed, but ParseDirective then returns the directive's own
        // start, so the whole directive becomes plain text.
        return false;
    }
    return true;
}

// Copies only font and colour fields and noZoom, including the resolved font pointer and its
// generation, so FontFor can reuse that font; layout fields, margins, border and prefixLength stay
// as the child had them.
void Inherit(NStyle& s, const NStyle& parent) {
    s.fontName = parent.fontName;
    s.pointSize = parent.pointSize;
    s.foreground = parent.foreground;
    s.background = parent.background;
    s.bold = parent.bold;
    s.italic = parent.italic;
    s.fixedPitch = parent.fixedPitch;
    s.noZoom = parent.noZoom;
    s.font = parent.font;
    s.fontGeneration = parent.fontGeneration;
}

} // namespace

// Replaces the whole record with defaults, so everything parsed so far is lost, the resolved font
// included. The resolution is raised to at least 96 (72 becomes 96), and the border colour comes
// from the system rather than the member default.
void NStyle::Reset(int32_t dpi) {
    *this = NStyle();
    styleDpi = static_cast<int16_t>(dpi < 96 ? 96 : dpi);
    borderColour = ActiveBorder();
}

// 16 and every number without a case fall to black; 17 and 18 are read from the system, and 17
// uses the same cached colour as the default border.
NColour PaletteColour(int32_t number) {
    switch (number) {
    case 0: return Rgb(0, 0, 0);
    case 1: return Rgb(0, 0, 170);
    case 2: return Rgb(0, 170, 0);
    case 3: return Rgb(0, 170, 170);
    case 4: return Rgb(170, 0, 0);
    case 5: return Rgb(170, 0, 170);
    case 6: return Rgb(170, 85, 0);
    case 7: return Rgb(128, 128, 128);
    case 8: return Rgb(229, 229, 229);
    case 9: return Rgb(0, 0, 255);
    case 10: return Rgb(0, 255, 0);
    case 11: return Rgb(0, 255, 255);
    case 12: return Rgb(255, 0, 0);
    case 13: return Rgb(255, 0, 255);
    case 14: return Rgb(255, 255, 0);
    case 15: return Rgb(255, 255, 255);
    case 17: return ActiveBorder();
    case 18: return SystemColourOf(SystemColour::ButtonFace);
    default: return Rgb(0, 0, 0);
    }
}

// A designDpi of 0 or less is treated as 96.
int32_t ParseDirective(NStyle& s, const NString& text, int32_t at, int32_t designDpi, const NStyle* parent) {
    if (designDpi <= 0) designDpi = 96;
    if (text[at] != kMark || at >= text.Length()) return at;
    Reader r(text, at);
    r.Skip();
    bool known = true;
    // Order matters where one sequence begins another: "OP" is tried before "O", so "OP150\x01"
    // sets borderPoints instead of treating 'P' as the start of a colour.
    if (r.Take("B")) {
        s.background = ReadColour(r);
    } else if (r.Take("D")) {
        // Restores every default at the style's current resolution, discarding what earlier
        // directives and texts set.
        s.Reset(s.styleDpi);
    } else if (r.Take("F")) {
        s.foreground = ReadColour(r);
    } else if (r.Take("IS")) {
        // Without a parent the directive is consumed and changes nothing.
        if (parent) Inherit(s, *parent);
    } else if (r.Take("L")) {
        known = ReadLayout(r, s, designDpi);
    } else if (r.Take("OP")) {
        s.borderPoints = r.Number();
    } else if (r.Take("O")) {
        s.borderColour = ReadColour(r);
    } else if (r.Take("P")) {
        // Its word is read and dropped; the directive counts as known but leaves the style
        // unchanged.
        r.UpToMark();
    } else if (r.Take("SB")) {
        s.bold = true;
    } else if (r.Take("SF")) {
        s.fixedPitch = true;
    } else if (r.Take("SI")) {
        s.italic = true;
    } else if (r.Take("SN")) {
        s.bold = s.italic = s.fixedPitch = false;
    } else if (r.Take("SP")) {
        s.pointSize = r.Number();
    } else if (r.Take("ST")) {
        s.fontName = r.UpToMark();
    } else if (r.Take("T")) {
        s.markT = true;
    } else {
        known = false;
    }
    // An unknown directive and everything after it are text.
    return known ? r.At() : at;
}

// For "\x01SB\x01SIHello" the loop reads "SB", then "SI", and stops at 'H', so prefixLength is 6.
int32_t ParseStyle(NStyle& s, const NString& text, int32_t designDpi, const NStyle* parent) {
    int32_t at = 0;
    while (at < text.Length() && text[at] == kMark) {
        const int32_t next = ParseDirective(s, text, at, designDpi, parent);
        // An unknown directive returns its own start, which ends the loop instead of repeating it.
        if (next == at) break;
        at = next;
    }
    s.prefixLength = at;
    return at;
}

// Parsed at 96 with no parent, since only the prefix length is used; a text without directives is
// returned whole.
NString TextAfterPrefix(const NString& text) {
    NStyle scratch;
    const int32_t prefix = ParseStyle(scratch, text, 96, nullptr);
    return prefix > 0 ? text.Mid(prefix) : text;
}
