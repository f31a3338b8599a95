#pragma once
// A private MariaDB server for the tests: a fresh data directory made with
// mariadb-install-db, mariadbd on a loopback port chosen at run time, the
// users the tests log in with, and a bounded shutdown; it can be halted and
// started again on its data, and frozen. Statements run as root in UTF-8. Tests skip when the
// server programs are not on PATH (and fail then under ZIL_REQUIRE_PEERS=1).
//
// Users (each for 'localhost' and '%': a fresh data directory has anonymous
// users that would otherwise shadow '%'):
//   zil / secret  native (4.1) password, all privileges
//   old / oldpw   a 3.23 password (mysql_old_password), all privileges

#include "peers/PeerProcess.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class MariaDbServer {
public:
    // The server program found through PATH, or "".
    static std::string ServerProgram() {
        const std::string mariadbd = peers::OnPath("mariadbd");
        return mariadbd.empty() ? peers::OnPath("mysqld") : mariadbd;
    }
    // The server, its installer and its command-line client are on PATH.
    static bool Available() {
        return !ServerProgram().empty() && !peers::OnPath("mariadb-install-db").empty() &&
               !peers::OnPath("mariadb").empty();
    }
    static constexpr const char* kMissing = "MariaDB (mariadbd, mariadb-install-db and mariadb on PATH)";

    MariaDbServer() = default;
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;
    ~MariaDbServer() { Stop(); }

    // Installs, starts and prepares the server; false (with Error()) when any
    // step fails. extra: more server options (--character-set-server=...).
    bool Start(const std::vector<std::string>& extra = {}) {
        if (!Available()) return Fail(std::string("missing: ") + kMissing);
        dir_ = peers::MakeTempDir("zil-mariadb");
        if (dir_.empty()) return Fail("no scratch directory");
        const std::string data = dir_ + "/data";
        const std::string user = geteuid() == 0 ? "root" : std::string(getenv("USER") ? getenv("USER") : "");
        // A temporary directory of its own: servers installed at the same
        // time in the shared one clash over their temporary tables.
        const std::string tmp = dir_ + "/tmp";
        if (mkdir(tmp.c_str(), 0700) != 0) return Fail("no temporary directory");
        if (peers::Run({"mariadb-install-db", "--no-defaults", "--datadir=" + data, "--tmpdir=" + tmp,
                        "--user=" + user, "--auth-root-authentication-method=normal", "--skip-test-db"},
                       120000) != 0)
            return Fail("mariadb-install-db failed");
        if (!Launch(extra, false)) return false;
        const std::string hash = Sql("SELECT OLD_PASSWORD('oldpw')");
        std::string setup;
        for (const char* host : {"localhost", "%"}) {
            const std::string h = std::string("'") + host + "'";
            setup += "CREATE USER 'zil'@" + h + " IDENTIFIED BY 'secret';GRANT ALL ON *.* TO 'zil'@" + h + ";";
            setup += "CREATE USER 'old'@" + h + " IDENTIFIED VIA mysql_old_password USING '" + hash +
                     "';GRANT ALL ON *.* TO 'old'@" + h + ";";
        }
        if (hash.size() != 16 || !Exec(setup)) return Fail("cannot create the users");
        return true;
    }

    // Ends the server (SIGTERM, bounded) and keeps its files, for Relaunch.
    void Halt() {
        process_.Stop();
        running_ = false;
    }
    // Starts the halted server again on its port with its data.
    bool Relaunch(const std::vector<std::string>& extra = {}) { return Launch(extra, true); }
    // Freezes (SIGSTOP) and thaws (SIGCONT) the running server.
    // Freeze returns once the kernel shows the process stopped: a signal is
    // delivered a moment after kill returns, and a loaded machine can let the
    // server answer one more query in that moment.
    void Freeze() {
        kill(process_.Pid(), SIGSTOP);
        const std::string stat = "/proc/" + std::to_string(process_.Pid()) + "/stat";
        for (int i = 0; i < 200; ++i) {
            const std::string line = peers::ReadFile(stat);
            const size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return;
            usleep(10000);
        }
    }
    void Thaw() { kill(process_.Pid(), SIGCONT); }

    // Ends the server (SIGTERM, then SIGKILL after 2 s) and removes its files.
    void Stop() {
        if (process_.Pid() > 0) kill(process_.Pid(), SIGCONT);
        process_.Stop();
        running_ = false;
        if (!dir_.empty()) peers::Run({"rm", "-rf", dir_});
        dir_.clear();
    }

private:
    bool Launch(const std::vector<std::string>& extra, bool samePort) {
        const std::string data = dir_ + "/data", tmp = dir_ + "/tmp";
        const std::string user = geteuid() == 0 ? "root" : std::string(getenv("USER") ? getenv("USER") : "");
        for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
            if (!samePort || port_ == 0) port_ = peers::FreePort();
            std::vector<std::string> argv = {ServerProgram(),
                                             "--no-defaults",
                                             "--datadir=" + data,
                                             "--tmpdir=" + tmp,
                                             "--user=" + user,
                                             "--port=" + std::to_string(port_),
                                             "--bind-address=127.0.0.1",
                                             "--socket=" + Socket(),
                                             "--pid-file=" + dir_ + "/mariadbd.pid",
                                             "--log-error=" + dir_ + "/error.log",
                                             "--skip-log-bin",
                                             "--skip-name-resolve",
                                             "--innodb-buffer-pool-size=32M",
                                             "--secure-auth=0"};
            argv.insert(argv.end(), extra.begin(), extra.end());
            if (!process_.Start(argv, false)) continue;
            const long long end = peers::NowMs() + 60000;
            while (peers::NowMs() < end) {
                struct stat st {};
                if (stat(Socket().c_str(), &st) == 0 && peers::WaitForPort(port_, 100)) {
                    running_ = true;
                    break;
                }
                int status = 0;
                if (waitpid(process_.Pid(), &status, WNOHANG) != 0) break; // it ended
                usleep(50000);
            }
            if (!running_) process_.Stop();
        }
        if (!running_) return Fail("mariadbd did not start: " + peers::ReadFile(dir_ + "/error.log"));
        return true;
    }

public:

    // Runs statements as root over the socket; true on success.
    bool Exec(const std::string& sql) const {
        return peers::Run({"mariadb", "--no-defaults", "--default-character-set=utf8mb4", "-S", Socket(), "-u", "root",
                           "-e", sql},
                          60000) == 0;
    }
    // The output of one statement (no column names, tab-separated, trimmed).
    std::string Sql(const std::string& sql) const {
        const std::string out = dir_ + "/query.out";
        std::vector<std::string> argv = {"mariadb", "--no-defaults", "--default-character-set=utf8mb4", "-S", Socket(),
                                         "-u", "root", "-N", "-B", "-e", sql};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return std::string();
        int status = 0;
        waitpid(pid, &status, 0);
        std::string text = peers::ReadFile(out);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    int Port() const { return port_; }
    std::string Socket() const { return dir_ + "/mariadbd.sock"; }
    const std::string& Directory() const { return dir_; }
    const std::string& Error() const { return error_; }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    std::string dir_;
    std::string error_;
    int port_ = 0;
    bool running_ = false;
    peers::Process process_;
};
