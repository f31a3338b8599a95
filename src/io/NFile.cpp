/*
 * Wraps one descriptor, either a regular file or an IPv4 TCP socket, and layers optional TLS, a
 * read-ahead buffer, a write buffer and byte scrambling over it. Open picks OpenFile or OpenSocket
 * from the flags. Read and Write go through Receive and Send, the only methods that touch the
 * descriptor or the TLS engine, while Wait polls with limits in 0.1 ms units and can run a global
 * pump hook between polls. Errors store errno in lastError_ and a composed message in errorText_,
 * then stay quiet, go to the error sink or end the program. Positioning calls first flush buffered
 * writes and give back unread read-ahead, so the descriptor's offset stays the logical one.
 */
#include "io/NFile.h"

#include "base/Dates.h"
#include "base/Error.h"
#include "base/ProcessFlags.h"
#include "io/NSSL.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Called by the outermost Wait between poll slices while pumping is on; null disables pumping.
PumpHook pumpHook = nullptr;
bool pumpingOn = false;
// Depth of Wait calls on the stack; the hook may itself wait, and since only depth 1 pumps, the
// hook is never re-entered through Wait.
int waitNesting = 0;
// Only makes StartSockets idempotent; StopSockets clears it.
bool socketsStarted = false;

// A handshake without a connect time-out of its own gives up after 30 s.
constexpr int32_t kDefaultHandshakeTimeout = 300000;
// A socket send that makes no progress for this many one-second waits fails.
constexpr int kMaxStalledSendWaits = 60;

// Raises the nesting count for the lifetime of one Wait call, early returns included.
struct NestingGuard {
    NestingGuard() { ++waitNesting; }
    ~NestingGuard() { --waitNesting; }
};

// XOR with a single key byte, so the same call scrambles and descrambles: applying it twice
// restores the bytes.
void XorBytes(char* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(bytes[i] ^ NFile::kScrambleKey);
}

// 0.1 ms units to poll milliseconds, rounded up; -1 stays -1.
int PollMilliseconds(int64_t units) {
    if (units < 0) return -1;
    // Rounding up keeps a short wait from becoming a zero poll: 15 units give 2 ms, 10 give 1, and
    // 0 gives 0, which polls without waiting; anything beyond INT_MAX ms is capped.
    const int64_t ms = (units + 9) / 10;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void SleepBriefly() {
    struct timespec pause {0, 1000000}; // 1 ms
    nanosleep(&pause, nullptr);
}

// Only text made of digits and dots is tried as a numeric address; "10.0.0" passes here but
// inet_pton rejects it, so getaddrinfo still gets it.
bool IsDottedNumber(const NString& host) {
    if (host.IsEmpty()) return false;
    for (char c : host.View())
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A port text: digits up to 65535, or "*" for any (0). -1 when not a port.
int32_t ParsePort(const NString& text) {
    // Five digits at most before ToInt, so "123456" is rejected without conversion and "65536" by
    // the range test; "*" asks the system for a free port.
    if (text == "*") return 0;
    if (text.IsEmpty() || text.Length() > 5 || !text.IsDigits()) return -1;
    const int32_t port = ToInt(text);
    return port <= 65535 ? port : -1;
}

} // namespace

// --- pump hook ---------------------------------------------------------------

PumpHook SetPumpHook(PumpHook hook) {
    // Returns the old hook so that a caller can put it back.
    PumpHook previous = pumpHook;
    pumpHook = hook;
    return previous;
}

// Wait pumps only while this is on and a hook is set; the old setting is returned for restoring.
bool SetPumping(bool on) {
    const bool previous = pumpingOn;
    pumpingOn = on;
    return previous;
}

int WaitNesting() { return waitNesting; }

// The static cleanupAdded outlives StopSockets, so StopSockets is registered with AddFatalCleanup
// once per process, however often sockets are started and stopped.
void StartSockets() {
    if (socketsStarted) return;
    socketsStarted = true;
    static bool cleanupAdded = false;
    if (!cleanupAdded) {
        cleanupAdded = true;
        AddFatalCleanup(StopSockets, false);
    }
}

// POSIX sockets need no library start or stop: every socket is released by
// the channel that opened it (and by the system at process end). The pair is
// kept so that the process start and end read the same on every platform.
void StopSockets() { socketsStarted = false; }

// --- construction --------------------------------------------------------------

NFile::NFile(const NString& name, int32_t defaultFlags) : name_(name), defaultFlags_(defaultFlags) {
    // For a socket the name is "host:port"; the same text is used for error messages.
    name_.ReplaceChar('\\', '/');
}

// Closes quietly, so destruction never ends in a fatal error; pending buffered writes are still
// flushed.
NFile::~NFile() {
    Close(false);
    delete[] readAhead_;
}

// --- errors --------------------------------------------------------------------

NString NFile::Compose(const char* what) const {
    // Layout: "NFile error# <errno> (open <s> seconds)\r<what>\rFile: <name>". Counter values are
    // 0.1 ms units, so 35000 elapsed units show as 3 seconds; the time part is left out for a
    // channel that never opened.
    NString text("NFile error# ");
    text.AppendNumber(lastError_);
    if (openedAt_) {
        text.Append(" (open ");
        text.Append(NString::FromInt64(static_cast<int64_t>((ElapsedCounter() - openedAt_) / 10000)));
        text.Append(" seconds)");
    }
    text.Append('\r');
    text.Append(what);
    text.Append(isSocket_ ? "\rSocket: " : "\rFile: ");
    text.Append(name_);
    return text;
}

// errorText_ is set even when quiet, so callers can read it after a false return; otherwise the
// sink gets the message, or FatalError when none is installed.
void NFile::Fail(const char* what, bool quiet) {
    errorText_ = Compose(what);
    if (quiet) return;
    if (sink_) sink_->FileError(errorText_);
    else FatalError(errorText_);
}

// quiet is a flag mask from the caller; any nonzero bit keeps the failure quiet. EBADF is recorded
// for LastError.
bool NFile::CheckOpen(const char* operation, int32_t quiet) {
    if (fd_ >= 0) return true;
    lastError_ = EBADF;
    NString what("File/socket not open in ");
    what.Append(operation);
    Fail(what.Text(), quiet != 0);
    return false;
}

// --- open and close --------------------------------------------------------------

bool NFile::Open(int32_t flags, bool report, int32_t connectTimeout) {
    // Reopening closes the earlier use quietly; the per-open state below is reset so nothing
    // carries over.
    if (fd_ >= 0) Close(false);
    flags |= defaultFlags_;
    created_ = false;
    writeFailed_ = false;
    peerShutDown_ = false;
    endReached_ = false;
    listening_ = false;
    port_ = 0;
    errorText_.Clear();
    // defaultFlags_ can add kOpenSocket, so a channel constructed as a socket opens as one
    // whatever the caller passes.
    return (flags & kOpenSocket) ? OpenSocket(report, connectTimeout) : OpenFile(flags, report);
}

// "host:port" connects, ":port" listens on every interface, and "|<timeout>" overrides
// connectTimeout: "mail:993|50000" connects to port 993 within 5 s, ":*" listens on a port the
// system picks.
bool NFile::OpenSocket(bool report, int32_t connectTimeout) {
    StartSockets();
    isSocket_ = true;
    const char* what = nullptr;
    NString detail;
    // The shared exit for every failure: records the error, closes any socket already made, and
    // reports what (or a generic text) unless report is off.
    auto failed = [&](int error) {
        lastError_ = error;
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        Fail(what ? what : "Could not open network", !report);
        return false;
    };

    const int colon = name_.Find(':');
    if (colon < 0) return failed(EINVAL);
    const NString host = name_.Left(colon);
    NString rest = name_.Mid(colon + 1);
    // An empty host followed by a path-like port text would name a Unix domain socket, which this
    // class does not open.
    if (host.IsEmpty() && (rest.StartsWith("/") || rest.StartsWith("./") || rest.StartsWith("../"))) {
        what = "Unix Domain Sockets not supported";
        return failed(EAFNOSUPPORT);
    }
    const int bar = rest.Find('|');
    if (bar >= 0) {
        connectTimeout = ToInt(rest.Mid(bar + 1));
        rest = rest.Left(bar);
    }
    rest.TrimRightWhite();
    const int32_t port = ParsePort(rest);
    if (port < 0) return failed(EINVAL);
    port_ = port;
    connectTimeout_ = connectTimeout;
    // An empty host means a listening socket.
    listening_ = host.IsEmpty();

    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (listening_) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (!(IsDottedNumber(host) && inet_pton(AF_INET, host.Text(), &address.sin_addr) == 1)) {
        // Names, and dotted text inet_pton rejects, are resolved for IPv4 only; the first address
        // returned is used.
        struct addrinfo hints {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        struct addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.Text(), nullptr, &hints, &found);
        if (rc != 0 || !found) {
            what = "Error connecting to socket (getaddrinfo)";
            // EAI_SYSTEM means the reason is in errno; any other resolver code is stored as it is,
            // so lastError_ may then hold a getaddrinfo code rather than an errno value.
            return failed(rc == EAI_SYSTEM ? errno : rc);
        }
        address.sin_addr = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    // SOCK_CLOEXEC keeps the socket out of programs started with exec.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd_ < 0) {
        what = "Error getting socket handle";
        return failed(errno);
    }
    const int one = 1;
    // Nagle's algorithm is turned off so that small writes go out at once.
    if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        what = "Error setting socket options";
        return failed(errno);
    }
    // Without a positive time-out, the connect happens before the socket becomes non-blocking and
    // lasts as long as the system allows; EINTR restarts it.
    const bool blockingConnect = !listening_ && connectTimeout <= 0;
    if (blockingConnect) {
        int rc;
        do rc = ::connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            what = "Error connecting to socket (connect)";
            return failed(errno);
        }
    }
    // From here on the socket is non-blocking for life; Receive, Send and Wait are built around
    // EAGAIN.
    const int fileFlags = fcntl(fd_, F_GETFL);
    if (fileFlags < 0 || fcntl(fd_, F_SETFL, fileFlags | O_NONBLOCK) != 0) {
        what = "Error setting socket to nonblocking";
        return failed(errno);
    }

    if (listening_) {
        // SO_REUSEADDR lets a restarted listener rebind a port still in TIME_WAIT; its result is
        // not checked.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
            what = "Error binding to socket";
            return failed(errno);
        }
        if (listen(fd_, backlog_) != 0) {
            what = "Error listening on socket";
            return failed(errno);
        }
        // With port 0 the system chooses; getsockname reads the real port into port_, which stays
        // 0 if that fails.
        if (port == 0) {
            struct sockaddr_in bound {};
            socklen_t length = sizeof bound;
            if (getsockname(fd_, reinterpret_cast<struct sockaddr*>(&bound), &length) == 0)
                port_ = ntohs(bound.sin_port);
        }
    } else if (!blockingConnect) {
        // A timed connect normally returns EINPROGRESS; Wait then watches for writability for what
        // is left of connectTimeout, so at 20000 units elapsed of 50000, Wait gets 30000.
        const uint64_t start = ElapsedCounter();
        bool waited = false;
        int error = 0;
        if (::connect(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
            error = errno;
            while (error == EINPROGRESS || error == EALREADY || error == EINTR) {
                const uint64_t elapsed = ElapsedCounter() - start;
                if (shuttingDown) {
                    error = ECANCELED;
                    break;
                }
                if (elapsed >= static_cast<uint64_t>(connectTimeout)) {
                    error = ETIMEDOUT;
                    break;
                }
                waited = true;
                if (Wait(kWaitWrite | kWaitError, connectTimeout - static_cast<int32_t>(elapsed))) {
                    socklen_t length = sizeof error;
                    // Writability only means the attempt finished; SO_ERROR holds its outcome, 0
                    // for a connection, which skips the failure below.
                    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                    break;
                }
            }
        }
        // detail outlives the call to failed, so what may point into it; "time NONE" means the
        // connect failed at once without waiting.
        if (error != 0) {
            detail = "Error connecting to socket (connect timeout ";
            detail.AppendNumber(connectTimeout);
            detail.Append(" time ");
            if (waited) detail.Append(NString::FromInt64(static_cast<int64_t>(ElapsedCounter() - start)));
            else detail.Append("NONE");
            detail.Append(" error#");
            detail.AppendNumber(error);
            if (shuttingDown) detail.Append(" shutdown");
            detail.Append(")");
            what = detail.Text();
            return failed(error);
        }
    }
    // The start time Compose reports as the open duration.
    openedAt_ = ElapsedCounter();
    return true;
}

// Read-write unless read-only or write-only is asked; read-only wins when both are set.
bool NFile::OpenFile(int32_t flags, bool report) {
    isSocket_ = false;
    int access = O_RDWR;
    if (flags & kOpenReadOnly) access = O_RDONLY;
    else if (flags & kOpenWriteOnly) access = O_WRONLY;
    const bool create = flags & kOpenCreate;
    const char* what = create ? "Error creating file" : "Error opening file";

    int fd = -1;
    if (create && (flags & kOpenNew)) {
        // kOpenNew never reuses a name: O_EXCL with O_NOFOLLOW fails on any existing file or
        // symbolic link, and the new file is private (0600); CreateTemporary retries on the EEXIST
        // this gives.
        fd = ::open(name_.Text(), access | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) created_ = true;
    } else if (create) {
        // The exclusive attempt tells whether this open created the file; on EEXIST the existing
        // file is opened and emptied below.
        fd = ::open(name_.Text(), access | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) created_ = true;
        else if (errno == EEXIST) fd = ::open(name_.Text(), access | O_CLOEXEC);
    } else {
        fd = ::open(name_.Text(), access | O_CLOEXEC);
        const int32_t noAutoCreate = kOpenExclusive | kOpenCreate | kOpenReadOnly | kOpenWriteOnly;
        // A plain open creates a missing file unless exclusive, create, read-only or write-only
        // was asked, so kOpenAppend alone still creates it.
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && !(flags & noAutoCreate)) {
            fd = ::open(name_.Text(), access | O_CLOEXEC | O_CREAT, 0666);
            if (fd >= 0) created_ = true;
        }
    }
    if (fd < 0) {
        lastError_ = errno;
        Fail(what, !report);
        return false;
    }
    // Sharing: every channel holds a shared whole-file lock, an exclusive
    // open holds it alone (whole-file locks do not touch the byte locks).
    if (flock(fd, ((flags & kOpenExclusive) ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting.
        lastError_ = errno;
        ::close(fd);
        created_ = false;
        Fail(what, !report);
        return false;
    }
    // An existing file is emptied only after the lock was granted, so a refused open never
    // truncates a file held exclusively elsewhere.
    if (create && !created_ && ftruncate(fd, 0) != 0) {
        lastError_ = errno;
        ::close(fd);
        Fail(what, !report);
        return false;
    }
    fd_ = fd;
    // Append is one seek to the end at open time, not O_APPEND, so a later Seek changes where
    // writes land.
    if (flags & kOpenAppend) {
        if (lseek(fd_, 0, SEEK_END) < 0) {
            lastError_ = errno;
            ::close(fd_);
            fd_ = -1;
            Fail("Error seeking to end of file for append", !report);
            return false;
        }
    }
    deleteOnClose_ = flags & kOpenDeleteOnClose;
    // The name is copied so that the unlink at Close removes the path this open used.
    if (deleteOnClose_) deleteName_ = name_;
    openedAt_ = ElapsedCounter();
    return true;
}

void NFile::Close(bool report) {
    // Buffered bytes go out before the descriptor closes; with report off any failure stays quiet.
    if (fd_ >= 0 && wbFill_ > 0) FlushBuffer(report ? 0 : kWriteQuiet);
    delete[] writeBuffer_;
    writeBuffer_ = nullptr;
    wbFill_ = 0;
    // The TLS engine goes before the socket it works on is closed.
    delete tls_;
    tls_ = nullptr;
    if (fd_ >= 0) {
        const int rc = ::close(fd_);
        fd_ = -1;
        // EINTR is ignored: on Linux the descriptor is released even then and must not be closed
        // again.
        if (rc != 0 && errno != EINTR) {
            lastError_ = errno;
            Fail(isSocket_ ? "Error closing socket" : "Error closing file", !report);
        }
    }
    // Runs even when the close failed; unlink errors are ignored.
    if (deleteOnClose_) {
        ::unlink(deleteName_.Text());
        deleteOnClose_ = false;
        deleteName_.Clear();
    }
    // The read-ahead is emptied while its buffer stays allocated for a later open.
    raFill_ = raPos_ = 0;
    openedAt_ = 0;
    lastWriteAt_ = 0;
    listening_ = false;
}

// --- waiting --------------------------------------------------------------------

bool NFile::Wait(int32_t flags, int32_t timeout, const bool* abortFlag) {
    // True when the descriptor is ready for a requested event, reports an error or hang-up, or,
    // for TLS reads, has decrypted bytes; false on time-out, abort, shutdown or a closed channel.
    // timeout is in 0.1 ms units, negative for no limit.
    if (shuttingDown || fd_ < 0) return false;
    NestingGuard nesting;
    // Only the outermost Wait pumps, and kWaitNoPump opts out.
    const bool pumping = waitNesting == 1 && pumpHook && pumpingOn && !(flags & kWaitNoPump);
    // The TLS engine may hold decrypted bytes that poll cannot see, so it is asked first in each
    // round.
    const bool askTls = tls_ && (flags & kWaitRead) && !(flags & kWaitNoTls);
    short events = 0;
    if (flags & kWaitWrite) events |= POLLOUT;
    if (flags & kWaitRead) events |= POLLIN;
    if (flags & kWaitError) events |= POLLPRI;
    const uint64_t start = ElapsedCounter();
    for (;;) {
        if (abortFlag && *abortFlag) return false;
        bool tlsBusy = false;
        if (askTls) {
            // Decrypted bytes (or a failure the read will report) end the wait.
            if (tls_->IsData() != 0) return true;
            tlsBusy = !tls_->Idle();
        }
        const int64_t elapsed = static_cast<int64_t>(ElapsedCounter() - start);
        // remaining stays -1 for no limit and never goes below 0.
        int64_t remaining = timeout < 0 ? -1 : (timeout > elapsed ? timeout - elapsed : 0);
        int64_t slice = remaining;
        // While the TLS engine is busy the poll does not block and the loop spins with
        // sched_yield; while pumping, each poll lasts at most 1000 units (100 ms) so the hook runs
        // regularly.
        if (tlsBusy) slice = 0;
        else if (pumping && (slice < 0 || slice > 1000)) slice = 1000;
        struct pollfd p {fd_, events, 0};
        const int rc = poll(&p, 1, PollMilliseconds(slice));
        if (rc < 0) {
            if (errno == EINTR) continue;
            if (flags & kWaitSelectErrorTrue) return true;
            lastError_ = errno;
            Fail("Select error on socket", false);
            return false;
        }
        // Error, hang-up and invalid-descriptor bits end the wait even when not asked for, so the
        // next read or write meets the condition and reports it.
        if (rc > 0 && (p.revents & (events | POLLERR | POLLHUP | POLLNVAL))) return true;
        if (tlsBusy) sched_yield();
        if (pumping) {
            pumpHook();
            // The hook may have closed this channel or started a shutdown.
            if (shuttingDown || fd_ < 0) return false;
        }
        // The time-out applies to the whole wait, not to one slice.
        if (timeout >= 0 && static_cast<int64_t>(ElapsedCounter() - start) >= timeout) return false;
    }
}

bool NFile::IsData(int32_t timeout, const bool* abortFlag, int32_t flags) {
    if (!CheckOpen("IsData()", (defaultFlags_ & kReadQuiet))) return false;
    // Bytes already in the read-ahead count as data without polling.
    if (ReadAheadCount() > 0) return true;
    return Wait(kWaitRead | flags, timeout, abortFlag);
}

// --- reading --------------------------------------------------------------------

int32_t NFile::Receive(char* into, int32_t count, int32_t flags, const char*& what) {
    // Returns the byte count, 0 when nothing is available yet, -1 on error and -2 when the peer
    // closed, setting lastError_ and what for the last two; sockets never block here.
    if (isSocket_) {
        if (tls_ && !(flags & kReadRaw)) {
            const int32_t r = tls_->Read(into, count);
            if (r >= 0) return r;
            // TLS errors come back negated; INT_MIN cannot be negated without overflow, so it is
            // stored as INT_MAX.
            lastError_ = r == INT_MIN ? INT_MAX : -r;
            what = "Socket error reading socket";
            return r == NSSL::kPeerClosed ? -2 : -1;
        }
        for (;;) {
            const ssize_t r = ::recv(fd_, into, static_cast<size_t>(count), MSG_DONTWAIT);
            if (r > 0) return static_cast<int32_t>(r);
            // recv returning 0 is an orderly close by the peer.
            if (r == 0) {
                lastError_ = 0;
                what = "Socket has been shutdown by peer on read";
                return -2;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            lastError_ = errno;
            what = "Socket error reading socket";
            return -1;
        }
    }
    for (;;) {
        const ssize_t r = ::read(fd_, into, static_cast<size_t>(count));
        if (r >= 0) return static_cast<int32_t>(r);
        if (errno == EINTR) continue;
        // On a file, EAGAIN means nothing yet only with kReadRetryWouldBlock and is an error
        // otherwise; a 0 from read at end of file also comes back as nothing yet.
        if ((flags & kReadRetryWouldBlock) && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        lastError_ = errno;
        what = "Error reading file";
        return -1;
    }
}

// Collects up to count bytes, retrying empty rounds until timeout (0.1 ms units; 0 for one pass,
// negative for no limit). Returns the bytes got, or -1 after a failure, a close with nothing read,
// or a short kReadExact read; a null buffer skips the bytes.
int32_t NFile::Read(void* buffer, int32_t count, int32_t flags, int32_t timeout) {
    flags |= defaultFlags_;
    const bool raw = flags & kReadRaw;
    // Raw reads are always quiet.
    if (!CheckOpen("Read()", raw || (flags & kReadQuiet))) return -1;
    if (count <= 0) return 0;
    // A zero time-out takes the channel default, except for raw reads under TLS, which stay single
    // attempts for the engine.
    if (timeout == 0 && !(raw && tls_)) timeout = defaultTimeout_;
    peerShutDown_ = false;
    // Buffered writes reach the file first, so the read sees them at the right offset.
    if (!isSocket_ && wbFill_ > 0) FlushBuffer(kWriteQuiet);

    // The read-ahead serves small reads, reads that can use bytes it already holds, and skips; a
    // large read with it empty goes straight to the caller's buffer. It is allocated on first use
    // and kept.
    const bool useReadAhead = !raw && (readAhead_ || (flags & kReadAhead)) &&
                              (count < kReadAheadSize || ReadAheadCount() > 0 || !buffer);
    if (useReadAhead && !readAhead_) readAhead_ = new char[kReadAheadSize];
    const bool descramble = scramble_ && !raw;
    char* out = static_cast<char*>(buffer);
    // Skipped bytes are read into this scratch block, 4096 at a time.
    char discard[4096];

    int32_t got = 0;
    const char* what = nullptr;
    bool failed = false, closed = false, refillFailed = false;
    uint64_t start = 0, lastRound = 0;
    int quickRounds = 0;
    for (;;) {
        int32_t n;
        if (useReadAhead) {
            const int32_t take = std::min(count - got, raFill_ - raPos_);
            if (take > 0) {
                if (out) {
                    std::memcpy(out + got, readAhead_ + raPos_, static_cast<size_t>(take));
                    // The read-ahead holds bytes as received, so descrambling happens on the way
                    // out.
                    if (descramble) XorBytes(out + got, take);
                }
                raPos_ += take;
                got += take;
                quickRounds = 0;
            }
            if (got == count) break;
            // The buffer is refilled only once it is empty, with whatever one receive brings.
            raFill_ = raPos_ = 0;
            n = Receive(readAhead_, kReadAheadSize, flags, what);
            if (n > 0) {
                raFill_ = n;
                continue;
            }
            // Remembered so the message names the refill; n is still -1 and ends the loop below.
            if (n == -1) refillFailed = true;
        } else {
            char* into = out ? out + got : discard;
            const int32_t want = out ? count - got : std::min<int32_t>(count - got, sizeof discard);
            n = Receive(into, want, flags, what);
            if (n > 0) {
                if (descramble && out) XorBytes(into, n);
                got += n;
                quickRounds = 0;
                if (got == count) break;
                continue;
            }
        }
        if (n == -1) {
            failed = true;
            break;
        }
        if (n == -2) {
            closed = true;
            break;
        }
        // Nothing yet.
        if (timeout == 0 || shuttingDown) break;
        const uint64_t now = ElapsedCounter();
        // The clock starts at the first empty round, so earlier rounds that brought data do not
        // count against the time-out.
        if (!start) start = lastRound = now;
        if (timeout > 0 && now - start >= static_cast<uint64_t>(timeout)) break;
        // Without a limit, more than 60 consecutive empty rounds each under 1 s (10000 units)
        // apart end the read: a file at its end gives up after about 61 one-millisecond sleeps.
        // With a positive limit the file is retried until it expires, picking up bytes appended
        // meanwhile.
        if (timeout < 0) {
            // A wait without limit that keeps waking without data gives up.
            quickRounds = now - lastRound < 10000 ? quickRounds + 1 : 0;
            lastRound = now;
            if (quickRounds > 60) break;
        }
        // A socket waits in Wait for the remaining time; a file sleeps 1 ms between tries, or only
        // yields under kReadRetryWouldBlock.
        if (isSocket_) {
            if (raw && tls_) sched_yield();
            const int32_t remaining = timeout < 0 ? -1 : timeout - static_cast<int32_t>(now - start);
            Wait(kWaitRead, remaining);
        } else if (flags & kReadRetryWouldBlock) {
            sched_yield();
        } else {
            SleepBriefly();
        }
    }

    // After a peer close, partial data is returned unless kReadExact is set; with nothing read it
    // fails, quietly under kReadShutdownQuiet, and kReadExact with some data falls through to the
    // short-read check.
    if (closed) {
        peerShutDown_ = true;
        if (got > 0 && !(flags & kReadExact)) return got;
        if (got == 0) {
            // firstReadError_ keeps the first error since open; later failures do not replace it.
            if (!firstReadError_) firstReadError_ = lastError_;
            Fail(what, raw || (flags & (kReadQuiet | kReadShutdownQuiet)));
            return -1;
        }
    }
    if (failed) {
        // Under kReadShutdownQuiet a socket error also counts as a shutdown, which keeps the
        // failure quiet.
        if (isSocket_ && (flags & kReadShutdownQuiet)) peerShutDown_ = true;
        if (!firstReadError_) firstReadError_ = lastError_;
        if (refillFailed) what = isSocket_ ? "Error reading socket" : "Error reading file";
        Fail(what, raw || (flags & kReadQuiet) || (peerShutDown_ && (flags & kReadShutdownQuiet)));
        return -1;
    }
    if ((flags & kReadExact) && got < count) {
        if (!firstReadError_) firstReadError_ = lastError_;
        Fail(isSocket_ ? "End of socket on read" : "End of file on read", raw || (flags & kReadQuiet));
        return -1;
    }
    return got;
}

// Reads until the terminator (default '\n'), dropping CR, LF and FF unless one is the terminator:
// "ab\r\n" gives "ab". True when a line or any partial text was read; false, with endReached_ set,
// only when the first read fails. At maxLength it returns with the rest of the line unread.
bool NFile::ReadLine(NString& line, char terminator, int32_t timeout, int32_t maxLength) {
    line.Clear();
    endReached_ = false;
    const char end = terminator ? terminator : '\n';
    bool any = false;
    for (;;) {
        if (maxLength > 0 && line.Length() >= maxLength) return true;
        char c;
        // Takes each byte already buffered without Read's per-call set-up.
        if (ReadAheadCount() > 0 && fd_ >= 0) {
            // Straight from the read-ahead (what Read would do, without its set-up).
            c = readAhead_[raPos_++];
            if (scramble_) c = static_cast<char>(c ^ kScrambleKey);
        } else if (Read(&c, 1, kReadAhead | kReadShutdownQuiet, timeout) != 1) {
            // kReadAhead makes the next bytes come from the buffer; kReadShutdownQuiet lets a
            // closed peer end the line without a report.
            endReached_ = true;
            return any;
        }
        any = true;
        if (c == end) return true;
        if (c == '\r' || c == '\n' || c == '\f') continue;
        line.Append(c);
    }
}

// A file is read in one block sized by Length; then a socket, or a file that grew, is read 4096
// bytes at a time until a read returns 0 or fails. Not open gives an empty text.
NString NFile::ReadAll(int32_t timeout) {
    NString all;
    if (!CheckOpen("Read()", defaultFlags_ & kReadQuiet)) return all;
    if (!isSocket_) {
        const int64_t length = Length();
        // An empty file, or one of INT_MAX bytes or more, skips the single block and relies on the
        // loop alone.
        if (length > 0 && length < INT_MAX) {
            char* into = all.Allocate(static_cast<int>(length));
            const int32_t n = Read(into, static_cast<int32_t>(length), 0, timeout);
            all.SetLength(n > 0 ? n : 0);
        }
    }
    // A socket (and a file that grew meanwhile): until a read brings nothing.
    char block[4096];
    for (;;) {
        // Sockets read quietly so that the peer's close ends the loop without a report.
        const int32_t n = Read(block, sizeof block, isSocket_ ? kReadQuiet : 0, timeout);
        if (n <= 0) break;
        all.Append(block, n);
    }
    return all;
}

// --- writing ------------------------------------------------------------------------

int32_t NFile::Send(const char* bytes, int32_t count, int32_t flags) {
    const bool raw = flags & kWriteRaw;
    int32_t done = 0;
    const char* what = nullptr;
    // Sends every byte or fails: returns the count done and, on a shortfall, sets writeFailed_ and
    // reports; raw sends bypass TLS.
    if (isSocket_ && tls_ && !raw) {
        while (done < count) {
            const int32_t r = tls_->Write(bytes + done, count - done);
            if (r < 0) {
                lastError_ = r == INT_MIN ? INT_MAX : -r;
                if (r == NSSL::kPeerClosed) peerShutDown_ = true;
                what = "Error writing socket";
                break;
            }
            // 0 from the TLS engine means no progress; the loop spins with sched_yield until it
            // moves or shutdown cancels.
            if (r == 0) {
                if (shuttingDown) {
                    lastError_ = ECANCELED;
                    what = "Error writing socket";
                    break;
                }
                sched_yield();
            }
            done += r;
        }
    } else if (isSocket_) {
        // stalled counts consecutive would-block waits of up to 1 s each; any progress resets it,
        // and a 61st stall in a row ends the send with ETIMEDOUT.
        int stalled = 0;
        while (done < count) {
            // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE signal.
            const ssize_t r = ::send(fd_, bytes + done, static_cast<size_t>(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                done += static_cast<int32_t>(r);
                stalled = 0;
                continue;
            }
            if (r == 0) {
                lastError_ = 0;
                what = "Error writing socket (0 bytes sent)";
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (shuttingDown || ++stalled > kMaxStalledSendWaits) {
                    lastError_ = shuttingDown ? ECANCELED : ETIMEDOUT;
                    what = "Error writing socket";
                    break;
                }
                Wait(kWaitWrite, 10000);
                continue;
            }
            lastError_ = errno;
            // A broken pipe or reset marks the peer as gone.
            if (errno == EPIPE || errno == ECONNRESET) peerShutDown_ = true;
            what = "Error writing socket";
            break;
        }
    } else {
        while (done < count) {
            const ssize_t r = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
            if (r > 0) {
                done += static_cast<int32_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            // write returning 0 is treated as a full disk.
            lastError_ = r < 0 ? errno : ENOSPC;
            what = "Error writing file";
            break;
        }
    }
    if (done < count) {
        writeFailed_ = true;
        if (!firstWriteError_) firstWriteError_ = lastError_;
        // kWriteClearShutdown makes a write to a peer that has gone away fail quietly.
        const bool quiet = raw || (flags & kWriteQuiet) || (peerShutDown_ && (flags & kWriteClearShutdown));
        Fail(what, quiet);
    }
    return done;
}

bool NFile::FlushBuffer(int32_t flags) {
    if (wbFill_ == 0) return true;
    const int32_t fill = wbFill_;
    // wbFill_ is cleared before sending, so a failed send drops the buffered bytes rather than
    // sending them twice.
    wbFill_ = 0;
    // kWriteRaw is removed because buffered bytes must pass through TLS.
    return Send(writeBuffer_, fill, flags & ~kWriteRaw) == fill;
}

void NFile::DropReadAhead() {
    // For a file, unread read-ahead is given back by moving the offset: with 4096 bytes fetched
    // and 10 used, it moves back 4086, so writes and seeks happen at the logical position. A
    // socket keeps its read-ahead, since its input is separate from its output.
    const int32_t unread = ReadAheadCount();
    if (unread > 0 && !isSocket_ && fd_ >= 0) lseek(fd_, -static_cast<off_t>(unread), SEEK_CUR);
    if (!isSocket_) raFill_ = raPos_ = 0;
}

// Returns the bytes taken from the caller, buffered or sent; in text mode the added LFs are not
// counted.
int32_t NFile::Write(const void* bytes, int32_t count, int32_t flags) {
    flags |= defaultFlags_;
    const bool raw = flags & kWriteRaw;
    if (!CheckOpen("Write()", raw || (flags & kWriteQuiet))) return 0;
    // With kWriteSkipAfterFailure, one failed write turns later ones into no-ops until the next
    // Open.
    if ((flags & kWriteSkipAfterFailure) && writeFailed_) return 0;
    if (flags & kWriteClearShutdown) peerShutDown_ = false;
    const char* p = static_cast<const char*>(bytes);
    // A null or empty write can still flush when asked.
    if (count <= 0 || !p) {
        if (flags & kWriteFlush) FlushBuffer(flags);
        return 0;
    }
    lastWriteAt_ = ElapsedCounter();
    // Raw writes skip scrambling, buffering and TLS.
    if (raw) return Send(p, count, flags);
    DropReadAhead();

    int32_t taken = 0;
    // A large non-text write with nothing buffered goes straight out; the empty buffer keeps the
    // byte order.
    if (!(flags & kWriteText) && wbFill_ == 0 && count >= kWriteBufferSize) {
        if (!scramble_) {
            taken = Send(p, count, flags);
        } else {
            // Scrambling works on a copy in 8192-byte blocks so the caller's bytes stay unchanged;
            // the first short send stops the loop.
            char block[8192];
            while (taken < count) {
                const int32_t n = std::min<int32_t>(count - taken, sizeof block);
                std::memcpy(block, p + taken, static_cast<size_t>(n));
                XorBytes(block, n);
                const int32_t sent = Send(block, n, flags);
                taken += sent;
                if (sent < n) break;
            }
        }
    } else {
        if (!writeBuffer_) writeBuffer_ = new char[kWriteBufferSize];
        const bool text = flags & kWriteText;
        bool ok = true;
        auto put = [&](char c) {
            // A full buffer is flushed first; a failed flush stops the loop after this byte.
            if (wbFill_ == kWriteBufferSize && !FlushBuffer(flags)) ok = false;
            writeBuffer_[wbFill_++] = scramble_ ? static_cast<char>(c ^ kScrambleKey) : c;
        };
        for (; taken < count && ok; ++taken) {
            const char c = p[taken];
            put(c);
            // Text mode adds LF after a lone CR: "a\rb" is buffered as "a\r\nb", while "\r\n" is
            // left as it is.
            if (text && c == '\r' && (taken + 1 == count || p[taken + 1] != '\n')) put('\n');
        }
    }
    if (flags & kWriteFlush) FlushBuffer(flags);
    return taken;
}

// A null text writes nothing but can still flush.
int32_t NFile::WriteText(const char* text, int32_t flags) {
    return Write(text, text ? static_cast<int32_t>(std::strlen(text)) : 0, flags);
}

bool NFile::Flush(int32_t flags) {
    flags |= defaultFlags_;
    if (!CheckOpen("Flush()", flags & kWriteQuiet)) return false;
    const bool ok = FlushBuffer(flags);
    // writeFailed_ stays set from the first failure since Open, so Flush reports any earlier
    // failed write, not only this flush.
    return ok && !writeFailed_;
}

bool NFile::FlushNSSL() {
    if (!CheckOpen("FlushNSSL()", defaultFlags_ & kWriteQuiet)) return false;
    // The engine's Flush returns 0 on success; without TLS there is nothing to flush.
    return !tls_ || tls_->Flush() == 0;
}

// --- positioning, size and locks --------------------------------------------------

int64_t NFile::Length() {
    if (!CheckOpen("Length()", 0)) return 0;
    // Sockets have no length.
    if (isSocket_) return 0;
    // Flushing first makes the size include bytes still buffered.
    if (wbFill_ > 0) FlushBuffer(0);
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        lastError_ = errno;
        Fail("Get file length error", false);
        return 0;
    }
    return static_cast<int64_t>(st.st_size);
}

int64_t NFile::Seek(int64_t offset, int origin) {
    if (!CheckOpen("Seek()", 0)) return -1;
    if (wbFill_ > 0) FlushBuffer(0);
    DropReadAhead();
    // Origin 1 is the current position, 2 the end and anything else the start; writes and
    // read-ahead are settled first, so a relative seek starts from the logical position.
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    const off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) {
        lastError_ = errno;
        Fail("Seek error", false);
        return -1;
    }
    return static_cast<int64_t>(at);
}

bool NFile::Truncate() {
    if (!CheckOpen("Truncate()", 0)) return false;
    if (wbFill_ > 0) FlushBuffer(0);
    DropReadAhead();
    // Cuts the file at the logical position, after the same settling as Seek.
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd_, at) != 0) {
        lastError_ = errno;
        Fail("Error truncating file", false);
        return false;
    }
    return true;
}

// Locks the single byte at offset. Open file description locks belong to this open, so two NFile
// objects on one file conflict even in one process, and OpenFile's whole-file flock is unaffected.
bool NFile::Lock(int64_t offset, bool wait, bool shared) {
    if (!CheckOpen("Lock()", 0)) return false;
    if (isSocket_) {
        lastError_ = ENOTSUP;
        Fail("File is socket on lock", false);
        return false;
    }
    struct flock range {};
    range.l_type = shared ? F_RDLCK : F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = 1;
    for (;;) {
        if (fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return true;
        if (errno == EINTR) continue;
        lastError_ = errno;
        // Without waiting, a byte held elsewhere gives a plain false with no report.
        if (!wait && (errno == EAGAIN || errno == EACCES)) return false; // held by another channel
        Fail("Error on file lock", false);
        return false;
    }
}

bool NFile::Unlock(int64_t offset) {
    if (!CheckOpen("Unlock()", 0)) return false;
    if (isSocket_) {
        lastError_ = ENOTSUP;
        Fail("File is socket on unlock", false);
        return false;
    }
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(offset);
    range.l_len = 1;
    if (fcntl(fd_, F_OFD_SETLK, &range) == 0) return true;
    lastError_ = errno;
    Fail("Error on file unlock", false);
    return false;
}

// --- listening and TLS ---------------------------------------------------------------

NFile* NFile::Accept(bool wait, int32_t timeout) {
    // Returns a new connection the caller owns, or null on time-out or failure with lastError_ set
    // and no report. The connection inherits name, flags, port and default time-out, is
    // non-blocking and has no TLS.
    if (!CheckOpen("Accept()", 0)) return nullptr;
    if (wait && !Wait(kWaitRead, timeout)) return nullptr;
    int fd;
    do fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        lastError_ = errno;
        return nullptr;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    NFile* connection = new NFile(name_, defaultFlags_);
    connection->fd_ = fd;
    connection->isSocket_ = true;
    connection->port_ = port_;
    connection->defaultTimeout_ = defaultTimeout_;
    connection->openedAt_ = ElapsedCounter();
    return connection;
}

bool NFile::StartTLS(NSSL*& channel, int32_t timeout) {
    NSSL* tls = channel;
    // The engine is taken over in every case: the caller's pointer is always cleared, and the
    // engine is deleted on failure.
    channel = nullptr;
    if (!tls) return false;
    if (tls_ || !isSocket_ || fd_ < 0) {
        errorText_ = tls_ ? "TLS already started" : "TLS needs a connected socket";
        delete tls;
        return false;
    }
    // Pending plain bytes go out before encryption starts.
    if (wbFill_ > 0) FlushBuffer(kWriteQuiet);
    // Bytes already in the read-ahead arrived before TLS began, so they are handed to the engine
    // as the start of its input.
    if (ReadAheadCount() > 0) {
        tls->AddInbound(readAhead_ + raPos_, raFill_ - raPos_);
        raFill_ = raPos_ = 0;
    }
    // Zero takes the connect time-out, or 30 s (300000 units) when there was none.
    if (timeout == 0) timeout = connectTimeout_ > 0 ? connectTimeout_ : kDefaultHandshakeTimeout;
    // Attached during the handshake so that the engine's raw reads make
    // single attempts; its waits do not consult it.
    tls_ = tls;
    // Records whether the engine refused the certificate, so callers can tell a refusal from other
    // handshake failures.
    certificateRefused_ = false;
    if (!tls->Connect(*this, timeout)) {
        tls_ = nullptr;
        errorText_ = tls->Message();
        certificateRefused_ = tls->Refused();
        delete tls;
        return false;
    }
    return true;
}

// Without TLS the certificate details are empty or zero.
NString NFile::IssuedTo() const { return tls_ ? tls_->IssuedTo() : NString(); }
NString NFile::IssuedBy() const { return tls_ ? tls_->IssuedBy() : NString(); }
int32_t NFile::ValidFrom() const { return tls_ ? tls_->ValidFrom() : 0; }
int32_t NFile::ValidTo() const { return tls_ ? tls_->ValidTo() : 0; }
NString NFile::CipherSummary() const { return tls_ ? tls_->CipherSummary() : NString(); }
NString NFile::Fingerprint() const { return tls_ ? tls_->Fingerprint() : NString(); }
CertificateTrust NFile::Trust() const { return tls_ ? tls_->Trust() : CertificateTrust::NotChecked; }

// --- free functions -------------------------------------------------------------------

NString ReadFileText(const NString& name) {
    NFile file(name);
    // A missing or unreadable file gives an empty text, the same as an empty file.
    if (!file.Open(NFile::kOpenReadOnly, false)) return NString();
    return file.ReadAll();
}

bool ReadRegularFile(const NString& name, int64_t limit, NString& text) {
    struct stat st {};
    // Only regular files up to limit bytes; stat follows symbolic links.
    if (stat(name.Text(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return false;
    NFile file(name);
    if (!file.Open(NFile::kOpenReadOnly, false)) return false;
    text = file.ReadAll();
    // A text shorter than the stat size means the read stopped early.
    return text.Length() >= st.st_size; // not cut short
}

bool WriteFileText(const NString& name, const NString& text, bool report) {
    NFile file(name);
    // kOpenCreate empties an existing file; failures of Write come back through Flush.
    if (!file.Open(NFile::kOpenCreate | NFile::kOpenWriteOnly, report)) return false;
    const int32_t quiet = report ? 0 : NFile::kWriteQuiet;
    file.Write(text, quiet);
    const bool ok = file.Flush(quiet);
    file.Close(report);
    return ok;
}

bool ReplaceFileText(const NString& name, const NString& text) {
    // The text goes to name + ".tmp", which is then renamed over name, so the file holds either
    // the old or the complete new text; on any failure the temporary is removed and name is
    // untouched.
    const NString temporary = name + ".tmp";
    std::FILE* f = std::fopen(temporary.Text(), "wb");
    if (!f) return false;
    const bool complete = std::fwrite(text.Text(), 1, static_cast<size_t>(text.Length()), f) ==
                          static_cast<size_t>(text.Length());
    const bool closed = std::fclose(f) == 0;
    if (!complete || !closed || std::rename(temporary.Text(), name.Text()) != 0) {
        std::remove(temporary.Text());
        return false;
    }
    return true;
}

bool AppendFileText(const NString& name, const NString& text, bool report) {
    NFile file(name);
    // kOpenAppend alone still creates a missing file, because OpenFile's automatic creation does
    // not exclude it.
    if (!file.Open(NFile::kOpenAppend, report)) return false;
    const int32_t quiet = report ? 0 : NFile::kWriteQuiet;
    file.Write(text, quiet);
    const bool ok = file.Flush(quiet);
    file.Close(report);
    return ok;
}

NString CurrentDirectory() {
    char buffer[PATH_MAX];
    // Empty when getcwd fails, for instance when the path is longer than PATH_MAX.
    return getcwd(buffer, sizeof buffer) ? NString(buffer) : NString();
}

NString FullPath(const NString& name) {
    NString path(name);
    path.ReplaceChar('\\', '/');
    // Relative names are joined to the current directory without resolving "." or "..": "a/../b"
    // under "/srv" gives "/srv/a/../b".
    if (path.StartsWith("/")) return path;
    NString full = CurrentDirectory();
    if (!full.EndsWith("/")) full.Append('/');
    full.Append(path);
    return full;
}

bool FileExists(const NString& name) {
    NString path(name);
    path.ReplaceChar('\\', '/');
    struct stat st {};
    // stat follows symbolic links, so a dangling link does not count as existing.
    return !path.IsEmpty() && stat(path.Text(), &st) == 0;
}

NString TemporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; the result always ends in "/".
    NString path(dir && *dir ? dir : "/tmp");
    if (!path.EndsWith("/")) path.Append('/');
    return path;
}

// One private directory per process, made by mkdtemp (mode 0700) under XDG_RUNTIME_DIR when set,
// else under the temporary directory. parent records the first candidate, so a changed
// XDG_RUNTIME_DIR or TMPDIR leads to a new directory.
NString PrivateTemporaryDirectory() {
    static NString parent; // where made
    static NString made;   // the directory, ending in "/"
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    NString candidates[2];
    int count = 0;
    if (runtime && *runtime) {
        candidates[count] = runtime;
        if (!candidates[count].EndsWith("/")) candidates[count].Append('/');
        ++count;
    }
    candidates[count++] = TemporaryDirectory();
    // The directory made earlier serves while it is still ours alone.
    if (!made.IsEmpty() && parent.View() == candidates[0].View()) {
        struct stat st {};
        // Reused only while it is still a real directory owned by this user with no group or other
        // permission bits.
        if (lstat(made.Text(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
            return made;
    }
    for (int i = 0; i < count; ++i) {
        NString path = candidates[i] + "zil-XXXXXX";
        // mkdtemp replaces the XXXXXX in place; a failure moves on to the next candidate.
        if (!mkdtemp(path.Data())) continue;
        parent = candidates[0];
        made = path + "/";
        return made;
    }
    // Empty when no candidate worked.
    made.Clear();
    return NString();
}

// Creates a new file in the private temporary directory and returns it open; the caller owns it.
// Without a hint the name is "NTF" plus six random characters; with one it is the hint's base
// name, then with "_1", "_2" and so on while names are taken.
NFile* CreateTemporary(bool report, const NString& nameHint) {
    const NString dir = PrivateTemporaryDirectory();
    NString failedName = dir.IsEmpty() ? TemporaryDirectory() : dir;
    int32_t error = dir.IsEmpty() ? errno : 0;
    NString stem("NTF"), extension;
    if (!nameHint.IsBlank()) {
        NString base(nameHint);
        base.ReplaceChar('\\', '/');
        const size_t slash = base.View().rfind('/');
        if (slash != std::string_view::npos) base = base.Mid(static_cast<int>(slash) + 1);
        const size_t dot = base.View().rfind('.');
        // "data.tar.gz" gives stem "data.tar" and extension ".gz"; a leading dot is not an
        // extension, so ".profile" stays the whole stem.
        if (dot != std::string_view::npos && dot != 0) extension = base.Mid(static_cast<int>(dot));
        stem = base.Left(base.Length() - extension.Length());
    }
    // At most 99 tries, and none when there is no directory.
    for (int attempt = 0; attempt < 99 && !dir.IsEmpty(); ++attempt) {
        NString name = dir + stem;
        if (nameHint.IsBlank()) {
            // Six random letters and digits, as mkstemp would choose them.
            static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            unsigned char random[6];
            if (getentropy(random, sizeof random) != 0) {
                error = errno;
                break;
            }
            // Each random byte picks one of the 62 letters and digits.
            for (unsigned char r : random) name.Append(kLetters[r % (sizeof kLetters - 1)]);
        } else if (attempt > 0) {
            name.Append('_');
            name.AppendNumber(attempt);
        }
        name.Append(extension);
        NFile* file = new NFile(name);
        // kOpenNew fails with EEXIST on any existing name or link, so an existing file is never
        // reused.
        if (file->Open(NFile::kOpenCreate | NFile::kOpenNew, false)) return file;
        error = file->LastError();
        delete file;
        failedName = name;
        if (error != EEXIST) break; // only a taken name is worth another try
    }
    // With report a failure is fatal, naming the last error and the name last tried; otherwise
    // null is returned.
    if (report) {
        NString message("NFile error# ");
        message.AppendNumber(error);
        message.Append("\rFailed to create temporary file\rFile: ");
        message.Append(failedName);
        FatalError(message);
    }
    return nullptr;
}
