// Databases: registration, connecting from the configuration, binding, the
// error report, closing, shared server connections.

#include "DbTestSupport.h"

#include <functional>

namespace {

using Log = std::vector<std::string>;

// A database of one table with an id field, registered.
NDB* SimpleDatabase(const char* name, uint32_t flags = 0) {
    // Register puts the database in the registry list; the fixture's TearDown unregisters all of
    // them.
    auto* db = new NDB(name, flags);
    NTable* table = db->AddTable(new NTable("item"));
    table->AddField(new wNField("id"));
    EXPECT_TRUE(NDB::Register(db));
    return db;
}

class DatabaseTest : public DbTest {
protected:
    bool Configure(const char* text) { return config.Parse(text); }
};

TEST_F(DatabaseTest, RegisteredDatabasesKeepTheirOrder) {
    NDB* a = SimpleDatabase("a");
    NDB* b = SimpleDatabase("b");
    NDB* c = SimpleDatabase("c");
    // Held by unique_ptr because Register refuses it, so the registry never takes it.
    auto duplicate = std::make_unique<NDB>("B");
    EXPECT_FALSE(NDB::Register(duplicate.get())); // names compare without case
    EXPECT_EQ(NDB::Count(), 3);
    EXPECT_EQ(NDB::First(), a);
    EXPECT_EQ(a->Next(), b);
    EXPECT_EQ(b->Next(), c);
    EXPECT_EQ(c->Next(), nullptr);

    // Unregister hands ownership back, so b is deleted when removed leaves scope.
    std::unique_ptr<NDB> removed = NDB::Unregister(b);
    EXPECT_EQ(removed.get(), b);
    EXPECT_EQ(a->Next(), c);
    EXPECT_EQ(NDB::Count(), 2);
    EXPECT_EQ(NDB::Find("b"), nullptr);
    // Table lookup searches every registered database without case and finds a's "item".
    EXPECT_EQ(NDB::FindTable("ITEM"), a->TableAt(0));

    // Moving tables (a gateway's AssignTo) keeps them usable.
    a->MoveTablesTo(c);
    // c keeps its own item and gains a's item, and positions are renumbered 0 and 1 within c.
    EXPECT_EQ(a->TableCount(), 0);
    EXPECT_EQ(c->TableCount(), 2);
    EXPECT_EQ(c->TableAt(0)->Database(), c);
    EXPECT_EQ(c->TableAt(0)->Position(), 0);
    EXPECT_EQ(c->TableAt(1)->Position(), 1);
}

TEST_F(DatabaseTest, ConfigurationElementIsFoundByAliasOrCutName) {
    ASSERT_TRUE(Configure(R"xml(<Config>
        <Database id="shop"><Type>Memory</Type></Database>
        <Database id="shop_eu"><Type>Memory</Type></Database>
        <Database id="sales"><Type>memory</Type></Database>
      </Config>)xml"));
    struct Case {
        const char* name;
        const char* alias;
        const char* element; // "" when nothing is found
    };
    // An element is found by the exact name, or by cutting "_" parts from the end: "shop_eu_x_9"
    // becomes "shop_eu_x", then "shop_eu", which exists. An alias replaces the name, so "other"
    // uses "sales". The type "memory" in lower case still selects the engine. "_shop" and "stock"
    // find no element.
    const Case cases[] = {
        {"shop", "", "shop"},          {"shop_2", "", "shop"}, {"shop_eu_3", "", "shop_eu"},
        {"shop_eu_x_9", "", "shop_eu"}, {"other", "sales", "sales"}, {"stock", "", ""},
        {"_shop", "", ""},
    };
    for (const Case& c : cases) {
        NDB* db = SimpleDatabase(c.name);
        db->SetAlias(c.alias);
        MemoryEngine::log.clear();
        const bool connected = db->Connect(config);
        EXPECT_EQ(connected, *c.element != 0) << c.name;
        if (*c.element) {
            // The log line names the database, then the id of the element it used.
            EXPECT_EQ(MemoryEngine::log, Log{"Connect " + std::string(c.name) + " " + c.element}) << c.name;
            EXPECT_TRUE(db->IsConnected() && db->IsBound());
        }
    }
    // With no element, the type is empty, so the report ends "Engine not supported" with nothing
    // after it.
    EXPECT_NE(logs.Log().find("Database server connect\r\nNDatabase: stock\r\nEngine not supported \r\n"),
              std::string::npos);
}

TEST_F(DatabaseTest, RefusedConnectsAreReportedAndLeaveTheDatabaseDisconnected) {
    ASSERT_TRUE(Configure(R"xml(<Config>
        <Database id="odd"><Type>Bogus</Type></Database>
        <Database id="down"><Type>Memory</Type><Fail>yes</Fail></Database>
        <Database id="kid"><Type>Memory</Type></Database>
      </Config>)xml"));
    struct Case {
        const char* name;
        uint32_t flags;
        const char* message;
    };
    // The three refusals are an unknown engine type, an engine whose Connect returns false, and a
    // child database asked to connect without the request for it.
    const Case cases[] = {
        {"odd", 0, "Database server connect\r\nNDatabase: odd\r\nEngine not supported Bogus\r\n"},
        {"down", 0, "Database server connect\r\nNDatabase: down\r\nFailed to connect to database\r\n"},
        {"kid", NDB::kChild, "Database server connect\r\nNDatabase: kid\r\nNon-child connect attempt\r\n"},
    };
    for (const Case& c : cases) {
        NDB* db = SimpleDatabase(c.name, c.flags);
        EXPECT_FALSE(db->Connect(config)) << c.name;
        EXPECT_FALSE(db->IsConnected());
        EXPECT_EQ(db->Engine(), nullptr);
        // A failed connect leaves no operation name behind for later reports.
        EXPECT_TRUE(db->Operation().IsEmpty());
        EXPECT_NE(logs.Log().find(c.message), std::string::npos) << c.name;
    }
    // Without reporting nothing more is logged; a child connects on request.
    const std::string before = logs.Log();
    // The second argument false suppresses the report, so the error log is unchanged.
    EXPECT_FALSE(NDB::Find("down")->Connect(config, false));
    EXPECT_EQ(logs.Log(), before);
    EXPECT_TRUE(NDB::Find("kid")->Connect(config, true, false, true));
}

TEST_F(DatabaseTest, FirstConnectChecksTablesOnceWhenTheEngineAsks) {
    ASSERT_TRUE(Configure(R"xml(<Config><Database id="native"><Type>MemoryChecked</Type></Database></Config>)xml"));
    NDB* db = SimpleDatabase("native");
    // The kNoStorage table is skipped by the check, so the status lines name only item and stock.
    db->AddTable(new NTable("view", NString(), NTable::kNoStorage))->AddField(new wNField("id"));
    db->AddTable(new NTable("stock"))->AddField(new wNField("id"));
    // The hook lambda captures nothing, so the vector it fills must be static.
    static std::vector<std::string> status;
    status.clear();
    SetDBStatusHook([](const NString& text) { status.push_back(S(text)); });

    ASSERT_TRUE(db->Connect(config));
    EXPECT_TRUE(db->IsChecked());
    EXPECT_EQ(status, (Log{"Checking: item", "Checking: stock"}));
    EXPECT_EQ(MemoryEngine::log, (Log{"Connect native native", "CheckTable item", "CheckTable stock"}));

    db->Disconnect();
    MemoryEngine::log.clear();
    ASSERT_TRUE(db->Connect(config));
    // The database stays checked after Disconnect, so the second connect checks nothing.
    EXPECT_EQ(MemoryEngine::log, Log{"Connect native native"});
}

TEST_F(DatabaseTest, ConnectAsKeepsOrChangesTheAlias) {
    ASSERT_TRUE(Configure(R"xml(<Config>
        <Database id="north"><Type>Memory</Type></Database>
        <Database id="south"><Type>Memory</Type></Database>
      </Config>)xml"));
    NDB* db = SimpleDatabase("shop");
    ASSERT_TRUE(db->ConnectAs("north", config));
    // Aliases compare without case, so "NORTH" logs nothing. "south" destroys the engine and
    // connects a new one.
    ASSERT_TRUE(db->ConnectAs("NORTH", config));
    ASSERT_TRUE(db->ConnectAs("south", config));
    EXPECT_EQ(MemoryEngine::log, (Log{"Connect shop north", "Destroyed shop", "Connect shop south"}));
}

TEST_F(DatabaseTest, BindingLaysOutTheRowAndFindsSpecialFields) {
    auto* db = new NDB("layout");
    NDB::Register(db);
    NTable* t = db->AddTable(new NTable("t"));
    NField* version = t->AddField(new lNField("revision", NField::kInt | NField::kVersion));
    NField* id = t->AddField(new wNField("id"));
    NField* flags = t->AddField(new cNField("flags", NField::kChar, 1, 3));
    NField* count = t->AddField(new lNField("count"));
    NField* amount = t->AddField(new fNField("amount"));
    NField* names = t->AddField(new sNField("names", NField::kVarChar, 10, 2));
    NField* day = t->AddField(new dNField("day"));
    NField* when = t->AddField(new tNField("when"));
    NField* sort = t->AddField(new lNField("SORT"));
    NField* secret = t->AddField(new sNField("secret", NField::kVarChar | NField::kEncodedMarker, 20));
    NField* zipped = t->AddField(new sNField("zipped", NField::kText | NField::kCompressedMarker));
    NField* plain = t->AddField(new lNField("plain", NField::kInt | NField::kCompressedMarker | NField::kSort));
    NField* marked = t->AddField(new lNField("marked", NField::kInt | NField::kFirstMarker));
    t->AddIndex(new NIndex("by_count"))->AddSegment("count");
    ASSERT_TRUE(db->Bind());

    EXPECT_EQ(t->IdField(), id);
    EXPECT_EQ(t->VersionField(), version);
    EXPECT_EQ(t->SortField(), sort);
    // Fixed values, each aligned to its size; a c array keeps a closing zero.
    EXPECT_EQ(version->Offset(), 0);
    EXPECT_EQ(id->Offset(), 8);
    EXPECT_EQ(flags->Offset(), 16);
    EXPECT_EQ(count->Offset(), 20);
    EXPECT_EQ(amount->Offset(), 24);
    // Text fields take slots of their own: names has two elements and takes slots 0 and 1, so
    // secret gets 2. day and when count from 0 in their own kinds.
    EXPECT_EQ(names->Slot(), 0);
    EXPECT_EQ(secret->Slot(), 2);
    EXPECT_EQ(day->Slot(), 0);
    EXPECT_EQ(when->Slot(), 0);
    EXPECT_EQ(flags->NullOffset(), 2);
    EXPECT_EQ(count->NullOffset(), 5);
    EXPECT_EQ(names->Item(), 7);
    EXPECT_EQ(t->NullSize(), 16);
    EXPECT_EQ(t->StoredItems(), 16);
    EXPECT_EQ(t->TextSlots(), 4);
    EXPECT_TRUE(count->IsIndexed());
    EXPECT_FALSE(amount->IsIndexed());
    // Markers are decoded and removed; only text fields take them.
    EXPECT_TRUE(secret->IsEncoded());
    EXPECT_EQ(secret->Type(), static_cast<uint32_t>(NField::kVarChar));
    EXPECT_TRUE(zipped->IsCompressed());
    EXPECT_FALSE(plain->IsCompressed());
    EXPECT_EQ(plain->Type(), NField::kInt | NField::kSort);
    EXPECT_TRUE(marked->HasFirstMarker());
    EXPECT_EQ(marked->Type(), static_cast<uint32_t>(NField::kInt));

    // Characters of an array stay apart.
    NTableData row(t);
    // Element -1 sets every element, as "xxx" shows, and the later write to count must not disturb
    // the closing zero.
    static_cast<cNField*>(flags)->Set('x', -1, &row);
    static_cast<lNField*>(count)->Set(-1, 0, &row);
    EXPECT_EQ(std::string(static_cast<cNField*>(flags)->GetPointer(0, &row)), "xxx");
}

TEST_F(DatabaseTest, BindingFailuresDisconnect) {
    ASSERT_TRUE(Configure(R"xml(<Config><Database id="shop"><Type>Memory</Type></Database></Config>)xml"));
    struct Case {
        const char* name;
        std::function<void(NTable*)> build;
        const char* message; // "" when binding succeeds
    };
    // A field ending in "_id" needs a table named by its prefix that has an "id" field, unless the
    // table has kNoRelations. "item_id" finds stock's item. The table "nothing" exists, but its
    // unique id is "key", not "id". An index segment must name an existing field.
    const Case cases[] = {
        {"orphan", [](NTable* t) { t->AddField(new wNField("ghost_id")); },
         "NTable: orphan.t\r\nNField: ghost_idCannot find related table: ghost\r\n"},
        {"free", [](NTable* t) { t->SetFlags(NTable::kNoRelations); t->AddField(new wNField("ghost_id")); }, ""},
        {"related", [](NTable* t) { t->AddField(new wNField("item_id")); }, ""},
        {"idless", [](NTable* t) { t->AddField(new wNField("nothing_id")); },
         "NField: nothing_idCannot find related field: id"},
        {"noindex", [](NTable* t) { t->AddIndex(new NIndex("ix"))->AddSegment("id").AddSegment("nope"); },
         "NTable: noindex.t\r\nNIndex: ixCannot associate index field: nope\r\n"},
    };
    SimpleDatabase("stock"); // holds the table "item"
    auto* other = new NDB("other");
    NDB::Register(other);
    other->AddTable(new NTable("nothing"))->AddField(new wNField("key", NField::kBigInt | NField::kUniqueId));
    for (const Case& c : cases) {
        auto* db = new NDB(c.name);
        NDB::Register(db);
        NTable* t = db->AddTable(new NTable("t"));
        t->AddField(new wNField("id"));
        c.build(t);
        // All cases use the alias "shop" and bind during Connect, so a binding failure leaves the
        // database disconnected.
        db->SetAlias("shop");
        const bool bound = db->Connect(config);
        EXPECT_EQ(bound, *c.message == 0) << c.name;
        EXPECT_EQ(db->IsConnected(), bound);
        if (*c.message) {
            EXPECT_NE(logs.Log().find(c.message), std::string::npos) << c.name;
        }
    }
    EXPECT_EQ(NDB::Find("related")->TableAt(0)->Field("item_id")->RelationTable(), NDB::FindTable("item"));

    auto* db = new NDB("noid");
    NDB::Register(db);
    db->AddTable(new NTable("t"))->AddField(new wNField("key"));
    // The only field is "key", without kUniqueId, so the table has no unique id.
    EXPECT_FALSE(db->Bind());
    EXPECT_NE(logs.Log().find("NTable: noid.t\r\nNo unique id defined in the table\r\n"), std::string::npos);
}

// A server connection that counts its closes.
struct CountingServer : NDBServer {
    // alive counts live server objects; closes counts Close calls, which do not destroy the
    // object.
    explicit CountingServer(const NString& address) : NDBServer(address) { ++alive; }
    ~CountingServer() override { --alive; }
    void Close() override { ++closes; }
    static int alive, closes;
};
int CountingServer::alive = 0;
int CountingServer::closes = 0;

NDBServer* MakeServer(const NString& address) { return new CountingServer(address); }

TEST_F(DatabaseTest, ErrorReportNamesOperationTableServerAndDetails) {
    NDB* db = Shop();
    db->AttachServer("db.example:3306", MakeServer);
    MemoryEngine::details = "#1045\rAccess denied\r";
    {
        NDB::OperationScope scope(db, "Find Key", customer);
        db->Error("Something failed", true);
    }
    // The report chains operation, table, server address, message and then the engine's details.
    // Closing the scope clears the operation and the current table.
    const std::string expected = "Find Key\rNTable: shop.customer\rServer: db.example:3306\rSomething failed\r#1045\rAccess denied\r";
    EXPECT_EQ(S(db->LastError()), expected);
    EXPECT_TRUE(db->Operation().IsEmpty());
    EXPECT_EQ(db->CurrentTable(), nullptr);
    EXPECT_EQ(MemoryEngine::log, Log{"DumpDebugInfo"});
    db->ReleaseServer();

    // A report raised while the engine dumps carries the first report; the
    // chain ends with it.
    MemoryEngine::nestedReportOnDump = true;
    db->Error("outer");
    // LastError keeps the outer report; the one raised during the dump follows it in the log.
    EXPECT_EQ(S(db->LastError()), "NDatabase: shop\router\r");
    const std::string log = logs.Log();
    const size_t nested = log.find("NDatabase: shop\r\nouter\r\n\r\nNDatabase: shop\r\nraised while dumping\r\n");
    EXPECT_NE(nested, std::string::npos);
    MemoryEngine::nestedReportOnDump = false;
    db->Error("later");
    EXPECT_EQ(S(db->LastError()), "NDatabase: shop\rlater\r");

    // Not connected: no dump.
    db->Disconnect();
    MemoryEngine::log.clear();
    db->Error("offline");
    EXPECT_EQ(MemoryEngine::log, Log{});
}

TEST_F(DatabaseTest, ServersAreSharedByAddressAndCloseAllPicksDatabases) {
    ASSERT_TRUE(Configure(R"xml(<Config>
        <Database id="one"><Type>Memory</Type></Database>
        <Database id="two"><Type>Memory</Type></Database>
      </Config>)xml"));
    NDB* one = SimpleDatabase("one", NDB::kCloseAll);
    NDB* two = SimpleDatabase("two");
    ASSERT_TRUE(one->Connect(config) && two->Connect(config));
    CountingServer::alive = CountingServer::closes = 0;
    NDBServer* a = one->AttachServer("mysql:3306", MakeServer);
    // Addresses compare without case, so both databases share one server with two users, and the
    // later attach becomes its last database.
    NDBServer* b = two->AttachServer("MYSQL:3306", MakeServer);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->Users(), 2);
    EXPECT_EQ(a->LastDatabase(), two);

    MemoryEngine::log.clear();
    NDB::CloseAll(false);
    // CloseAll reaches only databases flagged kCloseAll, and the shared server is closed once.
    EXPECT_EQ(MemoryEngine::log, Log{"CloseUnlocked one"});
    EXPECT_EQ(CountingServer::closes, 1);
    NDB::CloseAllQuiet(true);
    // With true, CloseAllQuiet covers two as well.
    EXPECT_EQ(MemoryEngine::log, (Log{"CloseUnlocked one", "CloseUnlockedQuiet one", "CloseUnlockedQuiet two"}));

    one->Disconnect();
    // The server lives until its last user disconnects.
    EXPECT_EQ(CountingServer::alive, 1);
    EXPECT_EQ(two->Server()->Users(), 1);
    two->Disconnect();
    EXPECT_EQ(CountingServer::alive, 0);
}

TEST_F(DatabaseTest, DisconnectDropsRowsUnlessAskedToKeepThem) {
    NDB* db = Shop();
    customer->InsertNew();
    customer->InsertNew();
    db->Disconnect(true);
    // Disconnect(true) keeps the inserted rows; a plain Disconnect drops them.
    EXPECT_EQ(customer->GetDataRows(), 2);
    db->Disconnect();
    EXPECT_EQ(customer->GetDataRows(), 0);
    EXPECT_TRUE(customer->IsBound()); // binding is kept
}

} // namespace
