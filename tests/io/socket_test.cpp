// NFile on TCP sockets over loopback: names, connect time-outs, short and
// exact reads, the end of the peer, and the waits with the pump hook.
#include "io_fixture.h"

#include "base/ProcessFlags.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using iotest::Sink;

namespace {

class SocketTest : public iotest::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        listener_ = std::make_unique<NFile>(":0", NFile::kOpenSocket);
        ASSERT_TRUE(listener_->Open());
        ASSERT_GT(listener_->Port(), 0);
    }
    void TearDown() override {
        SetPumpHook(nullptr);
        SetPumping(false);
        shuttingDown = false;
        ScratchTest::TearDown();
    }
    NString Address(const char* suffix = "") const {
        NString a("127.0.0.1:");
        a.AppendNumber(listener_->Port());
        a.Append(suffix);
        return a;
    }
    // A connected pair: client (with a connect time-out) and the accepted end.
    void Connect(std::unique_ptr<NFile>& client, std::unique_ptr<NFile>& server) {
        client = std::make_unique<NFile>(Address("|30000"), NFile::kOpenSocket);
        ASSERT_TRUE(client->Open());
        server.reset(listener_->Accept(true, 20000));
        ASSERT_NE(server, nullptr);
    }

    std::unique_ptr<NFile> listener_;
};

TEST_F(SocketTest, ListensConnectsAndExchanges) {
    std::unique_ptr<NFile> client, server;
    Connect(client, server);
    EXPECT_TRUE(client->IsSocket());
    EXPECT_EQ(server->Port(), listener_->Port());
    EXPECT_EQ(client->Write("hello\r\nworld", 12, NFile::kWriteFlush), 12);
    NString line;
    ASSERT_TRUE(server->ReadLine(line, 0, 20000));
    EXPECT_STREQ(line.Text(), "hello");
    char rest[5];
    ASSERT_EQ(server->Read(rest, 5, NFile::kReadExact, 20000), 5);
    EXPECT_EQ(std::string(rest, 5), "world");

    // A blocking connect (no time-out) to the same listener.
    NFile blocking(Address(), NFile::kOpenSocket);
    ASSERT_TRUE(blocking.Open());
    std::unique_ptr<NFile> third(listener_->Accept(true, 20000));
    ASSERT_NE(third, nullptr);
    // Nothing waiting: Accept without wait gives null at once.
    EXPECT_EQ(listener_->Accept(false), nullptr);
}

TEST_F(SocketTest, OpenFailures) {
    const int closedPort = peers::FreePort();
    struct Case {
        std::string name;
        std::string expected; // part of the message
    } cases[] = {
        {":\\\\pipe\\zil", "\rUnix Domain Sockets not supported\rSocket: :/"},
        {":./zil.sock", "\rUnix Domain Sockets not supported\r"},
        {"no-port-here", "\rCould not open network\rSocket: no-port-here"},
        {"127.0.0.1:99999", "\rCould not open network\r"},
        {"127.0.0.1:" + std::to_string(closedPort), "NFile error# 111\rError connecting to socket (connect)\r"},
        {"127.0.0.1:" + std::to_string(closedPort) + "|20000",
         "\rError connecting to socket (connect timeout 20000 time "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        NFile file(c.name.c_str(), NFile::kOpenSocket);
        file.SetErrorSink(&sink);
        EXPECT_FALSE(file.Open());
        EXPECT_FALSE(file.IsOpen());
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_NE(sink.messages[0].find(c.expected), std::string::npos) << sink.messages[0];
        // Quietly: the same text, nothing sent.
        EXPECT_FALSE(file.Open(0, false));
        EXPECT_EQ(sink.messages.size(), 1u);
        EXPECT_NE(std::string(file.ErrorText().Text()).find(c.expected), std::string::npos);
    }
}

// A listener whose accept queue is full drops new connection attempts, so a
// connect to it waits until its time-out.
TEST_F(SocketTest, ConnectTimeoutOnAFullListener) {
    NFile full(":0", NFile::kOpenSocket);
    full.SetBacklog(0);
    ASSERT_TRUE(full.Open());
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(full.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    usleep(100000);

    Sink sink;
    iotest::pumpCount = 0;
    SetPumpHook(iotest::CountingPump);
    SetPumping(true);
    const std::string name = "127.0.0.1:" + std::to_string(full.Port()) + "|3000";
    NFile file(name.c_str(), NFile::kOpenSocket);
    file.SetErrorSink(&sink);
    const long long start = peers::NowMs();
    EXPECT_FALSE(file.Open(0, true, 999999)); // the time-out in the name wins
    const long long took = peers::NowMs() - start;
    EXPECT_GE(took, 290);
    EXPECT_LT(took, 10000);
    EXPECT_GE(iotest::pumpCount, 1); // the window stayed alive meanwhile
    ASSERT_EQ(sink.messages.size(), 1u);
    const std::string& m = sink.messages[0];
    EXPECT_NE(m.find("NFile error# 110\rError connecting to socket (connect timeout 3000 time "), std::string::npos) << m;
    EXPECT_NE(m.find(" error#110)\rSocket: " + name), std::string::npos) << m;

    // While the process shuts down the wait ends at once and says so.
    shuttingDown = true;
    sink.messages.clear();
    EXPECT_FALSE(file.Open(0, true));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find(" shutdown)"), std::string::npos) << sink.messages[0];
    shuttingDown = false;
    for (int fd : fillers) close(fd);
}

TEST_F(SocketTest, ShortExactAndClosedReads) {
    std::unique_ptr<NFile> client, server;
    Connect(client, server);
    Sink sink;
    client->SetErrorSink(&sink);
    server->Write("abcd", 4, NFile::kWriteFlush);
    usleep(50000);
    char buffer[10];
    EXPECT_EQ(client->Read(buffer, 10, 0, 0), 4); // one attempt: what is there
    EXPECT_EQ(client->Read(buffer, 10, 0, 0), 0);

    // The peer closes after four bytes: an exact read fails...
    server->Write("efgh", 4, NFile::kWriteFlush);
    server->Close();
    EXPECT_EQ(client->Read(buffer, 10, NFile::kReadExact, 50000), -1);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_NE(sink.messages[0].find("\rEnd of socket on read\rSocket: 127.0.0.1:"), std::string::npos)
        << sink.messages[0];
    EXPECT_TRUE(client->PeerShutDown());
    // ...and the next read reports the end of the peer.
    EXPECT_EQ(client->Read(buffer, 10, 0, 50000), -1);
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_NE(sink.messages[1].find("NFile error# 0 (open 0 seconds)\rSocket has been shutdown by peer on read"),
              std::string::npos)
        << sink.messages[1];
    // With 0x100 that is quiet and only sets the flag.
    EXPECT_EQ(client->Read(buffer, 10, NFile::kReadShutdownQuiet, 50000), -1);
    EXPECT_TRUE(client->PeerShutDown());
    EXPECT_EQ(sink.messages.size(), 2u);
    // Writing to the gone peer fails; with 0x100 quietly.
    usleep(50000);
    std::string big(200000, 'z');
    client->Write(big.data(), static_cast<int32_t>(big.size()), NFile::kWriteClearShutdown);
    client->Write(big.data(), static_cast<int32_t>(big.size()), NFile::kWriteClearShutdown);
    EXPECT_TRUE(client->WriteFailed());
    EXPECT_FALSE(client->Flush(NFile::kWriteQuiet));
    EXPECT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(client->Write("x", 1, NFile::kWriteSkipAfterFailure), 0);
}

TEST_F(SocketTest, ReadWaitsAcrossSeveralArrivals) {
    std::unique_ptr<NFile> client, server;
    Connect(client, server);
    // The bytes of one exact read arrive in three pieces; the read-ahead
    // must not end the read after the first piece.
    iotest::pumpCount = 0;
    static NFile* writer;
    static int piece;
    writer = server.get();
    piece = 0;
    SetPumpHook([] {
        if (piece < 3) {
            writer->Write("xyz", 3, NFile::kWriteFlush);
            ++piece;
        }
    });
    SetPumping(true);
    char nine[9];
    EXPECT_EQ(client->Read(nine, 9, NFile::kReadExact | NFile::kReadAhead, 50000), 9);
    EXPECT_EQ(std::string(nine, 9), "xyzxyzxyz");
}

TEST_F(SocketTest, WaitsPumpTheHook) {
    std::unique_ptr<NFile> client, server;
    Connect(client, server);
    char byte;

    // Pumping on: rounds of at most 0.1 s, the hook after each. The hook
    // sends the byte in its third round; a wait of 10 s ends with it.
    static NFile* peer;
    peer = server.get();
    iotest::pumpCount = 0;
    SetPumpHook([] {
        if (++iotest::pumpCount == 3) peer->Write("?", 1, NFile::kWriteFlush);
    });
    EXPECT_FALSE(SetPumping(true));
    long long start = peers::NowMs();
    EXPECT_EQ(client->Read(&byte, 1, 0, 100000), 1);
    EXPECT_EQ(iotest::pumpCount, 3);
    EXPECT_GE(peers::NowMs() - start, 190); // two full rounds, no busy loop
    EXPECT_LT(peers::NowMs() - start, 5000);
    // A wait of 0.4 s without data ends with nothing, after its time-out.
    iotest::pumpCount = 0;
    SetPumpHook(iotest::CountingPump);
    start = peers::NowMs();
    EXPECT_EQ(client->Read(&byte, 1, 0, 4000), 0);
    EXPECT_GE(peers::NowMs() - start, 390);
    EXPECT_GE(iotest::pumpCount, 1);
    EXPECT_LE(iotest::pumpCount, 5);

    // Pumping off, or a wait asked not to pump: no hook.
    iotest::pumpCount = 0;
    EXPECT_TRUE(SetPumping(false));
    EXPECT_FALSE(client->IsData(2000));
    SetPumping(true);
    EXPECT_FALSE(client->IsData(2000, nullptr, NFile::kWaitNoPump));
    EXPECT_EQ(iotest::pumpCount, 0);

    // A wait started inside the hook waits alone.
    static NFile* inner;
    static int outerCalls, nesting;
    inner = server.get();
    outerCalls = nesting = 0;
    SetPumpHook([] {
        ++outerCalls;
        nesting = std::max(nesting, WaitNesting());
        inner->IsData(1500);
    });
    EXPECT_FALSE(client->IsData(3000));
    EXPECT_GE(outerCalls, 1);
    EXPECT_LE(outerCalls, 3);
    EXPECT_EQ(nesting, 1);
    EXPECT_EQ(WaitNesting(), 0);

    // The abort flag ends the wait after the round that set it.
    static bool abort;
    abort = false;
    SetPumpHook([] { abort = true; });
    start = peers::NowMs();
    EXPECT_FALSE(client->IsData(100000, &abort));
    EXPECT_LT(peers::NowMs() - start, 5000); // not the 10 s

    // So does the shutdown flag.
    SetPumpHook([] { shuttingDown = true; });
    start = peers::NowMs();
    EXPECT_EQ(client->Read(&byte, 1, 0, 100000), 0);
    EXPECT_LT(peers::NowMs() - start, 5000);
    shuttingDown = false;

    // Bytes that arrive end the wait at once.
    SetPumpHook(nullptr);
    server->Write("!", 1, NFile::kWriteFlush);
    EXPECT_TRUE(client->IsData(50000));
}

} // namespace
