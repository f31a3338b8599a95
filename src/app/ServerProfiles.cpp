#include "app/ServerProfiles.h"

namespace {

// Host names are configuration; the ports, the development failsafe on the
// loopback address, the program files and the launcher names are fixed.
const ServerProfile kProfiles[] = {
    {"development", "tavrosk", "dev.vandorel.example:1012", "127.0.0.1:8080", "zildev.exe", "ZIL Development"},
    {"test", "test", "test.vandorel.example:443", "test.vandorel.example:443", "ziltest.exe", "ZIL Test"},
    {"production", "", "app.vandorel.example:443", "app.vandorel.example:443", "zilrun.exe", "ZIL"},
};

} // namespace

const char* const kDevelopmentPrefixes[2] = {"dev.vandorel", "198.51.100."};
const char* const kTestServerPrefixes[2] = {"test.vandorel", "203.0.113.20"};

const ServerProfile& ProfileFor(const NString& connectTo) {
    for (const ServerProfile& p : kProfiles)
        if (*p.connectTo && connectTo == p.connectTo) return p;
    return kProfiles[2];
}
