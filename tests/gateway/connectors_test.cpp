// Today's MySQL clients, which speak the 4.1 protocol, against the gateway:
// the mariadb command-line client, PyMySQL and mysqlclient (Debian's
// python3-pymysql and python3-mysqldb, hence /usr/bin/python3) and the npm
// mysql2 driver, each with what it asks at connect and a few statements.

#include "gateway/GatewayTestSupport.h"

namespace {

std::vector<std::string> PythonRun(const char* module, int port, const std::vector<std::string>& statements) {
    ScratchDirectory scratch;
    std::string json = "[";
    for (size_t i = 0; i < statements.size(); ++i) json += (i ? "," : "") + peers::Json(statements[i]);
    peers::WriteFile(scratch / "statements.json", json + "]");
    const std::string command = std::string("timeout 60 /usr/bin/python3 '") + ZIL_SOURCE_DIR + "/tests/gateway/pyclient.py' " +
                                module + " " + std::to_string(port) + " '" + (scratch / "statements.json") +
                                "' shop > '" + (scratch / "out.txt") + "' 2>&1";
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

} // namespace
