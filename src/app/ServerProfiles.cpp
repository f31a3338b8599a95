#include "app/ServerProfiles.h"

namespace {

// Host names are configuration; the ports and the development failsafe on
// the loopback address are fixed.
const ServerProfile kProfiles[] = {
    {"development", "tavrosk", "dev.vandorel.example:1012", "127.0.0.1:8080"},
    {"test", "test", "test.vandorel.example:443", "test.vandorel.example:443"},
    {"production", "", "app.vandorel.example:443", "app.vandorel.example:443"},
};

} // namespace

const ServerProfile& ProfileFor(const NString& connectTo) {
    for (const ServerProfile& p : kProfiles)
        if (*p.connectTo && connectTo == p.connectTo) return p;
    return kProfiles[2];
}
