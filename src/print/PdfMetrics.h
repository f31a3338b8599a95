#pragma once
// Metrics of the twelve standard PDF faces the writer uses (generated table).

#include <cstdint>

// Advance widths in 1/1000 em of codes 0-255 (Mac Roman codes, as written),
// then cap height, descender and the font box (llx, lly, urx, ury).
struct NPdfMetrics {
    const char* baseFont;
    const char* face; // the matching screen face
    bool bold;
    bool italic;
    int32_t values[262];
};

enum { kPdfCapHeight = 256, kPdfDescender, kPdfBoxLlx, kPdfBoxLly, kPdfBoxUrx, kPdfBoxUry };
constexpr int kPdfFaceCount = 12;
extern const NPdfMetrics kPdfMetrics[kPdfFaceCount];
