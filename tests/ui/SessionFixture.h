/*
 * Runs one real session per test against a single test server shared by the whole suite. The suite
 * starts the user interface and the server once. Each test then resets the server, makes a fresh
 * application, and points the command line at the server's port over plain HTTP. Teardown closes
 * the connection before deleting the settings and ending the application.
 */
#pragma once
// The real session in the test process, talking to the test application
// server, with the windows on Qt's offscreen platform.

#include "ServerPeer.h"
#include "UiTestSupport.h"

#include "session/NServerSettings.h"
#include "base/CommandLine.h"
#include "session/Events.h"
#include "session/SessionStart.h"

namespace {

// The first command of a start-up answer, as EntryTest::Start sends it.
const std::string kInit = "<NApp.Init><sVersion>14.07.25</sVersion><sName>Orders</sName><sApp>vandorel</sApp>"
                          "<sClientID>ui1</sClientID><lKeepAlive>60</lKeepAlive></NApp.Init>";

const std::string kNext = "<NApp.MakeRequest><lWait>200</lWait></NApp.MakeRequest>";

// --- the session in this process ---------------------------------------------------------------

class SessionWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartUi();
        server = new ServerPeer();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->Ok());
        server->Reset();
        // Configuration goes into this test's own scratch directory, which is removed with the
        // fixture.
        setenv("XDG_CONFIG_HOME", (config / "config").c_str(), 1);
        NewApp();
        SetCommandLine("/opt/zil/zilclient",
                       N("-s127.0.0.1:" + std::to_string(server->Port()) + " -czil -avandorel SSL=N"));
        serverSettings = new NServerSettings();
        theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
    }
    void TearDown() override {
        CloseConnection();
        delete serverSettings;
        serverSettings = nullptr;
        EndApp();
    }

    ScratchDirectory config;
    static ServerPeer* server;
};
ServerPeer* SessionWindowTest::server = nullptr;

} // namespace
