#pragma once
// The built-in server profiles: the one place that names the hosts the client
// connects to when no server is given on the command line.

#include "base/NString.h"

struct ServerProfile {
    const char* name;       // development, test, production
    const char* connectTo;  // the CONNECTTO= value that selects it ("" = any other)
    const char* server;     // host:port, no scheme
    const char* failsafe;   // host:port tried when the server cannot be reached
    const char* program;    // the program file installed for it
    const char* launcher;   // the name of its launcher on the desktop
};

// Application name and code word of every built-in profile.
inline constexpr const char* kProfileAppName = "vandorel";
inline constexpr const char* kProfileCodeWord = "zil";

// The profile for a connection name: "tavrosk" the development profile,
// "test" the test profile, anything else production (ASCII case ignored).
const ServerProfile& ProfileFor(const NString& connectTo);

// Old launchers name the server they connect to in a "-1" argument. One that
// begins with a prefix of the development network (a host label and an
// address prefix) moves to the development program, one that begins with a
// prefix of the test server (a host label and its address) to the test
// program (ASCII case ignored).
extern const char* const kDevelopmentPrefixes[2];
extern const char* const kTestServerPrefixes[2];
