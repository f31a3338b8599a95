#pragma once
// tinyproxy on a loopback port chosen now, with its own configuration: the
// real proxy for CONNECT tunnels.

#include "PeerProcess.h"

#include <string>

namespace peers {

class Tinyproxy {
public:
    bool Start(const std::string& dir) {
        port_ = FreePort();
        const std::string config = dir + "/tinyproxy.conf";
        WriteFile(config, "Port " + std::to_string(port_) +
                              "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                              "LogLevel Connect\nLogFile \"" + dir + "/tinyproxy.log\"\n");
        return process_.Start({"tinyproxy", "-d", "-c", config}, false) && WaitForPort(port_, 10000);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    Process process_;
    int port_ = 0;
};

} // namespace peers
