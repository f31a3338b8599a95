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
