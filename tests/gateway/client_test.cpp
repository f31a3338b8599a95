// The gateway program with a real MySQL client (node + the npm package
// mysql), reached through a router (socat) or directly, and the program's
// exit codes when it cannot start a session.

#include "gateway/GatewayTestSupport.h"
#include "io/NFile.h"

#include <fstream>

namespace {

// Whether something listens on the loopback TCP port (read from the
// kernel's table, so that no connection is made).
bool Listening(int port) {
    // /proc/net/tcp lists each socket with its local address as hex IP:port. Port 3306, for
    // example, becomes ":0CEA".
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line))
        if (line.find(wanted) == line.find(':', line.find(':') + 1) && line.find(" 0A ") != std::string::npos)
            return true;
    return false;
}

// Every test of this fixture skips when node or its mysql package is missing.
class GatewayClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gw::NodeClientReady()) SKIP_WITHOUT_PEER(gw::kNodeClientMissing);
    }
};

// The gateway connects out to the router instead of listening, and the client reaches it through
// socat's other port.
TEST_F(GatewayClient, ThroughTheRouter) {
    if (peers::Run({"socat", "-V"}, 10000) != 0) SKIP_WITHOUT_PEER("socat");
    gw::ShopFiles shop;
    ASSERT_TRUE(shop.filled);
    const int gatewaySide = peers::FreePort(), clientSide = peers::FreePort();
    peers::Process router;
    ASSERT_TRUE(router.Start({"socat", "TCP-LISTEN:" + std::to_string(gatewaySide) + ",bind=127.0.0.1,reuseaddr",
                              "TCP-LISTEN:" + std::to_string(clientSide) + ",bind=127.0.0.1,reuseaddr"},
                             false));
    // One 5 s deadline covers both waits, and neither result is asserted. A router that never
    // listens shows up later as a wrong NodeRun result.
    const long long end = peers::NowMs() + 5000;
    while (!Listening(gatewaySide) && peers::NowMs() < end) usleep(20000);
    peers::Process gateway;
    ASSERT_TRUE(gateway.Start({gw::Program(), "MySQL=" + shop.Config(), "router=127.0.0.1",
                               "port=" + std::to_string(gatewaySide), "id=7", "IPAddress=10.0.0.1"},
                              false));
    while (!Listening(clientSide) && peers::NowMs() < end) usleep(20000);
    const std::vector<std::string> out =
        gw::NodeRun(clientSide, {"select @@version_comment", "show databases", "select name, city from customer where city='Bergen' order by name desc",
                                 "select * from `order` where customer_id=4 limit 1,1"},
                    "shop");
    ASSERT_EQ(out.size(), 4u) << (out.empty() ? "" : out[0]);
    EXPECT_EQ(out[0], R"x({"fields":["@@version_comment"],"rows":[["Tavrosk: 4.0.0"]]})x");
    EXPECT_EQ(out[1], R"x({"fields":["Database"],"rows":[["shop"]]})x");
    // Bert and Eva live in Bergen, and order by name desc puts Eva first.
    EXPECT_EQ(out[2], R"x({"fields":["name","city"],"rows":[["Eva","Bergen"],["Bert","Bergen"]]})x");
    // Dag's orders are ids 4, 5 and 6, and limit 1,1 skips one, so the answer is id 5, number 2.
    EXPECT_EQ(out[3], R"x({"fields":["id","lock_version","customer_id","number","ordered"],"rows":[["5","1","4","2","2024-03-01 00:00:00"]]})x");
}

TEST_F(GatewayClient, AliasesOnlyAndDeleteWithVersionCheck) {
    // The Sql part names two aliases, store and Shop2024, and only these are offered or accepted;
    // shop itself gives 1049.
    gw::ShopFiles shop("", R"(<Sql><Access></Access><Name id="store"/><Name id="Shop2024"/></Sql>)");
    ASSERT_TRUE(shop.filled);
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));
    const std::vector<std::string> out = gw::NodeRun(
        gateway.port, {"show databases", "use shop", "use store", "select DATABASE()",
                       "delete from customer where city='Oslo' name='Anna'", "select name from customer order by id",
                       "delete from customer where name='Nobody'", "select count from customer",
                       "select name from Shop2024.customer where id=2"});
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], R"x({"fields":["Database"],"rows":[["store"],["Shop2024"]]})x");
    EXPECT_EQ(out[1], R"x({"error":1049,"message":"Unknown database 'shop'"})x");
    EXPECT_EQ(out[2], R"x({"ok":true})x");
    EXPECT_EQ(out[3], R"x({"fields":["DATABASE()"],"rows":[["store"]]})x");
    // Of the two Oslo customers only Anna is removed, as the following select shows.
    EXPECT_EQ(out[4], R"x({"ok":true,"affected":1})x");
    EXPECT_EQ(out[5], R"x({"fields":["name"],"rows":[["Bert"],["Cleo"],["Dag"],["Eva"]]})x");
    // A delete that matches nothing answers ok without an affected count.
    EXPECT_EQ(out[6], R"x({"ok":true})x");
    EXPECT_EQ(out[7], R"x({"error":1054,"message":"Unknown column 'count' in table 'customer'"})x");
    EXPECT_EQ(out[8], R"x({"fields":["name"],"rows":[["Bert"]]})x");
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(GatewayClient, HiddenDatabasesAreNotOffered) {
    // With Access no, the list of databases is empty and shop cannot be selected.
    gw::ShopFiles shop("", "<Sql><Access>no</Access></Sql>");
    ASSERT_TRUE(shop.filled);
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));
    const std::vector<std::string> out = gw::NodeRun(gateway.port, {"show databases", "use shop"});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], R"x({"fields":["Database"],"rows":[]})x");
    EXPECT_EQ(out[1], R"x({"error":1049,"message":"Unknown database 'shop'"})x");
}

TEST_F(GatewayClient, ADamagedTableAnswersAnErrorNeverSomeOfItsRows) {
    gw::ShopFiles shop;
    ASSERT_TRUE(shop.filled);
    // The row of Cleo (the third of five) loses the signature of its block.
    const std::string file = shop.dir / "data/shop/customer.NDB";
    std::string bytes = peers::ReadFile(file);
    const size_t at = bytes.find("Cleo");
    ASSERT_NE(at, std::string::npos);
    // Counting 32-byte steps from offset 128, Cleo's offset is rounded down and one bit of that
    // byte is flipped. For example, at = 300 gives 128 + 160 = 288.
    bytes[128 + (at - 128) / 32 * 32] ^= 0x01;
    ASSERT_TRUE(peers::WriteFile(file, bytes));
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));
    const std::vector<std::string> out =
        gw::NodeRun(gateway.port,
                    {"select name from customer", "select name from customer where city='Oslo'",
                     "delete from customer where city='Oslo'", "select name from customer where id=4",
                     "select name from customer where id=3"},
                    "shop");
    ASSERT_EQ(out.size(), 5u);
    const std::string reading =
        R"x({"error":1030,"message":"Got error from storage engine reading 'customer': Bad signature in Data record"})x";
    EXPECT_EQ(out[0], reading);
    EXPECT_EQ(out[1], reading);
    EXPECT_EQ(out[2],
              R"x({"error":1030,"message":"Got error from storage engine deleting from 'customer': Bad signature in Data record"})x");
    // The lookup of id 4 reaches Dag's row without touching Cleo's block, so it answers. A scan,
    // or a lookup of id 3 (Cleo), reports the error instead of returning partial rows.
    EXPECT_EQ(out[3], R"x({"fields":["name"],"rows":[["Dag"]]})x");
    EXPECT_EQ(out[4], reading);
}

TEST_F(GatewayClient, ATableLockedElsewhereAnswersLockWaitTimeoutAndTheSessionGoesOn) {
    // LockWait 1 makes every wait for the held table end after about a second.
    gw::ShopFiles shop("  <LockWait>1</LockWait>\n");
    ASSERT_TRUE(shop.filled);
    // Another process holds the customer table: its writer lock, and the
    // gate that readers pass (as a writer does while it writes its changes).
    NFile held(N(shop.dir / "data/shop/customer.NDB"));
    // The locks are taken on the customer file only, so the order table stays readable.
    ASSERT_TRUE(held.Open(0, false));
    ASSERT_TRUE(held.Lock(127, false));
    ASSERT_TRUE(held.Lock(126, false));
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));
    const long long start = peers::NowMs();
    const std::vector<std::string> out = gw::NodeRun(
        gateway.port, {"delete from customer where id=1", "select name from customer", "select number from `order` where id=2",
                       "select @@version_comment"},
        "shop");
    const long long took = peers::NowMs() - start;
    ASSERT_EQ(out.size(), 4u) << (out.empty() ? "" : out[0]);
    const std::string timeout = R"x({"error":1205,"message":"Lock wait timeout exceeded"})x";
    EXPECT_EQ(out[0], timeout);
    EXPECT_EQ(out[1], timeout);
    // Order id 2 is Anna's second order, number 2.
    EXPECT_EQ(out[2], R"x({"fields":["number"],"rows":[["2"]]})x");
    EXPECT_EQ(out[3], R"x({"fields":["@@version_comment"],"rows":[["Tavrosk: 4.0.0"]]})x");
    // Each wait took its second (the connect's own check of the table waits
    // too), and not much more.
    EXPECT_GE(took, 2000);
    EXPECT_LT(took, 15000);
    // The file is released before the second gateway starts, so that gateway can read the table.
    held.Close(false);

    // The delete did not happen.
    gw::Gateway again;
    ASSERT_TRUE(again.Start(shop.Config()));
    EXPECT_EQ(gw::NodeRun(again.port, {"select name from customer where id=1"}, "shop"),
              std::vector<std::string>{R"x({"fields":["name"],"rows":[["Anna"]]})x"});
}

// Many clients: each in a process of its own, up to MaxConnections; hostile
// or idle connections end their own session only; SIGTERM ends the rest.
TEST(GatewayListener, ServesClientsAtOnceUpToTheMaximumAndStopsOnSigterm) {
    // MaxConnections 3 sets the limit that the fourth client hits, and StopGrace 1 sets the wait
    // after SIGTERM that the 900 ms check measures.
    gw::ShopFiles shop("  <MaxConnections>3</MaxConnections>\n  <StopGrace>1</StopGrace>\n");
    ASSERT_TRUE(shop.filled);
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));
    const auto select = [](gw::RawClient& client) {
        std::string answer;
        // Command 3 carries the query text. The first reply packet is read, and then packets are
        // skipped up to the one whose whole payload is 0xFE.
        if (!client.Command(3, "select name from shop.customer where id=2") || !client.Read(answer)) return false;
        while (client.Read(answer) && answer != "\xFE") {}
        // The packet after that marker must hold Bert, the customer with id 2.
        return client.Read(answer) && answer.find("Bert") != std::string::npos;
    };
    // Hostile and idle clients first: random bytes, a 16 MB length header,
    // a bare connect, and 200 connections opened and dropped at once.
    {
        gw::RawClient garbage, huge, bare;
        ASSERT_TRUE(garbage.Connect(gateway.port) && huge.Connect(gateway.port) && bare.Connect(gateway.port));
        std::string random(3000, '\0');
        // The bytes are deterministic, so every run sends the same garbage.
        for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
        EXPECT_TRUE(garbage.SendBytes(random));
        // After login, huge sends a header that announces 0xFFFFFF payload bytes followed by a
        // single byte. The gateway has to close the connection instead of waiting for the rest.
        EXPECT_TRUE(huge.Login() && huge.SendBytes(std::string("\xff\xff\xff\x00\x03", 5)));
        EXPECT_TRUE(garbage.ClosedWithin(12000));
        EXPECT_TRUE(huge.ClosedWithin(3000));
        EXPECT_TRUE(bare.ClosedWithin(3000)); // the login wait ran out
    }
    {
        std::vector<gw::RawClient> dropped(200);
        // The results of Connect are ignored, and leaving the block closes all 200 sockets through
        // their destructors.
        for (gw::RawClient& c : dropped) c.Connect(gateway.port);
    }
    usleep(300000);
    // Three sessions at once; a fourth client gets 1040 instead of a greeting.
    gw::RawClient one, two, three, four;
    long long end = peers::NowMs() + 10000;
    bool in = false;
    while (!in && peers::NowMs() < end) {
        // Each attempt starts from a closed socket, so failed tries leave nothing open. The
        // retries cover sessions of the dropped clients that may still hold places.
        one.Close();
        in = one.Connect(gateway.port) && one.Login();
        if (!in) usleep(100000);
    }
    ASSERT_TRUE(in);
    ASSERT_TRUE(two.Connect(gateway.port) && two.Login());
    ASSERT_TRUE(three.Connect(gateway.port) && three.Login());
    EXPECT_TRUE(select(one) && select(two) && select(three));
    std::string answer;
    ASSERT_TRUE(four.Connect(gateway.port) && four.Read(answer));
    // This is an error packet with code 1040, bytes 0x10 0x04, sent in place of the greeting.
    EXPECT_EQ(answer, "\xff\x10\x04Too many connections");
    EXPECT_TRUE(four.ClosedWithin(2000));
    // One quits: its place is free again.
    ASSERT_TRUE(two.Command(1) && two.ClosedWithin(2000));
    four.Close();
    in = false;
    end = peers::NowMs() + 5000;
    while (!in && peers::NowMs() < end) {
        four.Close();
        in = four.Connect(gateway.port) && four.Login() && select(four);
        if (!in) usleep(50000);
    }
    EXPECT_TRUE(in);
    // SIGTERM: no new clients, the running sessions end after the grace time,
    // the program exits with 0.
    const long long start = peers::NowMs();
    kill(gateway.process.Pid(), SIGTERM);
    // An open session still answers after SIGTERM, until the grace time ends.
    EXPECT_TRUE(select(one));
    EXPECT_EQ(gateway.Wait(), 0);
    // At least 900 ms must pass, which shows the program waited out the 1 s grace before exiting.
    EXPECT_GE(peers::NowMs() - start, 900);
    EXPECT_TRUE(one.ClosedWithin(1000));
    // two is closed since its quit, so this opens a new connection, which must now be refused.
    EXPECT_FALSE(two.Connect(gateway.port));
}

TEST(GatewayStart, FailuresEndWithAReasonAndExitCode1) {
    ScratchDirectory scratch;
    peers::WriteFile(scratch / "bad.xml", "<Config><Database id=");
    peers::WriteFile(scratch / "good.xml", "<Config/>");
    peers::WriteFile(scratch / "wait.xml", "<Config><LockWait>soon</LockWait></Config>");
    peers::WriteFile(scratch / "most.xml", "<Config><MaxConnections>0</MaxConnections></Config>");
    // A free port with nothing listening on it, so the connect to the router fails.
    const int closed = peers::FreePort();
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{"MySQL=" + (scratch / "missing.xml"), "listen=0"}, "does not exist"},
        {{"MySQL=" + (scratch / "bad.xml"), "listen=0"}, "is not valid XML"},
        {{"MySQL=" + (scratch / "wait.xml"), "listen=0"}, "LockWait must be a number of seconds, not soon"},
        {{"MySQL=" + (scratch / "most.xml"), "listen=0"}, "MaxConnections must be a number from 1, not 0"},
        {{"MySQL=" + (scratch / "good.xml"), "router=127.0.0.1", "port=" + std::to_string(closed)},
         "Cannot connect to the router"},
        {{"MySQL=" + (scratch / "good.xml")}, "needs router=<host> and port=<port>"},
        {{"MySQL=" + (scratch / "good.xml"), "listen=10.255.255.1:0"}, "Cannot listen on 10.255.255.1:0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {gw::Program()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Each case runs in the scratch directory, without DISPLAY or WAYLAND_DISPLAY, and is
        // bounded by timeout 20. The arguments are single-quoted and none contain a quote.
        std::string command = "cd '" + scratch.Path() + "' && env -u DISPLAY -u WAYLAND_DISPLAY timeout 20";
        for (const std::string& a : argv) command += " '" + a + "'";
        command += " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        // Every case must exit with code 1 and name its reason on stderr. stderr is printed when
        // the reason is missing.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.reason;
        EXPECT_NE(peers::ReadFile(scratch / "err.txt").find(c.reason), std::string::npos)
            << peers::ReadFile(scratch / "err.txt");
    }
}

} // namespace
