// zil-tool snapdiff: compares two window snapshots pixel by pixel, for
// server developers who keep reference pictures of their windows.
#include "io/NFile.h"
#include "tools/ToolCommand.h"
#include "ui/platform/Image.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kUsage = "Usage: zil-tool snapdiff A.png B.png [--tolerance N] [--out DIFF.png]\n";

bool ReadPicture(const char* path, NImage& image) {
    NString bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    image = ReadPlatformImage(bytes);
    if (image.IsNull()) {
        std::fprintf(stderr, "zil-tool: %s is not a picture\n", path);
        return false;
    }
    return true;
}

// The channel values of a pixel, or null outside the picture.
const unsigned char* Pixel(const NImage& image, int32_t x, int32_t y) {
    if (x >= image.width || y >= image.height) return nullptr;
    return reinterpret_cast<const unsigned char*>(image.rgb.Text()) + (static_cast<int64_t>(y) * image.width + x) * 3;
}

// Compares A and B. Pixels differ when a channel differs by more than the
// tolerance, or when only one of the pictures has them (sizes differ). The
// difference picture has the larger size of both: differing pixels red, the
// others A's pixels faded to a quarter. Exit code 0 when nothing differs,
// 1 when pixels differ (the difference picture is written), 2 when a
// picture cannot be read or the arguments are wrong.
int RunSnapdiff(int argc, char** argv) {
    const char* paths[2] = {nullptr, nullptr};
    int given = 0;
    int tolerance = 0;
    NString out;
    for (int i = 0; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--tolerance") && hasValue) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end || end == argv[i] || value < 0 || value > 255) {
                std::fputs("zil-tool: --tolerance takes a channel difference from 0 to 255\n", stderr);
                return 2;
            }
            tolerance = static_cast<int>(value);
        } else if (!std::strcmp(argv[i], "--out") && hasValue) {
            out = argv[++i];
        } else if (argv[i][0] != '-' && given < 2) {
            paths[given++] = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (given != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    NImage a, b;
    if (!ReadPicture(paths[0], a) || !ReadPicture(paths[1], b)) return 2;
    if (out.IsEmpty()) {
        out = paths[1];
        if (out.EndsWith(".png")) out = out.Left(out.Length() - 4);
        out.Append(".diff.png");
    }

    NImage diff;
    diff.width = std::max(a.width, b.width);
    diff.height = std::max(a.height, b.height);
    // A wide and a tall picture can make a difference picture that is too large.
    if (static_cast<int64_t>(diff.width) * diff.height * 3 > INT_MAX - 16) {
        std::fprintf(stderr, "zil-tool: %dx%d and %dx%d are too large to compare\n", a.width, a.height, b.width,
                     b.height);
        return 2;
    }
    char* d = diff.rgb.AllocateUnfilled(diff.width * diff.height * 3);
    int64_t differing = 0;
    int largest = 0;
    for (int32_t y = 0; y < diff.height; ++y) {
        for (int32_t x = 0; x < diff.width; ++x, d += 3) {
            const unsigned char* p = Pixel(a, x, y);
            const unsigned char* q = Pixel(b, x, y);
            int worst = 0;
            if (p && q) {
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(p[c] - q[c]));
                largest = std::max(largest, worst);
            }
            if (!p || !q || worst > tolerance) {
                ++differing;
                d[0] = static_cast<char>(255);
                d[1] = d[2] = 0;
            } else {
                for (int c = 0; c < 3; ++c) d[c] = static_cast<char>(255 - (255 - p[c]) / 4);
            }
        }
    }
    if (a.width != b.width || a.height != b.height)
        std::printf("sizes differ: %dx%d and %dx%d\n", a.width, a.height, b.width, b.height);
    if (differing == 0) {
        std::printf("same: largest channel difference %d (tolerance %d)\n", largest, tolerance);
        return 0;
    }
    std::printf("%lld of %lld pixels differ (largest channel difference %d, tolerance %d)\n",
                static_cast<long long>(differing), static_cast<long long>(diff.width) * diff.height, largest,
                tolerance);
    const NString png = WritePlatformImage(diff, "PNG");
    if (png.IsEmpty() || !ReplaceFileText(out, png)) {
        std::fprintf(stderr, "zil-tool: cannot write %s\n", out.Text());
        return 2;
    }
    std::printf("difference picture: %s\n", out.Text());
    return 1;
}

ToolCommand snapdiffCommand("snapdiff", "A.png B.png [--tolerance N] [--out DIFF.png]",
                            "compare two window snapshots pixel by pixel; exit code 1 when they differ", RunSnapdiff);

} // namespace
