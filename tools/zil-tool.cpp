// zil-tool: utilities for developers and administrators.
#include "base/NString.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* kUsage =
    "Usage: zil-tool <command> [arguments]\n"
    "\n"
    "Commands:\n"
    "  deflate [FILE|-]   compress FILE (or standard input) as a zlib stream to standard output\n"
    "  inflate [FILE|-]   decompress a zlib stream, such as a captured request or answer body\n"
    "  help               this text\n";

// Reads a whole file ("-" or nothing: standard input).
bool ReadAll(const char* path, NString& out) {
    FILE* f = (!path || !std::strcmp(path, "-")) ? stdin : std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "zil-tool: cannot open %s: %s\n", path, std::strerror(errno));
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (out.Length() + n > 0x7FFFFFF0u) {
            std::fprintf(stderr, "zil-tool: %s is larger than 2 GB\n", path ? path : "input");
            if (f != stdin) std::fclose(f);
            return false;
        }
        out.Append(buf, static_cast<int>(n));
    }
    const bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    if (!ok) std::fprintf(stderr, "zil-tool: cannot read %s\n", path ? path : "standard input");
    return ok;
}

int Compress(bool deflate, const char* path) {
    NString input, output;
    if (!ReadAll(path, input)) return 1;
    const bool ok = deflate ? input.Deflate(output) : input.Inflate(output);
    if (!ok) {
        std::fprintf(stderr, "zil-tool: %s failed: the input is not a zlib stream\n", deflate ? "deflate" : "inflate");
        return 1;
    }
    std::fwrite(output.Text(), 1, static_cast<size_t>(output.Length()), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : "help";
    const char* arg = argc > 2 ? argv[2] : nullptr;
    if (!std::strcmp(command, "deflate") || !std::strcmp(command, "inflate"))
        return Compress(command[0] == 'd', arg);
    if (!std::strcmp(command, "help") || !std::strcmp(command, "--help") || !std::strcmp(command, "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fprintf(stderr, "zil-tool: unknown command '%s'\n\n%s", command, kUsage);
    return 2;
}
