// The remote link: files in its working directory, programs it starts and
// hears back from, and other programs' windows on an Xvfb display.

#include "ui/UiTestSupport.h"

#include "base/Process.h"
#include "desktop/DesktopPrograms.h"
#include "desktop/RemoteLink.h"
#include "io/NDirectory.h"
#include "io/NFile.h"
#include "ui/platform/DesktopWindows.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

class RemoteLinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartUi();
        InstallRemoteLink();
    }
    void SetUp() override {
        NewApp();
        Commands(Cmd("NRemoteLink.new", "700.1"));
    }
    void TearDown() override {
        Commands(Cmd("NRemoteLink.delete", "700.1"));
        EndApp();
    }
    // Runs one command on link 700.1 and returns a parameter of its answer.
    static std::string Run(const char* method, const std::vector<std::pair<std::string, std::string>>& params,
                           const char* answer = "bSuccess") {
        NewApp();
        Commands(Cmd(std::string("NRemoteLink.") + method, "700.1", params));
        NXmlNode* event = session.outgoing->Root()->FirstChild();
        if (!event) return "(no answer)";
        EXPECT_EQ(S(event->Name()), std::string("NRemoteLink.") + method);
        EXPECT_EQ(S(event->Attribute("id")), "700.1");
        return S(event->ChildText(answer));
    }
};

TEST_F(RemoteLinkTest, FilesAreWrittenReadAndCheckedInTheWorkingDirectory) {
    ScratchDirectory dir;
    const std::string before = S(CurrentDirectory());
    EXPECT_EQ(Run("SetDirectory", {{"bCreate", "0"}, {"sDirectory", dir / "work"}}), "0");
    EXPECT_EQ(Run("SetDirectory", {{"bCreate", "1"}, {"sDirectory", dir / "work"}}), "1");
    EXPECT_EQ(Run("SendFile", {{"bAppend", "0"}, {"sData", "abc"}, {"sFile", "a.txt"}}), "1");
    EXPECT_EQ(Run("SendFile", {{"bAppend", "1"}, {"sData", "def"}, {"sFile", "a.txt"}}), "1");
    EXPECT_EQ(ReadFileText(dir / "work/a.txt"), "abcdef");
    EXPECT_EQ(Run("ReceiveFile", {{"sFile", "a.txt"}}, "sData"), "abcdef");
    EXPECT_EQ(Run("ReceiveFile", {{"sFile", "a.txt"}}), "1");
    EXPECT_EQ(Run("ReceiveFile", {{"sFile", "none.txt"}}), "0");
    EXPECT_EQ(S(CurrentDirectory()), before);

    std::ofstream(dir / "work/ff.bin", std::ios::binary) << "\xFF\xFF\xFF";
    struct Case {
        const char* sum;
        const char* length;
        const char* file;
        const char* success;
    } cases[] = {{"-3", "3", "ff.bin", "1"}, {"765", "3", "ff.bin", "0"}, {"-3", "4", "ff.bin", "0"},
                 {"0", "0", "none.bin", "0"}};
    for (const Case& c : cases)
        EXPECT_EQ(Run("CheckSum", {{"wSum", c.sum}, {"lLength", c.length}, {"sFile", c.file}}), c.success) << c.sum;

    // A working directory that has gone fails the operation; a blank one is the current directory.
    rmdir((dir / "gone").c_str());
    Run("SetDirectory", {{"bCreate", "0"}, {"sDirectory", dir / "gone"}});
    EXPECT_EQ(Run("SendFile", {{"sData", "x"}, {"sFile", "b.txt"}}), "0");
    Run("SetDirectory", {{"bCreate", "0"}, {"sDirectory", ""}});
    ASSERT_TRUE(ChangeDirectory(N(dir.Path()), false));
    EXPECT_EQ(Run("SendFile", {{"sData", "here"}, {"sFile", "c.txt"}}), "1");
    EXPECT_EQ(S(CurrentDirectory()), dir.Path());
    ChangeDirectory(N(before), false);
    EXPECT_EQ(ReadFileText(dir / "c.txt"), "here");
}

TEST_F(RemoteLinkTest, AStartedProgramReportsBackOnThePortItIsGiven) {
    ScratchDirectory dir;
    // Records its arguments, connects to the port after -P and sends a line.
    std::ofstream(dir / "agent.py") << "import socket, sys\n"
                                       "open(sys.argv[0] + '.args', 'w').write('\\n'.join(sys.argv[1:]))\n"
                                       "port = int(sys.argv[sys.argv.index('-status') - 1][2:])\n"
                                       "s = socket.create_connection(('127.0.0.1', port))\n"
                                       "s.sendall(b'done 42\\x00\\xff')\n"
                                       "s.close()\n";
    EXPECT_EQ(Run("Response", {{"lTimeout", "1000"}}, "bResponse"), "1") << "no program waits to report";
    EXPECT_EQ(Run("Execute", {{"bHasResponse", "0"}, {"sCommand", "true"}}), "1");
    EXPECT_EQ(Run("Response", {{"lTimeout", "1000"}}, "bResponse"), "1");
    EXPECT_GT(std::stoll(Run("Execute", {{"bHasResponse", "1"}, {"sCommand", "python3"}, {"sParms", dir / "agent.py"}},
                             "wProcessId")),
              0);
    EXPECT_EQ(Run("Response", {{"lTimeout", "100000"}}, "sResponse"), std::string("done 42\0\xff", 9));
    const std::string args = ReadFileText(dir / "agent.py.args");
    EXPECT_EQ(args.substr(0, 2), "-P") << args;
    EXPECT_EQ(args.substr(args.find('\n')), "\n-status");
    for (char c : args.substr(2, args.find('\n') - 2)) EXPECT_TRUE(isdigit(c)) << args;

    // A program that never reports back, and one that cannot start.
    EXPECT_EQ(Run("Execute", {{"bHasResponse", "1"}, {"sCommand", "sh"}, {"sParms", "-c 'sleep 5'"}}), "1");
    EXPECT_EQ(Run("Response", {{"lTimeout", "2000"}}, "bResponse"), "0");
    const pid_t sleeper = static_cast<pid_t>(std::stoll(Run("Execute", {{"sCommand", "sleep 30"}}, "wProcessId")));
    Run("TerminateProcess", {});
    EXPECT_NE(kill(sleeper, 0), 0) << "ended and reaped";
    EXPECT_EQ(Run("Execute", {{"sCommand", "no-such-program-here"}}), "0");
}

TEST_F(RemoteLinkTest, ProcessesEndByIdButNeverAGroupOrThisProgram) {
    for (const std::string& id : {std::string("0"), std::string("-1"), std::string("1"), std::to_string(getpid())})
        Commands(Cmd("NRemoteLink.TerminateProcessId", "", {{"wProcessId", id}}));
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    Commands(Cmd("NRemoteLink.TerminateProcessId", "", {{"wProcessId", std::to_string(child)}}));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
}

// An Xvfb display with one window titled "Ledger-2026" whose _NET_WM_PID names it.
class XDisplay {
public:
    XDisplay() {
        if (FindProgram("Xvfb").IsEmpty() || FindProgram("xmessage").IsEmpty() || FindProgram("xprop").IsEmpty()) return;
        const char* old = getenv("DISPLAY");
        oldDisplay_ = old ? old : "";
        ready_ = Start();
    }
    ~XDisplay() {
        Stop();
        if (oldDisplay_.empty()) unsetenv("DISPLAY");
        else setenv("DISPLAY", oldDisplay_.c_str(), 1);
    }
    bool Ready() const { return ready_; }
    uint64_t Ledger() const {
        for (const DesktopWindow& w : DesktopWindows())
            if (S(w.title) == "Ledger-2026") return w.id;
        return 0;
    }
    NProcess window_;

private:
    bool Start() {
        // Xvfb picks a display number that is free and writes it to the pipe
        // when ready. Without -noreset it starts afresh whenever its last client
        // goes, and a client that comes meanwhile finds no display.
        int fds[2];
        if (pipe(fds) != 0) return false;
        server_ = fork();
        if (server_ == 0) {
            dup2(fds[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset",
                   nullptr);
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        const ssize_t n = server_ > 0 ? read(fds[0], number, sizeof number - 1) : 0;
        close(fds[0]);
        if (n <= 0) return false;
        setenv("DISPLAY", (":" + std::to_string(atoi(number))).c_str(), 1);
        window_.Start(N("xmessage -title Ledger-2026 -geometry 200x100+10+10 ledger"));
        for (int i = 0; i < 100 && Ledger() == 0 && window_.IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t ledger = Ledger();
        if (ledger == 0) return false;
        const std::string setPid = "xprop -id " + std::to_string(ledger) + " -f _NET_WM_PID 32c -set _NET_WM_PID " +
                                   std::to_string(window_.Pid());
        return std::system(setPid.c_str()) == 0;
    }
    void Stop() {
        window_.Terminate(true);
        if (server_ > 0 && kill(server_, SIGTERM) == 0) waitpid(server_, nullptr, 0);
        server_ = 0;
    }

    pid_t server_ = 0;
    std::string oldDisplay_;
    bool ready_ = false;
};

// The width of a window as the X server has it (-1 when unknown).
int WindowWidth(uint64_t window) {
    FILE* info = popen(("xwininfo -id " + std::to_string(window)).c_str(), "r");
    if (!info) return -1;
    int width = -1;
    char line[256];
    while (fgets(line, sizeof line, info))
        if (sscanf(line, "  Width: %d", &width) == 1) break;
    pclose(info);
    return width;
}

TEST_F(RemoteLinkTest, WindowsAreFoundByIdAndTitleOnTheDisplay) {
    // Without a display there are no windows.
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    unsetenv("DISPLAY");
    Commands(Cmd("NRemoteLink.MaximizeWindow", "", {{"wWindowId", "4242"}}) +
             Cmd("NRemoteLink.MaximizeWindow", "", {{"wWindowId", "0"}}));
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{"NRemoteLink.MaximizeWindow"});
    EXPECT_EQ(S(session.outgoing->Root()->FirstChild()->ChildText("bResponse")), "0");
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);

    XDisplay x;
    if (!x.Ready()) {
        if (getenv("ZIL_REQUIRE_PEERS")) FAIL() << "Xvfb, xmessage or xprop missing";
        GTEST_SKIP() << "Xvfb, xmessage or xprop missing";
    }
    const uint64_t ledger = x.Ledger();
    NewApp();
    Commands(Cmd("NRemoteLink.MaximizeWindow", "", {{"wWindowId", std::to_string(ledger)}}));
    EXPECT_EQ(S(session.outgoing->Root()->FirstChild()->ChildText("bResponse")), "1");
    // No window manager runs here: the window takes the screen itself.
    EXPECT_EQ(WindowWidth(ledger), 800);
    // A blank title would end every program: nothing happens.
    Commands(Cmd("NRemoteLink.TerminateWindow", "", {{"sWindowName", "  "}}) +
             Cmd("NRemoteLink.TerminateWindow", "", {{"sWindowName", "Ledger-2027"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(x.window_.IsRunning());
    Commands(Cmd("NRemoteLink.TerminateWindow", "", {{"sWindowName", "ledger"}}));
    for (int i = 0; i < 200 && x.window_.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(x.window_.IsRunning());

    // The link's own program: its windows maximised, then ended through its window's id.
    const pid_t journal = static_cast<pid_t>(
        std::stoll(Run("Execute", {{"sCommand", "xmessage"}, {"sParms", "-title Journal -geometry 90x40 j"}}, "wProcessId")));
    uint64_t window = 0;
    for (int i = 0; i < 200 && !window; ++i) {
        for (const DesktopWindow& w : DesktopWindows())
            if (S(w.title) == "Journal") window = w.id;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(window, 0u);
    ASSERT_EQ(std::system(("xprop -id " + std::to_string(window) + " -f _NET_WM_PID 32c -set _NET_WM_PID " +
                           std::to_string(journal)).c_str()),
              0);
    Run("MaximizeProcess", {});
    EXPECT_EQ(WindowWidth(window), 800);
    Commands(Cmd("NRemoteLink.TerminateWindowId", "", {{"wWindowId", std::to_string(window)}}));
    int status = 0;
    EXPECT_EQ(waitpid(journal, &status, 0), journal);
    EXPECT_TRUE(WIFSIGNALED(status));
}

} // namespace
