#pragma once
// Which application server the client talks to, through which proxy, under
// which application name, and whether the session uses TLS.

#include "base/NString.h"

class NServerSettings {
public:
    // Builds the settings from the command line ("SSL=", "-s", "-f", "-p",
    // "-a", "-c", "ENCODING=", "VERIFY=").
    NServerSettings();

    // Applies a built-in profile unless a command-line server is kept: a
    // server given with "-s" stays only when codeWord is empty or equals the
    // "-c" code.
    void ApplyProfile(const NString& profileServer, const NString& profileFailsafe, const NString& profileAppName,
                      const NString& codeWord);

    NString server;         // base URL, ending in "/" when not empty
    NString failsafe;       // tried when server cannot be reached; empty when none or equal to server
    NString proxy;          // host:port, empty for a direct connection
    NString appName;        // first element of the start-up path
    NString code;           // client code from the command line
    bool useSsl = true;     // the session uses TLS
    bool fromCommandLine = false; // server came from the command line and was kept
    bool hasStatusBox = false;    // the connection window shows progress lines
    bool utf8Texts = false;       // "ENCODING=UTF-8": typed text goes to the server as UTF-8, else Windows-1252
    NString verify;               // "VERIFY=": which server certificates are accepted (see CertificateCheck);
                                  // the stored setting VERIFY when the argument is absent
};

// "http://" or "https://" in front unless the URL has a scheme; "/" at the end.
NString CompleteServerUrl(NString url, bool useSsl);
