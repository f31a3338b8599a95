/*
 * Entry point of the one executable. ZilMain records the command line before anything reads an
 * argument, answers "--help" or "-h" with the usage text, and turns on the protocol trace for both
 * modes. It then runs either gateway mode, with no application object, or RunClient. RunClient
 * builds the application object, NApp and the services and hooks, lets Bootstrap decide whether
 * the client goes on, and then starts the session and runs the message loop. Both the early return
 * and the normal end leave through ExitSequence, and the application object is deleted only when
 * no fatal error was counted.
 */
#include "app/Main.h"

#include "app/Bootstrap.h"
#include "session/NServerSettings.h"
#include "app/RunMode.h"
#include "app/ServerProfiles.h"
#include "base/CommandLine.h"
#include "base/Dates.h"
#include "base/Error.h"
#include "base/ProcessFlags.h"
#include "db/gateway/GatewayMain.h"
#include "desktop/DocumentServices.h"
#include "desktop/Mail.h"
#include "desktop/RemoteLink.h"
#include "io/NFile.h"
#include "session/AppCommands.h"
#include "session/Events.h"
#include "session/MessageLoop.h"
#include "session/NApp.h"
#include "session/ProtocolTrace.h"
#include "session/Session.h"
#include "session/SessionStart.h"
#include "ui/items/ItemCommands.h"
#include "ui/platform/EventLoop.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/windows/WindowSnapshot.h"
#include "ui/windows/WindowTree.h"
#include "ui/windows/NWin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace {

// The show command of a normally shown window.
constexpr int32_t kShowNormal = 1;
// How long a replaced program file may stay locked (0.1 ms units).
constexpr uint64_t kReplacedClientWait = 20000;

// A file named by an argument or else an environment variable, relative
// names taken from the directory the program was started in.
NString FileArgument(const char* prefix, const char* variable) {
    // The argument wins over the environment variable, which is read only when the argument is
    // blank. For example, INSPECT=tree.txt in the current directory /home/u gives
    // "/home/u/tree.txt".
    NString file = Argument(prefix);
    if (file.IsBlank()) {
        const char* environment = std::getenv(variable);
        file = environment ? environment : "";
    }
    if (file.IsBlank()) return NString();
    // Only names that begin with "/" are kept as they stand.
    if (!file.StartsWith("/")) file = CurrentDirectory() + "/" + file;
    return file;
}

// Lays out every window that waits for it (a layout pass can mark others).
void LayoutPendingWindows() {
    // Stops as soon as nothing is pending. The cap of 10 rounds bounds a chain of layouts that
    // keep marking one another.
    for (int round = 0; round < 10 && theApp && theApp->layoutPending; ++round) RunIdleLayout();
}

// A program file replaced by an upgrade: deleted, retried for up to two
// seconds while it is still held.
void DeleteReplacedClient() {
    // An empty origClient= argument means there is nothing to delete.
    const NString file = Argument("origClient=");
    if (file.IsEmpty()) return;
    // kReplacedClientWait is 20000 units of 0.1 ms, so two seconds. Any failing unlink is retried,
    // yielding the CPU between tries. When the time runs out the file is left in place without a
    // report.
    const uint64_t start = ElapsedCounter();
    while (unlink(file.Text()) != 0 && ElapsedCounter() - start < kReplacedClientWait) sched_yield();
}

int RunClient() {
    CreateApplicationObject(ProgramName().Text());
    // Runs once the application object exists and before NApp is built, so the replaced file is
    // gone before the client starts its real work.
    DeleteReplacedClient();
    theApp = new NApp(kShowNormal);
    ResetInterfaceFonts();
    InstallUserInterface();
    InstallDocumentServices();
    InstallMailServices();
    InstallRemoteLink();
    // The idle, fatal-error and pump hooks are set before Bootstrap, which may already show
    // windows or fail.
    SetIdleHook(RunIdleLayout);
    StartWindowTree(FileArgument("INSPECT=", "ZIL_INSPECT"));
    StartWindowSnapshots(FileArgument("SNAPSHOT=", "ZIL_SNAPSHOT"));
    SetFatalShowHook(FatalErrorPopup);
    SetPumpHook(PaintPump);
    SetPumping(false);
    // Bootstrap and the session read these settings, so they must exist first.
    serverSettings = new NServerSettings();
    // A failed bootstrap, or one that left no main window, ends here with the same exit path as a
    // normal run.
    if (!Bootstrap(kShowNormal) || !theApp->mainWindow) {
        const int code = ExitSequence();
        if (fatalErrors == 0) DeleteApplicationObject();
        return code;
    }

    // Windows are laid out before the first pump, so the first paint shows them placed.
    LayoutPendingWindows();
    // Cleared so that the check below sees only what this start's pump and StartSession set.
    session.connected = false;
    Pump(EventFilter::All);
    StartSession();
    // 0 stands for no timer, so the timer is stopped below only when one was started.
    int32_t timer = 0;
    if (!session.connected) {
        // A client that never reached its server ends with a failure code.
        theApp->exitCode = 1;
        // The fixed text, then a carriage return and the failure detail when the session recorded
        // one.
        NString message(kNoConnectionText);
        if (!session.connectFailure.IsEmpty()) {
            message.Append('\r');
            message.Append(session.connectFailure);
        }
        FatalErrorPopup(message);
    } else {
        // A period of 0 or less starts no keep-alive timer.
        const int32_t period = KeepAlivePeriodMs(theApp->keepAlive);
        if (period > 0) timer = StartSystemTimer(period, KeepAliveTick);
        if (brandedClient) Queue("NApp.InUSA");
        MessageLoop(nullptr, false);
    }
    if (timer) StopSystemTimer(timer);
    // Also reached after a failed connection, so that run ends with code 1.
    const int code = ExitSequence();
    if (fatalErrors == 0) DeleteApplicationObject();
    return code;
}

} // namespace

const char* UsageText() {
    return "Usage: zilclient [argument ...]\n"
           "\n"
           "Client mode (the default) holds a session with the application server and\n"
           "shows the windows it commands.\n"
           "  -s<url>            application server (kept only together with -czil)\n"
           "  -f<url>            failsafe server tried when the server cannot be reached\n"
           "  -p<host:port>      proxy server\n"
           "  -a<name>           application name on the server\n"
           "  -c<code>           client code\n"
           "  SSL=N              a server given without scheme gets http:// (default https://);\n"
           "                     the session itself uses TLS unless ZILWORK.TXT or\n"
           "                     ZILNOSSL.TXT lies beside the program\n"
           "  ENCODING=UTF-8     text typed into edit fields goes to the server as UTF-8\n"
           "                     (default: Windows-1252, a character it lacks as \"?\")\n"
           "  VERIFY=<mode>      the server's certificate: none (default, not checked),\n"
           "                     system (trust store and host name), pin:<sha256 fingerprint>,\n"
           "                     or tofu (the first one seen is remembered in\n"
           "                     $XDG_CONFIG_HOME/ZIL/known_servers); also the stored setting VERIFY\n"
           "  CONNECTTO=<name>   built-in profile: tavrosk (development), test, or production\n"
           "  VEVARUD=<text>     old client reported to the server\n"
           "  origClient=<file>  replaced program file to delete at start\n"
           "  deleteClient=<file> previous program file to delete after 2 seconds\n"
           "  <file>             with a built-in profile: moved to EXPORT and handed to a\n"
           "                     new copy (AMSEXPORT=EXPORT)\n"
           "  TRACE=<file>       append every exchange with the server to <file>\n"
           "                     (also the environment variable ZIL_TRACE)\n"
           "  INSPECT=<file>     keep <file> rewritten with the windows and items as laid\n"
           "                     out (also the environment variable ZIL_INSPECT)\n"
           "  SNAPSHOT=<dir>     write each window as a PNG into <dir> whenever its picture\n"
           "                     changes (also the environment variable ZIL_SNAPSHOT)\n"
           "  MAXANSWER=<MB>     the most an answer from the server may inflate to, in\n"
           "                     megabytes (default 256, at most 2047); a larger one is a\n"
           "                     fatal error\n"
           "\n"
           "Gateway mode serves the native databases to MySQL client programs:\n"
           "  MySQL=<config.xml> listen=[<address>:]<port>   every client that connects\n"
           "  MySQL=<config.xml> router=<host> port=<port>     one client through a router\n"
           "\n"
           "Fatal errors are appended to NERROR.LOG in the program's directory, or in\n"
           "$XDG_STATE_HOME/ZIL/ (default ~/.local/state/ZIL/) when that is not writable.\n"
           "The log is kept under 10 MB: the previous part is NERROR.LOG.1.\n";
}

// Any argument that is exactly "--help" or "-h" prints the usage and returns 0 before any other
// work.
int ZilMain(int argc, char** argv) {
    SetCommandLine(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(UsageText(), stdout);
            return 0;
        }
    }
    // Set before the mode is chosen, so gateway mode is traced as well.
    SetProtocolTrace(FileArgument("TRACE=", "ZIL_TRACE"));
    if (ChooseRunMode() == RunMode::Gateway) {
        // No application object and no windows: the gateway needs no display.
        const int code = RunGatewayMode();
        // Set only after the gateway has returned its code.
        quitRequested = true;
        return code;
    }
    return RunClient();
}
