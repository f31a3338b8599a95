/*
 * Reads and rewrites the "[Desktop Entry]" group of desktop-entry text line by line. Split finds
 * the group's range on each call and keeps every line, so WithLauncherValue can rebuild the text
 * with only the target key changed. LauncherValue and WithLauncherValue compare keys byte for byte
 * and convert between stored and plain values with Unescape and Escape. SplitLauncherExec and
 * LauncherExec convert between an Exec value and a program plus command-line argument text,
 * dropping field codes on the way in and quoting and doubling percent signs on the way out.
 */
#include "desktop/LauncherFile.h"

#include "base/CommandLine.h"

#include <cstring>
#include <vector>

namespace {

constexpr const char* kGroup = "[Desktop Entry]";

// Only the first byte is tested, so any line starting with "[" ends the entry group.
bool IsGroupHeader(const NString& line) { return line.Length() > 0 && line[0] == '['; }

// The key of a "key=value" line (blanks around "=" allowed), or "" for
// comments, blank lines and group headers.
NString KeyOf(const NString& line) {
    if (line.IsEmpty() || line[0] == '#' || IsGroupHeader(line)) return NString();
    const int equals = line.Find('=');
    // No "=" or an "=" in the first column gives no key.
    if (equals <= 0) return NString();
    NString key = line.Left(equals);
    // Only blanks before "=" are trimmed; leading blanks stay in the key, so " Name=x" does not
    // match "Name".
    key.TrimRightWhite();
    return key;
}

NString RawValueOf(const NString& line) {
    // Called only on lines KeyOf accepted, so an "=" is always found.
    NString value = line.Mid(line.Find('=') + 1);
    value.TrimLeftWhite();
    return value;
}

NString Unescape(const NString& raw) {
    NString out;
    for (int i = 0; i < raw.Length(); ++i) {
        const char c = raw[i];
        // A backslash at the very end is copied as it is.
        if (c != '\\' || i + 1 >= raw.Length()) {
            out.Append(c);
            continue;
        }
        switch (raw[i + 1]) {
        case 's': out.Append(' '); break;
        case 'n': out.Append('\n'); break;
        case 't': out.Append('\t'); break;
        case 'r': out.Append('\r'); break;
        case '\\': out.Append('\\'); break;
        // The backslash is kept and the next character copied on the next round, so "\\$" survives
        // for SplitLauncherExec to read.
        default: out.Append(c); continue; // not a string escape: the quoting's
        }
        // Skips the character the escape consumed.
        ++i;
    }
    return out;
}

NString Escape(const NString& value) {
    NString out;
    for (int i = 0; i < value.Length(); ++i) {
        const char c = value[i];
        if (c == '\\') out.Append("\\\\");
        else if (c == '\n') out.Append("\\n");
        else if (c == '\t') out.Append("\\t");
        else if (c == '\r') out.Append("\\r");
        else if (c == ' ' && i == 0) out.Append("\\s");
        else out.Append(c);
    }
    return out;
}

// The lines of the text and the range [begin, end) of the entry group's lines
// after its header; begin = end = -1 when there is no such group.
struct Lines {
    std::vector<NString> lines;
    int header = -1;
    int end = -1;
};

Lines Split(const NString& text) {
    Lines l;
    l.lines = SplitLines(text);
    for (int i = 0; i < static_cast<int>(l.lines.size()); ++i) {
        NString line = l.lines[i];
        line.TrimRightWhite();
        // Trailing blanks are trimmed so a padded header still matches; only the first such header
        // opens the group.
        if (l.header < 0 && line.SameBytes(NString(kGroup))) {
            l.header = i;
            // Without a later header the group runs to the last line.
            l.end = static_cast<int>(l.lines.size());
        } else if (l.header >= 0 && IsGroupHeader(line)) {
            l.end = i;
            break;
        }
    }
    return l;
}

// A token quoted as a launcher's Exec needs; "%" doubled.
NString ExecToken(const NString& token) {
    static const char* const kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty token is quoted so it stays an argument rather than vanishing.
    bool quote = token.IsEmpty();
    NString body;
    for (int i = 0; i < token.Length(); ++i) {
        const char c = token[i];
        if (std::strchr(kReserved, c)) quote = true;
        // These four are escaped because the token is quoted whenever it holds one of them: "a$b"
        // becomes "\"a\\$b\"", while "50%" becomes "50%%" unquoted.
        if (c == '"' || c == '`' || c == '$' || c == '\\') body.Append('\\');
        body.Append(c);
        if (c == '%') body.Append('%');
    }
    if (!quote) return body;
    return "\"" + body + "\"";
}

} // namespace

bool HasLauncherGroup(const NString& text) { return Split(text).header >= 0; }

NString LauncherValue(const NString& text, const char* key) {
    const Lines l = Split(text);
    NString value;
    // With no group header the loop does not run and the value stays empty.
    for (int i = l.header + 1; l.header >= 0 && i < l.end; ++i)
        if (KeyOf(l.lines[i]).SameBytes(NString(key))) value = Unescape(RawValueOf(l.lines[i]));
    return value;
}

NString WithLauncherValue(const NString& text, const char* key, const NString& value) {
    Lines l = Split(text);
    if (l.header < 0) {
        // A blank line separates the added group from existing text.
        if (!l.lines.empty()) l.lines.emplace_back();
        l.lines.emplace_back(kGroup);
        l.header = static_cast<int>(l.lines.size()) - 1;
        l.end = l.header + 1;
    }
    const NString line = NString(key) + "=" + Escape(value);
    int at = -1;
    // Walking backward, each earlier match erases the later one kept so far, so the first
    // occurrence remains; erasing above i leaves lower indices valid.
    for (int i = l.end - 1; i > l.header; --i) {
        if (!KeyOf(l.lines[i]).SameBytes(NString(key))) continue;
        if (at >= 0) l.lines.erase(l.lines.begin() + at); // a repeated key: one line stays
        at = i;
    }
    if (at >= 0) {
        if (value.IsEmpty()) l.lines.erase(l.lines.begin() + at);
        else l.lines[at] = line;
    } else if (!value.IsEmpty()) {
        // After the group's last line that is not blank.
        int after = l.end;
        while (after > l.header + 1 && l.lines[after - 1].IsBlank()) --after;
        l.lines.insert(l.lines.begin() + after, line);
    }
    NString out;
    // Every line gets a newline, so the result ends with one even when the input did not.
    for (const NString& each : l.lines) {
        out.Append(each);
        out.Append('\n');
    }
    return out;
}

void SplitLauncherExec(const NString& exec, NString& program, NString& arguments) {
    std::vector<NString> tokens;
    const int n = exec.Length();
    int i = 0;
    while (i < n) {
        while (i < n && (exec[i] == ' ' || exec[i] == '\t' || exec[i] == '\n')) ++i;
        if (i >= n) break;
        NString token;
        bool fieldCodeOnly = true; // the token held nothing but field codes
        while (i < n && exec[i] != ' ' && exec[i] != '\t' && exec[i] != '\n') {
            const char c = exec[i];
            if (c == '"') {
                fieldCodeOnly = false;
                // Inside double quotes a backslash escapes only ", `, $ and itself; other
                // backslashes stay in the token.
                for (++i; i < n && exec[i] != '"'; ++i) {
                    if (exec[i] == '\\' && i + 1 < n && std::strchr("\"`$\\", exec[i + 1])) ++i;
                    token.Append(exec[i]);
                }
                // Steps over the closing quote; an unterminated quote runs to the end.
                ++i;
            } else if (c == '\'') {
                fieldCodeOnly = false;
                // Single quotes take everything literally.
                for (++i; i < n && exec[i] != '\''; ++i) token.Append(exec[i]);
                ++i;
            } else if (c == '%' && i + 1 < n) {
                if (exec[i + 1] == '%') {
                    token.Append('%');
                    fieldCodeOnly = false;
                }
                i += 2;
            } else {
                // Outside quotes a backslash takes the next character literally.
                if (c == '\\' && i + 1 < n) ++i;
                token.Append(exec[i]);
                fieldCodeOnly = false;
                ++i;
            }
        }
        if (!fieldCodeOnly) tokens.push_back(token);
    }
    program = tokens.empty() ? NString() : tokens[0];
    arguments.Clear();
    for (size_t t = 1; t < tokens.size(); ++t) {
        if (t > 1) arguments.Append(' ');
        // QuoteArgument gives the form SplitCommandText reads back.
        arguments.Append(QuoteArgument(tokens[t]));
    }
}

NString LauncherExec(const NString& program, const NString& arguments) {
    NString exec = ExecToken(program);
    // The argument text is split as a command line, and each token quoted for Exec.
    for (const NString& token : SplitCommandText(arguments)) {
        exec.Append(' ');
        exec.Append(ExecToken(token));
    }
    return exec;
}
