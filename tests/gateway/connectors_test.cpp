// Today's MySQL clients, which speak the 4.1 protocol, against the gateway:
// the mariadb command-line client, PyMySQL and mysqlclient (Debian's
// python3-pymysql and python3-mysqldb, hence /usr/bin/python3) and the npm
// mysql2 driver, each with what it asks at connect and a few statements.

#include "gateway/GatewayTestSupport.h"

#include "db/engines/NDBMySql.h"
#include "db/gateway/GatewayAccounts.h"

namespace {

std::vector<std::string> PythonRun(const char* module, int port, const std::vector<std::string>& statements,
                                   const std::string& login = std::string()) {
    ScratchDirectory scratch;
    std::string json = "[";
    for (size_t i = 0; i < statements.size(); ++i) json += (i ? "," : "") + peers::Json(statements[i]);
    peers::WriteFile(scratch / "statements.json", json + "]");
    const std::string command = std::string("timeout 60 /usr/bin/python3 '") + ZIL_SOURCE_DIR + "/tests/gateway/pyclient.py' " +
                                module + " " + std::to_string(port) + " '" + (scratch / "statements.json") +
                                "' shop " + login + " > '" + (scratch / "out.txt") + "' 2>&1";
    (void)std::system(command.c_str());
    return gw::Lines(peers::ReadFile(scratch / "out.txt"));
}

bool PythonHas(const char* module) {
    return std::system((std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null").c_str()) == 0;
}

const std::vector<std::string> kStatements = {
    "select name, city from customer where id=2",
    "select @@max_allowed_packet, @@session.autocommit",
    "show variables like 'character_set_c%'",
    "select DATABASE(), VERSION()",
    "select nosuch from customer",
    "select name from customer where name='Nobody'",
};

TEST(GatewayConnectors, TodaysClientsConnectAndQuery) {
    gw::ShopFiles shop;
    ASSERT_TRUE(shop.filled);
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));
    const std::string common[] = {
        R"x({"fields":["name","city"],"rows":[["Bert","Bergen"]]})x",
        R"x({"fields":["Variable_name","Value"],"rows":[["character_set_client","utf8mb4"],["character_set_connection","utf8mb4"]]})x",
        R"x({"fields":["DATABASE()","VERSION()"],"rows":[["shop","4.0.0"]]})x",
        R"x({"error":1054,"message":"Unknown column 'nosuch' in table 'customer'"})x",
        R"x({"fields":["name"],"rows":[]})x",
    };
    const auto check = [&](const std::vector<std::string>& out, const char* autocommit, const char* who) {
        ASSERT_GE(out.size(), kStatements.size()) << who << ": " << (out.empty() ? "" : out[0]);
        EXPECT_EQ(out[0], common[0]) << who;
        EXPECT_EQ(out[1], std::string(R"x({"fields":["@@max_allowed_packet","@@session.autocommit"],"rows":[["16777216",")x") +
                              autocommit + "\"]]}")
            << who;
        for (size_t i = 2; i < kStatements.size(); ++i) EXPECT_EQ(out[i], common[i - 1]) << who << ": " << kStatements[i];
    };

    // The npm mysql2 driver.
    if (!gw::NodeClientReady() || access((gw::NodeDir() + "/node_modules/mysql2/package.json").c_str(), R_OK) != 0)
        SKIP_WITHOUT_PEER("node with the npm package mysql2 (npm install --prefix tests/gateway/node)");
    check(gw::NodeRun(gateway.port, kStatements, "shop", "mysql2"), "1", "mysql2");

    // PyMySQL and mysqlclient switch autocommit off at connect; both ping and
    // select the database again.
    for (const char* module : {"pymysql", "MySQLdb"}) {
        if (!PythonHas(module)) SKIP_WITHOUT_PEER(std::string("python3 module ") + module);
        const std::vector<std::string> out = PythonRun(module, gateway.port, kStatements);
        check(out, "0", module);
        EXPECT_EQ(out.back(), R"x({"database":"shop"})x") << module;
    }

    // The mariadb command-line client, twice at the same time: one waits in
    // a statement-less session while the other runs.
    if (peers::OnPath("mariadb").empty()) SKIP_WITHOUT_PEER("the mariadb command-line client");
    ScratchDirectory scratch;
    const std::string client = "mariadb -h127.0.0.1 -P" + std::to_string(gateway.port) + " -uanyone -pwhatever ";
    peers::Process waiting;
    ASSERT_TRUE(waiting.Start({"sh", "-c", "sleep 3 | " + client + "shop"}, false));
    const std::string command = client + "--batch -e \"select @@version_comment limit 1; select name, credit, born from "
                                         "customer where id=3; show databases; select 1\" shop > '" +
                                (scratch / "out.txt") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << peers::ReadFile(scratch / "out.txt");
    EXPECT_EQ(peers::ReadFile(scratch / "out.txt"),
              "@@version_comment\nTavrosk: 4.0.0\nname\tcredit\tborn\nCleo\t-3.75\t1985-12-31\nDatabase\nshop\n1\n1\n");
}

// Accounts: MySQL's own stored forms of "secret" (as its PASSWORD() and
// OLD_PASSWORD() give them) let in the right password and nothing else,
// whatever the client and the password method it starts with.
TEST(GatewayConnectors, AccountsLetInTheRightPasswordOnly) {
    const std::string hash41 = "*14E65567ABDB5135D0CFD9A70B3032C179A49EE7", hash323 = "428567f408994404";
    EXPECT_EQ(gateway::StoredHash41("secret").Text(), hash41);
    EXPECT_EQ(gateway::StoredHash323("secret").Text(), hash323);
    gw::ShopFiles shop("<Users><User id=\"zil\"><Password>" + hash41 + "</Password><Password>" + hash323 +
                       "</Password></User><User id=\"guest\"/></Users>\n");
    ASSERT_TRUE(shop.filled);
    gw::Gateway gateway;
    ASSERT_TRUE(gateway.Start(shop.Config()));

    const std::string denied = R"x({"error":1045,"message":"Access denied for user 'zil'"})x";
    if (!PythonHas("pymysql")) SKIP_WITHOUT_PEER("python3 module pymysql");
    const std::vector<std::string> query = {"select name from customer where id=2"};
    EXPECT_EQ(PythonRun("pymysql", gateway.port, query, "zil secret")[0], R"x({"fields":["name"],"rows":[["Bert"]]})x");
    EXPECT_EQ(PythonRun("pymysql", gateway.port, query, "zil Secret")[0], denied);
    EXPECT_EQ(PythonRun("pymysql", gateway.port, query, "guest ''")[0], R"x({"fields":["name"],"rows":[["Bert"]]})x");
    EXPECT_EQ(PythonRun("pymysql", gateway.port, query, "guest secret")[0],
              R"x({"error":1045,"message":"Access denied for user 'guest'"})x");

    // The mariadb client, also starting with another password method (the
    // gateway switches it to the native one).
    if (peers::OnPath("mariadb").empty()) SKIP_WITHOUT_PEER("the mariadb command-line client");
    ScratchDirectory scratch;
    const struct {
        const char* options;
        const char* out;
    } cases[] = {
        {"-uzil -psecret", "1\n1\n"},
        {"-uzil -psecret --default-auth=mysql_clear_password", "1\n1\n"},
        {"-uzil -pwrong", "ERROR 1045 (28000): Access denied for user 'zil'\n"},
        {"-uzil", "ERROR 1045 (28000): Access denied for user 'zil'\n"},
        {"-unobody -psecret", "ERROR 1045 (28000): Access denied for user 'nobody'\n"},
    };
    for (const auto& c : cases) {
        const std::string command = "mariadb -h127.0.0.1 -P" + std::to_string(gateway.port) + " " + c.options +
                                    " --batch -e 'select 1' shop > '" + (scratch / "out.txt") + "' 2>&1";
        (void)std::system(command.c_str());
        EXPECT_EQ(peers::ReadFile(scratch / "out.txt"), c.out) << c.options;
    }

    // A 4.0 client answers the first 8 scramble bytes with the 3.23 token.
    for (const char* password : {"secret", "wrong"}) {
        gw::RawClient old;
        std::string hello, answer;
        ASSERT_TRUE(old.Connect(gateway.port) && old.Read(hello));
        const size_t at = hello.find('\0', 1) + 1 + 4;
        const NString token = NDBMySql::Token323(NString(hello.substr(at, 8)), password);
        const std::string login = std::string("\x05\x24\0\0\0", 5) + "zil" + std::string(1, '\0') +
                                  std::string(token.View()) + std::string(1, '\0');
        ASSERT_TRUE(old.SendPacket(login, 1) && old.Read(answer));
        EXPECT_EQ(gw::RawClient::Code(answer), std::strcmp(password, "secret") == 0 ? 0 : 1045) << password;
    }
}

} // namespace
