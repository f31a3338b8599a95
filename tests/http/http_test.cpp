// NHttpRequest against real peers on loopback: the scripted HTTP server
// (exact responses, recorded requests), a TLS server, a scripted proxy and
// tinyproxy for CONNECT tunnels.
#include "../peers/ScriptedServer.h"
#include "../peers/Tinyproxy.h"
#include "base/Error.h"
#include "base/ProcessFlags.h"
#include "http/NHttpRequest.h"
#include "io/NFile.h"

#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

using peers::Reply;

namespace {

// Fixture for the HTTP tests. Each test gets a fresh temporary directory, which also receives the
// error log. The certificates are shared by the whole suite and are made only when Certs() is
// first called, so tests that never use TLS never run openssl.
class HttpTest : public ::testing::Test {
protected:
    // Deletes the certificate directory only if Certs() made one. It then clears certs_ so that a
    // later run of the suite makes the certificates again.
    static void TearDownTestSuite() {
        if (!certs_.empty()) peers::Run({"rm", "-rf", certs_});
        certs_.clear();
    }
    // The test certificates, made on first use.
    static const std::string& Certs() {
        // The first call creates the directory and the certificates, and made_ records whether
        // openssl succeeded. The EXPECT runs on every call, so each test that uses TLS reports the
        // failure, not only the first one. The path is returned either way, so callers can still
        // build file names from it.
        if (certs_.empty()) {
            certs_ = peers::MakeTempDir("zil-http-certs");
            made_ = peers::MakeCertificates(certs_);
        }
        EXPECT_TRUE(made_) << "openssl could not make the test certificates";
        return certs_;
    }
    // The ASSERT stops the test when no temporary directory could be made. Otherwise the error log
    // goes into the directory and is deleted along with it.
    void SetUp() override {
        dir_ = peers::MakeTempDir("zil-http");
        ASSERT_FALSE(dir_.empty());
        SetErrorLogDirectory(NString(dir_.c_str()));
    }
    // Undoes the global settings a test may have changed (the pump hook and pumping flag used by
    // AwaitResponse, and the error log directory) before deleting the directory. This way the next
    // test starts from the defaults.
    void TearDown() override {
        SetPumpHook(nullptr);
        SetPumping(false);
        SetErrorLogDirectory("");
        peers::Run({"rm", "-rf", dir_});
    }
    // Builds extra server arguments. For "self" it gives {"--tls", <certs>/self.pem,
    // <certs>/self.key}.
    static std::vector<std::string> Tls(const char* name = "self") {
        return {"--tls", Certs() + "/" + name + ".pem", Certs() + "/" + name + ".key"};
    }
    static NString Url(const peers::ScriptedServer& server, const std::string& path, bool secure = false) {
        return NString(((secure ? "https://" : "http://") + server.Address() + path).c_str());
    }
    // The string is built from an explicit length, so binary bytes in the body survive the
    // comparison, such as the \x01\xff in the NENCODE test.
    static std::string Body(const NHttpRequest& request) {
        return std::string(request.Body().Text(), static_cast<size_t>(request.Body().Length()));
    }

    std::string dir_;
    // Static, so every test in the suite shares one certificate directory and one record of
    // whether it was made.
    static std::string certs_;
    static bool made_;
};
std::string HttpTest::certs_;
bool HttpTest::made_ = false;

TEST_F(HttpTest, UrlsGiveAddressHostAndPath) {
    // A loopback port bound here without listening: a connect to it is refused.
    const int held = socket(AF_INET, SOCK_STREAM, 0);
    // The address is zeroed, so sin_port is 0 and bind lets the kernel pick a free port. The
    // socket never listens, so connects to that port are refused, and no other process can take
    // the port until the close at the end.
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // getsockname reads back the port the kernel chose, since bind was given 0.
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));
    const auto withPort = [&](std::string text) {
        const size_t at = text.find("PORT");
        return at == std::string::npos ? text : text.replace(at, 4, port);
    };
    // The rows cover the following: an upper-case scheme is accepted; https without a port dials
    // 443; an empty path becomes "/". Through a proxy, the address is the proxy's while Host names
    // the target. A proxy given without a port takes the URL's port (8080). Host keeps a
    // non-default port, as in app.test:8080.
    struct Case {
        const char* url;
        const char* proxy;
        const char* address;
        const char* host;
        const char* path;
        bool secure;
    } cases[] = {
        {"https://127.0.0.1/app/x", "", "127.0.0.1:443", "127.0.0.1", "/app/x", true},
        {"HTTP://127.0.0.1:PORT/p", "", "127.0.0.1:PORT", "127.0.0.1", "/p", false},
        {"http://127.0.0.1:PORT", "", "127.0.0.1:PORT", "127.0.0.1", "/", false},
        {"https://app.test/x", "127.0.0.1:PORT", "127.0.0.1:PORT", "app.test", "/x", true},
        {"http://app.test:8080/x", "127.0.0.1", "127.0.0.1:8080", "app.test:8080", "/x", false},
    };
    for (const Case& c : cases) {
        const std::string url = withPort(c.url), proxy = withPort(c.proxy);
        SCOPED_TRACE(url);
        NHttpRequest request;
        // The parsed address, Host, path and scheme are checked whether or not the connect
        // succeeded. So they must be set even when dialling fails.
        const bool ok = !proxy.empty() ? request.ConnectViaProxy(url.c_str(), proxy.c_str(), 20000)
                                       : request.Connect(url.c_str(), 20000);
        EXPECT_EQ(std::string(request.Address().Text()), withPort(c.address));
        EXPECT_EQ(std::string(request.Host().Text()), withPort(c.host));
        EXPECT_STREQ(request.Path().Text(), c.path);
        EXPECT_EQ(request.Secure(), c.secure);
        EXPECT_EQ(request.IsConnected(), ok);
        // On the held port the connect is always refused; on the default
        // ports (443, 8080) something may listen on this machine.
        if (url.find(port) != std::string::npos || proxy.find(port) != std::string::npos) {
            EXPECT_FALSE(ok);
        }
        if (!ok) {
            // The error text tells a failed proxy apart from a failed target.
            EXPECT_STREQ(request.Error().Text(), !proxy.empty() ? "Failed to connect to proxy" : "Failed to connect to host");
        }
    }
    // The held port is released only after every case has run, so no case can find something
    // listening on it.
    close(held);
}

// The expected heads fix the header order: request line, Host, headers added for this exchange,
// Content-Length (only when there is a body), Connection: Keep-Alive, then the blank line.
TEST_F(HttpTest, RequestHeadsAreExact) {
    peers::ScriptedServer server;
    ASSERT_TRUE(server.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}, {}, true));
    NHttpRequest request;
    // The space in the path must reach the server as %20.
    ASSERT_TRUE(request.Connect(Url(server, "/app/start page.xml"), 50000)) << request.Error().Text();
    request.AddHeader("User-Agent: application-c");
    EXPECT_TRUE(request.Send("", true));
    EXPECT_EQ(request.Status(), 200);

    // SetRequest changes the method and path for the next Send on the same request. The User-Agent
    // added for the first exchange is absent from the second head, so added headers last for one
    // exchange.
    request.SetRequest("PUT", "/c1/commands.xml");
    request.AddHeader("x-reconnect: true");
    EXPECT_TRUE(request.Send("<zlib body>", true));
    NHttpRequest implicit;
    ASSERT_TRUE(implicit.Connect(Url(server, "/form"), 50000));
    EXPECT_TRUE(implicit.Send("a=1", true)); // a body without a method set: POST

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].head,
              "GET /app/start%20page.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: application-c\r\n"
              "Connection: Keep-Alive\r\n\r\n");
    // Content-Length 11 is the length of "<zlib body>".
    EXPECT_EQ(requests[1].head,
              "PUT /c1/commands.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nx-reconnect: true\r\nContent-Length: 11\r\n"
              "Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(requests[1].body, "<zlib body>");
    // Only the first 22 characters are compared: "POST /form HTTP/1.1" is 19, the CRLF makes 21,
    // and "H" starts the Host line.
    EXPECT_EQ(requests[2].head.substr(0, 22), "POST /form HTTP/1.1\r\nH");
    // Equal connection ids mean the keep-alive socket was reused for the second exchange.
    EXPECT_EQ(requests[0].connection, requests[1].connection); // kept alive
}

TEST_F(HttpTest, ResponseBodies) {
    const std::string chunk5 = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    const std::string notHttp = "The server's answer is not valid HTTP: ";
    const std::string tooLarge = "The server's answer is too large";
    // A bodyLimit of 0 means SetBodyLimit is not called. Among the rows: a 404 or 500 makes Send
    // false with "The server answered: <status line>" but keeps the status and body, while 302
    // succeeds. A head without any length gives an empty body and stays connected. A missing
    // status line leaves Status at -1. A bad chunk keeps the bytes read before it ("hel").
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        bool result;
        int status;
        std::string body;
        bool connectedAfter;
        std::string error; // what the request says went wrong
        int64_t bodyLimit = 0;
    } cases[] = {
        {"counted", {Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")}, true, 200, "hello", true, ""},
        {"chunked", {Reply(chunk5)}, true, 200, "hello", true, ""},
        {"chunked with extension and trailer",
         {Reply("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n")},
         true, 201, "abc", true, ""},
        {"chunked in pieces", {Reply()}, true, 200, "hello world", true, ""},
        {"closing", {Reply("HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nuntil the end", "close")}, true, 200,
         "until the end", false, ""},
        {"100 then 200", {Reply("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}, true,
         200, "ok", true, ""},
        {"404 with body", {Reply("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")}, false, 404,
         "not found", true, "The server answered: HTTP/1.1 404 Not Found"},
        {"302", {Reply("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n")}, true, 302, "", true, ""},
        {"500", {Reply("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n")}, false, 500, "", true,
         "The server answered: HTTP/1.1 500 Oops"},
        {"no length", {Reply("HTTP/1.1 200 OK\r\n\r\n")}, true, 200, "", true, ""},
        {"no status line", {Reply("Content-Length: 0\r\n\r\n")}, false, -1, "", true, notHttp + "no status line"},
        {"bad chunk size", {Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")}, false, 200, "", true,
         notHttp + "bad chunk size"},
        {"chunk longer than its size",
         {Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhello\r\n0\r\n\r\n")}, false, 200, "hel",
         true, notHttp + "bad chunk end"},
        {"bad length", {Reply("HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello")}, false, 200, "", true,
         notHttp + "bad Content-Length"},
        // Bodies past the request's limit are refused before they are read.
        {"counted, over the limit", {Reply("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world")}, false,
         200, "", true, tooLarge, 10},
        {"chunked, over the limit",
         {Reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n")},
         false, 200, "hello ", true, tooLarge, 10},
        {"closing, over the limit", {Reply("HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\nhello world", "close")},
         false, 200, "", false, tooLarge, 10},
    };
    // The "chunked in pieces" reply is split inside the chunk data and before the final CRLF, with
    // 0.05 between parts. The client must therefore join several reads into "hello " + "world".
    // The parts are patched in before the loop below copies the replies.
    cases[3].replies[0].parts = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhel", "lo \r\n5\r\nwor",
                                 "ld\r\n0\r\n", "\r\n"};
    cases[3].replies[0].pause = 0.05;
    // One server, one connection and one reply per case, in order.
    std::vector<Reply> replies;
    // The replies are collected only after cases[3] is patched. Each case then opens its own
    // connection and gets the next reply in table order.
    for (const Case& c : cases) replies.insert(replies.end(), c.replies.begin(), c.replies.end());
    peers::ScriptedServer server;
    ASSERT_TRUE(server.Start(dir_, replies));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NHttpRequest request;
        ASSERT_TRUE(request.Connect(Url(server, "/"), 50000));
        // Only cases with a limit call SetBodyLimit; the others run with the request's default. In
        // the chunked over-limit case, the 6-byte first chunk fits under 10, but 6 + 5 = 11 does
        // not, so "hello " is kept.
        if (c.bodyLimit) request.SetBodyLimit(c.bodyLimit);
        EXPECT_EQ(request.Send("", true), c.result);
        EXPECT_EQ(request.Status(), c.status);
        EXPECT_EQ(Body(request), c.body);
        EXPECT_EQ(request.IsConnected(), c.connectedAfter);
        EXPECT_EQ(std::string(request.Error().Text()), c.error);
        if (!c.connectedAfter) {
            // When the server closed the connection, the request holds no socket at all.
            EXPECT_EQ(request.Socket(), nullptr); // released with the connection
        }
    }
}

TEST_F(HttpTest, CookiesAreKeptReplacedAndNotInherited) {
    peers::ScriptedServer server;
    // The first reply sets SID and theme. The second sets "sid=two", differing from SID only in
    // case. The third sets nothing.
    ASSERT_TRUE(server.Start(
        dir_,
        {Reply("HTTP/1.1 200 OK\r\nSet-Cookie: SID=one; Path=/\r\nSet-Cookie: theme=dark\r\nContent-Length: 0\r\n\r\n"),
         Reply("HTTP/1.1 200 OK\r\nSet-Cookie: sid=two\r\nContent-Length: 0\r\n\r\n"),
         Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")},
        {}, true));
    NHttpRequest connection;
    ASSERT_TRUE(connection.Connect(Url(server, "/"), 50000));
    ASSERT_TRUE(connection.Send("", true));
    ASSERT_TRUE(connection.Send("", true));
    ASSERT_TRUE(connection.Send("", true)); // the retry of a failed exchange sends the new value
    // The copy borrows the connection's socket but none of its cookies. So the fourth request goes
    // out on the same connection without any Cookie header.
    NHttpRequest made(connection);
    EXPECT_TRUE(made.Borrowed());
    EXPECT_TRUE(made.IsConnected());
    ASSERT_TRUE(made.Send("", true));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].head.find("Cookie:"), std::string::npos);
    // Cookies are sent in the order they were set, joined with "; ".
    EXPECT_NE(requests[1].head.find("\r\nCookie: SID=one; theme=dark\r\n"), std::string::npos) << requests[1].head;
    // sid=two replaced SID=one in place: the name matched regardless of case, and the first
    // spelling and the position were kept, while theme was left as it was.
    EXPECT_NE(requests[2].head.find("\r\nCookie: SID=two; theme=dark\r\n"), std::string::npos) << requests[2].head;
    EXPECT_EQ(requests[3].head.find("Cookie:"), std::string::npos) << requests[3].head;
    EXPECT_EQ(requests[3].connection, requests[0].connection); // on the borrowed socket
}

TEST_F(HttpTest, NencodeScramblesTheRestOfOneResponse) {
    peers::ScriptedServer server;
    // Content-Length 15 counts "secret " (7), \x01 and \xff (2), CRLF (2) and "body" (4). The
    // client must hand back exactly those bytes.
    ASSERT_TRUE(server.Start(
        dir_, {Reply("HTTP/1.1 200 OK\r\n[NENCODE]\r\nX-Secret: yes\r\nContent-Length: 15\r\n\r\nsecret \x01\xff\r\nbody"),
               Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nclear")}));
    NHttpRequest request;
    ASSERT_TRUE(request.Connect(Url(server, "/"), 50000));
    ASSERT_TRUE(request.Send("", true));
    EXPECT_EQ(Body(request), "secret \x01\xff\r\nbody");
    const NStringArray& headers = request.ResponseHeaders();
    // The marker line is dropped, leaving three header entries with X-Secret second.
    ASSERT_EQ(headers.Count(), 3);
    EXPECT_STREQ(const_cast<NStringArray&>(headers).At(1).Text(), "X-Secret: yes"); // the marker is not kept
    // Scrambling is off again after that one response, so the second reply is read as plain text.
    EXPECT_FALSE(request.Socket()->Scramble());
    ASSERT_TRUE(request.Send("in clear", true)); // requests never scramble
    EXPECT_EQ(Body(request), "clear");
    EXPECT_EQ(server.Requests().at(1).body, "in clear");
}

TEST_F(HttpTest, AwaitResponse) {
    Reply late;
    // The empty first part and the 2.0 pause make the answer arrive about two seconds after the
    // request.
    late.parts = {"", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate"};
    late.pause = 2.0;
    peers::ScriptedServer server;
    ASSERT_TRUE(server.Start(dir_, {late}, {}, true));
    NHttpRequest request;
    ASSERT_TRUE(request.Connect(Url(server, "/"), 50000));
    // Pumping stays on for the rest of the test; TearDown switches it off and clears the hook.
    SetPumping(true);

    // Another exchange reads the answer meanwhile: the stored result comes
    // back after the pump round that stored it.
    static NHttpRequest* waiting;
    static int rounds;
    waiting = &request;
    rounds = 0;
    // Each pump round stands in for another exchange that read the answer and stored a false
    // result. AwaitResponse then returns that stored value after one round, with Completed() true
    // and nothing read ahead from the socket.
    SetPumpHook([] {
        ++rounds;
        waiting->SetCompleted(false);
    });
    ASSERT_TRUE(request.Send("", false));
    EXPECT_FALSE(request.AwaitResponse());
    EXPECT_TRUE(request.Completed());
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(request.Socket()->ReadAheadCount(), 0); // nothing was read
    // Reads the late answer here, so the next Send starts on a connection with nothing left
    // unread.
    ASSERT_TRUE(request.ReadResponse());              // (done here instead of by the other exchange)

    // Nobody completes it: true once the answer is there.
    SetPumpHook(nullptr);
    ASSERT_TRUE(request.Send("", false));
    EXPECT_TRUE(request.AwaitResponse());
    EXPECT_FALSE(request.Completed());
    ASSERT_TRUE(request.ReadResponse());
    EXPECT_EQ(Body(request), "late");

    // An answer later than the time-out (0.3 s; the answer comes after 2 s).
    request.SetTimeout(3000);
    ASSERT_TRUE(request.Send("", false));
    const long long start = peers::NowMs();
    EXPECT_FALSE(request.AwaitResponse());
    const long long took = peers::NowMs() - start;
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 1500);
    EXPECT_STREQ(request.Error().Text(), "The server did not answer in time");
}

TEST_F(HttpTest, ProxyAnswering407FailsAndCloses) {
    peers::ScriptedServer proxy;
    ASSERT_TRUE(proxy.Start(dir_,
                            {Reply("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                   "realm=\"zil\"\r\nContent-Length: 0\r\n\r\n")},
                            {}, true));
    // Each CONNECT names the target with an explicit port (8443 as given, 80 for http, 443 for
    // https). Even plain http is tunnelled when a proxy is used.
    struct Case {
        const char* url;
        const char* connect;
    } cases[] = {
        {"https://secure.example:8443/x", "CONNECT secure.example:8443 HTTP/1.1\r\nUser-agent: Mozilla/4.0\r\n\r\n"},
        {"http://plain.example/x", "CONNECT plain.example:80 HTTP/1.1\r\nUser-agent: Mozilla/4.0\r\n\r\n"},
        {"https://secure.example/x", "CONNECT secure.example:443 HTTP/1.1\r\nUser-agent: Mozilla/4.0\r\n\r\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].url);
        NHttpRequest request;
        EXPECT_FALSE(request.ConnectViaProxy(cases[i].url, proxy.Address().c_str(), 50000));
        EXPECT_FALSE(request.IsConnected());
        // After the 407, the request still holds a socket object but it is closed. Compare the
        // closing case in ResponseBodies, where Socket() becomes null.
        ASSERT_NE(request.Socket(), nullptr);
        EXPECT_FALSE(request.Socket()->IsOpen());
        EXPECT_STREQ(request.Error().Text(),
                     "Failed to connect to proxy\rProxy answered: HTTP/1.1 407 Proxy Authentication Required");
        const auto requests = proxy.Requests();
        // The proxy's record accumulates over the loop, so case i is at index i.
        ASSERT_EQ(requests.size(), i + 1);
        EXPECT_EQ(requests[i].head, cases[i].connect);
    }
}

// The scripted server plays proxy and target: it answers the CONNECT, then
// (for https) switches its side of the connection to TLS.
TEST_F(HttpTest, MadeRequestsTunnelAgainOnReconnect) {
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        // For https, "starttls" has the server switch its side to TLS after answering the CONNECT.
        // The four scripted replies serve two tunnels of one CONNECT answer and one exchange each.
        Reply established("HTTP/1.1 200 Connection established\r\nProxy-agent: scripted\r\n\r\n",
                          secure ? "starttls" : "keep");
        const Reply ok("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        std::vector<std::string> extra;
        if (secure) extra = {"--tunnel-tls", Certs() + "/self.pem", Certs() + "/self.key"};
        peers::ScriptedServer proxy;
        ASSERT_TRUE(proxy.Start(dir_, {established, ok, established, ok}, extra));
        const char* url = secure ? "https://app.test/start" : "http://app.test:8080/start";

        NHttpRequest connection;
        ASSERT_TRUE(connection.ConnectViaProxy(url, proxy.Address().c_str(), 50000)) << connection.Error().Text();
        if (secure) {
            // The fields of the certificate's subject are joined with \r.
            EXPECT_STREQ(connection.Socket()->IssuedTo().Text(), "C=NO\rO=Zil Test\rCN=localhost");
        }
        // The copy shares the connection's socket and also keeps the proxy address, which
        // Reconnect needs to tunnel again.
        NHttpRequest made(connection);
        EXPECT_STREQ(made.Proxy().Text(), proxy.Address().c_str());
        made.SetRequest("PUT", "/c1/commands.xml");
        ASSERT_TRUE(made.Send("events", true));
        // Reconnect opens a new connection (requests[2] is on a different one) and repeats the
        // same CONNECT. The owner sees the reopened socket because the two requests share it.
        ASSERT_TRUE(made.Reconnect()) << made.Error().Text();
        EXPECT_TRUE(connection.IsConnected()); // the socket they share is open again
        made.SetRequest("PUT", "/c1/commands.xml");
        made.AddHeader("x-reconnect: true");
        ASSERT_TRUE(made.Send("again", true));

        const auto requests = proxy.Requests();
        ASSERT_EQ(requests.size(), 4u);
        const std::string target = secure ? "app.test:443" : "app.test:8080";
        EXPECT_EQ(requests[0].head, "CONNECT " + target + " HTTP/1.1\r\nUser-agent: Mozilla/4.0\r\n\r\n");
        EXPECT_EQ(requests[1].head, std::string("PUT /c1/commands.xml HTTP/1.1\r\nHost: ") +
                                        (secure ? "app.test" : "app.test:8080") +
                                        "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nContent-Length: 6\r\n"
                                        "Connection: Keep-Alive\r\n\r\n");
        EXPECT_EQ(requests[2].head, requests[0].head);
        EXPECT_NE(requests[2].connection, requests[0].connection);
        // Headers added for the exchange come before the proxy's no-cache headers.
        EXPECT_NE(requests[3].head.find("\r\nx-reconnect: true\r\nCache-Control: no-cache\r\n"), std::string::npos);
        EXPECT_EQ(requests[3].body, "again");
    }
}

TEST_F(HttpTest, HttpsThroughTinyproxy) {
    peers::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start(dir_)) << "tinyproxy did not start";
    peers::ScriptedServer target;
    // The target serves the "expired" certificate. No certificate check is set on this request,
    // and the connect is expected to succeed anyway.
    ASSERT_TRUE(target.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nthrough")}, Tls("expired"), true));
    NHttpRequest request;
    const std::string url = "https://localhost:" + std::to_string(target.Port()) + "/x";
    ASSERT_TRUE(request.ConnectViaProxy(url.c_str(), tinyproxy.Address().c_str(), 50000)) << request.Error().Text();
    EXPECT_STREQ(request.Socket()->IssuedTo().Text(), "C=NO\rO=Zil Expired\rCN=expired.test");
    ASSERT_TRUE(request.Send("", true));
    EXPECT_EQ(Body(request), "through");
    // Reconnect must rebuild the tunnel through tinyproxy before the second Send can be answered.
    ASSERT_TRUE(request.Reconnect());
    ASSERT_TRUE(request.Send("", true));

    peers::ScriptedServer plain;
    ASSERT_TRUE(plain.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain")}));
    NHttpRequest http;
    ASSERT_TRUE(http.ConnectViaProxy(Url(plain, "/p"), tinyproxy.Address().c_str(), 50000)) << http.Error().Text();
    ASSERT_TRUE(http.Send("", true));
    EXPECT_EQ(Body(http), "plain");
    // The no-cache header is checked at the target, after tinyproxy has forwarded the plain
    // request.
    EXPECT_NE(plain.Requests().at(0).head.find("\r\nPragma: no-cache\r\n"), std::string::npos);
}

// The administrator's check, "zil-tool probe", through tinyproxy to a TLS
// server: it shows the certificate made for the test.
TEST_F(HttpTest, ProbeToolShowsTheCertificate) {
    const std::string tool = std::string(ZIL_BINARY_DIR) + "/zil-tool";
    // The tool's location comes from the build. Without an executable there, the test is skipped
    // rather than failed.
    if (access(tool.c_str(), X_OK) != 0) SKIP_WITHOUT_PEER("zil-tool (not built)");
    peers::Tinyproxy tinyproxy;
    ASSERT_TRUE(tinyproxy.Start(dir_));
    peers::ScriptedServer target;
    ASSERT_TRUE(target.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nServer: scripted\r\nContent-Length: 11\r\n\r\nhello probe")},
                             Tls("future")));
    peers::Process probe;
    const std::string url = "https://localhost:" + std::to_string(target.Port()) + "/app/startup.xml";
    ASSERT_TRUE(probe.Start({tool, "probe", url, "--proxy", tinyproxy.Address()}, false));
    std::string output;
    // Collects the tool's lines until ReadLine gives an empty string.
    for (std::string line; !(line = probe.ReadLine(20000)).empty();) output += line + "\n";
    EXPECT_NE(output.find("Tunnel open to localhost:" + std::to_string(target.Port()) + " through " +
                          tinyproxy.Address() + " (TLS)\n"),
              std::string::npos)
        << output;
    // A continued "Issued to" value is indented 16 spaces to line up under the first.
    EXPECT_NE(output.find("  Issued to:    O=Zil Future\n                CN=future.test\n"), std::string::npos) << output;
    EXPECT_NE(output.find("  Valid from:   2050-06-15\n  Valid to:     2061-03-01\n"), std::string::npos) << output;
    EXPECT_NE(output.find(", Public key is 256 bits\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Response\n  HTTP/1.1 200 OK\n  Server: scripted\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Body: 11 bytes\n"), std::string::npos) << output;
}

TEST_F(HttpTest, DisconnectAndBorrowedSockets) {
    peers::ScriptedServer server;
    ASSERT_TRUE(server.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")}, Tls(), true));
    NHttpRequest connection;
    ASSERT_TRUE(connection.Connect(Url(server, "/", true), 50000)) << connection.Error().Text();
    {
        NHttpRequest made(connection);
        // On a borrowing request, this call leaves the shared connection open on both sides, and
        // the next Send still works.
        made.Disconnect(true, false); // only flushes TLS
        EXPECT_TRUE(made.IsConnected());
        EXPECT_TRUE(connection.IsConnected());
        ASSERT_TRUE(made.Send("", true));
    } // a made request going away leaves the socket alone
    EXPECT_TRUE(connection.IsConnected());
    {
        NHttpRequest made(connection);
        // A forced disconnect from a borrowing request closes the socket it shares with the owner,
        // so the owner must Reconnect.
        made.Disconnect(false, true); // forced: closes the shared socket
        EXPECT_FALSE(made.IsConnected());
    }
    EXPECT_FALSE(connection.IsConnected());
    ASSERT_TRUE(connection.Reconnect());
    ASSERT_TRUE(connection.Send("", true));

    // "Connection: Close" on a borrowed socket does not close it.
    peers::ScriptedServer closing;
    ASSERT_TRUE(closing.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok")}));
    NHttpRequest owner;
    ASSERT_TRUE(owner.Connect(Url(closing, "/"), 50000));
    NHttpRequest made(owner);
    // The reply says Connection: Close. The borrowing request counts itself disconnected, but the
    // socket stays open because it belongs to the owner.
    ASSERT_TRUE(made.Send("", true));
    EXPECT_FALSE(made.IsConnected());
    ASSERT_NE(made.Socket(), nullptr);
    EXPECT_TRUE(made.Socket()->IsOpen());
    // On the owner, the same call releases the socket entirely, so Socket() becomes null.
    owner.Disconnect(true, false);
    EXPECT_EQ(owner.Socket(), nullptr);
    EXPECT_FALSE(owner.IsConnected());
}

TEST_F(HttpTest, LargeBodies) {
    // 20,000,000 bytes per body. The chunked reply sends them as 200 chunks of 100,000, and the
    // two rounds read the counted reply and then the chunked one on the same connection.
    const long long size = 20 * 1000 * 1000;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    Reply counted(head), chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    counted.bodyBytes = size;
    chunked.chunkedBody = size;
    chunked.chunk = 100000;
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        peers::ScriptedServer server;
        ASSERT_TRUE(server.Start(dir_, {counted, chunked}, secure ? Tls() : std::vector<std::string>{}));
        NHttpRequest request;
        ASSERT_TRUE(request.Connect(Url(server, "/big", secure), 50000));
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(request.Send("", true));
            ASSERT_EQ(request.Body().Length(), size);
            const char* body = request.Body().Text();
            // Every byte is compared with the pattern. FAIL returns from the test at the first
            // mismatch instead of reporting millions of errors.
            for (long long i = 0; i < size; ++i)
                if (body[i] != peers::PatternByte(i)) FAIL() << "byte " << i;
        }
    }
}

// A peer that dies or stalls gives a failure that says so, never a hang.
TEST_F(HttpTest, BrokenServersFailInTime) {
    const std::string closedInAnswer = "The server closed the connection in the middle of its answer";
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::string> extra;
        bool secure;
        std::string error; // for a request that connected
    } cases[] = {
        {"dies in chunked body", Reply(), {}, false, closedInAnswer},
        {"resets in chunked body", Reply(), {}, false, closedInAnswer},
        {"stalls in chunked body", Reply(), {}, false, "The server stopped in the middle of its answer"},
        {"dies in counted body", Reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", "close"), {}, false,
         closedInAnswer},
        {"dies in head", Reply("HTTP/1.1 200 OK\r\nContent-Len", "close"), {}, false, closedInAnswer},
        {"closes without answering", Reply("", "close"), {}, false, "The server closed the connection without answering"},
        {"never answers", Reply("", "hang"), {}, false, "The server did not answer in time"},
        {"dies in TLS chunked body", Reply(), Tls(), true, closedInAnswer},
        {"dies in TLS handshake", Reply(), {"--tls", Certs() + "/self.pem", Certs() + "/self.key", "--handshake", "die"}, true,
         ""},
        {"stalls in TLS handshake", Reply(), {"--tls", Certs() + "/self.pem", Certs() + "/self.key", "--handshake", "stall"},
         true, ""},
    };
    // The declared chunk of 0x10 (16) bytes is followed by only the 9 bytes of "only part". The
    // four chunked cases get this body here, ending in close, reset or hang.
    const std::string partialChunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nonly part";
    cases[0].reply = Reply(partialChunks, "close");
    cases[1].reply = Reply(partialChunks, "reset");
    cases[2].reply = Reply(partialChunks, "hang");
    cases[7].reply = Reply(partialChunks, "close");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::ScriptedServer server;
        ASSERT_TRUE(server.Start(dir_, {c.reply}, c.extra));
        NHttpRequest request;
        const long long start = peers::NowMs();
        // Both the connect time-out and the read time-out are 5000. The 15000 ms bound below
        // checks that none of the cases waits indefinitely.
        const bool connected = request.Connect(Url(server, "/", c.secure), 5000);
        bool ok = connected;
        if (connected) {
            request.SetTimeout(5000);
            ok = request.Send("", true);
            EXPECT_EQ(std::string(request.Error().Text()), c.error);
        } else {
            // The two handshake cases fail while connecting, so their message is matched against
            // the connect-failure forms instead of c.error.
            EXPECT_TRUE(std::regex_search(std::string(request.Error().Text()),
                                          std::regex("^(Failed in connect coms#(1000006|110)|Failed to Connect\\(\\) - )")))
                << request.Error().Text();
        }
        EXPECT_FALSE(ok);
        EXPECT_LT(peers::NowMs() - start, 15000); // time-outs of 0.5 s, not a hang
    }
}

TEST_F(HttpTest, ManyRequestsOnOneConnection) {
    peers::ScriptedServer server;
    ASSERT_TRUE(server.Start(dir_, {Reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc")}, {}, true));
    NHttpRequest connection;
    ASSERT_TRUE(connection.Connect(Url(server, "/"), 50000));
    // Each borrowing request is destroyed at the end of its iteration. Because the first and last
    // requests share a connection id, destroying one never closes the owner's socket.
    for (int i = 0; i < 200; ++i) {
        NHttpRequest made(connection);
        made.SetRequest("GET", "/n");
        ASSERT_TRUE(made.Send("", true)) << i;
        ASSERT_EQ(Body(made), "abc");
    }
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 200u);
    EXPECT_EQ(requests.front().connection, requests.back().connection);
}

} // namespace
