// The self-upgrade: "NUploadClient" replaces the program file, starts the new
// program and ends the process. Each case runs in a child process.
#include "SessionTestSupport.h"

#include "http/NHttpRequest.h"
#include "io/CertificateCheck.h"
#include "session/SessionStart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartOffscreenQt();
        ResetSessionState();
        dir = SharedDirectory("ZIL_UPGRADE_TEST_DIR");
        program = dir + "/zilclient";
    }
    void TearDown() override {
        ResetSessionState();
        RemoveSharedDirectory("ZIL_UPGRADE_TEST_DIR");
    }

    // The client as started from dir, opening its session against server.
    void RunClient(AppServerPeer& server, const std::string& more, bool tls = false) {
        const std::string url = tls ? "https://127.0.0.1:" + std::to_string(server.Port()) + "/" : server.Url();
        SetCommandLine(N(program), N("-s" + url + " -czil -avandorel" + (tls ? "" : " SSL=N") + more));
        serverSettings = new NServerSettings();
        theApp = new NApp();
        theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
        StartSession();
        std::exit(42); // not reached: the upgrade ends the process
    }

    // The new program: a script that writes its arguments.
    std::string Image() const { return "#!/bin/sh\necho \"$@\" > '" + dir + "/started.txt'\n"; }
    std::string UploadCommand() const {
        std::string escaped;
        for (char c : Image()) escaped += c == '>' ? std::string("&gt;") : std::string(1, c);
        return "<NApp.NUploadClient><sClientImage>" + escaped + "</sClientImage></NApp.NUploadClient>";
    }

    std::string dir;
    std::string program;
};

TEST_F(UpgradeTest, ReplacesTheProgramAndStartsTheNewOne) {
    std::ofstream(program) << "old program";
    AppServerPeer server;
    ASSERT_TRUE(server.Ok());
    server.AnswerCommands("startup", {UploadCommand()});
    EXPECT_EXIT(RunClient(server, " VEVARUD=x"), ::testing::ExitedWithCode(0), "");

    EXPECT_EQ(ReadFileText(program), Image());
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    EXPECT_EQ(ReadFileText(program + "_orig0"), "old program");
    std::string started;
    for (int i = 0; i < 300 && started.empty(); ++i) {
        usleep(10000);
        started = ReadFileText(dir + "/started.txt");
    }
    // The original command line (the child ran against a server of its own)
    // and the backup's name.
    const std::string tail = " -czil -avandorel SSL=N VEVARUD=x origClient=" + program + "_orig0\n";
    EXPECT_EQ(started.rfind("-shttp://127.0.0.1:", 0), 0u) << started;
    ASSERT_GE(started.size(), tail.size());
    EXPECT_EQ(started.substr(started.size() - tail.size()), tail);
}

TEST_F(UpgradeTest, TakesTheNextFreeBackupName) {
    std::ofstream(program) << "old program";
    // Backup names that cannot be replaced: directories with something in them.
    for (int i = 0; i < 3; ++i)
        (void)std::system(("mkdir -p '" + program + "_orig" + std::to_string(i) + "/x'").c_str());
    AppServerPeer server;
    ASSERT_TRUE(server.Ok());
    server.AnswerCommands("startup", {UploadCommand()});
    EXPECT_EXIT(RunClient(server, ""), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileText(program + "_orig3"), "old program");
    EXPECT_EQ(ReadFileText(program), Image());
}

TEST_F(UpgradeTest, WithAllBackupNamesBlockedTheProgramStays) {
    std::ofstream(program) << "old program";
    for (int i = 0; i < 10; ++i)
        (void)std::system(("mkdir -p '" + program + "_orig" + std::to_string(i) + "/x'").c_str());
    AppServerPeer server;
    ASSERT_TRUE(server.Ok());
    server.AnswerCommands("startup", {UploadCommand()});
    EXPECT_EXIT(RunClient(server, ""), ::testing::ExitedWithCode(0), "Fatal Error: Unable to upload new client");
    EXPECT_EQ(ReadFileText(program), "old program");
}

TEST_F(UpgradeTest, ASecondUpgradeAsksForAManualRestart) {
    std::ofstream(program) << "new program";
    AppServerPeer server;
    ASSERT_TRUE(server.Ok());
    server.AnswerCommands("startup", {UploadCommand()});
    EXPECT_EXIT(RunClient(server, " origClient=" + program + "_orig0"), ::testing::ExitedWithCode(0),
                "Alert: Please restart manually as prior\nclient update may have failed");
    EXPECT_EQ(ReadFileText(program), "new program");
}

TEST_F(UpgradeTest, AnEmptyImageIsRefused) {
    std::ofstream(program) << "old program";
    AppServerPeer server;
    ASSERT_TRUE(server.Ok());
    server.AnswerCommands("startup", {"<NApp.NUploadClient><sClientImage>  </sClientImage></NApp.NUploadClient>"});
    EXPECT_EXIT(RunClient(server, ""), ::testing::ExitedWithCode(0), "Unable to upload new client");
    EXPECT_EQ(ReadFileText(program), "old program");
}

// With a certificate check asked for, a program is installed only over a
// connection whose certificate was checked against something known
// beforehand: not over plain HTTP, not at the first use of a server, but at
// the next connection that finds the remembered certificate.
TEST_F(UpgradeTest, WithVerifyOnlyACheckedConnectionInstalls) {
    std::ofstream(program) << "old program";
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    AppServerPeer plain;
    ASSERT_TRUE(plain.Ok());
    plain.AnswerCommands("startup", {UploadCommand()});
    EXPECT_EXIT(RunClient(plain, " VERIFY=system"), ::testing::ExitedWithCode(0),
                "Fatal Error: Unable to upload new client\nThe server's certificate was not checked "
                ".VERIFY=system.: the connection does not use TLS");
    EXPECT_EQ(ReadFileText(program), "old program");

    AppServerPeer tls(true);
    ASSERT_TRUE(tls.Ok());
    tls.AnswerCommands("startup", {UploadCommand()});
    EXPECT_EXIT(RunClient(tls, " VERIFY=tofu", true), ::testing::ExitedWithCode(0),
                "Unable to upload new client\nThe server's certificate was not checked .VERIFY=tofu.: it was seen "
                "for the first time now");
    EXPECT_EQ(ReadFileText(program), "old program");
    // The child runs against a server of its own: it makes the first use
    // itself (as "zil-tool probe --verify tofu" would) before the client starts.
    tls.AnswerCommands("startup", {UploadCommand()});
    EXPECT_EXIT(
        {
            NHttpRequest probe;
            CertificateCheck check;
            check.mode = CertificateMode::Tofu;
            probe.SetCertificateCheck(check);
            if (!probe.Connect(N("https://127.0.0.1:" + std::to_string(tls.Port()) + "/"), 50000)) std::exit(3);
            probe.Disconnect(false, true);
            RunClient(tls, " VERIFY=tofu", true);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFileText(program), Image());
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
