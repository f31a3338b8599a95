// zil-tool probe: the administrator's connection check. Connects to a URL as
// the client does (directly or through a proxy's CONNECT tunnel, TLS for
// https), sends a GET and prints what came back: the status line, the
// response headers, the body length and, for TLS, the server's certificate
// with its SHA-256 fingerprint and what it was checked against
// (--verify none|system|pin:<sha256>|tofu, as the client's VERIFY=).
#include "tools/ToolCommand.h"

#include "base/Dates.h"
#include "base/Format.h"
#include "http/NHttpRequest.h"
#include "io/CertificateCheck.h"
#include "io/NFile.h"

#include <cstdio>
#include <cstring>

namespace {

// Used both as the connect timeout and as the request timeout set before Send.
constexpr int32_t kTimeout = 100000; // 10 s, as the client's start-up connection

// Message lines are separated by CR; printed one per line, indented.
void PrintLines(const char* label, const NString& text) {
    NString lines(text);
    std::printf("%s", label);
    bool first = true;
    // Using <= means empty text still prints one line and a trailing CR prints a final empty line;
    // e.g. "a\rb" (length 3) finds CR at 1 and prints "a", then finds none, prints "b" and stops
    // at start 4.
    for (int start = 0; start <= lines.Length();) {
        int end = lines.Find('\r', start);
        if (end < 0) end = lines.Length();
        // The empty string is padded to the label's width, so every line after the first lines up
        // under the first line's text.
        std::printf("%*s%.*s\n", first ? 0 : static_cast<int>(std::strlen(label)), "", end - start,
                    lines.Text() + start);
        first = false;
        start = end + 1;
    }
}

NString IsoDate(int32_t date) {
    // Non-positive dates print "-" rather than a split date.
    if (date <= 0) return NString("-");
    const DateParts parts = SplitDate(date);
    return Format("%(0)4l-%(0)2l-%(0)2l", parts.year, parts.month, parts.day);
}

void PrintCertificate(const NFile& socket) {
    std::printf("TLS certificate\n");
    PrintLines("  Issued to:    ", socket.IssuedTo());
    PrintLines("  Issued by:    ", socket.IssuedBy());
    std::printf("  Valid from:   %s\n", IsoDate(socket.ValidFrom()).Text());
    std::printf("  Valid to:     %s\n", IsoDate(socket.ValidTo()).Text());
    std::printf("  Cipher:       %s\n", socket.CipherSummary().Text());
    std::printf("  SHA-256:      %s\n", socket.Fingerprint().Text());
    std::printf("  Checked:      %s\n", TrustText(socket.Trust()));
}

int Usage() {
    std::fputs("usage: zil-tool probe URL [--proxy HOST:PORT] [--verify none|system|pin:SHA256|tofu]\n", stderr);
    return 2;
}

// Exits with 2 for bad arguments or an unparsable --verify, 1 when connecting fails or no response
// arrives, and 0 otherwise, whatever the HTTP status.
int RunProbe(int argc, char** argv) {
    const char* url = nullptr;
    const char* proxy = nullptr;
    const char* verify = nullptr;
    for (int i = 0; i < argc; ++i) {
        // Options take either "--opt VALUE" or "--opt=VALUE"; a trailing "--proxy" with no value
        // falls through to the dash test and shows usage, as does a second URL.
        if (!std::strcmp(argv[i], "--proxy") && i + 1 < argc) proxy = argv[++i];
        else if (!std::strncmp(argv[i], "--proxy=", 8)) proxy = argv[i] + 8;
        else if (!std::strcmp(argv[i], "--verify") && i + 1 < argc) verify = argv[++i];
        else if (!std::strncmp(argv[i], "--verify=", 9)) verify = argv[i] + 9;
        else if (argv[i][0] == '-' || url) return Usage();
        else url = argv[i];
    }
    if (!url) return Usage();

    CertificateCheck check;
    NString problem;
    // Without --verify the request keeps a default-constructed CertificateCheck; a parse failure
    // prints the parser's message.
    if (verify && !check.Parse(verify, problem)) {
        std::fprintf(stderr, "%s\n", problem.Text());
        return 2;
    }
    NHttpRequest request;
    request.SetCertificateCheck(check);
    std::printf("Connecting to %s%s%s\n", url, proxy ? " through proxy " : "", proxy ? proxy : "");
    // Flushed so the target is shown before a possibly long connection attempt.
    std::fflush(stdout);
    const bool connected = proxy ? request.ConnectViaProxy(url, proxy, kTimeout) : request.Connect(url, kTimeout);
    if (!connected) {
        PrintLines("Failed: ", request.Error());
        // The socket's own error is added, indented under "Failed: ", only when it is non-empty
        // and not the same bytes as the request error.
        if (request.Socket() && !request.Socket()->ErrorText().IsEmpty() &&
            !request.Socket()->ErrorText().SameBytes(request.Error()))
            PrintLines("        ", request.Socket()->ErrorText());
        return 1;
    }
    if (proxy) std::printf("Tunnel open to %s through %s%s\n", request.Host().Text(), proxy, request.Secure() ? " (TLS)" : "");
    else std::printf("Connected to %s%s\n", request.Address().Text(), request.Secure() ? " (TLS)" : "");
    // The certificate is printed right after connecting, before any request is sent.
    if (request.Secure()) PrintCertificate(*request.Socket());

    // The GET goes over the connection just opened, for the path taken from the URL.
    request.SetRequest("GET", request.Path());
    request.AddHeader("User-Agent: application-c");
    request.SetTimeout(kTimeout);
    const bool ok = request.Send(NString(), true);
    // A negative status means no response was parsed; Send's result only picks the wording.
    if (request.Status() < 0) {
        std::printf("No response%s\n", ok ? "" : " (the connection failed or timed out)");
        return 1;
    }
    std::printf("Response\n");
    for (const NString& line : request.ResponseHeaders()) std::printf("  %s\n", line.Text());
    std::printf("Body: %d bytes\n", request.Body().Length());
    return 0;
}

// Binds the name, argument synopsis and help text to RunProbe.
ToolCommand probeCommand("probe", "URL [--proxy HOST:PORT] [--verify none|system|pin:SHA256|tofu]",
                         "connect as the client does, GET the URL, show the answer and TLS certificate "
                         "(checked as the client's VERIFY= would)",
                         RunProbe);

} // namespace
