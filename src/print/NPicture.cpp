#include "print/NPicture.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The largest picture decoded, in pixels (8192 x 8192): a header that asks
// for more is refused before anything is allocated for it.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

struct PngHeader {
    int64_t width = 0;
    int64_t height = 0;
    int depth = 0;
    int colourType = -1;
    int interlace = 0;
    bool seen = false;
};

// Channels per pixel of a colour type, 0 for types this decoder does not read.
int ChannelsOf(int colourType) {
    switch (colourType) {
    case 0: return 1; // grey
    case 2: return 3; // RGB
    case 3: return 1; // palette index
    case 4: return 2; // grey + alpha
    case 6: return 4; // RGBA
    default: return 0;
    }
}

uint32_t BigEndian(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Walks the chunks from byte 8 up to "IEND" or the end of the bytes. A chunk
// whose length runs past the end of the bytes ends the walk (a cut file keeps
// the chunks before it); the CRCs are not checked.
void ReadChunks(const NString& bytes, PngHeader& header, NString& palette, NString& compressed) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.Text());
    const int64_t size = bytes.Length();
    int64_t pos = 8;
    while (pos + 8 <= size) {
        const int64_t length = BigEndian(data + pos);
        const unsigned char* name = data + pos + 4;
        const unsigned char* body = data + pos + 8;
        if (length > size - pos - 8) break;
        if (std::memcmp(name, "IHDR", 4) == 0) {
            if (!header.seen && length >= 13) {
                header.seen = true;
                header.width = BigEndian(body);
                header.height = BigEndian(body + 4);
                header.depth = body[8];
                header.colourType = body[9];
                header.interlace = body[12];
            }
        } else if (std::memcmp(name, "PLTE", 4) == 0) {
            palette = NString(reinterpret_cast<const char*>(body), static_cast<int>(length));
        } else if (std::memcmp(name, "IDAT", 4) == 0) {
            compressed.Append(reinterpret_cast<const char*>(body), static_cast<int>(length));
        } else if (std::memcmp(name, "IEND", 4) == 0) {
            break;
        }
        pos += 12 + length;
    }
}

// Inflates the zlib stream into at most `limit` bytes. A stream cut short
// keeps what it held; a corrupt one gives false.
bool InflateBounded(const NString& compressed, int64_t limit, std::vector<unsigned char>& out) {
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.Text()));
    zs.avail_in = static_cast<uInt>(compressed.Length());
    // Grows as the data arrives, so that a header that promises a large
    // picture costs nothing until the data is really there.
    out.resize(static_cast<size_t>(limit < 65536 ? limit : 65536));
    size_t produced = 0;
    bool ok = true;
    for (;;) {
        if (produced == out.size()) {
            if (static_cast<int64_t>(produced) == limit) break; // every row is here
            const int64_t grown = static_cast<int64_t>(out.size()) * 2;
            out.resize(static_cast<size_t>(grown < limit ? grown : limit));
        }
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(out.size() - produced);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break; // cut short
        ok = false;                                       // corrupt data, dictionary, memory
        break;
    }
    inflateEnd(&zs);
    out.resize(produced);
    return ok;
}

int Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the filter of one row in place; prev is the reconstructed row above
// (zeros for the first). False for an unknown filter type.
bool Unfilter(int filter, unsigned char* row, const unsigned char* prev, int64_t rowBytes, int bpp) {
    switch (filter) {
    case 0: return true;
    case 1:
        for (int64_t i = bpp; i < rowBytes; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (int64_t i = 0; i < rowBytes; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
        return true;
    case 3:
        for (int64_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            row[i] = static_cast<unsigned char>(row[i] + ((left + prev[i]) >> 1));
        }
        return true;
    case 4:
        for (int64_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int upLeft = i >= bpp ? prev[i - bpp] : 0;
            row[i] = static_cast<unsigned char>(row[i] + Paeth(left, prev[i], upLeft));
        }
        return true;
    default: return false;
    }
}

// round(alpha/255 * colour + (1 - alpha/255) * 255), in integers.
inline char OverWhite(int colour, int alpha) {
    return static_cast<char>((alpha * colour + (255 - alpha) * 255 + 127) / 255);
}

} // namespace

bool DecodePng(const NString& png, NString& rgb, int32_t& width, int32_t& height) {
    const NString bytes(png); // rgb may be the same string
    rgb.Clear();
    width = 0;
    height = 0;
    if (bytes.Length() < 8 || !bytes.Mid(1, 3).SameBytes("PNG")) return false;

    PngHeader header;
    NString palette;
    NString compressed;
    ReadChunks(bytes, header, palette, compressed);
    const int channels = ChannelsOf(header.colourType);
    if (!header.seen || channels == 0 || header.depth != 8 || header.interlace != 0) return false;
    if (header.width < 1 || header.height < 1 || header.width > INT32_MAX || header.height > INT32_MAX) return false;
    if (header.width * header.height > kMaxPixels) return false;

    const int64_t rowBytes = header.width * channels;
    const int64_t stride = rowBytes + 1; // the filter byte in front of each row
    std::vector<unsigned char> raw;
    if (!InflateBounded(compressed, stride * header.height, raw)) return false;
    // Rows are decoded while a whole row is left; rows the data does not reach
    // stay white. Without a single whole row there is no picture.
    const int64_t rows = static_cast<int64_t>(raw.size()) / stride;
    if (rows == 0) return false;

    const auto* entries = reinterpret_cast<const unsigned char*>(palette.Text());
    const int paletteCount = palette.Length() / 3;
    const int64_t outRow = header.width * 3;
    NString out;
    char* pixel = out.AllocateUnfilled(static_cast<int>(outRow * header.height));
    std::vector<unsigned char> zeros(static_cast<size_t>(rowBytes), 0);
    const unsigned char* prev = zeros.data();
    for (int64_t y = 0; y < rows; ++y) {
        unsigned char* row = raw.data() + y * stride + 1;
        if (!Unfilter(row[-1], row, prev, rowBytes, channels)) return false;
        prev = row;
        for (int64_t x = 0; x < header.width; ++x) {
            const unsigned char* p = row + x * channels;
            switch (header.colourType) {
            case 0:
                pixel[0] = pixel[1] = pixel[2] = static_cast<char>(p[0]);
                break;
            case 2:
                pixel[0] = static_cast<char>(p[0]);
                pixel[1] = static_cast<char>(p[1]);
                pixel[2] = static_cast<char>(p[2]);
                break;
            case 3:
                if (p[0] < paletteCount) {
                    const unsigned char* entry = entries + p[0] * 3;
                    pixel[0] = static_cast<char>(entry[0]);
                    pixel[1] = static_cast<char>(entry[1]);
                    pixel[2] = static_cast<char>(entry[2]);
                } else {
                    pixel[0] = pixel[1] = pixel[2] = 0; // index beyond the palette: black
                }
                break;
            case 4:
                pixel[0] = pixel[1] = pixel[2] = OverWhite(p[0], p[1]);
                break;
            default: // 6
                pixel[0] = OverWhite(p[0], p[3]);
                pixel[1] = OverWhite(p[1], p[3]);
                pixel[2] = OverWhite(p[2], p[3]);
                break;
            }
            pixel += 3;
        }
    }
    std::memset(pixel, 0xFF, static_cast<size_t>(outRow * (header.height - rows)));

    rgb = out;
    width = static_cast<int32_t>(header.width);
    height = static_cast<int32_t>(header.height);
    return true;
}

NImage LoadPicture(const NString& bytes) {
    NImage image;
    if (bytes.Mid(1, 3).SameBytes("PNG")) {
        if (!DecodePng(bytes, image.rgb, image.width, image.height)) return NImage();
        return image;
    }
    return ReadPlatformImage(bytes);
}

NImage LoadPictureFile(const NString& path) {
    if (path.IsBlank()) return NImage();
    const int fd = ::open(path.Text(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return NImage();
    NString bytes;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < INT32_MAX - 16;
    if (ok && info.st_size > 0) {
        char* buffer = bytes.AllocateUnfilled(static_cast<int>(info.st_size));
        int64_t done = 0;
        while (ok && done < info.st_size) {
            const ssize_t n = ::read(fd, buffer + done, static_cast<size_t>(info.st_size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += n;
        }
    }
    ::close(fd);
    if (!ok) return NImage();
    return LoadPicture(bytes);
}
