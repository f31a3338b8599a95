#pragma once
// Pictures: file bytes from the server (or files on this machine) decoded to
// RGB pixels. PNG is decoded by our own code; JPEG, BMP, GIF and ICO through
// the platform's image readers.

#include "base/NString.h"
#include "ui/platform/Image.h"

#include <cstdint>

// Decodes picture file bytes; a null image when they are not a picture the
// client can read.
NImage LoadPicture(const NString& bytes);
// Reads and decodes a picture file; a null image on any failure.
NImage LoadPictureFile(const NString& path);
// Decodes a PNG (8-bit channels, not interlaced). False, with width and
// height 0 and no samples, when the bytes are not such a PNG.
bool DecodePng(const NString& bytes, NString& rgb, int32_t& width, int32_t& height);
