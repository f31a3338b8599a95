/*
 * Keeps the eight interface fonts in the global table, along with the two heights whose ratio is
 * the interface zoom. ResetInterfaceFonts and ApplySetFonts both rebuild fonts 0 to 3 from the
 * stock system fonts, clear fonts 4 to 7 and raise the generation. ApplySetFonts may then rebuild
 * the fonts at a scaled height and record font 0's base and built heights. InterfaceFont builds
 * any font still missing on demand. ZoomActive and ZoomLength read the recorded heights.
 */
#include "ui/windows/InterfaceFonts.h"

InterfaceFonts interfaceFonts;

namespace {

// Matches the letter or its lowercase form, so "auto" and "Auto" both match 'A'; letter must be an
// uppercase ASCII letter.
bool StartsWithLetter(const NString& text, char letter) {
    const char c = text[0];
    return c == letter || c == static_cast<char>(letter - 'A' + 'a');
}

// The system font an index is based on and its metrics.
NativeFont BaseFont(int32_t index) { return NativeFont::Stock(index & 2 ? StockFont::FixedPitch : StockFont::DefaultGui); }

// A font of the base's face whose character height (ascent plus descent) is
// about height pixels.
NativeFont FontOfHeight(const NativeFont& base, int32_t height, bool bold, bool italic) {
    const int32_t baseHeight = base.Metrics().height;
    int32_t em = height;
    // Scales the base's pixel height by wanted over base character height, rounded to nearest:
    // base pixel height 11, character height 13, wanted 16 gives (176 + 6) / 13 = 14. Without
    // usable base metrics the height is used as it is.
    if (baseHeight > 0 && base.PixelHeight() > 0) em = (height * base.PixelHeight() + baseHeight / 2) / baseHeight;
    return NativeFont::Create(base.FaceName(), em > 0 ? em : 1, bold, italic);
}

void SetSystemFont(int32_t index) {
    NFont& f = interfaceFonts.fonts[index];
    const NativeFont base = BaseFont(index);
    // Bit 0 of the index selects bold; bit 1 selects the fixed-pitch base in BaseFont.
    f.flags = index & 1 ? NFont::kBold : 0;
    // The "system" variants (1 and 3) are the bold faces of the interface fonts.
    f.font = index & 1 ? NativeFont::Create(base.FaceName(), base.PixelHeight(), true, false) : base;
    f.name = f.font.FaceName();
    f.size = 0;
}

} // namespace

void ResetInterfaceFonts() {
    for (int32_t i = 0; i < 4; ++i) SetSystemFont(i);
    for (int32_t i = 4; i < 8; ++i) interfaceFonts.fonts[i] = NFont();
    interfaceFonts.baseHeight = 0;
    interfaceFonts.currentHeight = 0;
    ++interfaceFonts.generation;
}

NFont* InterfaceFont(int32_t index) {
    // Any index outside 0 to 7 falls back to font 0.
    if (index < 0 || index > 7) index = 0;
    NFont& f = interfaceFonts.fonts[index];
    // A font that is already built is returned as it is; only empty slots are built here.
    if (f.font.IsNull()) {
        if (index < 4) {
            SetSystemFont(index);
        } else {
            // Italic fonts at the size of their upright partners.
            const NativeFont& upright = InterfaceFont(index - 4)->font;
            // The recursive call builds the upright partner first if needed; bit 0 carries bold
            // over to the italic.
            f.font = NativeFont::Create(upright.FaceName(), upright.PixelHeight(), (index & 1) != 0, true);
            f.flags = (index & 1 ? NFont::kBold : 0) | NFont::kItalic;
            f.name = f.font.FaceName();
        }
    }
    // The pointer into the global table stays valid, but its contents are replaced by
    // ResetInterfaceFonts and ApplySetFonts.
    return &f;
}

bool ApplySetFonts(NString type, int32_t percent, bool haveMainWindow, int32_t screenHeight, NString& fontName,
                   int32_t& fontSize) {
    if (percent < 0 || percent == 100) percent = 0;
    const bool italicsBuilt = !interfaceFonts.fonts[4].font.IsNull();
    // Nothing is rebuilt when type and percentage match the record, unless a main window exists
    // and the italic set is still missing.
    if (type == fontName && percent == fontSize && !(haveMainWindow && !italicsBuilt)) return false;
    if (!haveMainWindow) {
        type = "Standard";
        percent = 0;
    }
    // Screens shorter than 768 rows always get "Standard", although the percentage is kept.
    if (screenHeight < 768) type = "Standard";

    // Back to the system fonts; the italic set and the zoom go.
    for (int32_t i = 0; i < 4; ++i) SetSystemFont(i);
    for (int32_t i = 4; i < 8; ++i) interfaceFonts.fonts[i] = NFont();
    interfaceFonts.baseHeight = 0;
    interfaceFonts.currentHeight = 0;

    if (haveMainWindow) {
        // "Standard" at 0 per cent keeps the system fonts 0 to 3 and builds only the italics;
        // every other case rebuilds all eight.
        const int32_t first = StartsWithLetter(type, 'S') && percent == 0 ? 4 : 0;
        for (int32_t i = first; i < 8; ++i) {
            const NativeFont base = BaseFont(i);
            const int32_t baseHeight = base.Metrics().height;
            // Heights are kept in hundredths so that the chained scalings truncate less: base 13,
            // type "A" at screen 1024, 120 per cent, bold gives 1733, 2079, 2143, then 21 pixels.
            int64_t h = static_cast<int64_t>(baseHeight) * 100;
            if (StartsWithLetter(type, 'A')) h = h * screenHeight / 768;
            if (percent > 0) h = h * percent / 100;
            if (i & 1) h = h * 100 / 97;
            const int32_t height = static_cast<int32_t>(h / 100);
            NFont& f = interfaceFonts.fonts[i];
            f.font = FontOfHeight(base, height, (i & 1) != 0, i >= 4);
            f.flags = (i & 1 ? NFont::kBold : 0) | (i >= 4 ? NFont::kItalic : 0);
            f.name = f.font.FaceName();
            f.size = 0;
            // When the loop starts at 4, both heights stay 0, so no zoom is in force.
            if (i == 0) {
                interfaceFonts.baseHeight = baseHeight;
                interfaceFonts.currentHeight = height;
            }
        }
    }
    fontName = type;
    fontSize = percent;
    ++interfaceFonts.generation;
    return true;
}

bool ZoomActive() {
    return interfaceFonts.baseHeight > 0 && interfaceFonts.currentHeight > 0 &&
           interfaceFonts.baseHeight != interfaceFonts.currentHeight;
}

int32_t ZoomLength(int32_t pixels) {
    // A zero length stays zero, and a nonzero one never shrinks to zero: with base 13 and current
    // 21, 10 pixels become 16.
    if (!ZoomActive() || pixels == 0) return pixels;
    const int64_t v = static_cast<int64_t>(pixels) * interfaceFonts.currentHeight / interfaceFonts.baseHeight;
    if (v == 0) return pixels > 0 ? 1 : -1;
    return static_cast<int32_t>(v);
}
