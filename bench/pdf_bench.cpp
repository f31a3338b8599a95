// 100 pages, each a wrapped paragraph of Helvetica 10 point and a table of 30
// ruled lines, compressed, into memory: our NPdfDocument against libharu on
// the same content. The file sizes go into the context.
#include <benchmark/benchmark.h>
#include <hpdf.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "print/NPdfDocument.h"

namespace {

constexpr int kPages = 100;
constexpr int kRules = 30;

// The text is built once; 7 and 15 share no factor, so every 15 steps of (i * 7) % 15 cover all 15
// words (i = 0, 1, 2 give invoice, order, days), 260 words each followed by a space.
const std::string& Paragraph() {
    static const std::string text = [] {
        const char* words[] = {"invoice", "total", "amount", "customer", "delivery", "of", "the", "order",
                               "shipped", "net", "and", "payable", "within", "thirty", "days"};
        std::string t;
        for (int i = 0; i < 260; ++i) t += std::string(words[(i * 7) % 15]) + " ";
        return t;
    }();
    return text;
}

// Ours: device units at 300 per inch, one inch margins, 6 inches wide.
size_t OursOnce(const char* saveAs = nullptr) {
    NPdfDocument doc;
    const NString text(Paragraph().c_str());
    for (int p = 0; p < kPages; ++p) {
        doc.NewPage();
        doc.SetFont("Helvetica", 1000, false, false);
        doc.AddText(300, 300, text, 'N', 1800, 0, 0);
        for (int i = 0; i < kRules; ++i) doc.AddLine(300, 1500 + i * 50, 2100, 1500 + i * 50, 2);
    }
    if (saveAs) std::ofstream(saveAs, std::ios::binary) << doc.Write().View();
    // The size of the written document, in bytes, is returned.
    return static_cast<size_t>(doc.Write().Length());
}

// The error handler given to HPDF_New does nothing, so libharu errors are not reported.
void Ignore(HPDF_STATUS, HPDF_STATUS, void*) {}

// libharu: the same in points (72 per inch).
size_t HaruOnce(std::vector<unsigned char>& bytes) {
    HPDF_Doc pdf = HPDF_New(Ignore, nullptr);
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_Font font = HPDF_GetFont(pdf, "Helvetica", nullptr);
    for (int p = 0; p < kPages; ++p) {
        HPDF_Page page = HPDF_AddPage(pdf);
        HPDF_Page_SetWidth(page, 576);
        HPDF_Page_SetHeight(page, 792);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, 10);
        HPDF_Page_TextRect(page, 72, 720, 504, 72, Paragraph().c_str(), HPDF_TALIGN_LEFT, nullptr);
        HPDF_Page_EndText(page);
        HPDF_Page_SetLineWidth(page, 0.48f);
        for (int i = 0; i < kRules; ++i) {
            const float y = 792 - (1500 + i * 50 + 1) * 0.24f;
            HPDF_Page_MoveTo(page, 72, y);
            HPDF_Page_LineTo(page, 504, y);
            HPDF_Page_Stroke(page);
        }
    }
    // The document is saved into libharu's memory stream, copied out into bytes, and size is set
    // to the count actually read.
    HPDF_SaveToStream(pdf);
    HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
    bytes.resize(size);
    HPDF_ReadFromStream(pdf, bytes.data(), &size);
    HPDF_Free(pdf);
    return size;
}

void Ours(benchmark::State& state) {
    size_t size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(size = OursOnce());
    // The byte size of the last iteration is reported as a counter beside the timing.
    state.counters["bytes"] = static_cast<double>(size);
}

void Haru(benchmark::State& state) {
    std::vector<unsigned char> bytes;
    size_t size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(size = HaruOnce(bytes));
    state.counters["bytes"] = static_cast<double>(size);
}

// With PDF_BENCH_OUT=dir both files are left there (ours.pdf, libharu.pdf)
// to compare their text and pages.
[[maybe_unused]] const bool saved = [] {
    // This runs during static initialization, before the benchmarks, and only when the variable is
    // set; the directory must already exist.
    if (const char* dir = std::getenv("PDF_BENCH_OUT")) {
        OursOnce((std::string(dir) + "/ours.pdf").c_str());
        std::vector<unsigned char> bytes;
        HaruOnce(bytes);
        std::ofstream(std::string(dir) + "/libharu.pdf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return true;
}();

} // namespace

// Both results are reported in milliseconds under one name prefix for side-by-side reading.
BENCHMARK(Ours)->Name("Pdf100Pages/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Haru)->Name("Pdf100Pages/libharu")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
