/*
 * Identifies picture bytes by their leading signature and reads the pixel size without decoding.
 * It recognises BMP, JPEG, PNG and GIF89a. SniffPicture reads width and height from fixed header
 * offsets, or for JPEG walks the segments through JpegFrame. It rejects a side outside 1 to 65535
 * and any area above NPdfDocument::kMaxPicturePixels.
 */
#include "print/NPdfDocument.h"

#include <cstdlib>

namespace {

// Reads count bytes at pos as a little-endian unsigned number: the bytes 0x10 0x02 give 0x0210.
uint32_t Little(const NString& b, int pos, int count) {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[pos + i]);
    return v;
}

// The size of the first SOF0 or SOF2 frame with 8-bit samples; 0 without one.
bool JpegFrame(const NString& b, int32_t& width, int32_t& height, int& components) {
    const int n = b.Length();
    // Scanning starts after the two start-of-image bytes; each pass expects a 0xFF marker prefix
    // and gives up on anything else.
    int pos = 2;
    while (pos + 1 < n) {
        if (static_cast<unsigned char>(b[pos]) != 0xFF) return false;
        const auto marker = static_cast<unsigned char>(b[pos + 1]);
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        // These markers carry no length field, so only their two marker bytes are skipped.
        if ((marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
            pos += 2;
            continue;
        }
        if (pos + 3 >= n) return false;
        if (marker == 0xC0 || marker == 0xC2) {
            if (pos + 9 >= n || b[pos + 4] != 8) return false;
            height = static_cast<int32_t>(b.BigEndianAt(pos + 5, 2));
            width = static_cast<int32_t>(b.BigEndianAt(pos + 7, 2));
            components = static_cast<unsigned char>(b[pos + 9]);
            return true;
        }
        // The big-endian segment length at pos+2 counts its own two bytes but not the marker,
        // hence the extra 2.
        pos += 2 + static_cast<int>(b.BigEndianAt(pos + 2, 2));
    }
    return false;
}

} // namespace

char SniffPicture(const NString& b, int32_t& width, int32_t& height, int& components) {
    char kind = 0;
    int64_t w = 0, h = 0;
    components = 3;
    if (b.Length() >= 30 && b[0] == 'B' && b[1] == 'M') {
        const uint32_t bits = Little(b, 28, 2);
        if (Little(b, 2, 4) == static_cast<uint32_t>(b.Length()) && (bits == 8 || bits == 16 || bits == 24)) {
            w = static_cast<int32_t>(Little(b, 18, 4));
            // A negative BMP height, which marks rows stored top-down, is accepted by taking its
            // magnitude.
            h = std::llabs(static_cast<int32_t>(Little(b, 22, 4)));
            kind = 'B';
        }
    } else if (b.Length() >= 4 && static_cast<unsigned char>(b[0]) == 0xFF &&
               static_cast<unsigned char>(b[1]) == 0xD8) {
        int32_t jw = 0, jh = 0;
        if (JpegFrame(b, jw, jh, components)) {
            w = jw;
            h = jh;
            kind = 'J';
        }
    } else if (b.Length() >= 24 && b.Mid(1, 3).SameBytes("PNG")) {
        w = b.BigEndianAt(16, 4);
        h = b.BigEndianAt(20, 4);
        kind = 'P';
    } else if (b.Length() >= 781 && b.Left(6).SameBytes("GIF89a")) {
        w = Little(b, 6, 2);
        h = Little(b, 8, 2);
        kind = 'G';
    }
    // w and h are 64-bit, so the product cannot overflow (65535 × 65535 is about 4.3e9). width and
    // height are written only on success.
    if (!kind || w <= 0 || h <= 0 || w > 65535 || h > 65535 || w * h > NPdfDocument::kMaxPicturePixels) return 0;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return kind;
}
