#pragma once
// Decoded pictures as the rest of the program sees them, and the platform's
// image readers for the formats the program does not decode itself.

#include "base/NString.h"

#include <cstdint>

// A decoded picture: width x height pixels, 3 bytes each (red, green, blue),
// rows top to bottom. Transparent pixels are blended over white.
struct NImage {
    int32_t width = 0;
    int32_t height = 0;
    NString rgb;
    bool IsNull() const { return width <= 0 || height <= 0; }
};

// Decodes JPEG, BMP, GIF (first frame), ICO and the other formats the
// platform reads, from file bytes; a null image when it cannot.
NImage ReadPlatformImage(const NString& bytes);

// Encodes a picture as file bytes in the named format ("PNG", "JPEG", "BMP"
// and the other formats the platform writes); empty when it cannot.
NString WritePlatformImage(const NImage& image, const char* format);
