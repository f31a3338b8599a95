// zil-tool xml: shows what the client makes of a command document.
#include "tools/ToolCommand.h"
#include "xml/NXmlDoc.h"

#include <cstdio>

namespace {

// Parses FILE (or standard input) as the client parses an answer from the
// server and prints the tree as the client writes documents. On a parse
// failure prints the parser's message to standard error and exits with 1.
int RunXml(int argc, char** argv) {
    if (argc > 1) {
        std::fputs("Usage: zil-tool xml FILE|-\n", stderr);
        return 2;
    }
    NString text;
    if (!ReadWholeFile(argc > 0 ? argv[0] : nullptr, text)) return 1;
    NXmlDoc doc;
    NString error;
    if (!doc.Parse(text, &error)) {
        std::fwrite(error.Text(), 1, static_cast<size_t>(error.Length()), stderr);
        std::fputc('\n', stderr);
        return 1;
    }
    const NString out = doc.Write();
    std::fwrite(out.Text(), 1, static_cast<size_t>(out.Length()), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

ToolCommand xmlCommand("xml", "FILE|-", "parse a document as the client does and print it as the client writes it",
                       RunXml);

} // namespace
