// The client program itself, started as a process against the test
// application server: start-up, the end of the session, an unreachable
// server, start-up answers that cannot be used, and the self-upgrade with the
// clean-up of the replaced file.
#include "SessionTestSupport.h"

#include "peers/ScriptedServer.h"
#include "peers/Tinyproxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

class ClientProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_TRUE(server.Ok());
        // The program runs from a directory of its own, as installed.
        program = dir / "zilclient";
        ASSERT_EQ(std::system(("cp '" + std::string(ZIL_BINARY_DIR) + "/zilclient' '" + program + "'").c_str()), 0);
        // The test server speaks plain HTTP: the marker file switches TLS off.
        std::ofstream(dir / "ZILNOSSL.TXT");
    }

    // Runs the client with these arguments; its exit code (-1 when it had to
    // be killed) and its standard error.
    int Run(const std::vector<std::string>& arguments, std::string& errors, int timeoutMs = 30000) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const std::string errorFile = dir / "stderr.txt";
        std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir / "config"),
                                                "XDG_STATE_HOME=" + (dir / "state"), "HOME=" + dir.Path(),
                                                "PATH=/usr/bin:/bin"};
        std::vector<char*> env;
        for (auto& e : environment) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        const long long end = peers::NowMs() + timeoutMs;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (peers::NowMs() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                errors = ReadFileText(errorFile);
                return -1;
            }
            usleep(10000);
        }
        errors = ReadFileText(errorFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> Arguments() const {
        return {"-s127.0.0.1:" + std::to_string(server.Port()), "-czil", "-avandorel", "SSL=N"};
    }

    ScratchDirectory dir;
    AppServerPeer server;
    std::string program;
};

const char* kInit = "<NApp.Init><sVersion>14.07.25</sVersion><sName>Client</sName><sApp>vandorel</sApp>"
                    "<sClientID>p1</sClientID><lKeepAlive>60</lKeepAlive></NApp.Init>";

TEST_F(ClientProcessTest, RunsTheSessionUntilTheServerEndsIt) {
    server.AnswerCommands("startup", {kInit});
    server.AnswerCommands("commands", {"<NTerminate/>"});
    std::string errors;
    std::vector<std::string> arguments = Arguments();
    arguments.push_back("TRACE=" + (dir / "trace.txt"));
    EXPECT_EQ(Run(arguments, errors), 0) << errors;
    ASSERT_EQ(server.Count(), 2);
    const RecordedRequest startup = server.Request(0);
    EXPECT_EQ(startup.path, "/vandorel/startup.xml");
    EXPECT_NE(startup.body.find("<ClientName>zilclient.exe</ClientName>"), std::string::npos);
    EXPECT_NE(startup.body.find("<ClientExe>zilclient</ClientExe>"), std::string::npos);
    // The branded client's notice goes with the first flush.
    const RecordedRequest first = server.Request(1);
    EXPECT_EQ(first.path, "/p1/commands.xml");
    EXPECT_NE(first.body.find("<NApp.InUSA"), std::string::npos);
    const std::string trace = ReadFileText(dir / "trace.txt");
    EXPECT_NE(trace.find("PUT /p1/commands.xml"), std::string::npos);
    EXPECT_NE(trace.find("<NTerminate />"), std::string::npos);
}

TEST_F(ClientProcessTest, AnUnreachableServerIsReported) {
    std::string errors;
    const std::string closed = "-s127.0.0.1:" + std::to_string(peers::FreePort());
    EXPECT_EQ(Run({closed, "-czil", "-avandorel", "SSL=N"}, errors), 1);
    EXPECT_NE(errors.find("Fatal Error: Cannot establish the connection\nwith the server"), std::string::npos)
        << errors;
}

// An HTTP answer with status 200 carrying text deflated, without the last
// drop bytes of the stream.
std::string DeflatedAnswer(const std::string& text, size_t drop = 0) {
    NString deflated;
    N(text).Deflate(deflated);
    const std::string body = S(deflated).substr(0, static_cast<size_t>(deflated.Length()) - drop);
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A server reached whose start-up answer cannot be used ends the client with a
// fatal error that says what was wrong, in the message and in NERROR.LOG,
// after one request: the session never goes on without its client id.
TEST_F(ClientProcessTest, AStartupAnswerThatCannotBeUsedIsFatal) {
    const std::string noConnection = "Cannot establish the connection\rwith the server\r";
    const std::string notCommands = "The server's start-up answer is not a command document\r";
    const std::string init = std::string("<commands>") + kInit + "</commands>";
    std::string nested = "<commands>";
    for (int i = 0; i < 100000; ++i) nested += "<a>";
    for (int i = 0; i < 100000; ++i) nested += "</a>";
    nested += "</commands>";
    struct Case {
        const char* name;
        peers::Reply reply;
        std::string message; // lines separated by CR
    } cases[] = {
        {"closed in the middle of the body",
         peers::Reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<commands>", "close"),
         noConnection + "The server closed the connection in the middle of its answer"},
        {"bad chunk size", peers::Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1g\r\n"),
         noConnection + "The server's answer is not valid HTTP: bad chunk size"},
        {"error status", peers::Reply("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"),
         noConnection + "The server answered: HTTP/1.1 503 Service Unavailable"},
        {"truncated stream", peers::Reply(DeflatedAnswer(init, 10)),
         notCommands + "Not all nodes have been closed\rThe answer ("}, // how much inflates is zlib's affair
        {"100,000 nested elements", peers::Reply(DeflatedAnswer(nested)),
         notCommands + "Document nested deeper than 1000 levels\rThe answer (700021 bytes) begins: <commands><a><a>"},
        {"another document", peers::Reply(DeflatedAnswer("<html>\n<body>Service moved</body></html>")),
         notCommands + "The answer (40 bytes) begins: <html> <body>Service moved</body></html>"},
        {"empty", peers::Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"), notCommands + "The answer is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        peers::ScriptedServer server;
        ASSERT_TRUE(server.Start(scratch.Path(), {c.reply}));
        std::remove((dir / "NERROR.LOG").c_str());
        std::string errors;
        EXPECT_EQ(Run({"-s" + server.Address(), "-czil", "-avandorel", "SSL=N"}, errors), 1) << errors;
        std::string shown = c.message;
        std::replace(shown.begin(), shown.end(), '\r', '\n');
        EXPECT_NE(errors.find("Fatal Error: " + shown), std::string::npos) << errors;
        std::string logged;
        for (char ch : c.message) logged += ch == '\r' ? std::string("\r\n") : std::string(1, ch);
        const std::string log = ReadFileText(dir / "NERROR.LOG");
        EXPECT_NE(log.find(logged), std::string::npos) << log.substr(0, 600);
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST_F(ClientProcessTest, UpgradeReplacesTheProgramAndTheNewOneRemovesTheOld) {
    // The new program: a script that deletes nothing but records how it was started.
    const std::string image = "#!/bin/sh\necho \"$@\" &gt; '" + (dir / "started.txt") + "'\n";
    server.AnswerCommands("startup",
                          {"<NApp.NUploadClient><sClientImage>" + image + "</sClientImage></NApp.NUploadClient>"});
    std::string errors;
    EXPECT_EQ(Run(Arguments(), errors), 0) << errors;
    std::string started;
    for (int i = 0; i < 500 && started.empty(); ++i) {
        usleep(10000);
        started = ReadFileText(dir / "started.txt");
    }
    EXPECT_EQ(started, "-s127.0.0.1:" + std::to_string(server.Port()) +
                           " -czil -avandorel SSL=N origClient=" + program + "_orig0\n");
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    ASSERT_EQ(stat((program + "_orig0").c_str(), &info), 0);

    // The real program started with origClient= deletes the backup at its start.
    ASSERT_EQ(rename((program + "_orig0").c_str(), (dir / "real").c_str()), 0);
    ASSERT_EQ(std::system(("cp '" + (dir / "real") + "' '" + program + "'").c_str()), 0);
    std::ofstream(program + "_orig0") << "replaced program";
    server.Reset();
    server.AnswerCommands("startup", {kInit, "<NTerminate/>"});
    std::vector<std::string> arguments = Arguments();
    arguments.push_back("origClient=" + program + "_orig0");
    EXPECT_EQ(Run(arguments, errors), 0) << errors;
    EXPECT_NE(stat((program + "_orig0").c_str(), &info), 0);
}

// VERIFY= (or the stored setting VERIFY) against the test server's
// self-signed certificate: refused by the system's trust store with the
// reason shown (also through a proxy), remembered on first use, then
// accepted when pinned.
TEST_F(ClientProcessTest, VerifyChecksTheServersCertificate) {
    std::remove((dir / "ZILNOSSL.TXT").c_str());
    AppServerPeer tls(true);
    ASSERT_TRUE(tls.Ok());
    const std::string address = "127.0.0.1:" + std::to_string(tls.Port());
    const std::string refused = "Fatal Error: Cannot establish the connection\nwith the server\n"
                                "The server's certificate was refused (VERIFY=system): unknown issuer (self-signed)\n"
                                "Server: " + address + "\nSubject: C=NO, O=Zil Test, CN=localhost\nSHA-256 fingerprint: ";
    const std::string settings = dir / "config/ZIL/vandorel/values";
    const std::string known = dir / "config/ZIL/known_servers";
    peers::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start(dir.Path())) << "tinyproxy did not start";
    struct Case {
        std::string argument; // VERIFY=..., or "" for none
        std::string setting;  // the stored VERIFY value, or "" for none
        bool proxied;
        int exitCode;
        std::string shown;    // in the standard error
    } cases[] = {
        {"VERIFY=system", "", false, 1, refused},
        {"VERIFY=system", "", true, 1, refused},
        {"", "system", false, 1, refused},
        {"VERIFY=none", "system", false, 0, ""},
        {"VERIFY=sometimes", "", false, 1, "with the server\nVERIFY=sometimes is not understood"},
        {"VERIFY=tofu", "", true, 0, ""},
        {"VERIFY=pin:", "", false, 0, ""}, // the fingerprint remembered by the case before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument + " " + c.setting + (c.proxied ? " through tinyproxy" : ""));
        std::remove(settings.c_str());
        if (!c.setting.empty()) {
            ASSERT_EQ(std::system(("mkdir -p '" + dir / "config/ZIL/vandorel'").c_str()), 0);
            std::ofstream(settings) << "VERIFY=" << c.setting << "\n";
        }
        tls.Reset();
        tls.AnswerCommands("startup", {kInit, "<NTerminate/>"});
        std::vector<std::string> arguments = {"-s" + address, "-czil", "-avandorel"};
        if (c.proxied) arguments.push_back("-p" + tinyproxy.Address());
        std::string argument = c.argument;
        if (argument == "VERIFY=pin:") {
            const std::string line = ReadFileText(known);
            ASSERT_EQ(line.rfind(address + " ", 0), 0u) << line;
            argument += line.substr(address.size() + 1, 95);
        }
        if (!argument.empty()) arguments.push_back(argument);
        std::string errors;
        EXPECT_EQ(Run(arguments, errors), c.exitCode) << errors;
        EXPECT_NE(errors.find(c.shown), std::string::npos) << errors;
        // A refused server is never sent a request.
        if (c.exitCode) EXPECT_EQ(tls.Count(), 0);
        else EXPECT_GE(tls.Count(), 1);
    }
}

} // namespace
