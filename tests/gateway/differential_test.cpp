// The same schema and rows in the gateway's native database and in MariaDB:
// the same statements through the same client must give the same rows.

#include "gateway/GatewayTestSupport.h"
#include "gateway/MariaDbServer.h"

namespace {

TEST(GatewayDifferential, SameRowsAsMariaDb) {
    if (!MariaDbServer::Available()) SKIP_WITHOUT_PEER(MariaDbServer::kMissing);
    if (!gw::NodeClientReady()) SKIP_WITHOUT_PEER(gw::kNodeClientMissing);
    MariaDbServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.Exec(gw::ShopSql("shop")));
    gw::ShopFiles shop;
    ASSERT_TRUE(shop.filled);
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));

    const std::vector<std::string> statements = {
        "select * from customer",
        "select * from `order`",
        "select id, name, credit, born from customer where id=3",
        "select name, phone, phone_1 from customer where city='Bergen'",
        "select name from customer where city='oslo'",
        "select name from customer where name='ANNA'",
        "select * from customer where credit=12.5",
        "select name, credit from customer order by credit desc",
        "select name, credit from customer order by 2",
        "select name from customer order by name limit 2",
        "select name from customer order by name limit 1,3",
        "select number, ordered from `order` where customer_id=4 order by ordered desc",
        "select * from `order` where ordered='2024-01-20 17:45:10'",
        "select id from customer where born='1985-12-31'",
        "select name from customer where credit=-3.75",
        "select name from customer where id=99",
        "select name from shop.customer where city='Tromso'",
        // Numbers compare as numbers; blanks may stand around "=".
        "select id from customer where id=1e3",
        "select id from customer where id=3.9",
        "select id from customer where id=3.0",
        "select id from customer where id='3.9'",
        "select id from customer where id='4e0'",
        "select id from customer where id = 5",
        "select id from customer where id =2",
        "select name from customer where credit= 1e2",
        "select name from customer where credit=-375e-2",
        "select name from customer where credit=12.501",
        "select name from customer where credit=''",
        "select id from `order` where number=4294967297",
        "select id from `order` where customer_id=18446744073709551617",
        "select nosuch from customer",
        "select * from nosuch",
        // Conditions with operators, AND, OR, NOT and parentheses; ORDER BY
        // several columns; LIMIT with an offset; COUNT(*).
        "select name from customer where city='Oslo' and credit > 0",
        "select name from customer where city='Oslo' or city='Tromso' order by name",
        "select name from customer where (city='Oslo' or city='Bergen') and not credit < 5 order by name desc",
        "select id from customer where id <> 2 and id != 4 order by id",
        "select id from customer where credit between 0 and 12.5 order by id",
        "select id from customer where id not between 2 and 4",
        // Ranges on whole numbers, which also go to the index.
        "select id from customer where id between 2 and 4 and id > 2.5",
        "select number from `order` where customer_id >= 2 and customer_id < 4 order by number",
        "select id from customer where id >= 99999999999999999999 or id < -1",
        "select id from customer where id <= 3 and id >= 3",
        "select name from customer where id in (1, 3, 5)",
        "select name from customer where name not in ('Anna','Bert') order by name",
        "select name from customer where name like 'A%' or name like '_va' or city like '%ER%'",
        "select name from customer where name not like '%e%'",
        "select name from customer where born is null order by name",
        "select name, born from customer where born is not null and born > '1989-01-01' order by born",
        "select name from customer where not (born > '1990-01-01')",
        "select number, ordered from `order` where ordered >= '2024-02-01' and ordered < '2024-03-02' order by ordered",
        "select id from `order` where customer_id = 4 and number >= 2 order by number desc",
        "select name, city from customer order by city, name desc",
        "select name, city from customer order by city desc, credit limit 2 offset 1",
        "select name, credit from customer where credit > 1000",
        "select count(*) from customer",
        "select count(*) from customer where city='Oslo' or born is null",
        "select count(*) from `order` where customer_id in (1, 4)",
        "select * from note order by id",
        "select id, body from note where body like '%\\\\%' or body = 'it''s' or body like 'caf%'",
        "select id from note where amount is null or amount < 0",
        "select id from note where amount between -1 and 2 order by amount desc",
        "select body from note where body = ''",
        "select name from customer where city = 'Oslo' and",
        "select name from customer where nosuch > 1",
        "select name from customer where (id = 2",
    };
    const std::vector<std::string> gatewayRows = gw::NodeRun(gateway.port, statements, "shop");
    const std::vector<std::string> mariaRows = gw::NodeRun(server.Port(), statements, "shop");
    ASSERT_EQ(gatewayRows.size(), statements.size());
    ASSERT_EQ(mariaRows.size(), statements.size());
    for (size_t i = 0; i < statements.size(); ++i) {
        // Both answer unknown tables and columns with an error; the numbers
        // agree, MariaDB words its messages differently.
        if (gatewayRows[i].rfind("{\"error\"", 0) == 0) {
            EXPECT_EQ(gatewayRows[i].substr(0, 14), mariaRows[i].substr(0, 14)) << statements[i];
            continue;
        }
        EXPECT_EQ(gatewayRows[i], mariaRows[i]) << statements[i];
    }
}

} // namespace

// zil-tool ndb copy moves the shop into MariaDB: the same rows as the shop
// MariaDB loads from SQL; run again after a table was left half copied, it
// passes the complete tables and copies that one again.
TEST(GatewayDifferential, CopyIntoMariaDbGivesTheSameRowsAndResumes) {
    if (!MariaDbServer::Available()) SKIP_WITHOUT_PEER(MariaDbServer::kMissing);
    MariaDbServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.Exec(gw::ShopSql("shop")));
    gw::ShopFiles shop;
    ASSERT_TRUE(shop.filled);
    ScratchDirectory scratch;
    const auto copy = [&] {
        const std::string command = std::string(ZIL_BINARY_DIR) + "/zil-tool ndb copy '" + shop.dir.Path() +
                                    "/data/shop' mysql://zil:secret@127.0.0.1:" + std::to_string(server.Port()) +
                                    "/moved > '" + (scratch / "out.txt") + "' 2> '" + (scratch / "err.txt") + "'";
        return std::system(command.c_str());
    };
    ASSERT_EQ(copy(), 0) << peers::ReadFile(scratch / "err.txt");
    EXPECT_EQ(peers::ReadFile(scratch / "out.txt"),
              "customer: 5 rows copied\nnote: 5 rows copied\norder: 6 rows copied\n"
              "every table of shop has as many rows in moved\n");
    const char* const queries[] = {
        "select id, name, city, credit, born, phone, phone_1 from %s.customer order by id",
        "select id, customer_id, number, ordered from %s.`order` order by id",
        "select id, hex(body), amount from %s.note order by id", // the bytes: the column character sets differ
    };
    const auto same = [&] {
        for (const char* query : queries) {
            char moved[200], reference[200];
            std::snprintf(moved, sizeof moved, query, "moved");
            std::snprintf(reference, sizeof reference, query, "shop");
            EXPECT_EQ(server.Sql(moved), server.Sql(reference)) << query;
        }
    };
    same();

    ASSERT_TRUE(server.Exec("delete from moved.`order` where id > 2"));
    ASSERT_EQ(copy(), 0) << peers::ReadFile(scratch / "err.txt");
    EXPECT_EQ(peers::ReadFile(scratch / "out.txt"),
              "customer: 5 rows there already\nnote: 5 rows there already\norder: 6 rows copied\n"
              "every table of shop has as many rows in moved\n");
    same();

    // The copy served by the gateway as a MySQL-type database answers as the native shop does.
    if (gw::NodeClientReady()) {
        std::string schema = gw::kShopSchema;
        schema.replace(schema.find("name=\"shop\""), 11, "name=\"moved\"");
        peers::WriteFile(shop.dir / "moved.xml", schema);
        std::string config = shop.config;
        config.insert(config.rfind("</Config>"),
                      "  <Database id=\"moved\"><Type>MySQL</Type><Server>127.0.0.1:" + std::to_string(server.Port()) +
                          "</Server><Username>zil</Username><Password>secret</Password><Schema>moved.xml</Schema>"
                          "</Database>\n");
        peers::WriteFile(shop.dir / "both.xml", config);
        gw::Gateway gateway;
        ASSERT_TRUE(gateway.Start(shop.dir / "both.xml"));
        const std::vector<std::string> served = gw::NodeRun(
            gateway.port, {"select id, name, city, credit, born from shop.customer where city <> 'Oslo' order by name",
                           "select id, name, city, credit, born from moved.customer where city <> 'Oslo' order by name",
                           "select count(*) from shop.`order`", "select count(*) from moved.`order`"});
        ASSERT_EQ(served.size(), 4u);
        EXPECT_EQ(served[0], served[1]);
        EXPECT_EQ(served[2], served[3]);
        EXPECT_NE(served[0].find("Bert"), std::string::npos) << served[0];
        EXPECT_EQ(gateway.Stop(), 0);
    }

    // A wrong password is told, and nothing is claimed.
    const std::string wrong = std::string(ZIL_BINARY_DIR) + "/zil-tool ndb copy '" + shop.dir.Path() +
                              "/data/shop' mysql://zil:nope@127.0.0.1:" + std::to_string(server.Port()) + "/moved > /dev/null 2>&1";
    EXPECT_NE(std::system(wrong.c_str()), 0);
}
