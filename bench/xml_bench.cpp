// XML benchmarks: parsing and writing one generated 5 MB command document,
// ours against libxml2 and pugixml on the same bytes in the same run.
// Names: XmlParse/ours, XmlParse/libxml2, XmlParse/pugixml, and XmlWrite/...
// Also whole-body compression of that document and of a 100 MB one (zlib
// format, default level): zlib's one-call functions against libdeflate and
// NString's Inflate and Deflate (Inflate5M/zlib, Inflate100M/libdeflate,
// Deflate5M/ours, ...).

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libdeflate.h>
#include <pugixml.hpp>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "xml/NXmlDoc.h"

namespace {

// A command document as the server sends them: thousands of commands, each
// with its target in "id" and one element per parameter; texts with entity
// and character references, UTF-8 text, CDATA style texts, the occasional
// attribute on a parameter. Indented one space per level.
std::string MakeCommandDocument(size_t size, int& commands) {
    // The 7 class names and 6 method names cycle independently, so element names repeat every 42
    // commands; for example, i = 8 gives "NEdit.SetStyle" (8 % 7 = 1, 8 % 6 = 2).
    static const char* const kClasses[] = {"NWin", "NEdit", "NButton", "NListView", "NTab", "NText", "NTree"};
    static const char* const kMethods[] = {"new", "SetText", "SetStyle", "AddRow", "Show", "SetValue"};
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<commands>\n";
    int i = 0;
    // The size check runs before each command, so the finished document is larger than size by up
    // to one command plus the closing tag. When the loop ends, i holds the number of commands
    // written.
    for (; doc.size() < size; ++i) {
        const std::string name = std::string(kClasses[i % 7]) + "." + kMethods[i % 6];
        const std::string n = std::to_string(i);
        // The id is the command number, a dot, the number mod 97 and a trailing "w"; for example,
        // i = 100 gives id="100.3w".
        doc += " <" + name + " id=\"" + n + "." + std::to_string(i % 97) + "w\">\n";
        doc += "  <sText>Order " + n + " for M\xC3\xBCller &amp; Sons &lt;priority&gt; &#8364;" + n + "</sText>\n";
        doc += "  <lLeft>" + std::to_string(i * 7 % 1000) + "</lLeft>\n";
        doc += "  <lTop>" + std::to_string(i * 13 % 800) + "</lTop>\n";
        doc += "  <bVisible>" + std::to_string(i & 1) + "</bVisible>\n";
        // The three optional elements come on every 3rd, 5th and 11th command. Command 0 gets all
        // three, because 0 is divisible by each.
        if (i % 3 == 0) doc += "  <sStyle><![CDATA[font=Arial;size=10;<b>bold</b> & more]]></sStyle>\n";
        if (i % 5 == 0) doc += "  <sCell col=\"" + std::to_string(i % 9) + "\" align=\"right\">  padded value  </sCell>\n";
        if (i % 11 == 0) doc += "  <sEmpty />\n";
        doc += " </" + name + ">\n";
    }
    doc += "</commands>\n";
    // The command count goes back through the out parameter; the returned string carries only the
    // text.
    commands = i;
    return doc;
}

// Set as a side effect of the first Document() call, so it reads 0 until the document has been
// built.
int commandCount = 0;

const std::string& Document() {
    // 5u << 20 is 5,242,880 bytes. As a function-local static, the document is generated once, on
    // the first call, and every benchmark then reuses the same bytes.
    static const std::string doc = MakeCommandDocument(5u << 20, commandCount);
    return doc;
}

// --- parse: text to tree, and the tree released ---------------------------------

void ParseOurs(benchmark::State& state) {
    // The conversion to NString happens once, outside the timed loop, so only parsing is measured.
    const NString text(Document());
    for (auto _ : state) {
        // The document is constructed and destroyed inside the loop, so freeing the tree is timed
        // too, as xmlFreeDoc and pugixml's destructor are in the other two parse benchmarks.
        NXmlDoc doc;
        if (!doc.Parse(text)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.Root());
    }
    // Throughput is counted in input bytes, which are the same for all three parsers, so their
    // figures compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(ParseOurs)->Name("XmlParse/ours")->Unit(benchmark::kMillisecond);

void ParseLibxml2(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        // xmlReadMemory takes an int length; the cast holds for this 5 MB input.
        xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
        if (!doc) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(ParseLibxml2)->Name("XmlParse/libxml2")->Unit(benchmark::kMillisecond);

void ParsePugixml(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(ParsePugixml)->Name("XmlParse/pugixml")->Unit(benchmark::kMillisecond);

// --- write: tree to text ----------------------------------------------------------

void WriteOurs(benchmark::State& state) {
    // The tree is parsed once before the loop; only Write is timed.
    NXmlDoc doc;
    if (!doc.Parse(NString(Document()))) state.SkipWithError("parse failed");
    for (auto _ : state) {
        NString out = doc.Write();
        benchmark::DoNotOptimize(out.Text());
    }
    // The byte count is the input size, not the length written, so the three writers share one
    // denominator even if their output differs in size.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Document().size()));
}
BENCHMARK(WriteOurs)->Name("XmlWrite/ours")->Unit(benchmark::kMillisecond);

void WriteLibxml2(benchmark::State& state) {
    const std::string& text = Document();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    if (!doc) state.SkipWithError("parse failed");
    for (auto _ : state) {
        xmlChar* out = nullptr;
        int size = 0;
        // xmlDocDumpMemory allocates the output buffer, and it is released with xmlFree in every
        // iteration, so allocation is part of the timing.
        xmlDocDumpMemory(doc, &out, &size);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(doc);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(WriteLibxml2)->Name("XmlWrite/libxml2")->Unit(benchmark::kMillisecond);

// Collects pugixml's output chunks into one string; a fresh writer each iteration keeps outputs
// from accumulating.
struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void WritePugixml(benchmark::State& state) {
    const std::string& text = Document();
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
    for (auto _ : state) {
        StringWriter writer;
        // Indents one space per level, as the generated document does.
        doc.save(writer, " ");
        benchmark::DoNotOptimize(writer.out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(WritePugixml)->Name("XmlWrite/pugixml")->Unit(benchmark::kMillisecond);

// --- whole bodies, inflated and deflated ---------------------------------------------

const std::string& LargeDocument() {
    // 100u << 20 is 104,857,600 bytes. The command count lands in a local static that nothing
    // reads.
    static int commands = 0;
    static const std::string doc = MakeCommandDocument(100u << 20, commands);
    return doc;
}

// The document deflated by zlib at its default level, as the server sends it.
const std::string& Deflated(const std::string& text) {
    // Two caches, chosen by address: the string returned by Document() goes to small, any other to
    // large. Each cache is filled on its first request (while it is still empty), during benchmark
    // setup and outside any timed loop.
    static std::string small, large;
    std::string& out = &text == &Document() ? small : large;
    if (out.empty()) {
        // The buffer starts at compressBound, the worst-case size. compress2 writes the actual
        // compressed length back into size, and the resize that follows trims the string to it.
        uLongf size = compressBound(text.size());
        out.resize(size);
        compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  text.size(), Z_DEFAULT_COMPRESSION);
        out.resize(size);
    }
    return out;
}

using Text = const std::string& (*)();

// zlib and libdeflate get an output buffer of the right size, their best
// case; NString's Inflate does not know the size.
void InflateZlib(benchmark::State& state, Text text) {
    const std::string& in = Deflated(text());
    // The output buffer is sized to the exact inflated length and reused across iterations.
    std::string out(text().size(), '\0');
    for (auto _ : state) {
        // Reset on every pass, because uncompress replaces size with the number of bytes it wrote.
        uLongf size = out.size();
        if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                       in.size()) != Z_OK)
            state.SkipWithError("inflate failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

void InflateLibdeflate(benchmark::State& state, Text text) {
    const std::string& in = Deflated(text());
    std::string out(text().size(), '\0');
    // Allocated once, outside the loop, so its setup is not timed.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        // With a null actual-size pointer, libdeflate succeeds only if the output exactly fills
        // out.size(); the buffer's exact sizing is what makes this pass.
        if (libdeflate_zlib_decompress(d, in.data(), in.size(), out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("inflate failed");
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}

void InflateOurs(benchmark::State& state, Text text) {
    const NString in(Deflated(text()));
    for (auto _ : state) {
        // A new empty NString each iteration, so any growth of its buffer during Inflate is timed.
        NString out;
        if (!in.Inflate(out)) state.SkipWithError("inflate failed");
        benchmark::DoNotOptimize(out.Text());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}

void DeflateZlib(benchmark::State& state, Text text) {
    const std::string& in = text();
    // A worst-case buffer is allocated once and reused.
    std::string out(compressBound(in.size()), '\0');
    for (auto _ : state) {
        uLongf size = out.size();
        if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                      in.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
            state.SkipWithError("deflate failed");
        // Records the compressed size of the last iteration for the report. The deflate benchmarks
        // set no bytes-processed figure, so they report time only.
        state.counters["bytes"] = static_cast<double>(size);
    }
}

void DeflateLibdeflate(benchmark::State& state, Text text) {
    const std::string& in = text();
    // Level 6, which is the level zlib uses for Z_DEFAULT_COMPRESSION, so both libraries compress
    // at the same setting.
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::string out(libdeflate_zlib_compress_bound(c, in.size()), '\0');
    for (auto _ : state) {
        // A return of 0 means the output did not fit in the buffer.
        const size_t size = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
        if (size == 0) state.SkipWithError("deflate failed");
        state.counters["bytes"] = static_cast<double>(size);
    }
    libdeflate_free_compressor(c);
}

void DeflateOurs(benchmark::State& state, Text text) {
    const NString in(text());
    for (auto _ : state) {
        NString out;
        if (!in.Deflate(out)) state.SkipWithError("deflate failed");
        state.counters["bytes"] = static_cast<double>(out.Length());
    }
}

// The capture's second argument is a name suffix; Name() then replaces the whole name with the one
// shown in the report.
BENCHMARK_CAPTURE(InflateZlib, small, Document)->Name("Inflate5M/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InflateLibdeflate, small, Document)->Name("Inflate5M/libdeflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InflateOurs, small, Document)->Name("Inflate5M/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateZlib, small, Document)->Name("Deflate5M/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateLibdeflate, small, Document)->Name("Deflate5M/libdeflate")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateOurs, small, Document)->Name("Deflate5M/ours")->Unit(benchmark::kMillisecond);
// The 100 MB runs are fixed at 2 iterations for inflating and 1 for deflating, to bound the run
// time; building the large document and its deflated copy happens in setup and is not timed.
BENCHMARK_CAPTURE(InflateZlib, large, LargeDocument)->Name("Inflate100M/zlib")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(InflateLibdeflate, large, LargeDocument)->Name("Inflate100M/libdeflate")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(InflateOurs, large, LargeDocument)->Name("Inflate100M/ours")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(DeflateZlib, large, LargeDocument)->Name("Deflate100M/zlib")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(DeflateLibdeflate, large, LargeDocument)->Name("Deflate100M/libdeflate")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(DeflateOurs, large, LargeDocument)->Name("Deflate100M/ours")->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // The input's figures, for the report.
    benchmark::AddCustomContext("xml_document_bytes", std::to_string(Document().size()));
    // This is valid only because the Document() call in the line above generates the document
    // first, which fills commandCount; the two lines must stay in this order.
    benchmark::AddCustomContext("xml_document_commands", std::to_string(commandCount));
    benchmark::Initialize(&argc, argv);
    // Returns 1 when a command-line flag is not recognised.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Releases libxml2's global parser state once all benchmarks have run.
    xmlCleanupParser();
    return 0;
}
