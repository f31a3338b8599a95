/*
 * Keeps the program path and one argument text built from argv. Each argument is quoted where
 * needed so that SplitCommandText splits it back the same way. SetCommandLine must run before
 * Argument, ProgramDirectory or ProgramName, since all of them read this shared state, and
 * Argument splits the text again on every call.
 */
#include "base/CommandLine.h"

#include <climits>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

NString programPath;
NString argumentText;

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

} // namespace

std::vector<NString> SplitCommandText(const NString& text) {
    std::vector<NString> tokens;
    const char* p = text.Text();
    const int len = text.Length();
    int i = 0;
    while (i < len) {
        while (i < len && (p[i] == ' ' || p[i] == '\t')) ++i;
        if (i >= len) break;
        // A quote opens a token only at its start. The token runs to the same quote character,
        // with no escapes, and to the end of the text when no closing quote follows.
        if (IsQuote(p[i])) {
            const char q = p[i];
            int e = i + 1;
            while (e < len && p[e] != q) ++e;
            tokens.emplace_back(p + i + 1, e - i - 1);
            i = e + 1;
        } else {
            int e = i;
            while (e < len && p[e] != ' ' && p[e] != '\t') ++e;
            tokens.emplace_back(p + i, e - i);
            i = e;
        }
    }
    return tokens;
}

NString QuoteArgument(const NString& argument) {
    const char* arg = argument.Text();
    // An empty argument is not plain, so it is written as "" and still splits back into an empty
    // token.
    const bool plain = *arg && !std::strpbrk(arg, " \t\"'`");
    if (plain) return argument;
    // Uses the first of ", ' and ` that the argument lacks. For example, it's x becomes "it's x".
    char q = !std::strchr(arg, '"') ? '"' : !std::strchr(arg, '\'') ? '\'' : '`';
    NString out(1, q);
    out.Append(argument);
    out.Append(q);
    return out;
}

void SetCommandLine(int argc, char** argv) {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so only its n bytes are used. argv[0] is the fallback when
    // it fails.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    NString path = n > 0 ? NString(buf, static_cast<int>(n)) : NString(argc > 0 ? argv[0] : "");
    NString args;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) args.Append(' ');
        args.Append(QuoteArgument(argv[i]));
    }
    SetCommandLine(path, args);
}

void SetCommandLine(const NString& path, const NString& arguments) {
    programPath = path;
    argumentText = arguments;
}

NString Argument(const char* prefix) {
    std::vector<NString> tokens = SplitCommandText(argumentText);
    // With no prefix, the last token is returned, but only when it is neither an option nor an
    // assignment.
    if (!prefix || !*prefix) {
        if (tokens.empty()) return {};
        const NString& last = tokens.back();
        if (last.StartsWith("-") || last.Find('=') >= 0) return {};
        return last;
    }
    const int n = static_cast<int>(std::strlen(prefix));
    for (const NString& t : tokens)
        if (t.StartsWith(prefix, n)) return t.Mid(n);
    return {};
}

NString ProgramPath() { return programPath; }

NString ProgramDirectory() {
    int cut = -1;
    for (int i = 0; i < programPath.Length(); ++i)
        if (programPath[i] == '/') cut = i;
    // Keeps the trailing "/", and gives an empty result when the path has no "/". For example,
    // "/opt/zil/zilrun.exe" gives "/opt/zil/", and ProgramName gives "zilrun.exe".
    return programPath.Left(cut + 1);
}

NString ProgramName() {
    return programPath.Mid(ProgramDirectory().Length());
}

NString Arguments() { return argumentText; }
