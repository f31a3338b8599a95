#pragma once
// Plain geometry and colour values shared by the windowing layer and the
// windows and items above it.

#include <cstdint>

// A rectangle in pixels: left, top, width, height.
struct NRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    int32_t Right() const { return x + width; }
    int32_t Bottom() const { return y + height; }
    bool IsEmpty() const { return width <= 0 || height <= 0; }
    // The two rectangles share at least one pixel.
    bool Intersects(const NRect& other) const {
        return !IsEmpty() && !other.IsEmpty() && x < other.Right() && other.x < Right() && y < other.Bottom() &&
               other.y < Bottom();
    }
    // The smallest rectangle holding both (an empty one counts for nothing).
    NRect United(const NRect& other) const {
        if (IsEmpty()) return other;
        if (other.IsEmpty()) return *this;
        NRect r;
        r.x = x < other.x ? x : other.x;
        r.y = y < other.y ? y : other.y;
        const int32_t right = Right() > other.Right() ? Right() : other.Right();
        const int32_t bottom = Bottom() > other.Bottom() ? Bottom() : other.Bottom();
        r.width = right - r.x;
        r.height = bottom - r.y;
        return r;
    }
    bool operator==(const NRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// A colour: red + 256 x green + 65536 x blue; kNoColour for "not set".
using NColour = int32_t;
constexpr NColour kNoColour = -1;

constexpr NColour Rgb(int red, int green, int blue) {
    return static_cast<NColour>((red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16));
}
constexpr int RedOf(NColour c) { return c & 0xFF; }
constexpr int GreenOf(NColour c) { return (c >> 8) & 0xFF; }
constexpr int BlueOf(NColour c) { return (c >> 16) & 0xFF; }
