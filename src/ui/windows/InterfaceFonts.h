#pragma once
// The interface fonts of the application and the interface zoom ratio.
//
// Eight fonts: index = 2 for fixed pitch + 1 for bold + 4 for italic (0
// proportional, 1 bold, 2 fixed, 3 fixed bold, 4 italic, 5 bold italic, 6
// fixed italic, 7 fixed bold italic). "SetFonts" rebuilds them at a
// percentage of the system size; lengths in layouts are then scaled by
// currentHeight / baseHeight (the zoom ratio; none while either is 0).

#include "base/NString.h"
#include "ui/platform/NativeFont.h"

#include <cstdint>

// A font as windows and items use it: the name and size asked for, and the
// system font made from them.
class NFont {
public:
    static constexpr int32_t kBold = 1;
    static constexpr int32_t kItalic = 2;

    NString name;     // face name as asked for
    int32_t size = 0; // hundredths of a point (0 for the interface fonts)
    int32_t flags = 0; // kBold, kItalic
    NativeFont font;
};

struct InterfaceFonts {
    NFont fonts[8];
    int32_t baseHeight = 0;    // character height of the system's interface font; 0 = no zoom
    int32_t currentHeight = 0; // height of font 0 as built; 0 = no zoom
    bool forceZoom = false;    // zoom even windows that ask not to be zoomed
    // Raised whenever fonts or zoom change: fonts resolved in an older
    // generation are resolved again.
    uint32_t generation = 1;
};

extern InterfaceFonts interfaceFonts;

// Fonts 0 to 3 the system fonts, 4 to 7 not built, no zoom (the state of
// "Standard" at 0 per cent before any window exists).
void ResetInterfaceFonts();

// The interface font of an index (0 to 7), built from the system font when
// it has not been built yet.
NFont* InterfaceFont(int32_t index);

// "SetFonts": rebuilds the fonts for a type ("Standard", "A..." for a size
// following the screen height, anything else) and a percentage (below 0 or
// 100 count as 0: no scaling). fontName and fontSize are the application's
// record of the last type and percentage applied; haveMainWindow and
// screenHeight are the application's state. Returns true when the fonts
// were rebuilt.
bool ApplySetFonts(NString type, int32_t percent, bool haveMainWindow, int32_t screenHeight, NString& fontName,
                   int32_t& fontSize);

// The zoom ratio applied to a length in pixels (unchanged without zoom).
int32_t ZoomLength(int32_t pixels);
// A zoom ratio is in force.
bool ZoomActive();
