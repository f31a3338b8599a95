#pragma once
// Helpers of the session tests: the test application server driven through
// its control port, JSON texts for its answers, and a clean session state.

#include "peers/AppServerPeer.h"
#include "support/TestSupport.h"

#include "session/NServerSettings.h"
#include "base/CommandLine.h"
#include "base/ProcessFlags.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/platform/EventLoop.h"

#include <netinet/in.h>
#include <string>
#include <vector>

using peers::Json;

// A directory shared by a test and its death-test child, which re-runs the
// test from the start and finds the name in the environment variable. The
// test (not the child) removes it with RemoveSharedDirectory.
inline std::string SharedDirectory(const char* variable) {
    if (const char* given = std::getenv(variable)) return given;
    const std::string dir = peers::MakeTempDir("zil-session");
    setenv(variable, dir.c_str(), 1);
    return dir;
}
inline void RemoveSharedDirectory(const char* variable) {
    if (const char* given = std::getenv(variable)) {
        (void)std::system(("rm -rf '" + std::string(given) + "'").c_str());
        unsetenv(variable);
    }
}

// Qt on its offscreen platform, created once for the test program.
inline void StartOffscreenQt() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    CreateApplicationObject("test_session");
}

// The session, the application object and the process flags as at start.
inline void ResetSessionState() {
    CloseConnection();
    session = SessionState();
    delete theApp;
    theApp = nullptr;
    delete serverSettings;
    serverSettings = nullptr;
    quitRequested = false;
    fatalErrors = 0;
    brandedClient = false;
    shuttingDown = false;
    while (QuitRequestPending()) WaitForEvents(EventFilter::All, 0);
}

// The time value hidden in an x-cookie header "D=V" and V itself; false when
// the header does not decode.
inline bool DecodeXCookie(const std::string& header, long long& t, long long& value) {
    const size_t equals = header.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    const std::string digits = header.substr(0, equals);
    const int n = static_cast<int>(digits.size());
    std::string plain;
    for (int i = 0; i < n; ++i) plain += static_cast<char>(digits[static_cast<size_t>(i)] - (n - i + 17));
    for (char c : plain)
        if (c < '0' || c > '9') return false;
    t = std::atoll(plain.c_str());
    value = std::atoll(header.c_str() + equals + 1);
    return true;
}

inline long long CookieSum(const std::string& cookie) {
    long long sum = 0;
    for (char c : cookie) sum += static_cast<signed char>(c);
    return sum;
}
