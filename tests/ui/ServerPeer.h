#pragma once
// tests/peers/app_server.py driven through its control port, for the
// user-interface tests: answers, recorded requests, and holding requests
// until the test has looked at the client.

#include "peers/PeerProcess.h"

#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class ServerPeer {
public:
    explicit ServerPeer(bool tls = false) {
        std::vector<std::string> argv = {"python3", peers::Dir() + "/app_server.py"};
        if (tls) argv.push_back("--tls");
        if (!process_.Start(argv, true, 60000)) return;
        const std::string line = process_.ReadLine(15000);
        if (line.rfind("CONTROL ", 0) != 0) return;
        control_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + 8)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(control_);
            control_ = -1;
        }
    }
    ~ServerPeer() {
        if (control_ >= 0) close(control_);
    }
    ServerPeer(const ServerPeer&) = delete;
    ServerPeer& operator=(const ServerPeer&) = delete;

    bool Ok() const { return control_ >= 0; }
    int Port() const { return process_.Port(); }

    // An answer for the next request whose path ends in "/<match>.xml",
    // made of these command elements.
    void Answer(const std::string& match, const std::vector<std::string>& commands, const std::string& extra = "") {
        std::string list = "[";
        for (size_t i = 0; i < commands.size(); ++i) list += (i ? "," : "") + peers::Json(commands[i]);
        list += "]";
        std::string json = "{\"match\":" + peers::Json(match) + ",\"commands\":" + list;
        if (!extra.empty()) json += "," + extra;
        Command("ANSWER " + json + "}");
    }
    void Reset() { Command("RESET"); }
    // Every request from now on waits for Release before it is answered.
    void Hold() { Command("HOLD"); }
    void Release() { Command("RELEASE"); }
    int Count() { return std::atoi(Command("COUNT").c_str()); }
    // Waits until n requests are recorded; the number recorded.
    int Wait(int n, int ms = 20000) {
        return std::atoi(Command("WAIT " + std::to_string(n) + " " + std::to_string(ms)).c_str());
    }
    // The inflated body of the i-th request.
    std::string Body(int index) {
        Send("REQUEST " + std::to_string(index));
        if (ReadLine().rfind("REQUEST", 0) != 0) return "";
        for (;;) {
            const std::string line = ReadLine();
            if (line.empty()) return "";
            if (line.rfind("BODY ", 0) == 0) {
                const size_t size = static_cast<size_t>(std::atol(line.c_str() + 5));
                while (buffered_.size() < size + 1 && Fill()) {
                }
                std::string body = buffered_.substr(0, size);
                buffered_.erase(0, std::min(buffered_.size(), size + 1));
                return body;
            }
        }
    }

private:
    std::string Command(const std::string& line) {
        Send(line);
        return ReadLine();
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        size_t done = 0;
        while (control_ >= 0 && done < text.size()) {
            const ssize_t n = write(control_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    std::string ReadLine() {
        size_t lf;
        while ((lf = buffered_.find('\n')) == std::string::npos && Fill()) {
        }
        if (lf == std::string::npos) return "";
        std::string line = buffered_.substr(0, lf);
        buffered_.erase(0, lf + 1);
        return line;
    }
    bool Fill() {
        if (control_ < 0) return false;
        pollfd p {control_, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) return false;
        char block[65536];
        const ssize_t n = read(control_, block, sizeof block);
        if (n <= 0) return false;
        buffered_.append(block, static_cast<size_t>(n));
        return true;
    }

    peers::Process process_;
    int control_ = -1;
    std::string buffered_;
};
