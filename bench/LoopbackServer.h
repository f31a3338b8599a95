#pragma once
// An HTTP server on loopback for the benchmarks that run the client's
// session: a thread that accepts connections, and a thread per connection
// that reads requests (head and counted body) and writes the answer body a
// handler makes, kept alive. ServedMs is the time spent answering (making
// and writing answers), for benchmarks that leave it out of their figures.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class LoopbackServer {
public:
    // head: the request line and headers; body: the request body.
    using Handler = std::function<std::string(const std::string& head, const std::string& body)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // 0 when no port could be had.
    int Port() const { return port_; }
    double ServedMs() const { return servedNs_.load() / 1e6; }

private:
    void Serve() {
        for (;;) {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            std::thread([this, connection] { ServeConnection(connection); }).detach();
        }
    }

    void ServeConnection(int connection) {
        std::string in;
        char buffer[65536];
        for (;;) {
            size_t headerEnd;
            while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = read(connection, buffer, sizeof buffer);
                if (n <= 0) return (void)close(connection);
                in.append(buffer, static_cast<size_t>(n));
            }
            const std::string head = in.substr(0, headerEnd);
            size_t length = 0;
            for (const char* name : {"Content-Length:", "content-length:"}) {
                const size_t at = head.find(name);
                if (at != std::string::npos) length = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
            }
            while (in.size() < headerEnd + 4 + length) {
                const ssize_t n = read(connection, buffer, sizeof buffer);
                if (n <= 0) return (void)close(connection);
                in.append(buffer, static_cast<size_t>(n));
            }
            const auto start = std::chrono::steady_clock::now();
            const std::string body = in.substr(headerEnd + 4, length);
            in.erase(0, headerEnd + 4 + length);
            const std::string answer = handler_(head, body);
            const std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                                    "\r\nConnection: Keep-Alive\r\n\r\n" + answer;
            for (size_t sent = 0; sent < out.size();) {
                const ssize_t n = write(connection, out.data() + sent, out.size() - sent);
                if (n <= 0) return (void)close(connection);
                sent += static_cast<size_t>(n);
            }
            servedNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                             .count();
        }
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int64_t> servedNs_{0};
};
