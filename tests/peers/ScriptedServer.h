#pragma once
// The scripted HTTP server (http_server.py) seen from a test: give it the
// exact responses, start it on a loopback port, read back the requests it
// received.

#include "PeerProcess.h"

#include "io/NFile.h"

#include <string>
#include <vector>

namespace peers {

struct Reply {
    std::vector<std::string> parts; // sent one after another, pause between
    double pause = 0;
    long long bodyBytes = 0;        // then pattern bytes (i % 251)
    long long chunkedBody = 0;      // or pattern bytes as chunks
    long long chunk = 65536;
    bool noRequest = false;         // sent without waiting for a request
    std::string after = "keep";     // keep | close | reset | hang | starttls

    Reply() = default;
    Reply(std::string text, std::string then = "keep") : after(std::move(then)) { parts.push_back(std::move(text)); }
};

struct Request {
    int connection = 0;
    std::string head;
    std::string body;
};

// Byte i of the server's pattern bodies.
inline char PatternByte(long long i) { return static_cast<char>(i % 251); }

class ScriptedServer {
public:
    // dir: a scratch directory for the script and the log. extra: more
    // arguments (--tls CERT KEY, --handshake MODE, ...).
    bool Start(const std::string& dir, const std::vector<Reply>& replies, std::vector<std::string> extra = {},
               bool repeat = false) {
        static int serial = 0;
        const std::string base = dir + "/server" + std::to_string(++serial);
        log_ = base + ".log";
        std::string script = std::string("{\"repeat\": ") + (repeat ? "true" : "false") + ", \"responses\": [";
        for (size_t i = 0; i < replies.size(); ++i) {
            const Reply& r = replies[i];
            if (i) script += ",";
            script += "{\"send\": [";
            for (size_t p = 0; p < r.parts.size(); ++p) script += (p ? "," : "") + Json(r.parts[p]);
            script += "], \"pause\": " + std::to_string(r.pause) + ", \"body_bytes\": " + std::to_string(r.bodyBytes) +
                      ", \"chunked_body\": " + std::to_string(r.chunkedBody) + ", \"chunk\": " + std::to_string(r.chunk) +
                      ", \"no_request\": " + (r.noRequest ? "true" : "false") + ", \"after\": " + Json(r.after) + "}";
        }
        script += "]}";
        if (!WriteFile(base + ".json", script)) return false;
        // The servers' scrambling key, 0xA7, written out: the client's own
        // constant is what the tests check.
        std::vector<std::string> argv = {"python3", Dir() + "/http_server.py", "--script", base + ".json",
                                         "--log", log_, "--scramble-key", "167"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return process_.Start(argv);
    }
    void Stop() { process_.Stop(); }
    int Port() const { return process_.Port(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

    // The requests received so far, in order.
    std::vector<Request> Requests() const {
        std::vector<Request> requests;
        const std::string log = ReadFile(log_);
        size_t at = 0;
        while (at < log.size() && log[at] == '#') {
            const size_t lf = log.find('\n', at);
            if (lf == std::string::npos) break;
            Request r;
            size_t headLength = 0, bodyLength = 0;
            if (std::sscanf(log.c_str() + at + 1, "%d %zu %zu", &r.connection, &headLength, &bodyLength) != 3) break;
            at = lf + 1;
            r.head = log.substr(at, headLength);
            r.body = log.substr(at + headLength, bodyLength);
            at += headLength + bodyLength;
            requests.push_back(std::move(r));
        }
        return requests;
    }

private:
    Process process_;
    std::string log_;
};

// Makes the test certificates (make_certs.py) into dir; false on failure.
inline bool MakeCertificates(const std::string& dir) {
    return Run({"python3", Dir() + "/make_certs.py", dir}, 120000) == 0;
}

} // namespace peers
