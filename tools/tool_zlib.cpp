// zil-tool deflate / inflate: zlib streams as the client sends and receives bodies.
#include "tools/ToolCommand.h"

#include <cstdio>

namespace {

// Reads FILE, or standard input when no argument or "-" is given, converts it whole in memory with
// NString's Deflate or Inflate, and writes the result to standard output as raw bytes; any
// arguments after the first are not looked at, and exit code 1 means reading or converting failed.
int Compress(bool deflate, int argc, char** argv) {
    NString input, output;
    if (!ReadWholeFile(argc > 0 ? argv[0] : nullptr, input)) return 1;
    const bool ok = deflate ? input.Deflate(output) : input.Inflate(output);
    if (!ok) {
        std::fprintf(stderr, "zil-tool: %s failed%s\n", deflate ? "deflate" : "inflate",
                     deflate ? "" : ": the input is not a zlib stream");
        return 1;
    }
    std::fwrite(output.Text(), 1, static_cast<size_t>(output.Length()), stdout);
    return 0;
}

int RunDeflate(int argc, char** argv) { return Compress(true, argc, argv); }
int RunInflate(int argc, char** argv) { return Compress(false, argc, argv); }

// Both objects register themselves while statics are set up, so main can find "deflate" and
// "inflate" by name.
ToolCommand deflateCommand("deflate", "[FILE|-]", "compress to a zlib stream (as request bodies are sent)", RunDeflate);
ToolCommand inflateCommand("inflate", "[FILE|-]", "decompress a zlib stream, e.g. a captured body", RunInflate);

} // namespace
