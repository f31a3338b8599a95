#pragma once
// Bitmaps ready for painting: decoded pictures and the system's icons.
//
// A NativeBitmap is a shared, immutable handle; copies refer to the same
// pixels. The null bitmap paints nothing.

#include "ui/platform/Image.h"

#include <cstdint>
#include <memory>

enum class SystemIconKind { Application, Information, Question, Error, Warning };

class NativeBitmap {
public:
    NativeBitmap() = default;

    // The pixels of a decoded picture (null for a null image).
    static NativeBitmap FromImage(const NImage& image);
    // One of the system's icons at the system icon size.
    static NativeBitmap SystemIcon(SystemIconKind kind);

    bool IsNull() const { return !data_; }
    int32_t Width() const;
    int32_t Height() const;

    struct Data;

private:
    friend const Data* BitmapDataOf(const NativeBitmap& bitmap);
    std::shared_ptr<Data> data_;
};

// The system's icon size in pixels (square).
int32_t SystemIconSize();
