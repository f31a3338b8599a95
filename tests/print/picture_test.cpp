/*
 * Tests the PNG decoder DecodePng and the loaders LoadPicture and LoadPictureFile. PNG files are
 * built by hand: chunks carry zlib's crc32, data is compressed with compress2, and rows are
 * filtered by FilterRow, which is written separately from the decoder. This lets every expected
 * pixel be worked out from the bytes. Decode runs the decoder and turns its RGB output into hex,
 * one space-separated group per pixel. Alpha is expected to be blended over white with OverWhite's
 * formula. The later tests round-trip images through WritePlatformImage and compare what the
 * loaders return with the source.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "print/NPicture.h"
#include "ui/platform/Image.h"

namespace {

// --- building PNG files -------------------------------------------------------------

void Put32(std::string& out, uint32_t v) {
    // Big-endian, the byte order of every PNG integer.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

std::string Chunk(const std::string& name, const std::string& data) {
    std::string out;
    // The length counts only the data, while the CRC covers the type and the data together.
    Put32(out, static_cast<uint32_t>(data.size()));
    std::string typed = name + data;
    out += typed;
    const auto* bytes = reinterpret_cast<const Bytef*>(typed.data());
    Put32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(typed.size()))));
    return out;
}

// The IHDR data is 13 bytes. Compression and filter method stay 0, and the test cases vary depth,
// colour type and interlace.
std::string Ihdr(uint32_t width, uint32_t height, int colourType, int depth = 8, int interlace = 0) {
    std::string data;
    Put32(data, width);
    Put32(data, height);
    data += static_cast<char>(depth);
    data += static_cast<char>(colourType);
    data += '\0'; // compression
    data += '\0'; // filter method
    data += static_cast<char>(interlace);
    return Chunk("IHDR", data);
}

std::string Zlib(const std::string& raw, int level = Z_DEFAULT_COMPRESSION) {
    // compressBound gives room for the worst case, and the string is then cut to the size
    // compress2 reports. Level 0 stores the bytes without compressing them, so their positions in
    // the stream are known.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A PNG from its filtered image data (each row starting with its filter byte).
std::string Png(uint32_t width, uint32_t height, int colourType, const std::string& raw,
                const std::string& palette = "") {
    std::string png = kSignature + Ihdr(width, height, colourType);
    // Every built file carries a chunk that the decoder has to skip over.
    png += Chunk("pHYs", std::string(9, '\0'));
    // PLTE is written only when a palette is given, which is how the "palette without PLTE" case
    // gets a type-3 file with no palette.
    if (!palette.empty()) png += Chunk("PLTE", palette);
    return png + Chunk("IDAT", Zlib(raw)) + Chunk("IEND", "");
}

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    // Each int is truncated to a char, so 255 becomes the byte 0xFF.
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// The filter of the PNG standard applied to one row, written independently
// of the decoder: prev is the unfiltered row above (zeros for the first).
std::string FilterRow(int type, const std::string& row, const std::string& prev, int bpp) {
    std::string out(1, static_cast<char>(type));
    for (size_t i = 0; i < row.size(); ++i) {
        const int x = static_cast<unsigned char>(row[i]);
        // a is the byte bpp places to the left, b the byte above and c the byte above-left. a and
        // c are 0 in the first pixel. For example, with Sub, a byte of 7 whose left neighbour is
        // 250 is stored as (7 - 250) & 0xFF = 13.
        const int a = i >= static_cast<size_t>(bpp) ? static_cast<unsigned char>(row[i - bpp]) : 0;
        const int b = static_cast<unsigned char>(prev[i]);
        const int c = i >= static_cast<size_t>(bpp) ? static_cast<unsigned char>(prev[i - bpp]) : 0;
        int predictor = 0;
        if (type == 1) predictor = a;
        if (type == 2) predictor = b;
        if (type == 3) predictor = (a + b) / 2;
        if (type == 4) {
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Paeth ties go to a first, then to b, before c.
            predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        out += static_cast<char>((x - predictor) & 0xFF);
    }
    return out;
}

std::string Hex(const NString& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes.Length(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // A space before every third byte after the first gives one group per RGB pixel, such as
        // "ff0000 ffffff".
        if (i > 0 && i % 3 == 0) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// round(alpha/255 x colour + (1 - alpha/255) x 255), in floating point.
int OverWhite(int colour, int alpha) {
    // For example, colour 100 at alpha 128 gives 50.196 + 127.0 = 177.196, which rounds to 177
    // (b1).
    return static_cast<int>(std::lround(alpha / 255.0 * colour + (1 - alpha / 255.0) * 255));
}

struct Decoded {
    bool ok;
    int32_t width, height;
    std::string hex;
};

Decoded Decode(const std::string& png) {
    // The outputs start as "stale" and -1 so the failure tests can see that the decoder resets
    // them to empty and 0.
    NString rgb("stale");
    int32_t width = -1, height = -1;
    const bool ok = DecodePng(N(png), rgb, width, height);
    return {ok, width, height, Hex(rgb)};
}

// --- the decoder --------------------------------------------------------------------------

TEST(PngTest, DecodesEveryColourTypeAndBlendsAlphaOverWhite) {
    // The grey-plus-alpha case expects this same blended value in all three channels, because grey
    // 100 is copied to R, G and B.
    const int half = OverWhite(100, 128);
    char blended[8];
    std::snprintf(blended, sizeof blended, "%02x", half);
    struct Case {
        const char* what;
        std::string png;
        int32_t width, height;
        std::string expected;
    } cases[] = {
        {"RGBA: opaque red, transparent blue", Png(2, 1, 6, Bytes({0, 255, 0, 0, 255, 0, 0, 255, 0})), 2, 1,
         "ff0000 ffffff"},
        {"RGBA: half-transparent", Png(1, 1, 6, Bytes({0, 100, 100, 255, 128})), 1, 1,
         std::string(blended) + blended + "ff"},
        {"RGB", Png(2, 1, 2, Bytes({0, 1, 2, 3, 250, 251, 252})), 2, 1, "010203 fafbfc"},
        {"grey", Png(3, 1, 0, Bytes({0, 0, 128, 255})), 3, 1, "000000 808080 ffffff"},
        {"grey + alpha", Png(2, 1, 4, Bytes({0, 100, 128, 0, 0})), 2, 1,
         std::string(blended) + blended + blended + " ffffff"},
        {"palette, with an index beyond it (black)", Png(3, 1, 3, Bytes({0, 1, 0, 2}), Bytes({10, 20, 30, 40, 50, 60})),
         3, 1, "28323c 0a141e 000000"},
        {"palette without PLTE", Png(1, 1, 3, Bytes({0, 0})), 1, 1, "000000"},
        {"two rows", Png(1, 2, 2, Bytes({0, 1, 2, 3, 0, 4, 5, 6})), 1, 2, "010203 040506"},
    };
    for (const Case& c : cases) {
        // The cases trace as follows. An opaque red pixel and a fully transparent pixel give
        // ff0000 and white. Palette indices 1, 0 and 2 against two entries give the second entry
        // (40, 50, 60 = 28323c), the first, and black for the index past the end.
        const Decoded d = Decode(c.png);
        EXPECT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.width, c.width) << c.what;
        EXPECT_EQ(d.height, c.height) << c.what;
        EXPECT_EQ(d.hex, c.expected) << c.what;
    }
}

TEST(PngTest, ReversesEachFilterType) {
    // 3 x 3 RGBA pixels with values that overflow a byte in every predictor.
    const int bpp = 4;
    // The three rows are unfiltered RGBA pixels. The expected hex is built from them by blending
    // each channel over white, so a decoder that undoes any filter wrongly shows a different
    // colour.
    std::vector<std::string> rows = {
        Bytes({250, 3, 128, 255, 7, 200, 129, 255, 255, 0, 1, 200}),
        Bytes({1, 254, 127, 255, 240, 17, 33, 100, 9, 99, 199, 255}),
        Bytes({128, 128, 128, 255, 0, 255, 0, 255, 77, 66, 55, 255}),
    };
    std::string expected;
    for (const std::string& row : rows) {
        for (size_t i = 0; i < row.size(); i += 4) {
            const int alpha = static_cast<unsigned char>(row[i + 3]);
            char pixel[8];
            std::snprintf(pixel, sizeof pixel, "%02x%02x%02x", OverWhite(static_cast<unsigned char>(row[i]), alpha),
                          OverWhite(static_cast<unsigned char>(row[i + 1]), alpha),
                          OverWhite(static_cast<unsigned char>(row[i + 2]), alpha));
            if (!expected.empty()) expected += ' ';
            expected += pixel;
        }
    }
    for (int type = 0; type <= 4; ++type) {
        std::string raw;
        // The row above the first row is all zeros.
        std::string prev(rows[0].size(), '\0');
        for (const std::string& row : rows) {
            raw += FilterRow(type, row, prev, bpp);
            // Filters predict from the unfiltered row above, not from its filtered bytes.
            prev = row;
        }
        const Decoded d = Decode(Png(3, 3, 6, raw));
        EXPECT_TRUE(d.ok) << "filter " << type;
        EXPECT_EQ(d.hex, expected) << "filter " << type;
    }
    // Filters mixed row by row.
    const std::string mixed = FilterRow(4, rows[0], std::string(12, '\0'), bpp) + FilterRow(1, rows[1], rows[0], bpp) +
                              FilterRow(3, rows[2], rows[1], bpp);
    EXPECT_EQ(Decode(Png(3, 3, 6, mixed)).hex, expected);

    // Paeth's ties: left wins over up and up-left, up over up-left. Grey
    // 2 x 2: up-left, up / left, the pixel.
    struct Tie {
        int upLeft, up, left;
    } ties[] = {{100, 110, 80}, {100, 80, 110}, {100, 100, 100}, {0, 255, 0}};
    // With a as left, b as up and c as up-left, p = a + b - c. For {100, 110, 80}, p = 90 and the
    // distances to left and up-left are both 10, so left wins. For {100, 80, 110}, up and up-left
    // tie at 10, so up wins. For {0, 255, 0}, p = 255 and only up has distance 0.
    for (const Tie& t : ties) {
        const std::string top = Bytes({t.upLeft, t.up});
        const std::string bottom = Bytes({t.left, 37});
        const std::string raw = FilterRow(0, top, std::string(2, '\0'), 1) + FilterRow(4, bottom, top, 1);
        char want[40];
        // The top row holds up-left and up, and the bottom row holds left and the pixel. Grey 37
        // is written as 25 in hex.
        std::snprintf(want, sizeof want, "%02x%02x%02x %02x%02x%02x %02x%02x%02x 252525", t.upLeft, t.upLeft, t.upLeft,
                      t.up, t.up, t.up, t.left, t.left, t.left);
        EXPECT_EQ(Decode(Png(2, 2, 0, raw)).hex, want) << t.upLeft << " " << t.up << " " << t.left;
    }
}

TEST(PngTest, RefusesWhatItCannotReadWithoutHarm) {
    // The body is a complete one-row, one-pixel RGB image. It is paired with bad headers below, so
    // each case fails on the header alone.
    const std::string body = Chunk("IDAT", Zlib(Bytes({0, 1, 2, 3}))) + Chunk("IEND", "");
    std::string hugeIdat = kSignature + Ihdr(1, 1, 2);
    // A declared length this large must be refused, not trusted when reading the data.
    Put32(hugeIdat, 0x7FFFFFF0u); // a chunk length far beyond the data
    hugeIdat += "IDAT" + Zlib(Bytes({0, 1, 2, 3}));
    struct Case {
        const char* what;
        std::string png;
    } cases[] = {
        {"empty", ""},
        {"not a PNG", "GIF89a and more bytes"},
        {"signature only", kSignature},
        {"no IHDR", kSignature + body},
        {"short IHDR", kSignature + Chunk("IHDR", std::string(12, '\1')) + body},
        {"16-bit channels", kSignature + Ihdr(1, 1, 2, 16) + body},
        {"4-bit palette", kSignature + Ihdr(1, 1, 3, 4) + body},
        {"interlaced", kSignature + Ihdr(1, 1, 2, 8, 1) + body},
        {"colour type 5", kSignature + Ihdr(1, 1, 5) + body},
        {"width 0", kSignature + Ihdr(0, 1, 2) + body},
        {"height 0", kSignature + Ihdr(1, 0, 2) + body},
        {"width beyond 31 bits", kSignature + Ihdr(0x80000000u, 1, 2) + body},
        {"width x height overflows 32 bits", kSignature + Ihdr(0x10000u, 0x10001u, 6) + body},
        {"width x height x 4 overflows 32 bits", kSignature + Ihdr(0x7FFFFFFFu, 0x7FFFFFFFu, 6) + body},
        {"data that does not inflate", kSignature + Ihdr(1, 1, 2) + Chunk("IDAT", "not zlib data") + Chunk("IEND", "")},
        {"no IDAT", kSignature + Ihdr(1, 1, 2) + Chunk("IEND", "")},
        {"less than one row", kSignature + Ihdr(2, 1, 2) + body},
        {"unknown filter type 5", Png(1, 1, 2, Bytes({5, 1, 2, 3}))},
        {"chunk length beyond the data", hugeIdat},
        {"IDAT after IEND", kSignature + Ihdr(1, 1, 2) + Chunk("IEND", "") + Chunk("IDAT", Zlib(Bytes({0, 1, 2, 3})))},
    };
    for (const Case& c : cases) {
        // Every refusal must leave width, height and output empty. LoadPicture must also return a
        // null picture for the same bytes.
        const Decoded d = Decode(c.png);
        EXPECT_FALSE(d.ok) << c.what;
        EXPECT_EQ(d.width, 0) << c.what;
        EXPECT_EQ(d.height, 0) << c.what;
        EXPECT_EQ(d.hex, "") << c.what;
        EXPECT_TRUE(LoadPicture(N(c.png)).IsNull()) << c.what;
    }
}

TEST(PngTest, KeepsTheWholeRowsOfCutData) {
    // Three rows of one RGB pixel, stored uncompressed so that the cut points
    // are known: 2 bytes of zlib header and 5 of stored-block header, then 4
    // bytes per row.
    const std::string stream = Zlib(Bytes({0, 1, 2, 3, 2, 1, 1, 1, 0, 7, 8, 9}), 0);
    struct Case {
        const char* what;
        std::string png;
        std::string expected;
    } cases[] = {
        {"IDAT data cut after 1.5 rows",
         kSignature + Ihdr(1, 3, 2) + Chunk("IDAT", stream.substr(0, 7 + 6)) + Chunk("IEND", ""),
         "010203 ffffff ffffff"},
        {"IDAT split over two chunks",
         kSignature + Ihdr(1, 3, 2) + Chunk("IDAT", stream.substr(0, 9)) + Chunk("IDAT", stream.substr(9)) +
             Chunk("IEND", ""),
         "010203 020304 070809"},
        {"file cut inside its second IDAT chunk",
         (kSignature + Ihdr(1, 3, 2) + Chunk("IDAT", stream.substr(0, 7 + 8)) + Chunk("IDAT", stream.substr(15)))
             .substr(0, 33 + 27 + 12),
         "010203 020304 ffffff"},
        {"rows beyond the height ignored", Png(1, 1, 2, Bytes({0, 1, 2, 3, 0, 4, 5, 6})), "010203"},
    };
    for (const Case& c : cases) {
        // Rows the data does not reach come out white, and the decoder still reports success. In
        // the file-cut case, 33 bytes is the signature plus the 25-byte IHDR chunk, and 27 is the
        // first IDAT's 12 bytes of framing plus 15 of data. The final 12 bytes hold the second
        // chunk's length and type plus 4 of its 8 data bytes. Because the third row comes out
        // white, none of the data in that cut chunk is used.
        const Decoded d = Decode(c.png);
        EXPECT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.hex, c.expected) << c.what;
    }
}

// --- loading pictures of every format -------------------------------------------------------

// A picture with a different colour in every pixel.
NImage Gradient(int32_t width, int32_t height) {
    NImage image;
    image.width = width;
    image.height = height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // x * 255 / width stays below 255, so no channel wraps around.
            image.rgb += static_cast<char>(x * 255 / width);
            image.rgb += static_cast<char>(y * 255 / height);
            image.rgb += static_cast<char>((x + y) * 255 / (width + height));
        }
    return image;
}

int MaxDifference(const NImage& a, const NImage& b) {
    int worst = 0;
    for (int i = 0; i < a.rgb.Length() && i < b.rgb.Length(); ++i)
        worst = std::max(worst, std::abs(static_cast<unsigned char>(a.rgb[i]) - static_cast<unsigned char>(b.rgb[i])));
    return worst;
}

// A 1 x 1 GIF with a two-colour palette whose pixel is red (0xFF0000).
const std::string kRedGif = Bytes({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 0, 0x2C, 0,
                                   0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B});

TEST(PictureTest, LoadsEveryFormatFromBytesWithoutTheApplicationObject) {
    // This test program never creates the application object: the platform's
    // readers must work without it, as they do in the gateway.
    const NImage source = Gradient(37, 23);
    struct Case {
        const char* format;
        int tolerance; // largest difference per sample
    } cases[] = {{"PNG", 0}, {"BMP", 0}, {"ICO", 0}, {"JPEG", 24}};
    for (const Case& c : cases) {
        const NString bytes = WritePlatformImage(source, c.format);
        ASSERT_FALSE(bytes.IsEmpty()) << c.format;
        const NImage loaded = LoadPicture(bytes);
        ASSERT_FALSE(loaded.IsNull()) << c.format;
        EXPECT_EQ(loaded.width, 37) << c.format;
        EXPECT_EQ(loaded.height, 23) << c.format;
        ASSERT_EQ(loaded.rgb.Length(), 37 * 23 * 3) << c.format;
        EXPECT_LE(MaxDifference(loaded, source), c.tolerance) << c.format;
    }
    // The PNG of another encoder (adaptive filters, its own compression)
    // decodes to exactly what the platform's own reader makes of it.
    const NString png = WritePlatformImage(source, "PNG");
    // SameBytes compares the RGB bytes exactly, so the two decoders must agree on every sample.
    EXPECT_TRUE(ReadPlatformImage(png).rgb.SameBytes(LoadPicture(png).rgb));

    const NImage gif = LoadPicture(N(kRedGif));
    ASSERT_FALSE(gif.IsNull());
    EXPECT_EQ(gif.width, 1);
    EXPECT_EQ(Hex(gif.rgb), "ff0000");

    // Empty, very short, signature-only and truncated inputs must all load as null.
    for (const char* junk : {"", "x", "not a picture at all", "BM and then nothing", "\xff\xd8\xff truncated JPEG"})
        EXPECT_TRUE(LoadPicture(junk).IsNull()) << junk;
    // A BMP header that promises 50000 x 50000 pixels (7.5 GB) and holds none.
    std::string huge = "BM";
    for (uint32_t v : {54u + 12u, 0u, 54u, 40u, 50000u, 50000u})
        for (int shift = 0; shift < 32; shift += 8) huge += static_cast<char>(v >> shift & 0xFF);
    huge += Bytes({1, 0, 24, 0}) + std::string(24, '\0') + std::string(12, '\x7f');
    EXPECT_TRUE(LoadPicture(N(huge)).IsNull());
    // An empty image writes no bytes.
    EXPECT_TRUE(WritePlatformImage(NImage(), "PNG").IsEmpty());
}

TEST(PictureTest, LoadsPictureFiles) {
    ScratchDirectory dir;
    const NImage source = Gradient(5, 4);
    const NString bmp = WritePlatformImage(source, "BMP");
    const NString png = WritePlatformImage(source, "PNG");
    std::ofstream(dir / "a.bmp", std::ios::binary) << S(bmp);
    std::ofstream(dir / "a.png", std::ios::binary) << S(png);
    // Only the first 20 bytes of the PNG are kept, and the empty file is created just by opening
    // the stream.
    std::ofstream(dir / "cut.png", std::ios::binary) << S(png.Left(20));
    std::ofstream(dir / "empty.png", std::ios::binary);

    for (const char* name : {"a.bmp", "a.png"}) {
        const NImage loaded = LoadPictureFile(N(dir / name));
        EXPECT_EQ(loaded.width, 5) << name;
        EXPECT_EQ(loaded.height, 4) << name;
        // The BMP and PNG round trips must return the source bytes unchanged.
        EXPECT_TRUE(loaded.rgb.SameBytes(source.rgb)) << name;
    }
    for (const std::string& path : {dir / "missing.png", dir / "cut.png", dir / "empty.png", dir.Path(), std::string()})
        EXPECT_TRUE(LoadPictureFile(N(path)).IsNull()) << path;
}

} // namespace
