#pragma once
// The built-in server profiles: the one place that names the hosts the client
// connects to when no server is given on the command line.

#include "base/NString.h"

struct ServerProfile {
    const char* name;       // development, test, production
    const char* connectTo;  // the CONNECTTO= value that selects it ("" = any other)
    const char* server;     // host:port, no scheme
    const char* failsafe;   // host:port tried when the server cannot be reached
};

// Application name and code word of every built-in profile.
inline constexpr const char* kProfileAppName = "vandorel";
inline constexpr const char* kProfileCodeWord = "zil";

// The profile for a connection name: "tavrosk" the development profile,
// "test" the test profile, anything else production (ASCII case ignored).
const ServerProfile& ProfileFor(const NString& connectTo);
