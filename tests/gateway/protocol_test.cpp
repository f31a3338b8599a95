// The gateway program at the packet level: the greeting, the login, every
// command byte, the error packets, and hostile input (truncated, slow and
// oversized packets), which must end the session cleanly and in time.

#include "gateway/GatewayTestSupport.h"

namespace {

class GatewayProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shop.filled);
        ASSERT_TRUE(gateway.Start(shop.Config()));
        ASSERT_TRUE(client.Connect(gateway.port));
    }
    // Sends a query and returns the first answer packet.
    std::string Query(const std::string& sql) {
        std::string answer;
        EXPECT_TRUE(client.Command(3, sql) && client.Read(answer)) << sql;
        return answer;
    }
    // Reads the rest of a result set: the number of rows.
    int RestOfResult() {
        std::string packet;
        int rows = 0;
        while (client.Read(packet) && !(packet.size() == 1 && static_cast<unsigned char>(packet[0]) == 0xFE)) {}
        while (client.Read(packet) && !(packet.size() == 1 && static_cast<unsigned char>(packet[0]) == 0xFE)) ++rows;
        return rows;
    }

    gw::ShopFiles shop;
    gw::Gateway gateway;
    gw::RawClient client;
};

TEST_F(GatewayProtocol, GreetingIsTheFixed40HandshakeAndAnyUserIsAccepted) {
    // Protocol 4.0 in the configuration: the old greeting, byte for byte.
    gw::ShopFiles pinned("  <Protocol>4.0</Protocol>\n");
    gw::Gateway old;
    ASSERT_TRUE(old.Start(pinned.Config()));
    gw::RawClient oldClient;
    ASSERT_TRUE(oldClient.Connect(old.port));
    std::string greeting;
    int sequence = -1;
    ASSERT_TRUE(oldClient.Read(greeting, &sequence));
    EXPECT_EQ(sequence, 0);
    const std::string expected = std::string("\x0a" "4.0.0\0" "\x01\0\0\0" "58203147\0" "\x0d\0" "\x08" "\x02\0", 25) +
                                 std::string(13, '\0');
    EXPECT_EQ(greeting, expected);
    std::string ok;
    ASSERT_TRUE(oldClient.SendPacket(std::string("\x04\0\0\0\0", 5) + "nobody" + std::string(1, '\0'), 1));
    ASSERT_TRUE(oldClient.Read(ok, &sequence));
    EXPECT_EQ(sequence, 2);
    EXPECT_EQ(ok, std::string("\0\0\0\x02\0", 5));

    // By default the greeting also offers 4.1, with a random 20-byte
    // scramble; a 4.0 login still gets the 4.0 OK.
    ASSERT_TRUE(client.Read(greeting, &sequence));
    ASSERT_EQ(greeting.size(), 73u);
    EXPECT_EQ(greeting.substr(0, 10), std::string("\x0a" "4.0.0\0" "\x01\0\0", 10));
    EXPECT_EQ(greeting.substr(19, 19), std::string("\0" "\x0d\xa2" "\x08" "\x02\0" "\x08\0" "\x15", 9) + std::string(10, '\0'));
    EXPECT_EQ(greeting.substr(50), std::string("\0mysql_native_password\0", 23));
    ASSERT_TRUE(client.SendPacket(std::string("\x04\0\0\0\0", 5) + "nobody" + std::string(1, '\0'), 1));
    ASSERT_TRUE(client.Read(ok, &sequence));
    EXPECT_EQ(ok, std::string("\0\0\0\x02\0", 5));
}

TEST_F(GatewayProtocol, CommandsAndStatementsAnswerAsDescribed) {
    ASSERT_TRUE(client.Login());
    std::string answer;
    // Sleep: OK. Select database with a trailing ";". Field list: end of data only.
    ASSERT_TRUE(client.Command(0) && client.Read(answer));
    EXPECT_EQ(gw::RawClient::Code(answer), 0);
    ASSERT_TRUE(client.Command(2, "shop;") && client.Read(answer));
    EXPECT_EQ(gw::RawClient::Code(answer), 0);
    answer = Query("select DATABASE()");
    EXPECT_EQ(RestOfResult(), 1);
    ASSERT_TRUE(client.Command(4, std::string("customer") + '\0') && client.Read(answer));
    EXPECT_EQ(answer, "\xFE");
    answer = Query("_field_list customer");
    EXPECT_EQ(answer, "\xFE");

    // Error packets: the number, then the message as it stands.
    struct Case {
        char command;
        const char* argument;
        int code;
        std::string message;
    };
    const auto Near = [](const char* part) {
        return std::string("You have an error in your SQL syntax; check the manual that corresponds to your MySQL "
                           "server version for the right syntax to use near '") +
               part + "' at line 1";
    };
    const Case cases[] = {
        {2, "nowhere", 1049, "Unknown database 'nowhere'"},
        {4, "nosuch", 1146, "Table 'shop.nosuch' does not exist"},
        {5, "x", 1045, "Access denied error"},
        {6, "x", 1045, "Access denied error"},
        {9, "", 1047, "Unknown command"},
        {3, "use nowhere;", 1049, "Unknown database 'nowhere'"},
        {3, "select * from nosuch", 1146, "Table 'shop.nosuch' does not exist"},
        {3, "select nosuch from customer", 1054, "Unknown column 'nosuch' in table 'customer'"},
        {3, "select phone_2 from customer", 1054, "Unknown column 'phone_2' in table 'customer'"},
        {3, "select * from customer where id=", 1064, Near("id=")},
        {3, "select * from customer where id = order by id", 1064, Near("= order by id")},
        {3, "select * from customer where id = = 1", 1064, Near("= = 1")},
        {3, "select * from customer where id=abc", 1064, Near("id=abc")},
        {3, "select * from customer where id='5abc'", 1064, Near("id='5abc'")},
        {3, "select * from customer where id=0x1", 1064, Near("id=0x1")},
        {3, "select * from customer where credit=1e", 1064, Near("credit=1e")},
        {3, "select * from customer where id>1 and (city='Oslo'", 1064, Near("")},
        {3, "select * from customer where id in 1", 1064, Near("1")},
        {3, "select * from customer limit x", 1064, Near("x")},
        {3, "show index on customer", 1064, Near("on customer")},
        {3, "show tables like 'c%'", 1064, Near("like 'c%'")},
        {3, "insert into customer set name='x'", 1064, Near("insert into customer set name='x'")},
        {3, "update customer set name='x'", 1064, Near("update customer set name='x'")},
        {3, "select * from nowhere.customer", 1049, "Unknown database 'nowhere'"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(client.Command(c.command, c.argument) && client.Read(answer)) << c.argument;
        EXPECT_EQ(gw::RawClient::Code(answer), c.code) << c.argument;
        EXPECT_EQ(answer.substr(3), c.message) << c.argument;
    }

    // Statements that answer OK, and result sets with their row counts.
    EXPECT_EQ(gw::RawClient::Code(Query("show table status from shop like 'x'")), 0);
    EXPECT_EQ(gw::RawClient::Code(Query("use shop")), 0);
    const struct {
        const char* sql;
        int rows;
    } results[] = {
        {"show databases", 1},
        {"show tables", 3},
        {"show full fields from shop.customer", 8},
        {"describe `order`", 5},
        {"show index in customer", 2},
        {"show keys from `order`", 3},
        {"show create table customer", 1},
        {"select @@version_comment limit 1", 1},
        {"select * from customer where city='Oslo' name='Cleo'", 1},
        {"select * from customer where city='Oslo' city='Bergen'", 0},
        {"select name from customer where born=NULL", 2},
        // Blanks around "=", and numbers compared as numbers.
        {"select * from customer where id = 1", 1},
        {"select * from customer where id =2 city= 'Bergen'", 1},
        {"select * from customer where id=1e0", 1},
        {"select * from customer where id=1e3", 0},
        {"select * from customer where id=3.9", 0},
        {"select * from customer where id='3.0'", 1},
        {"select * from customer where id=18446744073709551617", 0},
        // Conditions with operators, AND, OR and parentheses.
        {"select * from customer where name='Anna' and city='Oslo'", 1},
        {"select * from customer where id>1 and (city='Oslo' or born is null)", 3},
        {"select * from customer order by city, name limit 3", 3},
        {"select count(*) from customer where id>=2", 1},
        {"select * from `order` where number=4294967297", 0},
        {"select * from customer where credit=12.501", 0},
        {"select * from customer where credit=1250e-2", 1},
        {"select * from customer where credit=''", 1},
        {"select id, name from customer order by 2 desc limit 1,2", 2},
        {"SELECT\n*\nFROM\n`order`\nWHERE customer_id=4;\n", 3},
    };
    for (const auto& r : results) {
        answer = Query(r.sql);
        ASSERT_FALSE(answer.empty());
        EXPECT_NE(answer[0], '\xFF') << r.sql << ": " << answer.substr(3);
        EXPECT_EQ(RestOfResult(), r.rows) << r.sql;
    }
    // A select's header carries the row count after the column count.
    answer = Query("select id, name from customer");
    EXPECT_EQ(answer, std::string("\x02\x05", 2));
    RestOfResult();

    // Quit ends the session; the program stops on SIGTERM with exit code 0.
    ASSERT_TRUE(client.Command(1));
    EXPECT_TRUE(client.ClosedWithin(5000));
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(GatewayProtocol, NoDatabaseSelectedUntilOneIsChosen) {
    ASSERT_TRUE(client.Login());
    EXPECT_EQ(gw::RawClient::Code(Query("select * from customer")), 1046);
    EXPECT_EQ(gw::RawClient::Code(Query("show tables")), 1046);
    EXPECT_EQ(gw::RawClient::Code(Query("select DATABASE()")), 0); // an OK packet, no rows
    EXPECT_EQ(gw::RawClient::Code(Query("use ")), 1046);
}

TEST_F(GatewayProtocol, HostileInputEndsTheSessionCleanly) {
    ASSERT_TRUE(client.Login());
    // Half a header, then nothing: the gateway waits for the rest of the
    // packet for a second and ends the session.
    ASSERT_TRUE(client.SendBytes(std::string("\x10\0", 2)));
    EXPECT_TRUE(client.ClosedWithin(5000));
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(GatewayProtocol, OversizedAndTruncatedPacketsEndTheSession) {
    ASSERT_TRUE(client.Login());
    // A packet announcing 16 MB - 1 and delivering 10 bytes.
    ASSERT_TRUE(client.SendBytes(std::string("\xff\xff\xff\x00\x03select 1", 12)));
    EXPECT_TRUE(client.ClosedWithin(5000));
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST_F(GatewayProtocol, EmptyAndShortPacketsAreAnsweredWithErrors) {
    std::string answer;
    ASSERT_TRUE(client.Read(answer));
    // A login packet of two bytes is taken like any other.
    ASSERT_TRUE(client.SendPacket(std::string("\x05\x24", 2), 1) && client.Read(answer));
    EXPECT_EQ(gw::RawClient::Code(answer), 0);
    ASSERT_TRUE(client.SendPacket(std::string(), 0) && client.Read(answer));
    EXPECT_EQ(gw::RawClient::Code(answer), 1047);
    ASSERT_TRUE(client.Command(2) && client.Read(answer));
    EXPECT_EQ(gw::RawClient::Code(answer), 1046);
    ASSERT_TRUE(client.Command(3, std::string("select \0\x01\xff from", 14)) && client.Read(answer));
    EXPECT_GT(gw::RawClient::Code(answer), 0);
    // The client simply goes away.
    client.Close();
    EXPECT_EQ(gateway.Stop(), 0);
}

TEST(GatewayLog, UnknownStatementsLeaveOnlyTheirHeadInTheLog) {
    gw::ShopFiles shop;
    ASSERT_TRUE(shop.filled);
    // A copy of the program keeps its NERROR.LOG apart from other tests'.
    ScratchDirectory bin;
    ASSERT_EQ(std::system(("cp '" + gw::Program() + "' '" + bin.Path() + "/'").c_str()), 0);
    gw::Gateway gateway;
    gateway.program = bin / "zilclient";
    ASSERT_TRUE(gateway.Start(shop.Config()));
    gw::RawClient client;
    ASSERT_TRUE(client.Connect(gateway.port) && client.Login());
    const std::string eight(8 << 20, 'x');
    const struct {
        std::string statement;
        std::string logged; // the record's text after "HERE"
    } cases[] = {
        {"grant all", "grant all"},
        {"insert into customer set name='" + eight + "'",
         ("insert into customer set name='" + eight).substr(0, 4096 - 27) + " [... 8388640 bytes in all]"},
        // Line ends inside quotes stay in the statement: cut as one text.
        {"update customer set name='a\n" + eight + "'",
         ("update customer set name='a\n" + eight).substr(0, 4096 - 27) + " [... 8388637 bytes in all]"},
    };
    for (const auto& c : cases) {
        std::string answer;
        ASSERT_TRUE(client.Command(3, c.statement) && client.Read(answer, nullptr, 20000));
        EXPECT_EQ(gw::RawClient::Code(answer), 1064);
    }
    ASSERT_TRUE(client.Command(1));
    EXPECT_EQ(gateway.Stop(), 0);
    const std::string log = peers::ReadFile(bin / "NERROR.LOG");
    EXPECT_LT(log.size(), 3u * 4400u);
    for (const auto& c : cases)
        EXPECT_NE(log.find("\r\nHERE\r\n" + c.logged + "\r\n---"), std::string::npos) << c.logged.substr(0, 30);
}

} // namespace
