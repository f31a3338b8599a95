#pragma once
// Which server certificates a TLS connection accepts ("VERIFY=").
//
//   none         nothing is checked (the default)
//   system       the chain against the system's trust store (OpenSSL's
//                defaults: /etc/ssl/certs, or SSL_CERT_FILE / SSL_CERT_DIR)
//                and the name against the server's host name
//   pin:<sha256> only the certificate with that SHA-256 fingerprint
//   tofu         the first certificate seen for a server ("host:port") is
//                remembered in the user's known-servers file; a different
//                one later stops the connection
//
// The known-servers file is $XDG_CONFIG_HOME/ZIL/known_servers (default
// ~/.config/ZIL/known_servers): one line per server, "host:port" and the
// fingerprint separated by a space. Deleting a server's line accepts
// whatever certificate it offers next.

#include "base/NString.h"

enum class CertificateMode { None, System, Pin, Tofu };

// What a connection's certificate was checked against.
enum class CertificateTrust {
    NotChecked, // VERIFY=none, or no TLS
    System,     // chain and name verified against the system's trust store
    Pinned,     // the pinned fingerprint
    FirstUse,   // tofu, first connection: the certificate was remembered now
    Remembered, // tofu: the certificate remembered earlier
};

struct CertificateCheck {
    CertificateMode mode = CertificateMode::None;
    NString pin;       // the pinned fingerprint, "AB:CD:..." (64 hex digits)
    NString knownFile; // tofu: the known-servers file; empty for KnownServersFile()

    // "none", "system", "pin:<fingerprint>" (hex digits, colons and letter
    // case as one likes) or "tofu"; blank is "none". False, with error
    // saying what is accepted, for anything else.
    bool Parse(const NString& text, NString& error);
    // The setting as written back: "none", "system", "pin:AB:CD:...", "tofu".
    NString Text() const;
};

// "Not checked", "Verified by the system", "Pinned", "First use (remembered
// now)", "First use (same as remembered)".
const char* TrustText(CertificateTrust trust);
// A certificate checked against something known beforehand: the system's
// trust store, a pin, or a remembered fingerprint (not a first use).
bool TrustChecked(CertificateTrust trust);

// 64 hex digits (colons and spaces ignored) as "AB:CD:..."; empty when the
// text is not a SHA-256 fingerprint.
NString NormalFingerprint(const NString& text);

// The user's known-servers file.
NString KnownServersFile();
// The fingerprint remembered for server ("host:port"); empty when none.
NString RememberedFingerprint(const NString& file, const NString& server);
// Appends the line for server, creating the file and its directory.
bool RememberFingerprint(const NString& file, const NString& server, const NString& fingerprint);
