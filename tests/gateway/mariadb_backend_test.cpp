// A MySQL-type database behind the gateway, on the private MariaDB: its
// tables made by zil-tool db check, the same answers as the native shop and
// as MariaDB itself, every failure of the server told to the client with
// the server's number, and texts kept whatever the server's character set.

#include "gateway/GatewayTestSupport.h"
#include "gateway/MariaDbServer.h"

#include <cstdlib>

namespace {

// The shop declared again as "shopm" for MariaDB, and "fresh": a database
// that exists nowhere until the check makes it.
std::string MySqlSchema() {
    std::string schema = gw::kShopSchema;
    schema.replace(schema.find("name=\"shop\""), 11, "name=\"shopm\"");
    schema.replace(schema.rfind("</Schema>"), 9,
                   R"x(  <Database name="fresh">
    <Table name="memo">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="text" type="VARCHAR(40)"/>
      <Field name="code" type="VARCHAR(8)"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_code" unique="yes"><Segment field="code"/></Index>
    </Table>
  </Database>
</Schema>)x");
    return schema;
}

// The native shop beside shopm and fresh on the server.
struct MySqlShop {
    explicit MySqlShop(const MariaDbServer& server)
        : shop(MySqlElement("shopm", server) + MySqlElement("fresh", server)) {
        peers::WriteFile(shop.dir / "mysql.xml", MySqlSchema());
    }
    static std::string MySqlElement(const std::string& id, const MariaDbServer& server) {
        return "  <Database id=\"" + id + "\"><Type>MySQL</Type><Server>127.0.0.1:" + std::to_string(server.Port()) +
               "</Server><Username>zil</Username><Password>secret</Password><ReadTimeout>3</ReadTimeout>"
               "<Schema>mysql.xml</Schema></Database>\n";
    }
    // zil-tool db check on the configuration: exit code, output in out.
    int Check(std::string& out, const std::string& names = std::string()) const {
        const std::string command = std::string(ZIL_BINARY_DIR) + "/zil-tool db check '" + shop.Config() + "' " +
                                    names + " > '" + (shop.dir / "check.txt") + "' 2>&1";
        const int rc = std::system(command.c_str());
        out = peers::ReadFile(shop.dir / "check.txt");
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    gw::ShopFiles shop;
};

// One statement's answer read at the packet level (a 4.0 client).
struct Answer {
    int code = -1; // 0 OK or rows, the error number, -1 nothing (in time)
    std::string message;
    uint64_t affected = 0;
    std::vector<std::vector<std::string>> rows; // NULL as "NULL"
};

Answer Ask(gw::RawClient& client, const std::string& sql, char command = mysql::kQuery) {
    Answer a;
    std::string p;
    if (!client.Command(command, sql) || !client.Read(p, nullptr, 20000) || p.empty()) return a;
    const auto error = [&] {
        a.code = gw::RawClient::Code(p);
        a.message = p.substr(3);
        return a;
    };
    if (static_cast<uint8_t>(p[0]) == mysql::kErrorByte) return error();
    if (p[0] == 0) {
        mysql::PayloadReader ok(p);
        ok.Byte();
        a.affected = ok.Length();
        a.code = 0;
        return a;
    }
    while (client.Read(p, nullptr, 20000) && !mysql::IsEndOfData(p)) {}
    while (client.Read(p, nullptr, 20000)) {
        if (mysql::IsEndOfData(p)) return a.code = 0, a;
        if (static_cast<uint8_t>(p[0]) == mysql::kErrorByte) return error();
        mysql::PayloadReader in(p);
        std::vector<std::string> row;
        while (!in.AtEnd()) {
            bool null = false;
            const NString value = in.String(&null);
            row.push_back(null ? "NULL" : std::string(value.View()));
        }
        a.rows.push_back(row);
    }
    return a;
}

// The rows of MariaDB's own answer (tab-separated lines).
std::vector<std::vector<std::string>> Split(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : gw::Lines(text)) {
        std::vector<std::string> row(1);
        for (char c : line) {
            if (c == '\t') row.emplace_back();
            else row.back().push_back(c);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(MariaDbBackend, CheckMakesTheTablesAndAnswersMatchNativeAndMariaDb) {
    if (!MariaDbServer::Available()) SKIP_WITHOUT_PEER(MariaDbServer::kMissing);
    if (!gw::NodeClientReady()) SKIP_WITHOUT_PEER(gw::kNodeClientMissing);
    MariaDbServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.Exec(gw::ShopSql("shopm")));
    MySqlShop setup(server);
    ASSERT_TRUE(setup.shop.filled);

    // The check creates fresh with its table, brings shopm's tables to the
    // declared columns and indexes, and a second run finds nothing to do.
    std::string out;
    ASSERT_EQ(setup.Check(out), 0) << out;
    EXPECT_NE(out.find("fresh.memo: CREATE TABLE `memo`"), std::string::npos) << out;
    EXPECT_NE(out.find("fresh.memo: ALTER TABLE `memo` ADD UNIQUE INDEX `by_code` (`code`)"), std::string::npos) << out;
    EXPECT_NE(out.find("shopm.customer: ok"), std::string::npos) << out; // made by MariaDB as declared
    EXPECT_NE(out.find("customer: ok, 5 rows"), std::string::npos) << out; // the native shop, as ndb check
    ASSERT_EQ(setup.Check(out, "shopm fresh"), 0) << out;
    EXPECT_EQ(out, "shopm.customer: ok\nshopm.order: ok\nshopm.note: ok\nfresh.memo: ok\n");
    EXPECT_EQ(server.Sql("show index from fresh.memo"),
              "memo\t0\tPRIMARY\t1\tid\tA\t0\tNULL\tNULL\t\tBTREE\t\t\tNO\n"
              "memo\t0\tby_code\t1\tcode\tA\t0\tNULL\tNULL\t\tBTREE\t\t\tNO");
    ASSERT_EQ(setup.Check(out, "nosuch"), 1);
    EXPECT_NE(out.find("has no database nosuch"), std::string::npos) << out;

    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(setup.shop.Config()));
    const std::vector<std::string> statements = {
        "show databases",
        "select * from customer",
        "select * from `order`",
        "select * from note order by id",
        "select id, name, credit, born from customer where id=3",
        "select name, phone, phone_1 from customer where city='Bergen'",
        "select name from customer where city='oslo'",
        "select name, credit from customer order by credit desc",
        "select name from customer order by name limit 1,3",
        "select number, ordered from `order` where customer_id=4 order by ordered desc",
        "select id from customer where born='1985-12-31'",
        "select name from customer where city='Oslo' or city='Tromso' order by name",
        "select id from customer where credit between 0 and 12.5 order by id",
        "select name from customer where name like 'A%' or name like '_va'",
        "select name from customer where born is null order by name",
        "select id, body from note where body like '%\\\\%' or body = 'it''s' or body like 'caf%'",
        "select id from note where amount is null or amount < 0",
        "select count(*) from `order` where customer_id in (1, 4)",
        "select name from customer where id=99",
        "select nosuch from customer",
        "select * from nosuch",
    };
    const std::vector<std::string> mysqlType = gw::NodeRun(gateway.port, statements, "shopm");
    const std::vector<std::string> native = gw::NodeRun(gateway.port, statements, "shop");
    const std::vector<std::string> maria = gw::NodeRun(server.Port(), statements, "shopm");
    ASSERT_EQ(mysqlType.size(), statements.size());
    ASSERT_EQ(native.size(), statements.size());
    ASSERT_EQ(maria.size(), statements.size());
    EXPECT_EQ(mysqlType[0], R"x({"fields":["Database"],"rows":[["shop"],["shopm"],["fresh"]]})x");
    for (size_t i = 1; i < statements.size(); ++i) {
        // Errors: the numbers agree, the messages name other databases, and
        // MariaDB words them differently.
        const size_t compared = mysqlType[i].rfind("{\"error\"", 0) == 0 ? 14 : std::string::npos;
        EXPECT_EQ(mysqlType[i].substr(0, compared), native[i].substr(0, compared)) << statements[i];
        EXPECT_EQ(mysqlType[i].substr(0, compared), maria[i].substr(0, compared)) << statements[i];
    }

    // show index and describe beside MariaDB's own answers on the tables
    // the check made: the columns both fill agree (README lists the others).
    gw::RawClient client;
    ASSERT_TRUE(client.Connect(gateway.port) && client.Login());
    ASSERT_EQ(Ask(client, "shopm", mysql::kInitDb).code, 0);
    for (const char* table : {"shopm.customer", "shopm.`order`", "shopm.note", "fresh.memo"}) {
        const Answer index = Ask(client, std::string("show index from ") + table);
        const auto theirs = Split(server.Sql(std::string("show index from ") + table));
        ASSERT_EQ(index.rows.size(), theirs.size()) << table;
        for (size_t r = 0; r < theirs.size(); ++r)
            for (size_t c : {0, 1, 2, 3, 4, 5, 9, 10})
                EXPECT_EQ(index.rows[r][c], theirs[r][c]) << table << " row " << r << " column " << c;
        const Answer fields = Ask(client, std::string("describe ") + table);
        const auto described = Split(server.Sql(std::string("describe ") + table));
        ASSERT_EQ(fields.rows.size(), described.size()) << table;
        for (size_t r = 0; r < described.size(); ++r)
            for (size_t c : {0, 1, 2, 4, 5})
                EXPECT_EQ(fields.rows[r][c], described[r][c]) << table << " row " << r << " column " << c;
    }
    EXPECT_EQ(gateway.Stop(), 0);
}

// One session through MariaDB's troubles: a column and a table dropped
// behind the gateway's back, the server frozen, stopped and started again
// (then with utf8mb4 as its character set); non-ASCII texts before and after.
TEST(MariaDbBackend, EveryFailureReachesTheClientAndTextsRoundTrip) {
    if (!MariaDbServer::Available()) SKIP_WITHOUT_PEER(MariaDbServer::kMissing);
    MariaDbServer server;
    ASSERT_TRUE(server.Start()) << server.Error(); // latin1, MariaDB's own default
    ASSERT_TRUE(server.Exec(gw::ShopSql("shopm")));
    MySqlShop setup(server);
    ASSERT_TRUE(setup.shop.filled);
    std::string out;
    ASSERT_EQ(setup.Check(out, "fresh"), 0) << out;
    ASSERT_TRUE(server.Exec("UPDATE shopm.customer SET city='Tromsø' WHERE name='Dag';"
                            "INSERT INTO fresh.memo SET lock_version=1, text='Ωmega ✓ 😀', code='ø'"));
    peers::WriteFile(setup.shop.dir / "check.xml", "<Config><CheckTables>yes</CheckTables>" +
                                                       MySqlShop::MySqlElement("fresh", server) + "</Config>");
    // A copy of the program keeps its NERROR.LOG and dumps apart.
    ScratchDirectory bin;
    ASSERT_EQ(std::system(("cp '" + gw::Program() + "' '" + bin.Path() + "/'").c_str()), 0);
    const auto dumps = [&] { // their sizes
        std::vector<size_t> sizes;
        for (int n = 1; n < 20; ++n) {
            const std::string name = bin / ("MYSQLPROCESS." + std::to_string(n) + ".LOG");
            if (access(name.c_str(), F_OK) == 0) sizes.push_back(peers::ReadFile(name).size());
        }
        return sizes;
    };
    gw::Gateway gateway;
    gateway.program = bin / "zilclient";
    ASSERT_TRUE(gateway.Start(setup.shop.Config()));
    gw::RawClient client;
    ASSERT_TRUE(client.Connect(gateway.port) && client.Login());
    ASSERT_EQ(Ask(client, "shopm", mysql::kInitDb).code, 0);

    const std::vector<std::vector<std::string>> tromso = {{"Dag", "Troms\xC3\xB8"}};
    const std::vector<std::vector<std::string>> memo = {{"\xCE\xA9mega \xE2\x9C\x93 \xF0\x9F\x98\x80", "\xC3\xB8"}};
    const auto textsKept = [&](const char* when) {
        EXPECT_EQ(Ask(client, "select name, city from customer where city='Troms\xC3\xB8'").rows, tromso) << when;
        EXPECT_EQ(Ask(client, "select text, code from fresh.memo where code='\xC3\xB8'").rows, memo) << when;
        EXPECT_EQ(Ask(client, "select name from shopm.customer where id=4").rows,
                  std::vector<std::vector<std::string>>{{"Dag"}})
            << when;
    };
    textsKept("latin1 server");

    // delete tells the rows it deleted.
    const Answer deleted = Ask(client, "delete from note where amount is null or amount < 0");
    EXPECT_EQ(deleted.code, 0) << deleted.message;
    EXPECT_EQ(deleted.affected, 2u);
    EXPECT_EQ(server.Sql("select count(*) from shopm.note"), "3");

    // Behind the gateway's back: MariaDB's own numbers and texts.
    ASSERT_TRUE(server.Exec("ALTER TABLE shopm.note DROP amount; DROP TABLE shopm.`order`"));
    Answer a = Ask(client, "select body from note");
    EXPECT_EQ(a.code, 1054);
    EXPECT_EQ(a.message.rfind("Unknown column 'amount' in ", 0), 0u) << a.message;
    // The same failure again is not dumped again; the dump is beside NERROR.LOG.
    const std::vector<size_t> once = dumps();
    ASSERT_EQ(once.size(), 1u);
    EXPECT_LE(once[0], 65536u + 16);
    EXPECT_EQ(Ask(client, "select * from note where id > 1").code, 1054);
    EXPECT_EQ(dumps(), once);
    EXPECT_EQ(access((bin / "NERROR.LOG").c_str(), F_OK), 0);
    a = Ask(client, "select * from `order` where customer_id=4");
    EXPECT_EQ(a.code, 1146);
    EXPECT_EQ(a.message, "Table 'shopm.order' doesn't exist");
    a = Ask(client, "delete from `order`");
    EXPECT_EQ(a.code, 1146) << a.message;

    // Frozen: the answer does not come within the read time-out (3 s).
    server.Freeze();
    const long long start = peers::NowMs();
    a = Ask(client, "select name from customer");
    const long long waited = peers::NowMs() - start;
    server.Thaw();
    EXPECT_EQ(a.code, 1430) << a.message;
    EXPECT_EQ(a.message,
              "There was a problem processing the query on the foreign data source. Data source error: Lost "
              "connection to MySQL server during query (2013)");
    EXPECT_GE(waited, 2500);
    EXPECT_LT(waited, 15000);
    EXPECT_EQ(Ask(client, "select count(*) from customer").rows, std::vector<std::vector<std::string>>{{"5"}});

    // Stopped: errors, never empty answers or OK; the client's error (2006,
    // 2013) inside the server's error for a foreign data source.
    server.Halt();
    for (const char* sql : {"select * from customer", "delete from customer where id=1", "select count(*) from customer"}) {
        a = Ask(client, sql);
        EXPECT_TRUE((a.code == 1429 && a.message.find("MySQL server has gone away (2006)") != std::string::npos) ||
                    (a.code == 1430 && a.message.find("during query (2013)") != std::string::npos))
            << sql << ": " << a.code << " " << a.message;
    }
    gw::RawClient second;
    ASSERT_TRUE(second.Connect(gateway.port) && second.Login());
    a = Ask(second, "fresh", mysql::kInitDb);
    EXPECT_EQ(a.code, 1429) << a.message;
    EXPECT_NE(a.message.find("Unable to connect to foreign data source: Can't connect to MySQL server on '127.0.0.1:"),
              std::string::npos)
        << a.message;
    if (gw::NodeClientReady()) // the database named at connect: refused
        EXPECT_EQ(gw::NodeRun(gateway.port, {"select 1"}, "fresh"),
                  std::vector<std::string>{R"({"connectError":"ER_CONNECT_TO_FOREIGN_DATA_SOURCE"})"});
    // The gateway's start-up check fails too.
    gw::Gateway checking;
    EXPECT_FALSE(checking.Start(setup.shop.dir / "check.xml"));

    // Started again, now with utf8mb4 as its own default: the same session
    // goes on, texts as before.
    ASSERT_TRUE(server.Relaunch({"--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci"}))
        << server.Error();
    EXPECT_EQ(server.Sql("select @@character_set_server"), "utf8mb4");
    textsKept("utf8mb4 server");
    EXPECT_EQ(Ask(client, "select count(*) from customer").rows, std::vector<std::vector<std::string>>{{"5"}});
    ASSERT_TRUE(checking.Start(setup.shop.dir / "check.xml"));
    EXPECT_EQ(checking.Stop(), 0);
    EXPECT_EQ(gateway.Stop(), 0);
}

} // namespace
