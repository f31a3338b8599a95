// zil-tool: utilities for developers and administrators.
#include "tools/ToolCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Head of the name-sorted command list; being constant-initialized to null, it is already valid
// when static ToolCommand objects in other files register themselves.
ToolCommand* commands = nullptr;

void Usage(FILE* out) {
    std::fputs("Usage: zil-tool <command> [arguments]\n\nCommands:\n", out);
    for (ToolCommand* c = commands; c; c = c->next) {
        char head[64];
        // The 64-byte buffer truncates long name-plus-argument heads, and %-28s pads short ones so
        // the summaries line up.
        std::snprintf(head, sizeof head, "%s %s", c->name, c->arguments);
        std::fprintf(out, "  %-28s %s\n", head, c->summary);
    }
    std::fprintf(out, "  %-28s %s\n", "help", "this text");
}
} // namespace

ToolCommand::ToolCommand(const char* n, const char* a, const char* s, Run r)
    : name(n), arguments(a), summary(s), run(r), next(nullptr) {
    // Keep the list in name order so the help reads well.
    ToolCommand** at = &commands;
    while (*at && std::strcmp((*at)->name, n) < 0) at = &(*at)->next;
    next = *at;
    *at = this;
}

bool ReadWholeFile(const char* path, NString& out) {
    const bool useStdin = !path || !std::strcmp(path, "-");
    const char* shown = useStdin ? "standard input" : path;
    FILE* f = useStdin ? stdin : std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "zil-tool: cannot open %s: %s\n", shown, std::strerror(errno));
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Checked before appending, so the int length of NString stays below INT_MAX.
        if (static_cast<size_t>(out.Length()) + n > 0x7FFFFFF0u) {
            std::fprintf(stderr, "zil-tool: %s is larger than 2 GB\n", shown);
            ok = false;
            break;
        }
        out.Append(buf, static_cast<int>(n));
    }
    if (ok && std::ferror(f)) {
        std::fprintf(stderr, "zil-tool: cannot read %s: %s\n", shown, std::strerror(errno));
        ok = false;
    }
    // Standard input was not opened here, so it stays open.
    if (!useStdin) std::fclose(f);
    return ok;
}

int main(int argc, char** argv) {
    // A command gets only the arguments after its name: argv + 2 and argc - 2.
    const char* name = argc > 1 ? argv[1] : "help";
    if (!std::strcmp(name, "help") || !std::strcmp(name, "--help") || !std::strcmp(name, "-h")) {
        Usage(stdout);
        return 0;
    }
    for (ToolCommand* c = commands; c; c = c->next)
        if (!std::strcmp(c->name, name)) return c->run(argc - 2, argv + 2);
    std::fprintf(stderr, "zil-tool: unknown command '%s'\n\n", name);
    Usage(stderr);
    return 2;
}
