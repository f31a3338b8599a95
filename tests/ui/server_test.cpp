// End to end: windows and items driven by the test application server,
// through the real session in this process and through the client program
// itself, observed through the events the server receives and the
// window tree file.
#include "SessionFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// The popup's close box reaches the server as NWin.ExitWindow and the main window's as
// NWin.WindowClose; in both cases the window object stays registered until a command from the
// server deletes it.
TEST_F(SessionWindowTest, CloseBoxesAskTheServerAndCloseNothing) {
    server->Answer("startup", {kInit, Cmd("NMainWin.new", "100.1", {{"sWinID", "main"}}),
                               Cmd("NPopupWin.new", "102.3", {{"sWinID", "pick"}, {"opParentNWin", "100.1"}, {"lFlags", "32"}})});
    ASSERT_TRUE(StartSession());
    RunIdleLayout();
    NWin* main = Window("100.1");
    NWin* popup = Window("102.3");
    ASSERT_TRUE(main && popup);

    // SimulateClose acts as the user's click on the native close box; the client only queues an
    // event, which Flush then sends as the second request.
    popup->Native()->SimulateClose();
    ASSERT_TRUE(Flush());
    // Two requests in all: the start-up request and the one carrying the close event, so Body(1)
    // is the close event's request (bodies are indexed from zero).
    ASSERT_EQ(server->Count(), 2);
    EXPECT_NE(server->Body(1).find("<NWin.ExitWindow id=\"102.3\""), std::string::npos) << server->Body(1);
    EXPECT_EQ(Window("102.3"), popup); // closing is the server's decision

    // The server closes the popup; then the main window's close box asks too.
    server->Answer("commands", {Cmd("NWin.delete", "102.3")});
    // Queuing an event makes the next Flush send a request, and the answer queued just before
    // delivers the delete command with it.
    Queue("NApp.Request");
    ASSERT_TRUE(Flush());
    EXPECT_EQ(Window("102.3"), nullptr);
    main->Native()->SimulateClose();
    ASSERT_TRUE(Flush());
    // Body(3) is the fourth request: start-up, the popup's close, the NApp.Request flush, then
    // this close of the main window.
    EXPECT_NE(server->Body(3).find("<NWin.WindowClose id=\"100.1\""), std::string::npos) << server->Body(3);
    EXPECT_EQ(Window("100.1"), main);
}

// --- the client program --------------------------------------------------------------------------

class ClientProgram {
public:
    // plain: the marker file that switches TLS off lies beside the program.
    ClientProgram(const ScratchDirectory& dir, int port, bool plain = true, const std::string& more = "")
        : dir_(dir) {
        // The program is copied into the scratch directory so that the marker file can be written
        // beside it without touching the build directory; the copy's exit status is ignored, so a
        // failed copy shows up only as a failed spawn.
        program_ = dir / "zilclient";
        (void)std::system(("cp '" + std::string(ZIL_BINARY_DIR) + "/zilclient' '" + program_ + "'").c_str());
        // With plain false no marker is written, which is how the TLS test makes the session use
        // TLS even though the arguments still say SSL=N.
        if (plain) peers::WriteFile(dir / "ZILNOSSL.TXT", "");
        // INSPECT names the file where the client writes its window tree, which WindowTree() reads
        // back.
        std::vector<std::string> argv = {program_, "-s127.0.0.1:" + std::to_string(port), "-czil", "-avandorel",
                                         "SSL=N", "INSPECT=" + (dir / "inspect.txt")};
        // The extra text goes in as one argument, for example a proxy option.
        if (!more.empty()) argv.push_back(more);
        // The environment is replaced as a whole: Qt draws offscreen and the XDG directories and
        // HOME point into the scratch directory, so whatever the program stores ends up there.
        std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir / "config"),
                                                "XDG_STATE_HOME=" + (dir / "state"), "HOME=" + dir.Path(),
                                                "PATH=/usr/bin:/bin"};
        // posix_spawn needs mutable, null-terminated char* arrays; these point into argv and
        // environment, which live until the constructor returns, after the spawn call.
        std::vector<char*> args, env;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : environment) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is discarded; standard error goes to stderr.txt, truncated on each
        // start, which Errors() reads.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string errors = dir / "stderr.txt";
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // On failure pid_ is reset to -1, so the destructor sends no signal.
        if (posix_spawn(&pid_, program_.c_str(), &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        // The child takes its descriptors from the file actions during the spawn, so they can be
        // destroyed right after.
        posix_spawn_file_actions_destroy(&actions);
    }
    // The process is killed and reaped only while pid_ still names it; Finish clears pid_ once it
    // has reaped the child, so a finished program is never signalled.
    ~ClientProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit code, or -1 when it did not end in time (it is then killed).
    int Finish(int timeoutMs = 20000) {
        // Deadline in milliseconds; the default gives the program 20 seconds.
        const long long end = peers::NowMs() + timeoutMs;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs; the loop polls every 10 ms
        // (usleep takes microseconds).
        while (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
            // On timeout pid_ is kept, so the destructor still kills and reaps the program.
            if (peers::NowMs() > end) return -1;
            usleep(10000);
        }
        pid_ = -1;
        // A program ended by a signal gives -1, the same as a timeout.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Reads the file as it is at the moment of the call; the client rewrites it as its windows
    // change.
    std::string WindowTree() const { return ReadFileText(dir_ / "inspect.txt"); }
    std::string Errors() const { return ReadFileText(dir_ / "stderr.txt"); }

private:
    // A reference: the ScratchDirectory must outlive this object. The tests declare the directory
    // before the client, so it is destroyed after the client has been killed.
    const ScratchDirectory& dir_;
    std::string program_;
    pid_t pid_ = -1;
};

std::string WindowLine(const std::string& text, const std::string& id) { return WindowTreeLine(text, id); }

// atoi reads leading digits and stops at the first comma, so Number("33,0,34,0") is 33; text with
// no digits gives 0.
int Number(const std::string& text) { return std::atoi(text.c_str()); }

// "WxH" of a field.
std::pair<int, int> Size(const std::string& field) {
    // For "200x120" this gives {200, 120}. Without an 'x', substr(0, npos) takes the whole text as
    // the width and the height is 0.
    const size_t x = field.find('x');
    return {Number(field.substr(0, x)), x == std::string::npos ? 0 : Number(field.substr(x + 1))};
}

TEST(ClientProgramTest, ShowsTheConnectionWindowThenTheServersWindows) {
    ServerPeer server;
    ASSERT_TRUE(server.Ok());
    // While held, the start-up request gets no answer yet, so the connection window can be read
    // first.
    server.Hold();
    ScratchDirectory dir;
    ClientProgram client(dir, server.Port());

    // The start-up request waits: the connection window shows what is contacted.
    ASSERT_EQ(server.Wait(1), 1) << client.Errors();
    std::string text = client.WindowTree();
    EXPECT_NE(text.find("window NMainWin id= winId=\"\""), std::string::npos) << text;
    EXPECT_NE(text.find("text=\"Establishing server connection\\rServer: http://127.0.0.1:" +
                        std::to_string(server.Port()) + "/ (vandorel)\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("text=\"Connected\""), std::string::npos) << text;
    EXPECT_NE(text.find("text=\"Checking software client - PLEASE WAIT\""), std::string::npos) << text;

    // The hbox is set to a width of 100, and its three empty items each carry weight 1 (the LX1
    // directive), so they share that width: 33, 33 and the remainder 34, which the rect checks
    // below expect as x,y,width,height.
    std::vector<std::string> first = {kInit, Cmd("NMainWin.new", "100.1", {{"sWinID", "main"}}),
                                      Cmd("NWin.SetTitle", "100.1", {{"sTitle", "Orders"}}),
                                      Cmd("NVBox.new", "200.1", {{"opNWin", "100.1"}}),
                                      Cmd("NHBox.new", "201.2", {{"opNItem", "200.1"}}),
                                      Cmd("NLayout.SetSize", "201.2", {{"iWidth", "100"}})};
    for (int i = 3; i <= 5; ++i)
        first.push_back(Cmd("NEmpty.new", "202." + std::to_string(i), {{"opNItem", "201.2"}, {"sFlags", "\x01LX1\x01"}}));
    // A grid of three per row holding five lines, 20 wide and 1 to 5 high, so the fourth line,
    // 204.14, begins the second row.
    first.push_back(Cmd("NHGrid.new", "203.6", {{"opNItem", "200.1"}, {"iGrid", "3"}}));
    for (int i = 1; i <= 5; ++i)
        first.push_back(Cmd("NHLine.new", "204." + std::to_string(10 + i),
                            {{"opNItem", "203.6"}, {"iWidth", "20"}, {"iHeight", std::to_string(i)}}));
    // The LR directive aligns "Total" to the right; the LCX directive on the next text centres it
    // horizontally.
    first.push_back(Cmd("NText.new", "205.20", {{"opNItem", "200.1"}, {"sText", "\x01LRTotal"}}));
    first.push_back(Cmd("NText.new", "205.21", {{"opNItem", "200.1"}, {"sText", "Centre"}, {"sFlags", "\x01LCX"}}));
    // No request is asked for: the branded client's first flush ("NApp.InUSA") is the next one.
    server.Answer("startup", first);
    // The held start-up request now gets the commands queued above.
    server.Release();

    // The server's window replaces the connection window.
    ASSERT_EQ(server.Wait(2), 2) << client.Errors();
    // Body(1) is the client's second request, the first flush after start-up.
    EXPECT_NE(server.Body(1).find("<NApp.InUSA"), std::string::npos);
    text = client.WindowTree();
    EXPECT_EQ(text.find("Establishing server connection"), std::string::npos) << text;
    const std::string mainLine = WindowLine(text, "100.1");
    EXPECT_EQ(Field(mainLine, "title"), "\"Orders\"") << mainLine;
    EXPECT_EQ(Field(mainLine, "main"), "1");
    EXPECT_EQ(Field(mainLine, "visible"), "1");
    EXPECT_EQ(Field(WindowTreeLine(text, "202.3"), "rect"), "0,0,33,0");
    EXPECT_EQ(Field(WindowTreeLine(text, "202.4"), "rect"), "33,0,33,0");
    EXPECT_EQ(Field(WindowTreeLine(text, "202.5"), "rect"), "66,0,34,0");
    EXPECT_EQ(Field(WindowTreeLine(text, "204.14"), "rect"), "0,3,20,4"); // 3 + 2: the second row
    const auto [clientW, clientH] = Size(Field(mainLine, "client"));
    const std::string total = Field(WindowTreeLine(text, "205.20"), "rect");
    // For a rect "x,y,w,h", the inner rfind finds the comma before h and the outer one the comma
    // before w, so atoi reads w. Example: "150,0,50,13" gives 50, and 150 + 50 must equal the
    // client width of 200.
    const int totalWidth = Number(total.substr(total.rfind(',', total.rfind(',') - 1) + 1));
    EXPECT_EQ(Number(total) + totalWidth, clientW) << total; // right-aligned in the whole width
    // Extent drops x and y and keeps "w,h", so text that moves but keeps its size still compares
    // equal.
    const auto Extent = [](const std::string& rect) { return rect.substr(rect.find(',', rect.find(',') + 1) + 1); };
    const std::string centre = Extent(Field(WindowTreeLine(text, "205.21"), "rect"));

    // GridEnd, a popup larger than the screen, content exactly as wide as
    // the window, and "SetFonts" at 100 per cent.
    server.Answer("commands",
                  {Cmd("NItem.GridEnd", "204.12"),
                   Cmd("NPopupWin.new", "102.3", {{"sWinID", "big"}, {"opParentNWin", "100.1"}, {"lFlags", "32"}}),
                   Cmd("NVBox.new", "210.30", {{"opNWin", "102.3"}}),
                   Cmd("NLayout.SetSize", "210.30", {{"iWidth", "3000"}, {"iHeight", "3000"}}),
                   Cmd("NLayout.SetSize", "201.2", {{"iWidth", std::to_string(clientW)}}),
                   Cmd("NApp.SetFonts", "", {{"sType", "Standard"}, {"iPercent", "100"}}), "<NApp.LayoutWindows/>",
                   kNext});
    // Wait(3) returns once three requests have arrived, so the tree read after it reflects the
    // commands above.
    server.Release();
    ASSERT_EQ(server.Wait(3), 3) << client.Errors();
    text = client.WindowTree();
    // GridEnd on 204.12 ends the first row after two lines of heights 1 and 2, so 204.13 starts
    // the next row at x 0, y 2, with its height 3.
    EXPECT_EQ(Field(WindowTreeLine(text, "204.13"), "rect"), "0,2,20,3") << text;
    const std::string popupLine = WindowLine(text, "102.3");
    // The outer size is taken from the popup; only its width is checked.
    const auto [screenW, screenH] = Size(Field(popupLine, "outer"));
    EXPECT_GT(screenW, 0) << popupLine;
    // Content of 3000 x 3000 is larger than the popup, so it gets both scroll bars.
    EXPECT_EQ(Field(popupLine, "bars"), "h1v1") << popupLine;
    EXPECT_EQ(Field(popupLine, "content"), "3000x3000");
    // The main window's content was just set to exactly the client width, so it gets no bars; one
    // pixel more, below, brings the horizontal bar.
    EXPECT_EQ(Field(WindowLine(text, "100.1"), "bars"), "h0v0") << WindowLine(text, "100.1");
    EXPECT_EQ(Extent(Field(WindowTreeLine(text, "205.21"), "rect")), centre); // nothing scaled

    server.Answer("commands", {Cmd("NWin.delete", "102.3"),
                               Cmd("NLayout.SetSize", "201.2", {{"iWidth", std::to_string(clientW + 1)}}), kNext});
    server.Release();
    ASSERT_EQ(server.Wait(4), 4) << client.Errors();
    text = client.WindowTree();
    // A deleted window has no line in the tree, so WindowLine returns an empty string.
    EXPECT_EQ(WindowLine(text, "102.3"), "") << client.Errors();
    EXPECT_EQ(Field(WindowLine(text, "100.1"), "bars").substr(0, 2), "h1") << WindowLine(text, "100.1");

    server.Answer("commands", {Cmd("NWin.Hide", "100.1"), kNext});
    server.Release();
    ASSERT_EQ(server.Wait(5), 5) << client.Errors();
    text = client.WindowTree();
    EXPECT_EQ(Field(WindowLine(text, "100.1"), "hidden"), "1");
    EXPECT_EQ(Field(WindowLine(text, "100.1"), "visible"), "0");

    server.Answer("commands", {Cmd("NWin.delete", "100.1"), kNext});
    server.Release();
    ASSERT_EQ(server.Wait(6), 6) << client.Errors();
    EXPECT_EQ(WindowLine(client.WindowTree(), "100.1"), "");

    // NTerminate ends the client; Finish must see exit code 0.
    server.Answer("commands", {"<NTerminate/>"});
    server.Release();
    EXPECT_EQ(client.Finish(), 0) << client.Errors();
    (void)clientH;
    (void)screenH;
}

TEST(ClientProgramTest, WithAProxyTheConnectionWindowNamesIt) {
    ScratchDirectory dir;
    // Nothing listens on this free port, so the proxy refuses and the client exits with 1, yet its
    // connection window has already named the proxy in the tree file.
    const int closed = peers::FreePort();
    ClientProgram client(dir, peers::FreePort(), true, "-p127.0.0.1:" + std::to_string(closed));
    EXPECT_EQ(client.Finish(), 1);
    EXPECT_NE(client.Errors().find("Cannot establish the connection"), std::string::npos) << client.Errors();
    const std::string text = client.WindowTree();
    EXPECT_NE(text.find("text=\"Via proxy server: 127.0.0.1:" + std::to_string(closed) + "\""), std::string::npos)
        << text;
}

TEST(ClientProgramTest, WithoutAMarkerFileTheSessionUsesTlsWhateverSslSays) {
    // The server peer is built with true, and the start-up request arriving there counts as having
    // come over TLS.
    ServerPeer server(true);
    ASSERT_TRUE(server.Ok());
    // The start-up answer terminates at once, so the client exits 0 after a single request.
    server.Answer("startup", {kInit, "<NTerminate/>"});
    ScratchDirectory dir;
    ClientProgram client(dir, server.Port(), false);
    EXPECT_EQ(client.Finish(), 0) << client.Errors();
    EXPECT_EQ(server.Count(), 1); // the start-up request arrived over TLS
}

} // namespace
