/*
 * Runs the gateway: it registers the engines, loads the configuration and its limits, may check
 * the MySQL tables, then either listens and serves each accepted client in a forked process of its
 * own, or connects out to a router and serves that one connection in this process. The accept loop
 * and the stop handling share stopRequested, which only the SIGTERM/SIGINT handler sets; the loop
 * reads it between accepts that wait at most 0.2 s. After a stop, running sessions get the
 * StopGrace time, then SIGTERM and two seconds, then SIGKILL, and the rest of the children are
 * reaped before returning.
 */
#include "db/gateway/GatewayMain.h"

#include "base/CommandLine.h"
#include "base/Error.h"
#include "base/Format.h"
#include "db/engines/Engines.h"
#include "db/gateway/GatewayAccounts.h"
#include "db/gateway/GatewayConfig.h"
#include "db/gateway/NMySqlGateway.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Logs the reason with a "Gateway: " prefix and returns exit code 1, so that callers can write
// return Failure(...).
int Failure(const NString& reason) {
    LogError(NString("Gateway: ") + reason);
    return 1;
}

// Only RequestStop writes it; sig_atomic_t is the type the C standard lets a signal handler write.
volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

// The monotonic clock does not move when the wall clock is set, so the grace and kill deadlines
// keep their length. For example, 12 s and 500,000,000 ns give 12500 ms.
int64_t NowMs() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Children that ended, taken off the list.
void Reap(std::set<pid_t>& sessions) {
    // WNOHANG makes waitpid return 0 while children still run and -1 when there are none, so the
    // loop ends without blocking. Erasing a pid that is not in the set does nothing. The status is
    // not used.
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) sessions.erase(pid);
}

// Refuses a client beyond the maximum: the error takes the greeting's place.
void TooMany(NFile* connection) {
    // The packet goes out without blocking and without SIGPIPE, and its result is ignored because
    // the connection is closed either way. sizeof - 1 leaves out the NUL that the literal adds.
    static const char packet[] = "\x17\0\0\0\xff\x10\x04Too many connections";
    (void)send(connection->Descriptor(), packet, sizeof packet - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    connection->Close(false);
    delete connection;
}

// SIGTERM and SIGINT ask the listener to stop; set before it says it is
// listening, so that a stop right after that is not a kill.
void CatchStopSignals() {
    // No flags are set in sa_flags.
    struct sigaction stop {};
    stop.sa_handler = RequestStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // With SIGPIPE ignored, a write to a client that has gone returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
}

// Accepts clients until SIGTERM or SIGINT and serves each in a process of
// its own; then gives running sessions the grace time and ends them.
int ServeClients(NMySqlGateway& gateway, const GatewayLimits& limits) {
    std::set<pid_t> sessions;
    while (!stopRequested) {
        Reap(sessions);
        // The wait is given in 0.1 ms units, as the note says.
        NFile* connection = gateway.AcceptNext(2000); // 0.2 s, to notice a stop
        if (!connection) continue;
        // Reaping again after the wait frees the slots of sessions that ended meanwhile before
        // they are counted.
        Reap(sessions);
        // With the default limit of 64 and 64 live children, a 65th client is refused.
        if (static_cast<int32_t>(sessions.size()) >= limits.maxConnections) {
            TooMany(connection);
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // The child goes back to the default actions, so the SIGTERM that the stop phase sends
            // ends it. Otherwise it would only set a flag that the child never reads.
            signal(SIGTERM, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the listener
            // The child drops the listening socket that fork gave it, so only the listener holds
            // the port.
            gateway.StopListening();
            gateway.Adopt(connection);
            gateway.Serve();
            // _exit skips the atexit handlers and static destructors inherited from the listener,
            // so stdio buffers are flushed by hand first.
            std::fflush(nullptr);
            _exit(0);
        }
        // When fork fails, the client is logged and dropped; the connection is closed just below
        // like any other.
        if (pid < 0) LogError(Format("Gateway: cannot start a session (%p)", std::strerror(errno)));
        else sessions.insert(pid);
        // The parent closes its copy in every case; the child keeps its own descriptor to the
        // client.
        connection->Close(false);
        delete connection;
    }
    // Listening stops first, so no session can start during the grace time.
    gateway.StopListening();
    // stopGrace is in 0.1 ms units, so dividing by 10 gives milliseconds: the default of 100000
    // gives 10000 ms.
    const int64_t graceEnd = NowMs() + limits.stopGrace / 10;
    while (!sessions.empty() && NowMs() < graceEnd) {
        usleep(20000);
        Reap(sessions);
    }
    // Sessions still running after the grace time get SIGTERM and then up to two seconds to end.
    for (pid_t pid : sessions) kill(pid, SIGTERM);
    const int64_t end = NowMs() + 2000;
    while (!sessions.empty() && NowMs() < end) {
        usleep(10000);
        Reap(sessions);
    }
    for (pid_t pid : sessions) kill(pid, SIGKILL);
    while (!sessions.empty() && waitpid(-1, nullptr, 0) > 0) Reap(sessions);
    return 0;
}

} // namespace

// The configuration loads before anything is listened on or connected to. The arguments are read
// up front, except dump=.
int RunGatewayMode() {
    RegisterDatabaseEngines();

    const NString config = Argument("MySQL=");
    const NString router = Argument("router=");
    const NString port = Argument("port=");
    const NString listen = Argument("listen=");
    (void)Argument("id="), (void)Argument("IPAddress=");

    NMySqlGateway gateway(config);
    NString error;
    if (!gateway.LoadConfiguration(&error)) return Failure(error);
    GatewayLimits limits;
    // No reason is asked for and the result is not checked: the limits keep what ReadGatewayLimits
    // left in them.
    ReadGatewayLimits(gateway.Configuration(), limits, nullptr);
    if (limits.checkTables) {
        // Before any session: the check's connections are closed again.
        const bool checked = CheckMySqlDatabases(gateway.Configuration(), {}, [](const NString& line) {
            std::fprintf(stderr, "check: %s\n", line.Text());
        });
        if (!checked) return Failure("The table check of the MySQL databases failed");
    }
    const NString dump = Argument("dump=");
    // The dump file is set before either mode starts, so it covers the sessions of both.
    if (!dump.IsBlank() && !gateway.SetDumpFile(dump)) return Failure(Format("Cannot open the dump file %s", &dump));

    if (!listen.IsBlank()) {
        // [address:]port
        const int colon = listen.Find(':');
        const NString address = colon >= 0 ? listen.Left(colon) : NString();
        const NString portText = colon >= 0 ? listen.Mid(colon + 1) : listen;
        // The port must be digits only, so "host:" or "host:abc" fails here.
        if (!portText.IsDigits()) return Failure(Format("listen= needs [<address>:]<port>, not %s", &listen));
        if (!gateway.Listen(address, ToInt(portText), &error)) return Failure(error);
        std::vector<gateway::Account> accounts;
        // The warning is given only for an address that is neither blank, nor 127.*, nor
        // localhost, and only when ReadAccounts finds no accounts in the configuration.
        if (!address.IsBlank() && !address.StartsWith("127.") && !(address == "localhost") &&
            !gateway::ReadAccounts(gateway.Configuration(), accounts))
            std::fprintf(stderr,
                         "warning: listening on %s without Users in the configuration: anyone who reaches the port "
                         "can read and delete rows\n",
                         address.Text());
        // Signals are caught only in listen mode, after Listen succeeded and before the line below
        // announces it.
        CatchStopSignals();
        std::printf("listening on %s:%d\n", address.IsBlank() ? "127.0.0.1" : address.Text(),
                    static_cast<int>(gateway.ListenPort()));
        // The line is flushed, so a process reading standard output sees it before the accept loop
        // starts.
        std::fflush(stdout);
        return ServeClients(gateway, limits);
    }
    // Router mode needs both values; it is tried only when listen= is blank.
    if (router.IsBlank() || port.IsBlank())
        return Failure("Gateway mode needs router=<host> and port=<port>, or listen=[<address>:]<port>");
    if (!gateway.ConnectRouter(router, port, &error)) return Failure(error);
    // The router connection is served as one session in this process; its end is exit code 0.
    gateway.Serve();
    return 0;
}
