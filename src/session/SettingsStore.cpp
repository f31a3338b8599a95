/*
 * Reads and writes the client's stored settings as name=value text files, and builds the
 * operating-system text for start-up. File paths come from the XDG environment variables, the
 * settings root and the application key. ReadSettings unescapes values line by line. WriteSetting
 * rewrites the whole file through a temporary file and a rename. OsVersionText combines uname
 * output with the os-release file.
 */
#include "session/SettingsStore.h"

#include "base/ProcessFlags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

NString EnvironmentOr(const char* name, const NString& fallback) {
    const char* value = std::getenv(name);
    // An unset variable and one set to an empty string both give the fallback.
    return value && *value ? NString(value) : fallback;
}

// Example: "a/b" becomes "a_b", and ".." becomes "_", so a key cannot leave the settings root or
// name a nested directory.
NString SafeComponent(const NString& text) {
    NString part = text;
    part.ReplaceChar('/', '_');
    if (part.SameBytes(".") || part.SameBytes("..")) part = "_";
    return part;
}

// Example: base "/home/u/.config", key "App", not branded, gives
// "/home/u/.config/TAVROSK/App/values".
NString KeyPath(const NString& base, const NString& appKey) {
    NString path = base;
    if (!path.EndsWith("/")) path.Append('/');
    path.Append(SettingsRoot());
    path.Append('/');
    path.Append(SafeComponent(appKey));
    path.Append("/values");
    return path;
}

bool ReadWhole(const NString& file, NString& text) {
    FILE* f = std::fopen(file.Text(), "rb");
    if (!f) return false;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.Append(block, static_cast<int>(n));
    std::fclose(f);
    return true;
}

NString Escape(const NString& value) {
    NString out;
    for (char c : value.View()) {
        if (c == '\\') out.Append("\\\\");
        else if (c == '\n') out.Append("\\n");
        else if (c == '\r') out.Append("\\r");
        else out.Append(c);
    }
    return out;
}

NString Unescape(const NString& text) {
    NString out;
    const int length = text.Length();
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        // A lone trailing backslash, or one before any other character, is kept as it is. Example:
        // Escape turns backslash-n into two backslashes and n, and this loop turns them back into
        // backslash-n.
        if (c == '\\' && i + 1 < length) {
            const char next = text[i + 1];
            if (next == '\\' || next == 'n' || next == 'r') {
                out.Append(next == 'n' ? '\n' : next == 'r' ? '\r' : '\\');
                ++i;
                continue;
            }
        }
        out.Append(c);
    }
    return out;
}

void MakeDirectories(const NString& path) {
    // Starts at 1 to skip the root "/". Every directory above the file is created with mode 0700;
    // mkdir errors, such as an existing directory, are ignored.
    for (int i = 1; i < path.Length(); ++i)
        if (path[i] == '/') mkdir(path.Left(i).Text(), 0700);
}

} // namespace

NString SettingsRoot() { return brandedClient ? "ZIL" : "TAVROSK"; }

NString UserSettingsFile(const NString& appKey) {
    const NString home = EnvironmentOr("HOME", "/tmp");
    return KeyPath(EnvironmentOr("XDG_CONFIG_HOME", home + "/.config"), appKey);
}

NString MachineSettingsFile(const NString& appKey) {
    NString dirs = EnvironmentOr("XDG_CONFIG_DIRS", "/etc/xdg");
    // Only the first directory of the colon-separated list is used.
    const int colon = dirs.Find(':');
    if (colon >= 0) dirs = dirs.Left(colon);
    return KeyPath(dirs, appKey);
}

bool ReadSettings(const NString& file, SettingValues& values) {
    NString text;
    if (!ReadWhole(file, text)) return false;
    for (const NString& line : SplitLines(text)) {
        const int equals = line.Find('=');
        if (equals < 0) continue; // blank lines and lines without a value
        NString valueName = line.Left(equals);
        NString value = Unescape(line.Mid(equals + 1));
        const int zero = value.Find('\0');
        // A value is cut at its first NUL byte.
        if (zero >= 0) value = value.Left(zero);
        // break, not continue: the first oversized name or value ends reading, the values before
        // it are kept, and the result is still true.
        if (valueName.Length() > kMaxSettingBytes || value.Length() > kMaxSettingBytes) break;
        values.emplace_back(valueName, value);
    }
    return true;
}

bool WriteSetting(const NString& file, const NString& valueName, const NString& value) {
    // Such a name would break the line format, with "=" splitting it and CR or LF starting a new
    // line.
    if (valueName.IsEmpty() || valueName.Find('=') >= 0 || valueName.Find('\n') >= 0 ||
        valueName.Find('\r') >= 0)
        return false;
    NString text;
    // A missing or unreadable file reads as empty, so the setting starts a new file.
    ReadWhole(file, text);
    NString out;
    bool replaced = false;
    for (const NString& line : SplitLines(text)) {
        const int equals = line.Find('=');
        const NString lineName = equals >= 0 ? line.Left(equals) : NString();
        // Only the first matching line is replaced; later lines of the same name, and lines
        // without "=", are copied unchanged.
        if (!replaced && equals >= 0 && lineName.Length() == valueName.Length() && lineName == valueName) {
            out.Append(lineName); // the name keeps the spelling it was first written with
            out.Append('=');
            out.Append(Escape(value));
            replaced = true;
        } else {
            out.Append(line);
        }
        out.Append('\n');
    }
    if (!replaced) {
        out.Append(valueName);
        out.Append('=');
        out.Append(Escape(value));
        out.Append('\n');
    }

    MakeDirectories(file);
    const NString temporary = file + ".new";
    const int fd = open(temporary.Text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = out.Text();
    size_t left = static_cast<size_t>(out.Length());
    bool ok = true;
    while (left) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure so the loop cannot spin.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (close(fd) != 0) ok = false;
    // When writing or the rename fails, the temporary file is removed and the old file stays.
    if (ok && rename(temporary.Text(), file.Text()) == 0) return true;
    unlink(temporary.Text());
    return false;
}

NString OsVersionText(const NString& systemName, const NString& release, const NString& osRelease) {
    if (systemName.IsBlank()) return NString();
    NString text = systemName;
    // Major and minor version from the release ("6.1.0-13-amd64" gives 6.1).
    int dots = 0, end = 0;
    while (end < release.Length()) {
        const char c = release[end];
        if (c == '.') {
            if (++dots == 2) break;
        } else if (c < '0' || c > '9') {
            break;
        }
        ++end;
    }
    NString version = release.Left(end);
    // A release such as "6." would leave a trailing dot, giving "6"; a release that starts with a
    // non-digit gives no version at all.
    if (version.EndsWith(".")) version.DeleteRight(1);
    if (!version.IsEmpty()) {
        text.Append(' ');
        text.Append(version);
    }
    NString pretty, plain;
    for (const NString& line : SplitLines(osRelease)) {
        // Lines are matched by exact prefix; a later matching line overrides an earlier one, and
        // PRETTY_NAME wins over NAME below.
        if (line.Left(12).SameBytes("PRETTY_NAME=")) pretty = line.Mid(12).Unquote();
        else if (line.Left(5).SameBytes("NAME=")) plain = line.Mid(5).Unquote();
    }
    const NString& distribution = pretty.IsBlank() ? plain : pretty;
    if (!distribution.IsBlank()) {
        text.Append(" (");
        text.Append(distribution);
        text.Append(')');
    }
    return text;
}

NString OsVersionText() {
    struct utsname names {};
    // A failing uname gives an empty text.
    if (uname(&names) != 0) return NString();
    NString osRelease;
    // /usr/lib/os-release is read only when /etc/os-release cannot be opened; with neither, the
    // text has no distribution in parentheses.
    if (!ReadWhole("/etc/os-release", osRelease)) ReadWhole("/usr/lib/os-release", osRelease);
    return OsVersionText(names.sysname, names.release, osRelease);
}
