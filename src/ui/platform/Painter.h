#pragma once
// Drawing on a window's client area, in pixels of the area.
//
// A Painter exists only during a paint of a native window (the window's
// paint handler receives one). It never starts an event loop: whatever the
// handler needs from elsewhere must be at hand before painting starts.

#include "base/NString.h"
#include "ui/platform/Geometry.h"
#include "ui/platform/NativeBitmap.h"
#include "ui/platform/NativeFont.h"

#include <cstdint>

class QPainter;

class Painter {
public:
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Moves the origin: later coordinates are relative to (dx, dy) of the
    // current ones.
    void Translate(int32_t dx, int32_t dy);
    // The part that needs painting, in current coordinates.
    NRect ClipBounds() const;
    // Paints nothing outside rect (current coordinates) from now on.
    void ClipTo(const NRect& rect);

    // A solid rectangle; nothing for kNoColour.
    void FillRect(const NRect& rect, NColour colour);
    // A straight line of the given pen width from one point to the other.
    void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width, NColour colour);
    // A run of text (UTF-8, or Windows-1252 when not valid UTF-8) with its
    // baseline at y. The background behind the run is filled unless it is
    // kNoColour (transparent).
    void Text(int32_t x, int32_t baseline, const char* text, int32_t length, const NativeFont& font,
              NColour foreground, NColour background);
    // A bitmap into a rectangle: stretched when the sizes differ (smoothly
    // with smooth), with its pure white pixels left out when whiteTransparent.
    void Bitmap(const NativeBitmap& bitmap, const NRect& target, bool smooth, bool whiteTransparent);

private:
    friend struct PainterFactory; // the windowing layer makes painters
    Painter(QPainter* painter, const NRect& clip) : painter_(painter), clip_(clip) {}
    QPainter* painter_;
    NRect clip_;         // the part to paint, in device pixels
    int32_t originX_ = 0; // the current origin in device pixels
    int32_t originY_ = 0;
};
