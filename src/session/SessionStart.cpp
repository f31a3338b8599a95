/*
 * Opens the server session, keeps it alive, and replaces the client program on request.
 * StartSession checks the settings, parses the certificate rule and creates the connection. It
 * opens the server, or the failsafe when that fails, then runs the start-up exchange and turns
 * unusable answers into fatal errors. KeepAliveTick sends a keep-alive event only when no exchange
 * is running, none has started for keepAliveGap and no events are waiting. UploadClient writes the
 * new program over the running one, keeping a backup, restarts it and ends the process on every
 * path.
 */
#include "session/SessionStart.h"

#include "session/NServerSettings.h"
#include "base/CommandLine.h"
#include "base/Dates.h"
#include "base/Error.h"
#include "base/Format.h"
#include "base/Process.h"
#include "base/ProcessFlags.h"
#include "http/NHttpRequest.h"
#include "io/CertificateCheck.h"
#include "io/NFile.h"
#include "session/AppCommands.h"
#include "session/Events.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "xml/NXmlDoc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// 400000 units of 0.1 ms, which is 40 seconds.
uint64_t keepAliveGap = 400000;

namespace {

StatusLineHook statusLineHook = nullptr;

void StatusLine(const NString& line) {
    // Lines are dropped unless a hook is installed, settings exist and the connection window has a
    // status box.
    if (statusLineHook && serverSettings && serverSettings->hasStatusBox) statusLineHook(line);
}

// The session's TLS switch decides the scheme the connection is opened with.
NString SessionUrl(const NString& url, bool useSsl) {
    NString rest = url;
    if (rest.StartsWith("https://")) rest.DeleteLeft(8);
    else if (rest.StartsWith("http://")) rest.DeleteLeft(7);
    return NString(useSsl ? "https://" : "http://") + rest;
}

bool Open(const NString& url) {
    const NServerSettings& settings = *serverSettings;
    const NString full = SessionUrl(url, settings.useSsl);
    NHttpRequest& connection = *session.connection;
    const bool ok = settings.proxy.IsEmpty() ? connection.Connect(full, kConnectTimeout)
                                             : connection.ConnectViaProxy(full, settings.proxy, kConnectTimeout);
    // Only the first refused-certificate error is kept, so a later failsafe attempt cannot
    // overwrite the reason the main server was refused; other connection failures leave it empty.
    if (!ok && connection.CertificateRefused() && session.connectFailure.IsEmpty())
        session.connectFailure = connection.Error();
    return ok;
}

[[noreturn]] void EndProcess() {
    ReleaseProcessResources();
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no exit handlers or static destructors, so resources are released and stdio
    // buffers are flushed by hand first.
    std::_Exit(0);
}

// Writes the new program file with its execute permission.
bool WriteProgram(const NString& path, const NString& image) {
    // The 0755 mode applies only when the file is created and is reduced by the umask; the chmod
    // after a successful write sets it in every case.
    const int fd = open(path.Text(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return false;
    const char* p = image.Text();
    size_t left = static_cast<size_t>(image.Length());
    bool ok = true;
    while (left && ok) {
        const ssize_t n = write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ok = false;
        }
    }
    // A failing close can report a write error that came late, so it also fails the whole write.
    if (close(fd) != 0) ok = false;
    if (ok) chmod(path.Text(), 0755);
    return ok;
}

// The first bytes of an answer for a message: on one line, control bytes as
// blanks, "..." when there is more.
NString AnswerHead(const NString& answer) {
    constexpr int kHeadBytes = 200;
    NString head = answer.Left(kHeadBytes);
    char* p = head.Data();
    for (int i = 0; i < head.Length(); ++i)
        if (static_cast<unsigned char>(p[i]) < 0x20) p[i] = ' ';
    if (answer.Length() > kHeadBytes) head.Append("...");
    return head;
}

NString Quoted(const NString& text) {
    if (text.Find(' ') < 0 && text.Find('\t') < 0) return text;
    NString quoted("\"");
    quoted.Append(text);
    quoted.Append('"');
    return quoted;
}

} // namespace

StatusLineHook SetStatusLineHook(StatusLineHook hook) {
    // The previous hook is returned so that a caller can put it back.
    const StatusLineHook previous = statusLineHook;
    statusLineHook = hook;
    return previous;
}

bool StartSession() {
    // Without settings, an application, a server URL or an application name, no connection is
    // attempted.
    if (!serverSettings || !theApp || serverSettings->server.IsEmpty() || serverSettings->appName.IsEmpty())
        return false;
    const NServerSettings& settings = *serverSettings;
    session.connectFailure.Clear();
    CertificateCheck check;
    // A VERIFY= value that does not parse leaves its reason in connectFailure and stops before any
    // connection exists.
    if (!check.Parse(settings.verify, session.connectFailure)) return false;
    ResetOutgoingDocument();
    session.connection = std::make_unique<NHttpRequest>();
    session.connection->SetCertificateCheck(check);
    // The failsafe is tried only when the main server cannot be opened, and only when one is set.
    if (!Open(settings.server)) {
        if (settings.failsafe.IsEmpty()) return false;
        NString line("Connection failed\rTrying failsafe: ");
        line.Append(settings.failsafe);
        StatusLine(line);
        if (!Open(settings.failsafe)) return false;
    }
    StatusLine("Connected");
    StatusLine("Checking software client - PLEASE WAIT");
    SetPumpHook(nullptr);

    NXmlDoc* document = theApp->startupDocument.get();
    NString path("/");
    path.Append(settings.appName);
    path.Append("/startup.xml");
    ExchangeReport report;
    // With a start-up document the client PUTs it; otherwise it GETs the path. The application
    // name is passed as the cookie text.
    const bool ok = Exchange(document ? "PUT" : "GET", path, settings.appName, false, document, &report);
    // An empty failure text means the HTTP layer could not say why, for example after aborted
    // command processing; then the caller just gets false.
    if (!ok && !report.failure.IsEmpty()) {
        // The server was reached, but its answer could not be had.
        NString message(kNoConnectionText);
        message.Append('\r');
        message.Append(report.failure);
        FatalError(message);
    }
    // ok with no commands means the server answered, but with something that is not a command
    // document (see ExchangeReport).
    if (ok && !report.commands) {
        // Without its command document the session has no client id to go on with.
        NString message("The server's start-up answer is not a command document\r");
        if (report.answer.IsEmpty()) {
            message.Append("The answer is empty");
        } else {
            if (!report.parseError.IsEmpty()) {
                message.Append(AnswerHead(report.parseError));
                message.Append('\r');
            }
            message.Append(Format("The answer (%l bytes) begins: ", report.answer.Length()));
            message.Append(AnswerHead(report.answer));
        }
        FatalError(message);
    }
    return ok;
}

// Examples: -1 gives -1, 0 or -5 gives 45000, 7 gives max(1, 1) = 1000, and 120 gives 30 seconds,
// which is 30000.
int32_t KeepAlivePeriodMs(int32_t keepAlive) {
    if (keepAlive == -1) return -1;
    if (keepAlive <= 0) return 45000;
    const int32_t seconds = keepAlive / 4;
    return (seconds > 1 ? seconds : 1) * 1000;
}

void KeepAliveTick() {
    // The guard stops nested runs: Flush can pump messages while it waits for an answer, and the
    // timer can fire again meanwhile.
    static bool running = false;
    if (running) return;
    running = true;
    // lastRequestTime 0 (no exchange yet) counts as idle.
    const bool idle = !session.abortCommands && session.exchangeDepth == 0 &&
                      (session.lastRequestTime == 0 || ElapsedCounter() - session.lastRequestTime >= keepAliveGap);
    // When events are already queued, no keep-alive is added, because those events go out with the
    // next flush anyway. A failed keep-alive exchange asks the program to quit.
    if (idle && SessionReady() && !OutgoingHasContent()) {
        Queue("NApp:KeepAlive");
        if (!Flush()) quitRequested = true;
    }
    running = false;
}

void UploadClient(const NString& image) {
    // origClient= is present only in a program started by an earlier upgrade, so a second upgrade
    // request stops the process instead of upgrading in a loop.
    if (!Argument("origClient=").IsEmpty()) {
        // The previous upgrade did not take.
        CloseConnection();
        ++fatalErrors;
        ShowPopupOrMessage(theApp ? theApp->mainWindow : nullptr, "Alert",
                           "Please restart manually as prior\rclient update may have failed", kAlertPopupFlags);
        EndProcess();
    }
    // With a certificate check asked for, a program is installed only from a
    // server whose certificate was checked against something known
    // beforehand: not over plain HTTP, and not at a first use.
    if (session.connection && session.connection->Check().mode != CertificateMode::None) {
        // Without a socket the trust counts as NotChecked, which is refused like plain HTTP.
        const NFile* socket = session.connection->Socket();
        const CertificateTrust trust = socket ? socket->Trust() : CertificateTrust::NotChecked;
        if (!TrustChecked(trust)) {
            NString message("Unable to upload new client\rThe server's certificate was not checked (VERIFY=");
            message.Append(session.connection->Check().Text());
            message.Append(trust == CertificateTrust::FirstUse
                               ? "): it was seen for the first time now.\rA new client is installed once the certificate is known."
                               : "): the connection does not use TLS.");
            CloseConnection();
            ++fatalErrors;
            ShowPopupOrMessage(theApp ? theApp->mainWindow : nullptr, "Fatal Error", message, kFatalPopupFlags);
            EndProcess();
        }
    }
    StatusLine("Software client is being upgraded - PLEASE WAIT");

    const NString program = ProgramName();
    const NString directory = ProgramDirectory();
    if (!program.IsBlank() && !image.IsBlank()) {
        const NString programPath = directory + program;
        NString backup = programPath + "_orig0";
        bool renamed = false;
        // The old backup of each name is removed before the rename, so "_orig0" is normally used;
        // later digits are tried only while removing or renaming fails.
        for (char digit = '0'; digit <= '9' && !renamed; ++digit) {
            backup.Data()[backup.Length() - 1] = digit;
            unlink(backup.Text());
            renamed = rename(programPath.Text(), backup.Text()) == 0;
        }
        if (renamed) {
            // After a successful write, the new program gets the same arguments plus
            // origClient=<backup>, quoted when the path holds blanks, and this process ends.
            if (WriteProgram(programPath, image)) {
                CloseConnection();
                ++fatalErrors;
                NString commandLine = Quoted(ProgramPath());
                if (!Arguments().IsEmpty()) {
                    commandLine.Append(' ');
                    commandLine.Append(Arguments());
                }
                commandLine.Append(' ');
                commandLine.Append(Quoted(NString("origClient=") + backup));
                StartProgram(commandLine, true);
                EndProcess();
            }
            // Nothing usable was written: the running program goes back.
            unlink(programPath.Text());
            // The new file is removed and the backup renamed back so that the program path again
            // holds the running program.
            rename(backup.Text(), programPath.Text());
        }
    }
    // Every path that did not restart ends here: the user is told and the process ends.
    CloseConnection();
    ++fatalErrors;
    ShowPopupOrMessage(theApp ? theApp->mainWindow : nullptr, "Fatal Error", "Unable to upload new client",
                       kFatalPopupFlags);
    EndProcess();
}
