#pragma once
// Fonts of the windowing system and their metrics.
//
// A NativeFont is a shared handle: copies refer to the same font, which lives
// as long as its last handle. The null font (default-constructed) measures
// nothing (all metrics 0).

#include "base/NString.h"

#include <cstdint>
#include <memory>

struct FontMetrics {
    int32_t height = 0;           // ascent plus descent
    int32_t ascent = 0;           // baseline to the top of the tallest letters
    int32_t externalLeading = 0;  // room the font asks for between lines
    int32_t averageCharWidth = 0; // width of an average lower-case letter
};

// The fonts the system offers without being asked for a face.
enum class StockFont {
    DefaultGui,  // the user interface's proportional font
    System,      // the system font (the same face as DefaultGui here)
    FixedPitch,  // the fixed-pitch font
    SystemFixed  // the system's fixed-pitch font (the same face as FixedPitch here)
};

class NativeFont {
public:
    NativeFont() = default;

    // A font of the face (the system substitutes a similar one when it has
    // no such face) whose em is pixelHeight pixels tall; at least 1.
    static NativeFont Create(const NString& face, int32_t pixelHeight, bool bold, bool italic);
    // One of the stock fonts at its system size.
    static NativeFont Stock(StockFont which);

    bool IsNull() const { return !data_; }
    // The face the system actually uses.
    NString FaceName() const;
    int32_t PixelHeight() const;
    bool Bold() const;
    bool Italic() const;
    const FontMetrics& Metrics() const;
    // Advance width of the text in pixels. Text is UTF-8, or Windows-1252 when it
    // is not valid UTF-8.
    int32_t TextWidth(const char* text, int32_t length) const;
    int32_t TextWidth(const NString& text) const { return TextWidth(text.Text(), text.Length()); }
    // The same font object.
    bool SameAs(const NativeFont& other) const { return data_ == other.data_; }

    struct Data;

private:
    friend const Data* FontDataOf(const NativeFont& font);
    std::shared_ptr<const Data> data_;
};

// The screen's logical resolution in dots per inch (vertical), at least 96.
int32_t ScreenDpi();
