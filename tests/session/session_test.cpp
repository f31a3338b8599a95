// The session driven in-process against the test application server.
#include "SessionTestSupport.h"

#include "base/Dates.h"
#include "io/CertificateCheck.h"
#include "io/NFile.h"
#include "session/Events.h"
#include "session/MessageLoop.h"
#include "session/ProtocolTrace.h"
#include "session/SessionStart.h"
#include "xml/NXmlDoc.h"

#include <gtest/gtest.h>

namespace {

// Builds the Init command the server answers at start-up, with a client id and a keep-alive in
// seconds (default 60). Start puts it ahead of any extra commands.
std::string InitCommand(const std::string& clientId, int keepAlive = 60) {
    return "<NApp.Init><sVersion>14.07.25</sVersion><sName>Client</sName><sApp>vandorel</sApp><sClientID>" +
           clientId + "</sClientID><lKeepAlive>" + std::to_string(keepAlive) + "</lKeepAlive></NApp.Init>";
}

// Sets theApp->name. Tests use the name as a marker showing which answer's commands ran.
std::string SetName(const std::string& name) { return "<NApp.SetName><sName>" + name + "</sName></NApp.SetName>"; }

// A timer callback with no work. Its only effect is to wake a waiting loop.
void Nothing() {}

// One round of the loop; a short timer makes sure its wait ends.
void LoopRound() {
    const int32_t timer = StartSystemTimer(5, Nothing);
    MessageLoop(nullptr, true);
    StopSystemTimer(timer);
}

// The element names of the commands (or events) in a document text.
std::vector<std::string> Elements(const std::string& xml) {
    std::vector<std::string> names;
    NXmlDoc doc;
    // Text that does not parse, or has no root, gives an empty list instead of failing.
    if (!doc.Parse(N(xml)) || !doc.Root()) return names;
    for (NXmlNode* n = doc.Root()->FirstChild(); n; n = n->NextSibling())
        if (n->Kind() == NXmlNode::kElement) names.push_back(S(n->Name()));
    return names;
}

class SessionTest : public ::testing::Test {
protected:
    // One server serves the whole suite, and Reset in SetUp clears its answers and recorded
    // requests between tests.
    static void SetUpTestSuite() { server = new AppServerPeer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        StartOffscreenQt();
        ResetSessionState();
        ASSERT_TRUE(server->Ok());
        server->Reset();
        // By default a test starts with no extra arguments. Tests that need MAXANSWER, a failsafe
        // or VERIFY call Configure again.
        Configure(server->Url(), "");
    }
    void TearDown() override {
        SetProtocolTrace("");
        // Restores the keep-alive gap that KeepAliveRules sets to 0, so later tests send no
        // unexpected keep-alives.
        keepAliveGap = 400000;
        ResetSessionState();
    }

    // The settings of a client started with these arguments.
    void Configure(const std::string& url, const std::string& more) {
        // The settings are rebuilt from a new command line. An existing theApp is reused and only
        // its identity is set again.
        delete serverSettings;
        // With SSL=N the plain-HTTP test server is used. SessionTls shows that leaving it out
        // turns useSsl on.
        SetCommandLine("/opt/zil/zilclient", N("-s" + url + " -czil -avandorel SSL=N " + more));
        serverSettings = new NServerSettings();
        if (!theApp) theApp = new NApp();
        theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
    }

    // Opens the session; the start-up answer carries "Init" and extra commands.
    bool Start(const std::vector<std::string>& extra = {}, const std::string& clientId = "c1") {
        std::vector<std::string> commands = {InitCommand(clientId)};
        commands.insert(commands.end(), extra.begin(), extra.end());
        // The answer is matched to the "startup" request. A start counts only if StartSession
        // succeeds and the session is marked connected.
        server->AnswerCommands("startup", commands);
        return StartSession() && session.connected;
    }

    // Queues one event and flushes.
    bool SendEvent(const char* name = "NApp.Request") {
        // Flush returns the exchange's outcome. The commands in the server's answer have run by
        // the time it returns.
        Queue(name);
        return Flush();
    }

    static AppServerPeer* server;
};

AppServerPeer* SessionTest::server = nullptr;

TEST_F(SessionTest, StartupSendsTheIdentityAndInitNamesTheClient) {
    ASSERT_TRUE(Start({}, "c-4711"));
    // Init's sClientID becomes the client id and its lKeepAlive becomes the keep-alive.
    EXPECT_TRUE(theApp->clientId.SameBytes("c-4711"));
    EXPECT_EQ(theApp->keepAlive, 60);
    ASSERT_EQ(server->Wait(1), 1);
    const RecordedRequest startup = server->Request(0);
    EXPECT_EQ(startup.method, "PUT");
    // The first request is a compressed PUT under the application name, and its body holds only
    // the NApp section.
    EXPECT_EQ(startup.path, "/vandorel/startup.xml");
    EXPECT_EQ(startup.Header("User-Agent"), "application-c");
    EXPECT_FALSE(startup.HasHeader("x-reconnect"));
    ASSERT_TRUE(startup.inflated);
    EXPECT_EQ(Elements(startup.body), (std::vector<std::string>{"NApp"}));
    EXPECT_NE(startup.body.find("<ClientVersion>14.07.25</ClientVersion>"), std::string::npos);
    long long t = 0, value = 0;
    // x-cookie carries a time t and a value equal to t plus CookieSum of the current name. At
    // start-up that name is the application name, and t must lie within 60000 of WallClock()/10.
    ASSERT_TRUE(DecodeXCookie(startup.Header("x-cookie"), t, value));
    EXPECT_EQ(value, t + CookieSum("vandorel"));
    EXPECT_NEAR(static_cast<double>(t), static_cast<double>(WallClock() / 10), 60000.0);

    // The client id names every later request and its x-cookie.
    ASSERT_TRUE(SendEvent());
    const RecordedRequest next = server->Request(1);
    EXPECT_EQ(next.path, "/c-4711/commands.xml");
    long long t2 = 0, value2 = 0;
    ASSERT_TRUE(DecodeXCookie(next.Header("x-cookie"), t2, value2));
    EXPECT_EQ(value2, t2 + CookieSum("c-4711"));
    // Once Init has run, the client id replaces the application name in both the path and the
    // cookie sum, and the cookie time moves forward.
    EXPECT_GT(t2, t);
}

TEST_F(SessionTest, EventsQueuedBeforeTheLoopComesRoundTravelTogetherInOrder) {
    ASSERT_TRUE(Start());
    Queue("NApp.TabToNextNEntry");
    Queue("NApp.Request");
    // Queuing only adds to the outgoing document. One loop round then sends both events in a
    // single PUT, in queue order, and empties the document.
    EXPECT_EQ(server->Count(), 1); // queuing never sends
    LoopRound(); // its flush sends both
    ASSERT_EQ(server->Wait(2), 2);
    EXPECT_EQ(Elements(server->Request(1).body),
              (std::vector<std::string>{"NApp.TabToNextNEntry", "NApp.Request"}));
    EXPECT_FALSE(OutgoingHasContent());
    EXPECT_TRUE(server->Request(1).method == "PUT");
}

TEST_F(SessionTest, CookieHeaderRules) {
    ASSERT_TRUE(Start());
    // An empty cookie (before the client id is known) sends no x-cookie.
    EXPECT_TRUE(Exchange("PUT", "/vandorel/startup.xml", "", false, nullptr));
    EXPECT_FALSE(server->Request(1).HasHeader("x-cookie"));

    // Two exchanges within one millisecond carry times one apart.
    session.lastCookieTime = WallClock() / 10 + 100000;
    ASSERT_TRUE(SendEvent());
    ASSERT_TRUE(SendEvent());
    long long t1 = 0, t2 = 0, v = 0;
    ASSERT_TRUE(DecodeXCookie(server->Request(2).Header("x-cookie"), t1, v));
    ASSERT_TRUE(DecodeXCookie(server->Request(3).Header("x-cookie"), t2, v));
    EXPECT_EQ(t2, t1 + 1);

    // The digits are shifted by their distance from the end plus 17.
    EXPECT_EQ(S(XCookieHeader("", 1000000000000LL)), "x-cookie: OMLKJIHGFEDCB=1000000000000");
    EXPECT_EQ(S(XCookieHeader("\xff\x01", 5)), "x-cookie: G=5");
}

TEST_F(SessionTest, NTerminateInTheMiddleDropsTheRest) {
    ASSERT_TRUE(Start());
    // Commands after NTerminate are not run, so the name stays "before", and NTerminate itself
    // sets quitRequested.
    server->AnswerCommands("commands", {SetName("before"), "<NTerminate/>", SetName("after")});
    EXPECT_TRUE(SendEvent());
    EXPECT_TRUE(theApp->name.SameBytes("before"));
    EXPECT_TRUE(quitRequested);
}

TEST_F(SessionTest, AnswersThatAreNotCommandDocuments) {
    ASSERT_TRUE(Start());
    struct Case {
        const char* body;
        const char* name; // the name afterwards
    } cases[] = {
        {"<COMMANDS><NApp.SetName><sName>upper</sName></NApp.SetName></COMMANDS>", "upper"},
        {"<registry><NApp.SetName><sName>wrong root</sName></NApp.SetName></registry>", "upper"},
        {"this is not XML <<<", "upper"},
        {"<commands><NApp.SetName><sName>cut", "upper"},
        {"", "upper"}, // an empty body: nothing to do
        {"<?xml version=\"1.0\"?><commands><NFoo.Bar/><NApp.Nothing/><NWin.SetTitle id=\"9.9\"/>"
         "<NItem.delete id=\"x\"/><NApp.MakeRequest><lWait>1x</lWait></NApp.MakeRequest>"
         "<NApp.SetName><sName>survived</sName></NApp.SetName></commands>",
         "survived"},
    };
    for (const Case& c : cases) {
        // The last case mixes unknown commands, a bad identifier and an odd number with a valid
        // SetName. The bad entries are skipped and the later command still runs.
        server->Answer("\"match\":\"commands\",\"body\":" + Json(c.body));
        EXPECT_TRUE(SendEvent()) << c.body;
        EXPECT_TRUE(theApp->name.SameBytes(c.name)) << c.body;
    }
    // "1x" reads as 1: a deferred request, not an immediate one.
    EXPECT_NE(theApp->requestDeadline, 0u);
}

TEST_F(SessionTest, AnAnswerThatDoesNotInflateIsFatal) {
    ASSERT_TRUE(Start());
    // "raw" sends the given bytes as they are, and inflating them fails. The child process exits
    // with 1 and prints the status line, headers and body. NERROR.LOG gets the same record with
    // CRLF line ends.
    server->Answer("\"match\":\"commands\",\"raw\":\"not a zlib stream\"");
    // The shared directory lets this process read back the log written by the child that
    // EXPECT_EXIT runs.
    const std::string logDir = SharedDirectory("ZIL_SESSION_LOG_DIR");
    SetErrorLogDirectory(N(logDir));
    EXPECT_EXIT(SendEvent(), ::testing::ExitedWithCode(1),
                "Fatal Error: Error inflating response\nHTTP/1.1 200 OK\n.*Content-Length: 17\n.*\n\nnot a zlib stream");
    const std::string log = ReadFileText(logDir + "/NERROR.LOG");
    SetErrorLogDirectory("");
    RemoveSharedDirectory("ZIL_SESSION_LOG_DIR");
    EXPECT_NE(log.find("Error inflating response\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << log;
}

// A command document of 3 MB once inflated, a few KB on the wire.
std::string BigAnswer() {
    // 3 << 20 is 3145728 spaces inside an XML comment. The run compresses to a few KB but inflates
    // to more than 3 MB, which is above a 2 MB limit and below a 4 MB one.
    return "\"match\":\"commands\",\"body\":" +
           Json("<commands><NApp.SetName><sName>big</sName></NApp.SetName><!--" + std::string(3 << 20, ' ') +
                "--></commands>");
}

TEST_F(SessionTest, MaxAnswerRaisesTheInflateLimit) {
    // MAXANSWER=4 raises the inflate limit to 4 MB, so the big answer is accepted and its SetName
    // runs.
    Configure(server->Url(), "MAXANSWER=4");
    ASSERT_TRUE(Start());
    server->Answer(BigAnswer());
    EXPECT_TRUE(SendEvent());
    EXPECT_TRUE(theApp->name.SameBytes("big"));
}

TEST_F(SessionTest, AnAnswerBeyondTheInflateLimitIsFatal) {
    // With MAXANSWER=2 the same answer is fatal, and the message names MAXANSWER as the way to
    // raise the limit.
    Configure(server->Url(), "MAXANSWER=2");
    ASSERT_TRUE(Start());
    server->Answer(BigAnswer());
    const std::string logDir = SharedDirectory("ZIL_SESSION_LOG_DIR");
    SetErrorLogDirectory(N(logDir));
    EXPECT_EXIT(SendEvent(), ::testing::ExitedWithCode(1),
                "Fatal Error: Error inflating response\nthe answer inflates to more than 2 MB "
                "\\(MAXANSWER=<megabytes> raises the limit\\)\nHTTP/1.1 200 OK\n");
    const std::string log = ReadFileText(logDir + "/NERROR.LOG");
    SetErrorLogDirectory("");
    RemoveSharedDirectory("ZIL_SESSION_LOG_DIR");
    EXPECT_NE(log.find("Error inflating response\r\nthe answer inflates to more than 2 MB"), std::string::npos)
        << log.substr(0, 300);
}

TEST_F(SessionTest, TheRecordOfALargeBadAnswerKeepsItsHead) {
    ASSERT_TRUE(Start());
    // The body is 18 + 200000 = 200018 bytes. The record keeps the body's first 4070 bytes and
    // then notes the total, so the log stays under 6000 bytes.
    const std::string body = "not a zlib stream " + std::string(200000, 'x');
    server->Answer("\"match\":\"commands\",\"raw\":" + Json(body));
    const std::string logDir = SharedDirectory("ZIL_SESSION_LOG_DIR");
    SetErrorLogDirectory(N(logDir));
    EXPECT_EXIT(SendEvent(), ::testing::ExitedWithCode(1), "\n\nnot a zlib stream x+ \\[\\.\\.\\. 200018 bytes in all\\]\n$");
    const std::string log = ReadFileText(logDir + "/NERROR.LOG");
    SetErrorLogDirectory("");
    RemoveSharedDirectory("ZIL_SESSION_LOG_DIR");
    EXPECT_LT(log.size(), 6000u);
    EXPECT_NE(log.find("\r\n\r\n" + body.substr(0, 4070) + " [... 200018 bytes in all]\r\n"), std::string::npos);
}

TEST_F(SessionTest, MakeRequestTwice) {
    ASSERT_TRUE(Start());
    // This wait defers a request well beyond the test's run. Only the second MakeRequest brings
    // the first one forward.
    server->AnswerCommands("commands", {"<NApp.MakeRequest><lWait>100000</lWait></NApp.MakeRequest>"});
    ASSERT_TRUE(SendEvent("NApp.TabToNextNEntry")); // request 1
    EXPECT_EQ(server->Count(), 2);
    // The second deferred request makes the first one due at once.
    server->AnswerCommands("commands", {"<NApp.MakeRequest><lWait>3000</lWait></NApp.MakeRequest>"});
    const uint64_t before = ElapsedCounter(); // its 0.3 s start later than this
    // The answer to request 2 defers a second request, which makes the pending one due at once.
    // That is the NApp.Request in request 3.
    ASSERT_TRUE(SendEvent("NApp.TabToNextNEntry")); // request 2, whose answer queues request 3
    ASSERT_EQ(server->Wait(4), 4);
    EXPECT_EQ(Elements(server->Request(3).body), (std::vector<std::string>{"NApp.Request"}));

    // The second one goes when its deadline passes, sent by the loop.
    const long long start = peers::NowMs();
    while (server->Count() < 5 && peers::NowMs() - start < 30000) LoopRound();
    ASSERT_EQ(server->Count(), 5);
    EXPECT_GE(ElapsedCounter() - before, 3000u);
    EXPECT_EQ(Elements(server->Request(4).body), (std::vector<std::string>{"NApp.Request"}));
    EXPECT_EQ(theApp->requestDeadline, 0u);

    // A wait of 0 queues the request at once.
    server->AnswerCommands("commands", {"<NApp.MakeRequest><lWait>0</lWait></NApp.MakeRequest>"});
    ASSERT_TRUE(SendEvent("NApp.TabToNextNEntry"));
    // The event is request 6, and the wait of 0 queues and sends request 7 at once, with no loop
    // round in between.
    EXPECT_EQ(server->Wait(7), 7);
}

TEST_F(SessionTest, KeepAliveRules) {
    ASSERT_TRUE(Start());
    // Less than 40 seconds since the latest exchange: nothing.
    KeepAliveTick();
    EXPECT_EQ(server->Count(), 1);

    // With a gap of 0, the next tick queues a keep-alive and sends it as the only element.
    keepAliveGap = 0;
    KeepAliveTick();
    ASSERT_EQ(server->Wait(2), 2);
    EXPECT_EQ(Elements(server->Request(1).body), (std::vector<std::string>{"NApp:KeepAlive"}));

    // With events waiting no keep-alive is added; they serve instead.
    Queue("NApp.Request");
    KeepAliveTick();
    EXPECT_EQ(Elements(S(session.outgoing->Write())), (std::vector<std::string>{"NApp.Request"}));
    ASSERT_TRUE(Flush());

    // Nothing while an exchange is in progress or commands are aborted.
    session.exchangeDepth = 1;
    KeepAliveTick();
    session.exchangeDepth = 0;
    session.abortCommands = true;
    KeepAliveTick();
    session.abortCommands = false;
    EXPECT_EQ(server->Count(), 3);

    struct Period {
        int keepAlive;
        int ms;
    } periods[] = {{1, 1000}, {2, 1000}, {3, 1000}, {60, 15000}, {-1, -1}, {0, 45000}, {-5, 45000}, {9, 2000}};
    for (const Period& p : periods) EXPECT_EQ(KeepAlivePeriodMs(p.keepAlive), p.ms) << p.keepAlive;

    // The system timer sends it from the loop.
    const int32_t timer = StartSystemTimer(KeepAlivePeriodMs(1), KeepAliveTick);
    const long long start = peers::NowMs();
    while (server->Count() < 4 && peers::NowMs() - start < 30000) MessageLoop(nullptr, true);
    StopSystemTimer(timer);
    ASSERT_EQ(server->Count(), 4);
    EXPECT_EQ(Elements(server->Request(3).body), (std::vector<std::string>{"NApp:KeepAlive"}));
}

TEST_F(SessionTest, ALostConnectionIsRepeatedOnceWithTheSameBody) {
    ASSERT_TRUE(Start());
    // The server reads the request and closes without answering.
    server->Answer("\"match\":\"commands\",\"drop\":true");
    server->AnswerCommands("commands", {SetName("repeated")});
    Queue("NApp.TabToNextNEntry");
    ASSERT_TRUE(Flush());
    EXPECT_TRUE(theApp->name.SameBytes("repeated"));
    ASSERT_EQ(server->Wait(3), 3);
    const RecordedRequest first = server->Request(1), repeat = server->Request(2);
    EXPECT_FALSE(first.HasHeader("x-reconnect"));
    EXPECT_EQ(repeat.Header("x-reconnect"), "true");
    EXPECT_EQ(repeat.body, first.body);
    EXPECT_EQ(repeat.path, first.path);
    EXPECT_EQ(repeat.Header("x-cookie"), first.Header("x-cookie"));
    EXPECT_NE(repeat.conn, first.conn);

    // A server that closes after answering: the next request goes on a new connection.
    server->AnswerCommands("commands", {SetName("closing")}, "\"hangup\":true");
    ASSERT_TRUE(SendEvent());
    server->AnswerCommands("commands", {SetName("after")});
    ASSERT_TRUE(SendEvent());
    EXPECT_TRUE(theApp->name.SameBytes("after"));

    // Failing twice ends in failure, and the main loop then quits.
    const int before = server->Count();
    server->Answer("\"match\":\"commands\",\"drop\":true");
    server->Answer("\"match\":\"commands\",\"drop\":true");
    Queue("NApp.Request");
    const int32_t timer = StartSystemTimer(5, Nothing);
    MessageLoop(nullptr, false);
    StopSystemTimer(timer);
    EXPECT_TRUE(quitRequested);
    EXPECT_EQ(server->Wait(before + 2), before + 2);
    EXPECT_EQ(server->Count(), before + 2); // one repeat, no more
}

TEST_F(SessionTest, NoRepeatBeforeTheFirstSuccess) {
    // (A start-up that fails so is fatal: the exchange is run by itself here.)
    server->Answer("\"match\":\"startup\",\"drop\":true");
    // The connection is opened by hand so that StartSession, whose failing start-up would end the
    // process, is skipped.
    session.connection = std::make_unique<NHttpRequest>();
    ASSERT_TRUE(session.connection->Connect(N(server->Url()), kConnectTimeout));
    ExchangeReport report;
    // Before any exchange has succeeded, a dropped connection is not repeated. The report gives
    // the reason, and 100 ms later the server has still seen only one request.
    EXPECT_FALSE(Exchange("GET", "/vandorel/startup.xml", "vandorel", false, nullptr, &report));
    EXPECT_STREQ(report.failure.Text(), "The server closed the connection without answering");
    EXPECT_FALSE(session.connected);
    EXPECT_EQ(server->Wait(1), 1);
    usleep(100000);
    EXPECT_EQ(server->Count(), 1);
}

TEST_F(SessionTest, AnErrorStatusIsAFailedTry) {
    ASSERT_TRUE(Start());
    // A 500 status counts as a failed try even with a valid body. The repeat, marked x-reconnect,
    // runs its commands.
    server->Answer("\"match\":\"commands\",\"status\":500,\"body\":\"<commands/>\"");
    server->AnswerCommands("commands", {SetName("second try")});
    EXPECT_TRUE(SendEvent());
    EXPECT_TRUE(theApp->name.SameBytes("second try"));
    EXPECT_EQ(server->Request(2).Header("x-reconnect"), "true");
}

TEST_F(SessionTest, FailsafeServer) {
    // A free port with nothing listening makes the first server unreachable. Without a failsafe
    // the start fails and the test server sees no request.
    const std::string closed = "http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/";
    Configure(closed, "");
    EXPECT_FALSE(Start());
    EXPECT_EQ(server->Count(), 0);

    server->Reset();
    // -f names a failsafe server that is used when the first one cannot be reached. The start-up
    // request then arrives there.
    Configure(closed, "-f" + server->Url());
    ASSERT_TRUE(Start());
    EXPECT_EQ(server->Request(0).path, "/vandorel/startup.xml");

    // Without server or application name the start fails at once.
    serverSettings->appName.Clear();
    EXPECT_FALSE(StartSession());
}

TEST_F(SessionTest, TheTraceShowsReadableDocuments) {
    ScratchDirectory dir;
    // The trace must show the request lines, '>' request headers, '<' response headers, status
    // lines and the documents written as indented XML. No request here is a repeat, so x-reconnect
    // never appears.
    SetProtocolTrace(N(dir / "trace.txt"));
    ASSERT_TRUE(Start({SetName("traced")}));
    Queue("NApp.Request");
    ASSERT_TRUE(Flush());
    const std::string trace = ReadFileText(dir / "trace.txt");
    for (const char* expected :
         {"PUT /vandorel/startup.xml", "> User-Agent: application-c", "> x-cookie: ", "<registry>",
          "  <ClientName>tavclient.exe</ClientName>", "--- status 200", "< Content-Length: ", "<NApp.Init>",
          "\n  <sClientID>c1</sClientID>\n", "PUT /c1/commands.xml", "NApp.Request"})
        EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
    EXPECT_EQ(trace.find("x-reconnect"), std::string::npos);
}

// The exchange that starts while another waits reads that one's answer first.
bool nestedSent = false;
// Holds the handle so that SendNested can stop its own timer on its first call.
int32_t nestedTimer = 0;
// Runs from the 50 ms timer while the outer exchange waits for its answer. The nestedSent guard
// makes sure only one inner exchange is queued and flushed.
void SendNested() {
    if (nestedSent) return;
    nestedSent = true;
    StopSystemTimer(nestedTimer);
    Queue("NApp.ProcessEnterKey");
    EXPECT_TRUE(Flush());
}

TEST_F(SessionTest, WithAMessageWindowTheWindowsLiveWhileWaiting) {
    ASSERT_TRUE(Start());
    NServerObject messageWindow;
    // With a message window set, the outer exchange's wait keeps the event loop running. That is
    // what lets the timer fire during the wait.
    theApp->messageWindow = &messageWindow;
    // The outer answer is delayed by 0.6 s, while the inner one comes at once.
    server->AnswerCommands("commands", {SetName("outer")}, "\"delay\":0.6");
    server->AnswerCommands("commands", {SetName("inner")});
    nestedSent = false;
    nestedTimer = StartSystemTimer(50, SendNested);
    EXPECT_TRUE(SendEvent("NApp.TabToNextNEntry"));
    StopSystemTimer(nestedTimer);
    EXPECT_TRUE(nestedSent);
    // The inner exchange ran its commands first; the outer one found its
    // answer already read.
    EXPECT_TRUE(theApp->name.SameBytes("outer"));
    ASSERT_EQ(server->Count(), 3);
    EXPECT_EQ(Elements(server->Request(1).body), (std::vector<std::string>{"NApp.TabToNextNEntry"}));
    EXPECT_EQ(Elements(server->Request(2).body), (std::vector<std::string>{"NApp.ProcessEnterKey"}));
    // After both exchanges, nothing is left waiting and the exchange depth is back to 0.
    EXPECT_EQ(session.waitingRequest, nullptr);
    EXPECT_EQ(session.exchangeDepth, 0);
    theApp->messageWindow = nullptr;
}

TEST(SessionTls, StartsOverTls) {
    StartOffscreenQt();
    ResetSessionState();
    AppServerPeer server(true);
    ASSERT_TRUE(server.Ok());
    // Without SSL=N the settings turn TLS on, which this TLS-serving peer needs.
    SetCommandLine("/opt/zil/zilclient", N("-s127.0.0.1:" + std::to_string(server.Port()) + " -czil -avandorel"));
    serverSettings = new NServerSettings();
    EXPECT_TRUE(serverSettings->useSsl);
    theApp = new NApp();
    theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
    server.AnswerCommands("startup", {InitCommand("tls-client")});
    EXPECT_TRUE(StartSession());
    EXPECT_TRUE(theApp->clientId.SameBytes("tls-client"));
    Queue("NApp.Request");
    EXPECT_TRUE(Flush());
    EXPECT_EQ(server.Request(1).path, "/tls-client/commands.xml");
    // This is not a fixture test, so it clears the session state itself.
    ResetSessionState();
}

// A certificate that changes while the session runs (a reconnection meets
// another one than was remembered) ends the client with the reason.
TEST_F(SessionTest, ACertificateRefusedOnReconnectionEndsTheSessionWithTheReason) {
    AppServerPeer tls(true);
    ASSERT_TRUE(tls.Ok());
    ScratchDirectory config;
    // The config home is a scratch directory, so the known_servers record lives there.
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    const std::string address = "127.0.0.1:" + std::to_string(tls.Port());
    // With VERIFY=tofu the first certificate seen is remembered, and the start-up's trust is
    // FirstUse.
    Configure("https://" + address + "/", "VERIFY=tofu");
    serverSettings->useSsl = true;
    tls.AnswerCommands("startup", {InitCommand("c1")});
    ASSERT_TRUE(StartSession() && session.connected);
    EXPECT_EQ(session.connection->Socket()->Trust(), CertificateTrust::FirstUse);
    // The drop forces a reconnection, and the certificate is checked again against what is
    // remembered for the server.
    tls.Answer("\"match\":\"commands\",\"drop\":true");
    // The child overwrites the remembered entry with another 64-character value. The reconnection
    // then meets a certificate that does not match, and the child exits with 1.
    EXPECT_EXIT(
        {
            // Another certificate remembered for the server; the server drops
            // the connection at the next request.
            peers::WriteFile(config / "ZIL/known_servers",
                             address + " " + std::string(31, '0') + std::string(33, '1') + "\n");
            SendEvent();
        },
        ::testing::ExitedWithCode(1),
        "Fatal Error: The server's certificate was refused .VERIFY=tofu.: changed .not the certificate remembered "
        "for this server.\nServer: 127\\.0\\.0\\.1:[0-9]+\nSubject: C=NO, O=Zil Test, CN=localhost\n");
    // Restores the environment, because later tests read their settings from XDG_CONFIG_HOME.
    unsetenv("XDG_CONFIG_HOME");
}

} // namespace
