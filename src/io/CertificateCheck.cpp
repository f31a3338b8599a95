#include "io/CertificateCheck.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFingerprintBytes = 32;
// A known-servers file larger than this is not read (nothing is remembered).
constexpr long kMaxKnownFile = 4 * 1024 * 1024;

} // namespace

NString NormalFingerprint(const NString& text) {
    NString digits;
    for (int i = 0; i < text.Length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ':' || c == ' ') continue;
        if (!std::isxdigit(c) || digits.Length() >= 2 * kFingerprintBytes) return NString();
        digits.Append(static_cast<char>(std::toupper(c)));
    }
    if (digits.Length() != 2 * kFingerprintBytes) return NString();
    NString out;
    for (int i = 0; i < digits.Length(); i += 2) {
        if (i) out.Append(':');
        out.Append(digits.Text() + i, 2);
    }
    return out;
}

bool CertificateCheck::Parse(const NString& text, NString& error) {
    NString value(text);
    value.TrimLeft();
    value.TrimRight();
    error.Clear();
    pin.Clear();
    if (value.IsEmpty() || value == "none") {
        mode = CertificateMode::None;
    } else if (value == "system") {
        mode = CertificateMode::System;
    } else if (value == "tofu") {
        mode = CertificateMode::Tofu;
    } else if (value.StartsWith("pin:") && !(pin = NormalFingerprint(value.Mid(4))).IsEmpty()) {
        mode = CertificateMode::Pin;
    } else {
        mode = CertificateMode::None;
        error = "VERIFY=";
        error.Append(value);
        error.Append(" is not understood: use none, system, pin:<SHA-256 fingerprint, 64 hex digits> or tofu");
        return false;
    }
    return true;
}

NString CertificateCheck::Text() const {
    switch (mode) {
    case CertificateMode::System: return "system";
    case CertificateMode::Pin: return NString("pin:") + pin;
    case CertificateMode::Tofu: return "tofu";
    case CertificateMode::None: break;
    }
    return "none";
}

const char* TrustText(CertificateTrust trust) {
    switch (trust) {
    case CertificateTrust::System: return "Verified by the system";
    case CertificateTrust::Pinned: return "Pinned";
    case CertificateTrust::FirstUse: return "First use (remembered now)";
    case CertificateTrust::Remembered: return "First use (same as remembered)";
    case CertificateTrust::NotChecked: break;
    }
    return "Not checked";
}

bool TrustChecked(CertificateTrust trust) {
    return trust == CertificateTrust::System || trust == CertificateTrust::Pinned ||
           trust == CertificateTrust::Remembered;
}

NString KnownServersFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    NString file;
    if (config && *config == '/') {
        file = config;
    } else {
        const char* home = std::getenv("HOME");
        file = home && *home ? home : "/tmp";
        file.Append("/.config");
    }
    file.Append("/ZIL/known_servers");
    return file;
}

NString RememberedFingerprint(const NString& file, const NString& server) {
    FILE* in = std::fopen(file.Text(), "rb");
    if (!in) return NString();
    NString found;
    char line[512];
    long read = 0;
    while (read < kMaxKnownFile && std::fgets(line, sizeof line, in)) {
        const size_t length = std::strlen(line);
        read += static_cast<long>(length);
        const char* space = std::strchr(line, ' ');
        if (!space || line[0] == '#') continue;
        if (NString(line, static_cast<int32_t>(space - line)) != server) continue;
        NString fingerprint(space + 1);
        fingerprint.TrimRightWhite();
        found = NormalFingerprint(fingerprint);
        if (!found.IsEmpty()) break; // the first usable line for a server counts
    }
    std::fclose(in);
    return found;
}

bool RememberFingerprint(const NString& file, const NString& server, const NString& fingerprint) {
    for (int i = 1; i < file.Length(); ++i)
        if (file[i] == '/') mkdir(file.Left(i).Text(), 0700);
    const int fd = open(file.Text(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    NString line(server);
    line.Append(' ');
    line.Append(fingerprint);
    line.Append('\n');
    // One write, so that two clients remembering at once keep whole lines.
    const ssize_t written = write(fd, line.Text(), static_cast<size_t>(line.Length()));
    const bool ok = written == line.Length();
    return close(fd) == 0 && ok;
}
