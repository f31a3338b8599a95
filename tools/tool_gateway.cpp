// zil-tool gateway passwd USER: reads a password and prints the gateway
// configuration's Users element with the user's password in both stored
// forms (db/gateway/GatewayAccounts.h).
#include "db/gateway/GatewayAccounts.h"
#include "tools/ToolCommand.h"

#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

// One line of standard input, without echo on a terminal.
bool ReadPassword(NString& password) {
    const bool terminal = isatty(STDIN_FILENO);
    termios saved {};
    if (terminal) {
        std::fputs("Password: ", stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputc('\n', stderr);
    }
    if (!read) return false;
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    password = NString(line, static_cast<int32_t>(length));
    return true;
}

int RunGateway(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[0], "passwd") != 0) {
        std::fputs("Usage: zil-tool gateway passwd USER   (the password is read from standard input)\n", stderr);
        return 2;
    }
    NString password;
    if (!ReadPassword(password)) {
        std::fputs("zil-tool gateway: no password given\n", stderr);
        return 1;
    }
    NString user;
    user.XmlEscape(argv[1]);
    const NString hash41 = gateway::StoredHash41(password), hash323 = gateway::StoredHash323(password);
    std::printf("<Users>\n  <User id=\"%s\">\n", user.Text());
    if (!password.IsEmpty())
        std::printf("    <Password>%s</Password>\n    <Password>%s</Password>\n", hash41.Text(), hash323.Text());
    std::printf("  </User>\n</Users>\n");
    return 0;
}

ToolCommand gatewayCommand("gateway", "passwd USER", "print a Users element for the gateway configuration",
                           RunGateway);

} // namespace
