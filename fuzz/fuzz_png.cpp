// Fuzz target: DecodePng on any bytes. A decoded picture has a size within
// the decoder's limits and exactly three samples per pixel; a refused one
// leaves nothing behind.
#include "print/NPicture.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFF0u) return 0;
    NString bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // Most inputs from the mutator lose the signature; keep it so that the
    // chunk walk and the decoder see them.
    if (size >= 4) {
        char* signature = bytes.Data();
        signature[1] = 'P';
        signature[2] = 'N';
        signature[3] = 'G';
    }
    NString rgb;
    int32_t width = -1;
    int32_t height = -1;
    if (!DecodePng(bytes, rgb, width, height)) {
        Check(width == 0 && height == 0 && rgb.IsEmpty());
        return 0;
    }
    Check(width > 0 && height > 0);
    Check(static_cast<int64_t>(width) * height <= (int64_t{1} << 26));
    Check(rgb.Length() == static_cast<int64_t>(width) * height * 3);
    const NImage image = LoadPicture(bytes);
    Check(image.width == width && image.height == height && image.rgb.SameBytes(rgb));
    return 0;
}
