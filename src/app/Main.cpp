#include "app/Main.h"

#include "app/RunMode.h"
#include "base/CommandLine.h"
#include "base/ProcessFlags.h"

#include <cstdio>
#include <cstring>

const char* UsageText() {
    return "Usage: zilclient [argument ...]\n"
           "\n"
           "Client mode (the default) holds a session with the application server and\n"
           "shows the windows it commands.\n"
           "  -s<url>            application server (kept only together with -czil)\n"
           "  -f<url>            failsafe server tried when the server cannot be reached\n"
           "  -p<host:port>      proxy server\n"
           "  -a<name>           application name on the server\n"
           "  -c<code>           client code\n"
           "  SSL=N              a server given without scheme gets http:// (default https://)\n"
           "  CONNECTTO=<name>   built-in profile: tavrosk (development), test, or production\n"
           "  VEVARUD=<text>     old client reported to the server\n"
           "  origClient=<file>  replaced program file to delete at start\n"
           "  deleteClient=<file> previous program file to delete after 2 seconds\n"
           "\n"
           "Gateway mode serves the native databases to MySQL client programs:\n"
           "  MySQL=<config.xml> router=<host> port=<port>\n"
           "\n"
           "Fatal errors are appended to NERROR.LOG in the program's directory, or in\n"
           "$XDG_STATE_HOME/ZIL/ (default ~/.local/state/ZIL/) when that is not writable.\n";
}

int ZilMain(int argc, char** argv) {
    SetCommandLine(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(UsageText(), stdout);
            return 0;
        }
    }
    if (ChooseRunMode() == RunMode::Gateway) {
        std::fputs("zilclient: gateway mode is not available in this build yet\n", stderr);
        quitRequested = true;
        return 2;
    }
    std::fputs("zilclient: client mode is not available in this build yet (see --help)\n", stderr);
    return 2;
}
