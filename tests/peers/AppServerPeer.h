/*
 * Starts app_server.py as a child process and drives it through a second, line-based control
 * connection. Process::Start takes the "PORT <n>" line for the HTTP port, then the constructor
 * reads "CONTROL <n>" and connects to that port. Most commands send one line and read one line
 * back. Request reads a record of tagged lines that ends with a length-prefixed body. Every read
 * comes out of the single buffer buffered_, filled by Fill, so ReadLine and ReadBytes must be
 * called in the order the reply is laid out.
 */
#pragma once
// tests/peers/app_server.py driven through its control port: answers queued
// for the client, requests recorded as the client sent them, and requests held
// until a test has looked at the client.

#include "peers/PeerProcess.h"

#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A JSON list of strings.
inline std::string JsonList(const std::vector<std::string>& items) {
    // For example, {"a", "b"} gives ["a","b"], with each item escaped by peers::Json; an empty
    // list gives [].
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + peers::Json(items[i]);
    return out + "]";
}

// One request as the server recorded it.
struct RecordedRequest {
    // Stays 0, like the other fields left at their defaults, when the reply lacks that line or the
    // request could not be read.
    int conn = 0;
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    bool inflated = false;
    std::string body;

    // The value of a header, or "" (names compared without case).
    std::string Header(const std::string& name) const {
        for (const std::string& line : headers) {
            const size_t colon = line.find(':');
            // The colon must sit exactly at name.size(), so "Host" does not match "Hostname: x";
            // the first matching line wins, and leading spaces of the value are skipped, as in
            // "Type:  a" giving "a".
            if (colon == std::string::npos || colon != name.size()) continue;
            if (strncasecmp(line.c_str(), name.c_str(), colon) != 0) continue;
            size_t start = colon + 1;
            while (start < line.size() && line[start] == ' ') ++start;
            return line.substr(start);
        }
        return "";
    }
    // Unlike Header, this tells an empty value from a missing header; the size test comes before
    // line[name.size()] so that index stays inside the line.
    bool HasHeader(const std::string& name) const {
        for (const std::string& line : headers)
            if (line.size() > name.size() && line[name.size()] == ':' &&
                strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
                return true;
        return false;
    }
};

// tests/peers/app_server.py, started for the life of the object.
class AppServerPeer {
public:
    explicit AppServerPeer(bool tls = false) {
        std::vector<std::string> argv = {"python3", peers::Dir() + "/app_server.py"};
        if (tls) argv.push_back("--tls");
        // With announce true, Start waits up to 60000 ms for the "PORT <n>" line; on failure
        // control_ stays -1.
        if (!process_.Start(argv, true, 60000)) return;
        const std::string line = process_.ReadLine(15000);
        // The line after PORT must be "CONTROL <n>"; c_str() + 8 skips "CONTROL ".
        if (line.rfind("CONTROL ", 0) != 0) return;
        control_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::atoi(line.c_str() + 8)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a failed connect control_ goes back to -1, so Ok() is false and Send and Fill do
        // nothing.
        if (connect(control_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(control_);
            control_ = -1;
        }
    }
    // The body closes the control socket; then process_ is destroyed and its destructor stops the
    // child.
    ~AppServerPeer() {
        if (control_ >= 0) close(control_);
    }
    // Copies are deleted because the object owns the control socket and the child process.
    AppServerPeer(const AppServerPeer&) = delete;
    AppServerPeer& operator=(const AppServerPeer&) = delete;

    bool Ok() const { return control_ >= 0; }
    int Port() const { return process_.Port(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }

    // Queues an answer given as the members of a JSON object, e.g.
    // Answer("\"match\":\"startup\",\"commands\":[...]").
    void Answer(const std::string& members) { Command("ANSWER {" + members + "}"); }
    // An answer carrying these command elements.
    void AnswerCommands(const std::string& match, const std::vector<std::string>& commands,
                        const std::string& extra = "") {
        // For example, match "startup" with one command and extra "\"x\":1" gives
        // "match":"startup","commands":["…"],"x":1.
        std::string members = "\"match\":" + peers::Json(match) + ",\"commands\":" + JsonList(commands);
        if (!extra.empty()) members += "," + extra;
        Answer(members);
    }
    // Forgets queued answers and recorded requests.
    void Reset() { Command("RESET"); }
    // Every request from now on waits for Release before it is answered.
    void Hold() { Command("HOLD"); }
    void Release() { Command("RELEASE"); }
    // atoi of an empty reply gives 0 when the control connection has failed or fallen silent.
    int Count() { return std::atoi(Command("COUNT").c_str()); }
    int Connections() { return std::atoi(Command("CONNECTIONS").c_str()); }
    // Waits until n requests are recorded; the number recorded.
    int Wait(int n, int ms = 20000) {
        // The server does the waiting; Fill gives up after 30 s of silence, so an ms above that
        // can end with an empty reply and 0.
        return std::atoi(Command("WAIT " + std::to_string(n) + " " + std::to_string(ms)).c_str());
    }
    // The i-th request as recorded (body inflated when it was deflated).
    RecordedRequest Request(int index) {
        RecordedRequest r;
        Send("REQUEST " + std::to_string(index));
        // The reply must begin with a REQUEST line; otherwise the record stays empty.
        if (ReadLine().rfind("REQUEST", 0) != 0) return r;
        for (;;) {
            const std::string line = ReadLine();
            // An empty line, or a lost connection, ends the record with no body.
            if (line.empty()) return r;
            if (line.rfind("CONN ", 0) == 0) r.conn = std::atoi(line.c_str() + 5);
            else if (line.rfind("METHOD ", 0) == 0) r.method = line.substr(7);
            else if (line.rfind("PATH ", 0) == 0) r.path = line.substr(5);
            else if (line.rfind("HEADER ", 0) == 0) r.headers.push_back(line.substr(7));
            else if (line.rfind("INFLATED ", 0) == 0) r.inflated = line[9] == '1';
            else if (line.rfind("BODY ", 0) == 0) {
                // The body is read by count, not by line, because it may hold line ends; the
                // ReadLine after it takes the line end that follows the body.
                r.body = ReadBytes(static_cast<size_t>(std::atol(line.c_str() + 5)));
                ReadLine();
                return r;
            }
        }
    }

    std::string Body(int index) { return Request(index).body; }

private:
    std::string Command(const std::string& line) {
        Send(line);
        return ReadLine();
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        size_t done = 0;
        // Loops over partial writes and stops at the first error, leaving the rest of the line
        // unsent.
        while (control_ >= 0 && done < text.size()) {
            const ssize_t n = write(control_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Returns fewer than count bytes when the connection ends or stays silent for 30 s.
    std::string ReadBytes(size_t count) {
        while (buffered_.size() < count && Fill()) {
        }
        std::string out = buffered_.substr(0, count);
        buffered_.erase(0, out.size());
        return out;
    }
    std::string ReadLine() {
        size_t lf;
        while ((lf = buffered_.find('\n')) == std::string::npos && Fill()) {
        }
        // A timed-out or closed connection also gives "", which Request takes as the end of a
        // record.
        if (lf == std::string::npos) return "";
        std::string line = buffered_.substr(0, lf);
        buffered_.erase(0, lf + 1);
        return line;
    }
    bool Fill() {
        if (control_ < 0) return false;
        pollfd p {control_, POLLIN, 0};
        // Each wait for bytes is bounded by 30 s, so no command hangs the test for longer than
        // that per block.
        if (poll(&p, 1, 30000) <= 0) return false;
        char block[65536];
        const ssize_t n = read(control_, block, sizeof block);
        if (n <= 0) return false;
        buffered_.append(block, static_cast<size_t>(n));
        return true;
    }

    peers::Process process_;
    int control_ = -1;
    // Holds bytes read from the control socket but not yet consumed.
    std::string buffered_;
};
