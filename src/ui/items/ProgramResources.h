#pragma once
// Pictures compiled into the program, by resource number.

#include "base/NString.h"
#include "ui/platform/Image.h"

#include <cstdint>

// The logo shown by the connection window.
constexpr int32_t kLogoResource = 103;

// The PNG file bytes of a resource; empty for a number the program does not have.
NString ProgramResource(int32_t number);

// The glyphs of an edit field's look-up button, drawn on white (which is
// shown transparent): a magnifying glass, 11 x 11 pixels, and for dates a
// calendar sheet, 16 x 17.
constexpr int32_t kLookupGlyph = 104;
constexpr int32_t kCalendarGlyph = 105;
// The certificate pane of the status bar: a padlock, 16 x 16.
constexpr int32_t kCertificateGlyph = 107;
// The pixels of a glyph; a null image for a number the program does not have.
NImage ProgramGlyph(int32_t number);
