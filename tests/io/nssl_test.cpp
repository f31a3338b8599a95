// NSSL against a real TLS server (Python ssl) with certificates made by the
// openssl command: accepting what it is given, describing the certificate,
// moving data both ways, and failing (never hanging) when the server misbehaves.
#include "io_fixture.h"

#include "../peers/ScriptedServer.h"
#include "base/Dates.h"
#include "io/NSSL.h"

#include <regex>

using iotest::Sink;

namespace {

// Makes the test certificates once per suite into one temporary directory that every test reads
// through the static certs_ and made_.
class TlsTest : public iotest::ScratchTest {
protected:
    // Runs once before the first test of the suite, so openssl runs once however many tests use
    // the certificates.
    static void SetUpTestSuite() {
        certs_ = peers::MakeTempDir("zil-certs");
        made_ = peers::MakeCertificates(certs_);
    }
    // Runs after the last test and removes the whole certificate directory.
    static void TearDownTestSuite() { peers::Run({"rm", "-rf", certs_}); }
    void SetUp() override {
        ScratchTest::SetUp();
        // Stops the test here, so a failed certificate run shows as this one message instead of a
        // handshake error in each test.
        ASSERT_TRUE(made_) << "openssl could not make the test certificates";
    }
    // The pump hook and the pumping switch are set for the whole process; a hook left behind by
    // one test would run inside the waits of the next.
    void TearDown() override {
        SetPumpHook(nullptr);
        SetPumping(false);
        ScratchTest::TearDown();
    }
    // For example, Tls("self") gives {"--tls", certs_ + "/self.pem", certs_ + "/self.key"}, the
    // server arguments naming a certificate and its key.
    static std::vector<std::string> Tls(const char* name) {
        return {"--tls", certs_ + "/" + name + ".pem", certs_ + "/" + name + ".key"};
    }
    // A socket to the server with the handshake done.
    std::unique_ptr<NFile> Connected(const peers::ScriptedServer& server) {
        // The text after "|" in the name is the connect time-out, as in the socket tests, where
        // "|20000" shows up as "connect timeout 20000".
        auto socket = std::make_unique<NFile>((server.Address() + "|50000").c_str(), NFile::kOpenSocket);
        // A null result makes the caller's ASSERT_NE stop the test.
        if (!socket->Open()) return nullptr;
        // StartTLS takes the object and sets the pointer to null, which is checked next, so it is
        // not deleted here.
        NSSL* tls = new NSSL();
        const bool ok = socket->StartTLS(tls);
        EXPECT_EQ(tls, nullptr); // the socket took it over
        // ADD_FAILURE records the socket's error text but lets the method go on and return null.
        if (!ok) ADD_FAILURE() << socket->ErrorText().Text();
        return ok ? std::move(socket) : nullptr;
    }

    static std::string certs_;
    static bool made_;
};
std::string TlsTest::certs_;
bool TlsTest::made_ = false;

// NameLines drops the leading slash and turns a slash into a line break only where a key and "="
// follow it, so "/CN=a/b/c/OU=x" gives "CN=a/b/c\rOU=x", and the empty name gives the empty text.
TEST(TlsNames, OnlyTheSlashBeforeEachEqualsSignBreaksTheLine) {
    struct Case {
        const char* oneLine;
        const char* lines;
    } cases[] = {
        {"/C=NO/O=Zil Test/CN=localhost", "C=NO\rO=Zil Test\rCN=localhost"},
        {"/O=Zil/CN=Zil/Test", "O=Zil\rCN=Zil/Test"},
        {"/CN=a/b/c/OU=x", "CN=a/b/c\rOU=x"},
        {"/CN=plain", "CN=plain"},
        {"", ""},
    };
    // The one-line name is streamed after the check, so a failure names its case.
    for (const Case& c : cases) EXPECT_STREQ(NSSL::NameLines(c.oneLine).Text(), c.lines) << c.oneLine;
}

TEST_F(TlsTest, SelfSignedCertificateIsAcceptedAndDescribed) {
    peers::ScriptedServer server;
    // One scripted reply whose Content-Length of 5 matches the body "hello".
    ASSERT_TRUE(server.Start(dir_, {peers::Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")}, Tls("self")));
    auto socket = Connected(server);
    ASSERT_NE(socket, nullptr);

    // Self-signed, so the subject and the issuer are the same text.
    EXPECT_STREQ(socket->IssuedTo().Text(), "C=NO\rO=Zil Test\rCN=localhost");
    EXPECT_STREQ(socket->IssuedBy().Text(), "C=NO\rO=Zil Test\rCN=localhost");
    // The dates are day numbers, so their difference is the validity in days.
    EXPECT_EQ(socket->ValidTo() - socket->ValidFrom(), 365);
    // A slack of one day lets the check pass when the date turns between making the certificate
    // and this line.
    EXPECT_LE(std::abs(socket->ValidFrom() - Today()), 1);
    const std::string summary = socket->CipherSummary().Text();
    // Accepts TLS 1.2 or 1.3 and any cipher name; only the 2048-bit key size is fixed.
    EXPECT_TRUE(std::regex_match(summary, std::regex("TLSv1\\.[23], Cipher is [A-Z0-9_-]+, Public key is 2048 bits")))
        << summary;

    // kWriteFlush sends the request at once, so the server answers before the reads below time
    // out.
    socket->WriteText("GET /tls HTTP/1.1\r\nHost: localhost\r\n\r\n", NFile::kWriteFlush);
    NString line;
    ASSERT_TRUE(socket->ReadLine(line, 0, 50000));
    EXPECT_STREQ(line.Text(), "HTTP/1.1 200 OK");
    // These two reads skip the Content-Length line and the empty line that ends the head.
    ASSERT_TRUE(socket->ReadLine(line, 0, 50000));
    ASSERT_TRUE(socket->ReadLine(line, 0, 50000));
    char body[5];
    // kReadExact gives 5 only when all 5 bytes came within the wait.
    ASSERT_EQ(socket->Read(body, 5, NFile::kReadExact, 50000), 5);
    EXPECT_EQ(std::string(body, 5), "hello");
    EXPECT_TRUE(socket->FlushNSSL());
    // The server records the head byte for byte as it came through TLS.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head, "GET /tls HTTP/1.1\r\nHost: localhost\r\n\r\n");

    // Without TLS the texts are empty.
    NFile plain("127.0.0.1:1", NFile::kOpenSocket);
    // A socket that was never opened has no certificate, so the texts are empty and the dates are
    // 0.
    EXPECT_TRUE(plain.IssuedTo().IsEmpty());
    EXPECT_EQ(plain.ValidFrom(), 0);
}

TEST_F(TlsTest, CertificateDatesAndNames) {
    struct Case {
        const char* name;
        const char* subject;
        int32_t from, to;
    } cases[] = {
        {"expired", "C=NO\rO=Zil Expired\rCN=expired.test", DayNumber(2020, 1, 1), DayNumber(2021, 1, 1)},
        {"future", "O=Zil Future\rCN=future.test", DayNumber(2050, 6, 15), DayNumber(2061, 3, 1)},
        {"slash", "O=Zil\rCN=Zil/Test", DayNumber(2024, 1, 1), DayNumber(2044, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers::ScriptedServer server;
        ASSERT_TRUE(server.Start(dir_, {}, Tls(c.name)));
        auto socket = Connected(server);
        ASSERT_NE(socket, nullptr);
        EXPECT_STREQ(socket->IssuedTo().Text(), c.subject);
        EXPECT_STREQ(socket->IssuedBy().Text(), c.subject);
        EXPECT_EQ(socket->ValidFrom(), c.from);
        EXPECT_EQ(socket->ValidTo(), c.to);
        // These certificates have 256-bit public keys, unlike the 2048 bits of "self".
        EXPECT_NE(std::string(socket->CipherSummary().Text()).find(", Public key is 256 bits"), std::string::npos);
    }
}

TEST_F(TlsTest, LargeTransfersBothWays) {
    const long long size = 5 * 1000 * 1000;
    const std::string upload(300000, 'u');
    peers::Reply reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
    // bodyBytes makes the server send that many bytes of the peers::PatternByte pattern, which is
    // checked below byte by byte.
    reply.bodyBytes = size;
    peers::ScriptedServer server;
    ASSERT_TRUE(server.Start(dir_, {reply}, Tls("self")));
    auto socket = Connected(server);
    ASSERT_NE(socket, nullptr);
    const std::string head = "PUT /up HTTP/1.1\r\nContent-Length: " + std::to_string(upload.size()) + "\r\n\r\n";
    // The head is written without a flush; the flush flag on the next Write sends the head and the
    // body together.
    socket->Write(head.data(), static_cast<int32_t>(head.size()));
    socket->Write(upload.data(), static_cast<int32_t>(upload.size()), NFile::kWriteFlush);
    ASSERT_FALSE(socket->WriteFailed());

    NString line;
    // Reads header lines until the empty line that ends the response head.
    do ASSERT_TRUE(socket->ReadLine(line, 0, 50000));
    while (!line.IsEmpty());
    std::string body(static_cast<size_t>(size), 0);
    // A wait six times the 50000 used elsewhere, for 5 MB through TLS.
    ASSERT_EQ(socket->Read(body.data(), static_cast<int32_t>(size), NFile::kReadExact, 300000), size);
    for (long long i = 0; i < size; ++i)
        if (body[static_cast<size_t>(i)] != peers::PatternByte(i)) FAIL() << "byte " << i;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, upload);
}

TEST_F(TlsTest, HandshakeFailuresEndWithAMessage) {
    struct Case {
        const char* mode;
        int32_t timeout;
        const char* expected; // the message starts with one of these (| separated)
    } cases[] = {
        {"die", 50000, "Failed in connect coms#1000006|Failed to Connect() - "},
        {"garbage", 50000, "Failed to Connect() - error:"},
        {"stall", 5000, "Failed in connect coms#110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        peers::ScriptedServer server;
        // "--handshake" picks how the server misbehaves in place of a normal handshake.
        ASSERT_TRUE(server.Start(dir_, {}, {"--tls", certs_ + "/self.pem", certs_ + "/self.key", "--handshake", c.mode}));
        NFile socket((server.Address() + "|50000").c_str(), NFile::kOpenSocket);
        ASSERT_TRUE(socket.Open());
        // CountingPump adds one to pumpCount for each round, so the stall case can show that the
        // hook ran during the wait.
        iotest::pumpCount = 0;
        SetPumpHook(iotest::CountingPump);
        SetPumping(true);
        NSSL* tls = new NSSL();
        const long long start = peers::NowMs();
        // The 5000 of the stall case gives the 450 ms lower bound below, and the 50000 of the
        // other cases is the 5 s named at the last check.
        EXPECT_FALSE(socket.StartTLS(tls, c.timeout));
        const long long took = peers::NowMs() - start;
        // Even on failure the socket takes and disposes of the object and keeps no TLS.
        EXPECT_EQ(tls, nullptr);
        EXPECT_EQ(socket.TLS(), nullptr);
        const std::string message = socket.ErrorText().Text();
        bool matched = false;
        std::string options = c.expected;
        // Splits the expected text at each "|" and matches when the message starts with any part;
        // rfind(option, 0) == 0 is a starts-with test.
        for (size_t at = 0; at != std::string::npos;) {
            const size_t bar = options.find('|', at);
            // With no further bar, substr(at, npos) takes the rest of the text as the last option.
            const std::string option = options.substr(at, bar == std::string::npos ? bar : bar - at);
            matched = matched || message.rfind(option, 0) == 0;
            at = bar == std::string::npos ? bar : bar + 1;
        }
        EXPECT_TRUE(matched) << message;
        if (std::string(c.mode) == "stall") {
            EXPECT_GE(took, 450);
            EXPECT_LT(took, 10000);
            EXPECT_GE(iotest::pumpCount, 1); // waited in rounds, with the window alive
        } else {
            EXPECT_LT(took, 5000); // at once, not after the 5 s time-out
        }
    }
}

TEST_F(TlsTest, ServerClosingAfterTheResponse) {
    peers::ScriptedServer server;
    // The second argument makes the server close the connection once it has sent this reply.
    ASSERT_TRUE(server.Start(dir_, {peers::Reply("HTTP/1.1 200 OK\r\n\r\nlast words", "close")}, Tls("self")));
    auto socket = Connected(server);
    ASSERT_NE(socket, nullptr);
    socket->WriteText("GET / HTTP/1.1\r\n\r\n", NFile::kWriteFlush);
    Sink sink;
    // The sink collects any error messages, and the last check shows that a quiet read at the end
    // of the stream sends none.
    socket->SetErrorSink(&sink);
    char block[100];
    // With flags 0 the read returns what has arrived; the whole response fits in the 100-byte
    // block.
    const int32_t got = socket->Read(block, sizeof block, 0, 50000);
    // The got > 0 guard keeps a -1 result from becoming a huge size_t length.
    EXPECT_EQ(std::string(block, got > 0 ? static_cast<size_t>(got) : 0), "HTTP/1.1 200 OK\r\n\r\nlast words");
    // kReadQuiet still gives -1 and sets LastError to the code the "die" case names as
    // coms#1000006, but it sends nothing to the sink.
    EXPECT_EQ(socket->Read(block, sizeof block, NFile::kReadQuiet, 50000), -1);
    EXPECT_EQ(socket->LastError(), 1000006);
    EXPECT_TRUE(sink.messages.empty());
}

} // namespace
