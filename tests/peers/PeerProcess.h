#pragma once
// Test helpers for peer programs: start a scripted server (or any program),
// learn its loopback port, stop it again. Every wait here is bounded.
//
// A peer announces itself with a first line "PORT <n>" on standard output.

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Leaves the current test (or its SetUp) because a peer program is missing:
// a skip, or a failure naming it when peers are required.
#define SKIP_WITHOUT_PEER(what)                                                           \
    do {                                                                                  \
        if (peers::Required()) FAIL() << "missing: " << what << " (ZIL_REQUIRE_PEERS=1)"; \
        GTEST_SKIP() << "missing: " << what;                                              \
    } while (0)

namespace peers {

inline std::string Dir() { return std::string(ZIL_SOURCE_DIR) + "/tests/peers"; }

inline long long NowMs() {
    struct timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A fresh directory under $TMPDIR (or /tmp), removed by RemoveDir.
inline std::string MakeTempDir(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

// The program's path through PATH, or "" when no PATH directory has it.
inline std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
}

// The run must have every peer the tests drive (ZIL_REQUIRE_PEERS=1, set by
// scripts/test.sh): a test that would skip for want of one fails instead.
inline bool Required() {
    const char* required = std::getenv("ZIL_REQUIRE_PEERS");
    return required && std::string(required) == "1";
}

// Runs a program and waits (at most timeoutMs) for it; its exit code, or -1.
inline int Run(const std::vector<std::string>& argv, int timeoutMs = 60000, bool quiet = true) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    const long long end = NowMs() + timeoutMs;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (NowMs() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port that was free a moment ago (for peers that cannot take
// port 0 themselves).
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// True once something accepts connections on the loopback port.
inline bool WaitForPort(int port, int timeoutMs) {
    const long long end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        usleep(20000);
    }
    return false;
}

// text as a JSON string literal (bytes above 0x7F as \u00XX, which the
// peers read back as latin-1 bytes).
inline std::string Json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Writes text to path; false on failure.
inline bool WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    std::fclose(f);
    return text;
}

class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    // Starts argv. With announce, waits (bounded) for the "PORT <n>" line.
    bool Start(const std::vector<std::string>& argv, bool announce = true, int timeoutMs = 15000) {
        Stop();
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        stdout_ = out[0];
        if (!announce) return true;
        const std::string line = ReadLine(timeoutMs);
        if (line.rfind("PORT ", 0) != 0) {
            Stop();
            return false;
        }
        port_ = std::atoi(line.c_str() + 5);
        return port_ > 0;
    }

    // The next line the peer writes (without the LF), or "" after timeoutMs.
    std::string ReadLine(int timeoutMs = 5000) {
        const long long end = NowMs() + timeoutMs;
        for (;;) {
            const size_t lf = buffered_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffered_.substr(0, lf);
                buffered_.erase(0, lf + 1);
                return line;
            }
            const long long left = end - NowMs();
            if (left <= 0 || stdout_ < 0) return std::string();
            pollfd p {stdout_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char block[512];
            const ssize_t n = read(stdout_, block, sizeof block);
            if (n <= 0) {
                close(stdout_);
                stdout_ = -1;
                continue;
            }
            buffered_.append(block, static_cast<size_t>(n));
        }
    }

    // Ends the peer: SIGTERM, SIGKILL after 2 s; always reaped.
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            const long long end = NowMs() + 2000;
            int status;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (NowMs() > end) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                usleep(5000);
            }
        }
        pid_ = -1;
        if (stdout_ >= 0) close(stdout_);
        stdout_ = -1;
        buffered_.clear();
        port_ = 0;
    }

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    std::string buffered_;
};

} // namespace peers
