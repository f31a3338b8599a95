// The MySQL client engine against a real MariaDB server started for these
// tests on a private data directory and a loopback port.

#include "DbTestSupport.h"
#include "db/NQuery.h"
#include "db/engines/NDBMySql.h"
#include "gateway/MariaDbServer.h"

#include <memory>

namespace {

// Turns each byte into two lowercase hex digits, high half first, so the tokens can be compared as
// text; for example byte 0xA3 is 163, 163 >> 4 is 10 giving 'a' and 163 & 15 is 3 giving '3', so
// "a3". The cast to unsigned char keeps bytes above 127 from shifting in sign bits and indexing
// outside the digit table.
std::string Hex(const NString& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : bytes.View()) {
        out += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// The tokens against those of an independent implementation (the npm
// package mysql, which the gateway tests use as their client).
TEST(MySqlTokens, MatchTheClientLibrary) {
    // Token323 yields 8 bytes here (16 hex digits).
    EXPECT_EQ(Hex(NDBMySql::Token323("58203147", "secret")), "5f7a7c87a39200ed");
    // The length is passed explicitly so the 0x01 and 0x7f bytes and the embedded space all reach
    // the token.
    EXPECT_EQ(Hex(NDBMySql::Token323(NString("\x01\x7f ab;xyZ", 8), "pass word")), "585645575c57565e");
    // Token41 yields 20 bytes (40 hex digits).
    EXPECT_EQ(Hex(NDBMySql::Token41("0123456789abcdefghij", "secret")), "f5a50d07fe9427abb46de2e8644aae763fd9b935");
    // An empty password gives an empty token rather than a 20-byte one.
    EXPECT_EQ(NDBMySql::Token41("0123456789abcdefghij", "").Length(), 0);
}

TEST(MySqlDetails, WrapAtSpaceNearTheSliceEnd) {
    const NString text = NString(66, 'a') + " " + NString(10, 'b');
    // 66 a's, a space and 10 b's make 77 characters, too long for one slice, so the break comes
    // just after the space and each piece ends with "\r".
    EXPECT_EQ(S(NDBMySql::WrapDetails(text)), std::string(66, 'a') + " \r" + std::string(10, 'b') + "\r");
    const NString solid(75, 'c');
    // With no space to break at, the cut is hard: 75 characters become 70 and 5, each ending with
    // "\r".
    EXPECT_EQ(S(NDBMySql::WrapDetails(solid)), std::string(70, 'c') + "\r" + std::string(5, 'c') + "\r");
}

// The three %s are filled in order with the database name, one extra field line and one extra
// index line (see Open). The phone field with array="2" becomes two columns, phone and phone_1.
// The table name order is quoted with backticks in the raw SQL below.
constexpr const char* kSchema = R"xml(<Schema>
  <Database name="%s">
    <Table name="customer" caption="Customers">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="name" type="VARCHAR(40)"/>
      <Field name="credit" type="DECIMAL(12,2)" default="0.00"/>
      <Field name="born" type="DATE" null="yes"/>
      <Field name="status" type="ENUM" default="A"><Value name="A" description="Active"/><Value name="X"/></Field>
      <Field name="card" type="VARCHAR(32)" encoded="yes" null="yes"/>
      <Field name="notes" type="TEXT" compressed="yes" null="yes"/>
      <Field name="phone" type="VARCHAR(20)" array="2"/>
      <Field name="Sort" type="INT"/>
      %s
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_name"><Segment field="name"/><Segment field="Sort"/></Index>
      %s
    </Table>
    <Table name="order" caption="Orders">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="customer_id" type="BIGINT"/>
      <Field name="number" type="INT"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_customer"><Segment field="customer_id"/><Segment field="number"/></Index>
    </Table>
  </Database>
</Schema>)xml";

// One MariaDB server serves the whole suite. Each test loads kSchema under its own database name,
// connects through the MySQL engine, and checks the results directly with server->Sql.
class MySqlEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With no server available, server stays null and SetUp skips each test.
        if (!MariaDbServer::Available()) return;
        server = new MariaDbServer;
        // On a failed start the error text is kept before the object is deleted, so every test
        // fails with that reason at the ASSERT in SetUp.
        if (!server->Start()) {
            failure = server->Error();
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override {
        // The availability check comes first so that a missing server skips the test instead of
        // failing the assert below.
        if (!MariaDbServer::Available()) SKIP_WITHOUT_PEER(MariaDbServer::kMissing);
        ASSERT_TRUE(server) << failure;
        RegisterMySqlEngine();
        NDataSet::SetDefault(&rows);
        Messages().clear();
        // The hook lambda captures nothing, so it reaches the collected messages through the
        // static accessor Messages.
        SetDBMessageHook([](const NString& caption, const NString& text) {
            Messages().emplace_back(S(caption), S(text));
        });
    }
    void TearDown() override {
        // Ends any transaction a test left open, so its table locks cannot carry into the next
        // test. UnregisterAll lets the next test load a schema with the same names.
        ClearTransaction(false);
        NDB::UnregisterAll();
        NDataSet::SetDefault(nullptr);
        SetDBMessageHook(nullptr);
    }
    // A function-local static, reachable both from the capture-less hook and from the tests.
    static std::vector<std::pair<std::string, std::string>>& Messages() {
        static std::vector<std::pair<std::string, std::string>> messages;
        return messages;
    }

    // Builds one Database element aimed at the loopback port of the running server. Its default
    // user and password are the pair the login test expects to succeed.
    static std::string Element(const std::string& db, const std::string& user = "zil",
                               const std::string& password = "secret") {
        return "<Database id=\"" + db + "\"><Type>MySQL</Type><Server>127.0.0.1:" + std::to_string(server->Port()) +
               "</Server><Username>" + user + "</Username><Password>" + password + "</Password></Database>";
    }
    // Wraps a single element. The shared-connection test instead puts two Element strings in one
    // Config.
    static std::string Config(const std::string& db, const std::string& user = "zil",
                              const std::string& password = "secret") {
        return "<Config>" + Element(db, user, password) + "</Config>";
    }
    // Registers the schema under the name and connects it (creating the database).
    NDB* Open(const std::string& name, const std::string& extraField = "", const std::string& extraIndex = "",
              bool create = true) {
        // EXPECT rather than ASSERT because the helper returns a value. On failure db may come
        // back null, so callers that go on assert it.
        NString error;
        EXPECT_TRUE(LoadSchemaText(Format(kSchema, N(name), N(extraField), N(extraIndex)), &error))
            << S(error);
        EXPECT_TRUE(config.Parse(N(Config(name))));
        NDB* db = NDB::Find(N(name));
        // The third Connect argument allows the database to be created. Without it an unknown
        // database is refused (see UnknownDatabaseWithoutCreateIsRefused).
        EXPECT_TRUE(db && db->Connect(config, true, create)) << logs.Log();
        return db;
    }

    // Each text value is parsed into element 0 of its field, then the row is saved. The saved row
    // is returned so the caller can read its id.
    NTableData* Insert(NTable* table, std::initializer_list<std::pair<const char*, const char*>> values) {
        NTableData* row = table->InsertNew();
        for (const auto& [field, text] : values) table->Field(field)->MySqlConvertFrom(text, 0, row);
        EXPECT_TRUE(table->Save(0, row)) << logs.Log();
        return row;
    }
    // element picks the array slot; 1 reads the second phone, stored in column phone_1.
    static std::string Get(NTableData* row, const char* field, int element = 0) {
        return S(row->Table()->Field(field)->TextForm(element, row));
    }

    // Static because the server is started once per suite and shared by every test.
    static MariaDbServer* server;
    static std::string failure;
    ScratchLogDirectory logs;
    NDataSet rows{"mysql"};
    NXmlDoc config;
};

MariaDbServer* MySqlEngineTest::server = nullptr;
std::string MySqlEngineTest::failure;

TEST_F(MySqlEngineTest, LoginWithBothPasswordTokensAndRefusal) {
    // 4.1 token (native password), 3.23 token (old password), wrong password.
    for (const auto& [user, password, ok] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"zil", "secret", true}, {"old", "oldpw", true}, {"zil", "wrong", false}}) {
        // The registry is emptied and the schema reloaded on every pass, so each login attempt
        // starts from a fresh NDB.
        NDB::UnregisterAll();
        ASSERT_TRUE(LoadSchemaText(Format(kSchema, NString("login_db"), NString(""), NString(""))));
        NXmlDoc doc;
        ASSERT_TRUE(doc.Parse(N(Config("login_db", user, password))));
        NDB* db = NDB::Find("login_db");
        EXPECT_EQ(db->Connect(doc, true, true), ok) << user << "\n" << logs.Log();
        if (!ok) {
            const std::string report = logs.Log();
            // These searches must match the logged text exactly. #1045 is the MySQL access-denied
            // code.
            EXPECT_NE(report.find("Datebase login"), std::string::npos) << report;
            EXPECT_NE(report.find("MySql error"), std::string::npos) << report;
            EXPECT_NE(report.find("#1045"), std::string::npos) << report;
            EXPECT_NE(report.find("Server: 127.0.0.1:"), std::string::npos) << report;
        }
        // Disconnect runs after the refused login as well, before the next pass reloads.
        db->Disconnect();
    }
}

TEST_F(MySqlEngineTest, UnknownDatabaseWithoutCreateIsRefused) {
    ASSERT_TRUE(LoadSchemaText(Format(kSchema, NString("never_made"), NString(""), NString(""))));
    ASSERT_TRUE(config.Parse(N(Config("never_made"))));
    NDB* db = NDB::Find("never_made");
    // create is false, so Connect must fail with MySQL error #1049 (unknown database). The empty
    // SHOW DATABASES result shows nothing was created.
    EXPECT_FALSE(db->Connect(config, true, false));
    EXPECT_NE(logs.Log().find("MySqlUse could not use"), std::string::npos) << logs.Log();
    EXPECT_NE(logs.Log().find("#1049"), std::string::npos);
    EXPECT_EQ(server->Sql("SHOW DATABASES LIKE 'never_made'"), "");
}

TEST_F(MySqlEngineTest, RowsGoInAndComeBackThroughEveryRead) {
    NDB* db = Open("rows_db");
    ASSERT_TRUE(db);
    NTable* customer = db->Table("customer");
    NTableData* anna = customer->InsertNew();
    for (const auto& [field, text] : {std::pair<const char*, const char*>{"name", "Anna"}, {"credit", "12.50"},
                                      {"born", "1990-03-09"}, {"card", "4111-1111"}, {"notes", "likes tea"},
                                      {"Sort", "2"}})
        customer->Field(field)->MySqlConvertFrom(text, 0, anna);
    // Anna is filled by hand instead of through Insert, because the phone goes into element 1,
    // which Insert never writes.
    customer->Field("phone")->MySqlConvertFrom("555-1", 1, anna);
    ASSERT_TRUE(customer->Save(0, anna));
    NTableData* bert = Insert(customer, {{"name", "Bert"}, {"status", "X"}, {"Sort", "1"}});
    const int64_t annaId = anna->Id(), bertId = bert->Id();
    EXPECT_GT(annaId, 0);
    // The two saves got consecutive auto-increment ids.
    EXPECT_EQ(bertId, annaId + 1);
    NDBEngine* engine = customer->Engine();
    EXPECT_EQ(engine->Rows(customer), 2);
    // The next auto-increment value is one past Bert.
    EXPECT_EQ(engine->NextAutoIncrement(customer), bertId + 1);

    // The stored forms: the card encrypted, the notes compressed, NULL kept.
    EXPECT_EQ(server->Sql("SELECT card IS NULL, card='4111-1111', UNCOMPRESS(notes) FROM rows_db.customer WHERE name='Anna'"),
              "0\t0\tlikes tea");
    // Sql returns columns separated by tabs and rows by newlines. Bert never set born or card, so
    // both are stored as NULL.
    EXPECT_EQ(server->Sql("SELECT born IS NULL, card IS NULL FROM rows_db.customer WHERE name='Bert'"), "1\t1");

    // FindKey by id and by name, and a range read in index order.
    customer->DeleteTableData();
    // The cached rows were dropped just before, so this read has to go to the server. FindKey
    // returns the number of rows found.
    ASSERT_EQ(engine->FindKey(customer->Index("primary"), NKey::Int64(annaId), true, 0), 1);
    NTableData* read = customer->CurrentRow();
    EXPECT_EQ(Get(read, "name"), "Anna");
    EXPECT_EQ(Get(read, "credit"), "12.50");
    EXPECT_EQ(Get(read, "born"), "1990-03-09");
    EXPECT_EQ(Get(read, "card"), "4111-1111");
    EXPECT_EQ(Get(read, "notes"), "likes tea");
    EXPECT_EQ(Get(read, "phone", 1), "555-1");
    // Anna never set status, so the schema default A came back.
    EXPECT_EQ(Get(read, "status"), "A");
    // The lowercase key "bert" still finds the row named "Bert".
    EXPECT_EQ(engine->FindKey(customer->Index("by_name"), NKey::Text("bert"), true, 0), 1);
    EXPECT_EQ(Get(customer->CurrentRow(), "name"), "Bert");
    EXPECT_TRUE(customer->Field("born")->IsNull(0, customer->CurrentRow()));
    // A miss returns 0 and logs the value and index name.
    EXPECT_EQ(engine->FindKey(customer->Index("by_name"), NKey::Text("nobody"), true, 0), 0);
    EXPECT_NE(logs.Log().find("FindKey cannot find key\r\nValue: nobody\r\nIndex: by_name"), std::string::npos);
    customer->DeleteTableData();
    // NKey::None with kFindRange reads every row in primary index order, which here is 2 rows.
    EXPECT_EQ(engine->FindKey(customer->Index("primary"), NKey::None(), true, NDBEngine::kFindRange), 2);

    // A query with an order and a window.
    NQuery query(customer);
    // Ordered by Sort, Bert (1) comes before Anna (2), so result 0 is Bert.
    query.orderField = customer->Field("Sort");
    EXPECT_EQ(query.Rows(), 2);
    ASSERT_TRUE(query.GetQueryResult(0));
    EXPECT_EQ(Get(customer->CurrentRow(), "name"), "Bert");
    NQuery window(customer);
    window.orderField = customer->Field("name");
    // Descending by name with a limit of 1 leaves only Bert, who sorts after Anna.
    window.descending = true;
    window.limit = 1;
    EXPECT_EQ(window.Rows(), 1);
    ASSERT_TRUE(window.GetQueryResult(0));
    EXPECT_EQ(Get(customer->CurrentRow(), "name"), "Bert");

    // Update through the transaction, version read back, delete.
    NTableData* row = customer->CurrentRow();
    // A save raises lock_version by exactly one, both on the server and as GetVersion reports it.
    const int64_t version = engine->GetVersion(customer, row);
    customer->Field("name")->MySqlConvertFrom("Bertha", 0, row);
    ASSERT_TRUE(customer->Save(0, row));
    EXPECT_EQ(server->Sql("SELECT name, lock_version FROM rows_db.customer WHERE id=" + std::to_string(row->Id())),
              "Bertha\t" + std::to_string(version + 1));
    EXPECT_EQ(engine->GetVersion(customer, row), version + 1);
    EXPECT_TRUE(engine->ReadCurrentData(customer, row, true));
    // The delete passes the version check because nothing changed the row in between. Afterwards
    // GetVersion reports -1 and ReadCurrentData fails for the missing row.
    ASSERT_TRUE(customer->Delete(NTable::kCheckVersion, row));
    EXPECT_EQ(engine->GetVersion(customer, row), -1);
    EXPECT_FALSE(engine->ReadCurrentData(customer, row, true));
    EXPECT_NE(logs.Log().find("ReadCurrentData cannot read row"), std::string::npos);
    // Only Anna is left.
    EXPECT_EQ(engine->Rows(customer), 1);
}

// The server raises lock_version behind the engine's back, so the version check on delete must
// refuse. The row stays, and the user-facing message goes through the hook.
TEST_F(MySqlEngineTest, DeleteOfARowChangedByAnotherUserIsRefused) {
    NDB* db = Open("conflict_db");
    NTable* customer = db->Table("customer");
    NTableData* row = Insert(customer, {{"name", "Carl"}});
    const std::string id = std::to_string(row->Id());
    ASSERT_TRUE(server->Exec("UPDATE conflict_db.customer SET lock_version=lock_version+1 WHERE id=" + id));
    EXPECT_FALSE(customer->Delete(NTable::kCheckVersion, row));
    EXPECT_EQ(server->Sql("SELECT COUNT(*) FROM conflict_db.customer"), "1");
    ASSERT_FALSE(Messages().empty());
    EXPECT_NE(Messages().back().second.find("has been modified by another user"), std::string::npos);
}

TEST_F(MySqlEngineTest, CheckTableAltersColumnsIndexesAndEncoding) {
    NDB* db = Open("check_db");
    NTable* customer = db->Table("customer");
    Insert(customer, {{"name", "Dora"}, {"notes", "plain note"}});
    // The table as created: every column and index of the declaration.
    EXPECT_EQ(server->Sql("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.COLUMNS "
                          "WHERE TABLE_SCHEMA='check_db' AND TABLE_NAME='customer'"),
              "id,lock_version,name,credit,born,status,card,notes,phone,phone_1,Sort");
    // Ordered by column name, card comes before status. The encoded card is marked [ENCODE], and
    // the enum carries its described value A=Active.
    EXPECT_EQ(server->Sql("SELECT COLUMN_COMMENT FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='check_db' AND "
                          "COLUMN_NAME IN ('status','card') ORDER BY COLUMN_NAME"),
              "[ENCODE]\nA=Active");
    EXPECT_NE(server->Sql("SHOW INDEX FROM check_db.customer WHERE Key_name='by_name'"), "");
    // Checking a table that was just created succeeds.
    EXPECT_TRUE(customer->Engine()->CheckTable(customer, 0));
    const std::string before = server->Sql("SHOW CREATE TABLE check_db.customer");

    // The same database declared again with a new field and index, and with
    // the notes no longer compressed: the check alters the table.
    db->Disconnect();
    // Unregistering lets Open load kSchema again under the same name, now with the extra email
    // field and by_email index.
    NDB::UnregisterAll();
    NDB* again = Open("check_db", R"x(<Field name="email" type="VARCHAR(80)" null="yes" default="none@example.com"/>)x",
                      R"x(<Index name="by_email" unique="yes"><Segment field="email"/></Index>)x");
    NTable* table = again->Table("customer");
    // Connecting alone leaves the table untouched. Only CheckTable adds the column and index.
    EXPECT_EQ(before, server->Sql("SHOW CREATE TABLE check_db.customer")); // nothing happens before the check
    EXPECT_TRUE(table->Engine()->CheckTable(table, 0)) << logs.Log();
    EXPECT_EQ(server->Sql("SELECT COLUMN_NAME, COLUMN_DEFAULT, IS_NULLABLE FROM information_schema.COLUMNS WHERE "
                          "TABLE_SCHEMA='check_db' AND TABLE_NAME='customer' AND COLUMN_NAME='email'"),
              "email\t'none@example.com'\tYES");
    // NON_UNIQUE 0 means the new index is unique.
    EXPECT_EQ(server->Sql("SELECT NON_UNIQUE, COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA='check_db' "
                          "AND INDEX_NAME='by_email'"),
              "0\temail");
    // A second check finds nothing to change.
    const std::string after = server->Sql("SHOW CREATE TABLE check_db.customer");
    // A second check produces an identical SHOW CREATE TABLE.
    EXPECT_TRUE(table->Engine()->CheckTable(table, 0));
    EXPECT_EQ(after, server->Sql("SHOW CREATE TABLE check_db.customer"));
    // The reloaded schema still declares notes compressed, so the stored note is still readable
    // through UNCOMPRESS.
    EXPECT_EQ(server->Sql("SELECT UNCOMPRESS(notes) FROM check_db.customer"), "plain note");
}

TEST_F(MySqlEngineTest, ColumnsThatLoseTheirFieldAreDroppedAndEncodingChangesKeepTheData) {
    NDB* db = Open("drop_db");
    Insert(db->Table("customer"), {{"name", "Emil"}, {"card", "secret-card"}});
    db->Disconnect();
    NDB::UnregisterAll();
    // Declared without "Sort" and with the card plain: Sort is dropped, the
    // card is decrypted into the column.
    std::string schema = Format(kSchema, NString("drop_db"), NString(""), NString("")).Text();
    // Each cut is erased at its first occurrence. Removing the Sort segment keeps by_name from
    // naming the dropped field, and card is the only field marked encoded.
    for (const std::string cut : {R"(<Field name="Sort" type="INT"/>)", R"(<Segment field="Sort"/>)", R"( encoded="yes")"})
        schema.erase(schema.find(cut), cut.size());
    ASSERT_TRUE(LoadSchemaText(N(schema)));
    ASSERT_TRUE(config.Parse(N(Config("drop_db"))));
    NDB* again = NDB::Find("drop_db");
    // create is false here because drop_db already exists from the first connection.
    ASSERT_TRUE(again->Connect(config, true, false));
    NTable* customer = again->Table("customer");
    EXPECT_TRUE(customer->Engine()->CheckTable(customer, 0)) << logs.Log();
    EXPECT_EQ(server->Sql("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='drop_db' AND "
                          "COLUMN_NAME='Sort'"),
              "0");
    // After the check the card column holds the plain text, not the encoded form.
    EXPECT_EQ(server->Sql("SELECT card FROM drop_db.customer"), "secret-card");
    // lock_version is never dropped.
    EXPECT_EQ(server->Sql("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='drop_db' AND "
                          "TABLE_NAME='customer' AND COLUMN_NAME='lock_version'"),
              "1");
}

TEST_F(MySqlEngineTest, SharedConnectionLocksAndReconnection) {
    NDB* first = Open("share_a");
    NString error;
    ASSERT_TRUE(LoadSchemaText(Format(kSchema, NString("share_b"), NString(""), NString("")), &error)) << S(error);
    NXmlDoc both;
    // Both databases use the same server and user, so the second Connect joins the first's
    // connection instead of opening another.
    ASSERT_TRUE(both.Parse(N("<Config>" + Element("share_a") + Element("share_b") + "</Config>")));
    NDB* second = NDB::Find("share_b");
    ASSERT_TRUE(second->Connect(both, true, true)) << logs.Log();
    ASSERT_EQ(first->Server(), second->Server());
    EXPECT_EQ(first->Server()->Users(), 2);

    // Statements of the two databases alternate on the one connection.
    Insert(first->Table("order"), {{"number", "1"}});
    // Inserts alternate between the two databases. Each row must still land in its own database
    // even though the default database switches on the one connection.
    Insert(second->Table("order"), {{"number", "2"}});
    Insert(first->Table("order"), {{"number", "3"}});
    EXPECT_EQ(server->Sql("SELECT GROUP_CONCAT(number ORDER BY number) FROM share_a.`order`"), "1,3");
    EXPECT_EQ(server->Sql("SELECT GROUP_CONCAT(number) FROM share_b.`order`"), "2");

    // Locks come and go with the transaction.
    NTable* order = first->Table("order");
    // While the transaction is open the order table is in use on the server. After
    // ClearTransaction no table is.
    BeginTransaction(order);
    EXPECT_NE(server->Sql("SHOW OPEN TABLES FROM share_a WHERE In_use > 0"), "");
    ClearTransaction();
    EXPECT_EQ(server->Sql("SHOW OPEN TABLES FROM share_a WHERE In_use > 0"), "");

    // The server ends the session: the next statement reconnects.
    auto* connection = static_cast<NMySqlServer*>(first->Server());
    // threadId is the server's id for the shared connection, which KILL ends.
    ASSERT_TRUE(server->Exec("KILL " + std::to_string(connection->threadId)));
    // A short pause lets the server finish closing the session before the next statement.
    usleep(200000);
    // The count still comes back as 2 after reconnecting. The second database also works on the
    // new connection.
    EXPECT_EQ(order->Engine()->Rows(order), 2) << logs.Log();
    EXPECT_EQ(second->Table("order")->Engine()->Rows(second->Table("order")), 1);

    // Disconnecting the last user closes the shared connection.
    first->Disconnect();
    // Disconnecting one user lowers the count but leaves the connection open for the other.
    EXPECT_EQ(second->Server()->Users(), 1);
    second->Disconnect();
}

TEST_F(MySqlEngineTest, FailingStatementsAreReportedWithServerDetailsAndAProcessList) {
    NDB* db = Open("report_db");
    NTable* customer = db->Table("customer");
    auto* engine = static_cast<NDBMySql*>(customer->Engine());
    {
        // While the scope lives, failure reports carry the operation name, the table and the
        // server address.
        NDB::OperationScope scope(db, "Query", customer);
        EXPECT_FALSE(engine->Execute("SELECT nothing FROM nowhere", "MySql Query"));
    }
    const std::string log = logs.Log();
    // Report lines are separated by "\r\n". #1146 is the MySQL code for a missing table, and
    // PendingError keeps it afterwards.
    EXPECT_NE(log.find("Query\r\nNTable: report_db.customer\r\nServer: 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("MySql Query\r\nSELECT nothing FROM nowhere\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("#1146\r\n"), std::string::npos) << log;
    EXPECT_EQ(engine->PendingError(), 1146);
    // The failure also dumps SHOW FULL PROCESSLIST into MYSQLPROCESS.1.LOG in the log directory.
    const std::string dump = peers::ReadFile(logs / "MYSQLPROCESS.1.LOG");
    EXPECT_NE(dump.find("SHOW FULL PROCESSLIST"), std::string::npos) << dump;

    // SQLTest writes the traffic.
    engine->SQLTest("SELECT 42");
    // SQLTest records the outgoing statement under **out** and the reply under **in**.
    const std::string traffic = peers::ReadFile(logs / "SQLTest.DBG");
    EXPECT_NE(traffic.find("**out**"), std::string::npos);
    EXPECT_NE(traffic.find("SELECT 42"), std::string::npos);
    EXPECT_NE(traffic.find("**in**"), std::string::npos);
}

} // namespace
