// The native engine through the framework: connecting, writing and reading
// rows, searches, queries, transactions, locks and stamps.

#include "native_support.h"

#include "db/NQuery.h"

#include <limits>
#include <random>
#include <variant>
#include <sys/stat.h>

namespace {

using Rows = std::vector<std::string>;

// The cases run in order on one database object, and the order matters: the second case fails
// because no earlier case was allowed to create the database directory, and only the last case
// creates it, which the file checks after the loop rely on.
TEST_F(NativeTest, ConnectChecksDirectoriesAndNetworkMode) {
    NString error;
    ASSERT_TRUE(LoadSchemaText(kNativeSchema, &error)) << S(error);
    NDB* db = NDB::Find("store");
    struct Case {
        std::string config;
        bool create;
        // An empty message marks the one case expected to connect; the loop tests it with
        // *c.message == 0 rather than comparing strings.
        const char* message; // in the last report, "" when the connect succeeds
    };
    // No case manages to create this directory, so the first case still finds it absent.
    const std::string missing = dataDir + "missing/";
    const Case cases[] = {
        {"<Directory>" + missing + "</Directory>", false, "Data directory does not exist"},
        {"<Directory>" + dataDir + "</Directory>", false, "Database directory does not exist"},
        {"<Server>db.example</Server><Directory>" + dataDir + "</Directory>", true,
         "Tavrosk database network not supported"},
        {"<Directory>" + missing + "x/</Directory>", true, "Could not create data directory"},
        {"<Directory>" + dataDir + "</Directory>", true, ""},
    };
    // Each case parses a fresh configuration, so the Directory and Server settings of one case
    // cannot carry over to the next.
    for (const Case& c : cases) {
        NXmlDoc doc;
        ASSERT_TRUE(
            doc.Parse(N("<Config><Database id=\"store\"><Type>Tavrosk</Type>" + c.config + "</Database></Config>")));
        // The search below starts at this offset, so only text logged by this connect can match;
        // without it, a report from an earlier case would satisfy a later expectation.
        const size_t logged = logs.Log().size();
        const bool connected = db->Connect(doc, true, c.create);
        // Success is expected exactly when the case names no message.
        EXPECT_EQ(connected, *c.message == 0) << c.config;
        if (*c.message) {
            EXPECT_NE(logs.Log().find(c.message, logged), std::string::npos) << c.message;
        }
    }
    // The first connect created both files of every table.
    struct stat st {};
    // Both checks stat the files; a result of 0 means the file exists.
    EXPECT_EQ(stat(FilePath("customer", ".NDB").c_str(), &st), 0);
    EXPECT_EQ(stat(FilePath("note", ".NDI").c_str(), &st), 0);
}

// On a fresh store the auto-increment ids start at 1, so the two inserts get 1 and 2, and the next
// id to hand out is the highest plus one, 3.
TEST_F(NativeTest, RowsRoundTripThroughTheFiles) {
    Store();
    const int64_t ann = Insert(customer, {{"name", "Ann"},
                                          {"email", "ann@example.com"},
                                          {"status", "S"},
                                          {"credit", "1234.56"},
                                          {"born", "1980-02-29"},
                                          {"seen", "2024-03-09 13:05:07"},
                                          {"card", "4111 1111 1111 1111"},
                                          {"notes", "first line\nsecond"}});
    // The trailing spaces and the negative credit are what the reads below check: the name comes
    // back trimmed and the sign is kept.
    const int64_t bob = Insert(customer, {{"name", "Bob   "}, {"credit", "-0.05"}});
    EXPECT_EQ(ann, 1);
    EXPECT_EQ(bob, 2);
    EXPECT_EQ(customer->Engine()->Rows(customer), 2);
    EXPECT_EQ(customer->Engine()->NextAutoIncrement(customer), 3);

    // A second connection reads what the first wrote.
    NDB::Find("store")->Disconnect();
    // The reconnect drops whatever the first connection held, so every value read below comes back
    // from the files.
    Store();
    NTableData* row = Read(customer, ann);
    ASSERT_TRUE(row);
    EXPECT_EQ(Get(row, "name"), "Ann");
    EXPECT_EQ(Get(row, "status"), "S");
    EXPECT_EQ(Get(row, "credit"), "1234.56");
    EXPECT_EQ(Get(row, "born"), "1980-02-29");
    EXPECT_EQ(Get(row, "seen"), "2024-03-09 13:05:07");
    EXPECT_EQ(Get(row, "card"), "4111 1111 1111 1111");
    EXPECT_EQ(Get(row, "notes"), "first line\nsecond");
    EXPECT_FALSE(row->isNew);
    row = Read(customer, bob);
    ASSERT_TRUE(row);
    EXPECT_EQ(Get(row, "name"), "Bob"); // right-trimmed: the field has a width
    EXPECT_EQ(Get(row, "credit"), "-0.05");
    // Fields Bob never set read back as null, not as empty values.
    EXPECT_TRUE(customer->Field("email")->IsNull(0, row));
    EXPECT_TRUE(customer->Field("born")->IsNull(0, row));
    // No row was inserted with id 3, so Read returns null.
    EXPECT_FALSE(Read(customer, 3));

    // The encoded field is not in the data file as it was written.
    const std::string bytes = Bytes("customer", ".NDB");
    EXPECT_EQ(bytes.find("4111 1111 1111 1111"), std::string::npos);
    EXPECT_NE(bytes.find("ann@example.com"), std::string::npos);
}

TEST_F(NativeTest, UpdatesAndDeletesKeepIndexesCurrent) {
    Store();
    // The names differ only in case and by_name matches them both, so Range returns the Sort
    // values of the matching rows in index order: b with Sort 1, then a with Sort 2.
    const int64_t a = Insert(customer, {{"name", "Carl"}, {"Sort", "2"}});
    const int64_t b = Insert(customer, {{"name", "carl"}, {"Sort", "1"}});
    Insert(customer, {{"name", "Dora"}});
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("CARL"), "Sort"), (Rows{"1", "2"}));

    // The change must take b's entry out of the "carl" key and put it under "dora", next to the
    // Dora row inserted without Sort, which reads as 0.
    ASSERT_TRUE(Change(customer, b, {{"name", "Dora"}}));
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("carl"), "id"), (Rows{std::to_string(a)}));
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("dora"), "Sort"), (Rows{"0", "1"}));

    // After the removal the index has no entry for "Carl", and the row count drops from 3 to 2.
    ASSERT_TRUE(Remove(customer, a));
    EXPECT_TRUE(Range(customer, "by_name", NKey::Text("Carl"), "id").empty());
    EXPECT_EQ(customer->Engine()->Rows(customer), 2);
    EXPECT_FALSE(Read(customer, a));
    // Ids are never handed out twice.
    EXPECT_EQ(customer->Engine()->NextAutoIncrement(customer), 4);
}

TEST_F(NativeTest, FindKeyPatternsEnumsCountsAndFilters) {
    Store();
    Insert(customer, {{"name", "Anna"}, {"status", "A"}, {"born", "1990-01-01"}, {"email", "a@x"}});
    Insert(customer, {{"name", "Annabel"}, {"status", "S"}, {"born", "1985-05-05"}});
    Insert(customer, {{"name", "Bert"}, {"status", "S"}, {"born", "1970-07-07"}, {"email", "b@x"}});
    Insert(customer, {{"name", "hanna"}, {"status", "X"}});

    // "ann%" matches names that start with "ann" in any case, so Anna and Annabel match and hanna
    // does not.
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("ann%"), "name"), (Rows{"Anna", "Annabel"}));
    // A leading % lets the match start anywhere, so hanna joins the two Anna names.
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("%nna%"), "name"), (Rows{"Anna", "Annabel", "hanna"}));
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("%t"), "name"), (Rows{"Bert"}));
    // ENUM texts are searched by their number; rows come in date order.
    EXPECT_EQ(Range(customer, "by_status", NKey::Text("S"), "name"), (Rows{"Bert", "Annabel"}));
    // With no key the whole index is walked: status A, then S with Bert (1970) before Annabel
    // (1985), then X.
    EXPECT_EQ(Range(customer, "by_status", NKey::None(), "name"), (Rows{"Anna", "Bert", "Annabel", "hanna"}));
    // The counting index answers with the number of rows.
    EXPECT_EQ(customer->Engine()->FindKey(customer->Index("per_status"), NKey::Text("S"), false, 0), 2);
    // Rows without e-mail are not in by_email.
    EXPECT_EQ(Range(customer, "by_email", NKey::None(), "name"), (Rows{"Anna", "Bert"}));

    // Not found: the described report.
    EXPECT_EQ(customer->Engine()->FindKey(customer->Index("by_name"), NKey::Text("Zed"), true, 0), 0);
    // The report is read from the database's last error; its parts are separated by carriage
    // returns and name the value and the index that was searched.
    EXPECT_NE(S(NDB::Find("store")->LastError()).find("FindKey cannot find key\rValue: Zed\rIndex: by_name"),
              std::string::npos);
}

TEST_F(NativeTest, QueriesUseIndexesAndCheckEveryCriterion) {
    Store();
    // Odd i gives "Odd" and even i gives "Even", credit is i*10, and the day of birth cycles from
    // 10 to 29.
    for (int i = 1; i <= 40; ++i)
        Insert(customer, {{"name", i % 2 ? "Odd" : "Even"},
                          {"credit", std::to_string(i * 10).c_str()},
                          {"born", ("2000-01-" + std::to_string(10 + i % 20)).c_str()}});
    // The query is given no index, and it has two criteria: an exact name and a credit between two
    // bounds.
    NQuery query(customer);
    query.AddCriterion(customer->Field("name"), NQuery::kExact);
    query.AddCriterion(customer->Field("credit"), NQuery::kRangeFrom | NQuery::kRangeTo);
    // In this test, row -2 holds the lower bounds and exact values, and row -3 holds the upper
    // bounds, for the query to read.
    NTableData* from = customer->GetTableData(-2, true);
    NTableData* to = customer->GetTableData(-3, true);
    // The lowercase "odd" still matches "Odd": with credit from 100 to 200, the odd i from 11 to
    // 19 match, which is five rows.
    Put(from, "name", "odd");
    Put(from, "credit", "100");
    Put(to, "credit", "200.00");
    EXPECT_EQ(query.Rows(), 5); // 110, 130, 150, 170, 190
    // GetQueryResult takes a 0-based position and makes that result the table's current row; the
    // fifth result is 190, read back with two decimals.
    ASSERT_TRUE(query.GetQueryResult(4));
    EXPECT_EQ(Get(customer->CurrentRow(), "credit"), "190.00");

    // This query runs over the primary index and has only a credit criterion, so the "odd" name
    // still held in the bound row is not applied; both 390 (i=39) and 400 (i=40) match.
    NQuery ordered(customer, customer->Index("primary"));
    ordered.AddCriterion(customer->Field("credit"), NQuery::kRangeFrom);
    Put(from, "credit", "390");
    ordered.orderField = customer->Field("credit");
    // Descending order on credit puts 400 first.
    ordered.descending = true;
    EXPECT_EQ(ordered.Rows(), 2);
    ASSERT_TRUE(ordered.GetQueryResult(0));
    EXPECT_EQ(Get(customer->CurrentRow(), "credit"), "400.00");
}

// Results are read ahead in batches under one gate: every result of a long
// range comes back right, and a change this process makes while it walks
// the results shows in the next one it reads.
TEST_F(NativeTest, QueryResultsReadAheadStayCurrentWithOwnChanges) {
    // All 300 rows go in under one transaction: ids 1 to 300, credit equal to the id, and name "n"
    // followed by the id.
    Store();
    BeginTransaction(customer);
    for (int i = 1; i <= 300; ++i) {
        NTableData* row = customer->InsertNew();
        Put(row, "name", ("n" + std::to_string(i)).c_str());
        Put(row, "credit", std::to_string(i).c_str());
        ASSERT_TRUE(customer->Save(0, row));
    }
    ASSERT_TRUE(CommitTransaction());
    NQuery query(customer);
    query.AddCriterion(customer->Field("credit"), NQuery::kRangeFrom);
    // A lower bound of 1 takes in every row, so all 300 are results.
    Put(customer->GetTableData(-2, true), "credit", "1");
    ASSERT_EQ(query.Rows(), 300);
    for (int64_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(query.GetQueryResult(i)) << i;
        const int64_t id = customer->CurrentRow()->Id();
        // The renames happen right after result 10 is checked, so only results read later expect
        // the new name; the check goes by the row's id, not its position.
        const bool changed = i > 10 && (id == 12 || id == 200);
        EXPECT_EQ(Get(customer->CurrentRow(), "name"), changed ? "changed" : "n" + std::to_string(id)) << i;
        // Each rename runs in its own committed transaction while the walk through the results is
        // still going on.
        if (i == 10) {
            // Rows 12 and 200 were read ahead or will be: both show the change.
            for (int64_t changed : {int64_t{12}, int64_t{200}}) {
                BeginTransaction(customer);
                NTableData* row = Read(customer, changed);
                ASSERT_TRUE(row);
                Put(row, "name", "changed");
                ASSERT_TRUE(customer->Save(0, row));
                ASSERT_TRUE(CommitTransaction());
            }
        }
    }
}

TEST_F(NativeTest, TransactionsSeeTheirOwnChanges) {
    Store();
    const int64_t a = Insert(customer, {{"name", "Eve"}, {"Sort", "1"}});
    const int64_t b = Insert(customer, {{"name", "Eve"}, {"Sort", "2"}});
    BeginTransaction(customer);
    NTableData* row = Read(customer, a);
    ASSERT_TRUE(row);
    // The delete is not yet committed, but reads inside the same transaction already leave the row
    // out.
    ASSERT_TRUE(customer->Delete(0, row));
    // The deleted row is gone from reads, the other row of the same key stays.
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("Eve"), "id"), (Rows{std::to_string(b)}));
    // FindKey returns how many rows match and makes the one it found the current row; here that is
    // b.
    ASSERT_EQ(customer->Engine()->FindKey(customer->Index("by_name"), NKey::Text("Eve"), true, 0), 1);
    EXPECT_EQ(customer->CurrentRow()->Id(), b);
    // A lookup of the deleted id finds nothing and leaves a report in the last error.
    EXPECT_EQ(customer->Engine()->FindKey(customer->Index("primary"), NKey::Int64(a), true, 0), 0);
    EXPECT_NE(S(NDB::Find("store")->LastError()).find("TransactionFindKey reported the row deleted"),
              std::string::npos);
    // After the commit the data file holds only b.
    ASSERT_TRUE(CommitTransaction());
    EXPECT_EQ(customer->Engine()->Rows(customer), 1);
}

TEST_F(NativeTest, WritesNeedTheLockAndAnId) {
    NDB* db = Store();
    NDBTavrosk* engine = Engine(db);
    // The row lives on the stack and goes straight to the engine, bypassing the table's Save.
    NTableData row(note);
    Put(&row, "text", "x");
    // Outside a transaction nothing is written.
    EXPECT_FALSE(engine->UpdateInsert(&row));
    EXPECT_NE(S(db->LastError()).find("Table not locked on Insert/Update"), std::string::npos);
    // The id of note is not numbered automatically.
    BeginTransaction(note);
    // The lock is held now, but note's id is still zero and nothing numbers it, so both insert and
    // delete are refused.
    EXPECT_FALSE(engine->UpdateInsert(&row));
    EXPECT_NE(S(db->LastError()).find("Zero unique ID on Insert/Update"), std::string::npos);
    EXPECT_FALSE(engine->Delete(&row));
    EXPECT_NE(S(db->LastError()).find("Zero unique ID on Delete"), std::string::npos);
    // With id 7 set, the delete fails because no row 7 exists yet; the insert that follows creates
    // it.
    Put(&row, "id", "7");
    EXPECT_FALSE(engine->Delete(&row));
    EXPECT_NE(S(db->LastError()).find("Row not found on Delete"), std::string::npos);
    EXPECT_TRUE(engine->UpdateInsert(&row));
    // A second lock while locked is refused.
    engine->LockTable(customer);
    EXPECT_NE(S(db->LastError()).find("LockTable called when tables already locked"), std::string::npos);
    // Ending the transaction leaves no tables locked, so the unlock that follows fails.
    ClearTransaction();
    EXPECT_FALSE(engine->UnlockTables(true));
    EXPECT_NE(S(db->LastError()).find("UnlockTable called when no tables locked"), std::string::npos);
    // The row inserted through the engine is still there after the transaction was cleared.
    EXPECT_EQ(engine->Rows(note), 1);
}

// An id of the largest number, given by hand, leaves none to hand out: a new
// row is refused rather than given another row's id or a wrapped one.
TEST_F(NativeTest, NoIdIsHandedOutPastTheLargest) {
    NDB* db = Store();
    const std::string largest = std::to_string(std::numeric_limits<int64_t>::max());
    // An id given by hand is kept as given, here the largest int64_t.
    ASSERT_EQ(Insert(customer, {{"id", largest.c_str()}, {"name", "Last"}}), std::numeric_limits<int64_t>::max());
    // -1 means no next id is left to hand out.
    EXPECT_EQ(customer->Engine()->NextAutoIncrement(customer), -1);
    NTableData* row = customer->InsertNew();
    Put(row, "name", "Next");
    // The table's Save refuses the row instead of numbering it.
    EXPECT_FALSE(customer->Save(0, row));
    EXPECT_NE(S(db->LastError()).find("No unique ID left in NTable::Save()"), std::string::npos) << S(db->LastError());
    // The engine, asked directly, refuses as well.
    NDBTavrosk* engine = Engine(db);
    // The engine is locked directly, with no transaction, to test its own check.
    engine->LockTable(customer);
    NTableData direct(customer);
    Put(&direct, "name", "Direct");
    EXPECT_FALSE(engine->UpdateInsert(&direct));
    EXPECT_NE(S(db->LastError()).find("No unique ID left on Insert/Update"), std::string::npos) << S(db->LastError());
    // Only the hand-numbered row was stored, and it can still be found through by_name.
    engine->UnlockTables(true);
    EXPECT_EQ(engine->Rows(customer), 1);
    EXPECT_EQ(Range(customer, "by_name", NKey::Text(N("Last")), "id"), Rows{largest});
}

TEST_F(NativeTest, LargeTablesGrowAndShrinkTheirTrees) {
    NDB* db = Store();
    NDBTavrosk* engine = Engine(db);
    constexpr int kRows = 2000;
    BeginTransaction(customer);
    for (int i = 0; i < kRows; ++i) {
        NTableData* row = customer->InsertNew();
        // 7919 and 2000 share no factor, so i*7919 % 2000 gives every number from 0 to 1999
        // exactly once, in shuffled order (i=1 gives 1919, i=2 gives 1838); this spreads the
        // inserts across the tree.
        Put(row, "name", ("name " + std::to_string((i * 7919) % kRows)).c_str());
        Put(row, "Sort", std::to_string(i).c_str());
        ASSERT_TRUE(customer->Save(0, row));
    }
    ASSERT_TRUE(CommitTransaction());
    NDBTavrosk::TableInfo info;
    // Inspect fills TableInfo with the row count, the free blocks and, for each index, its
    // entries, levels, nodes and root.
    ASSERT_TRUE(engine->Inspect(customer, info));
    EXPECT_EQ(info.data.rows, kRows);
    ASSERT_EQ(info.indexes.size(), 5u);
    // 2000 keys need more than one level in by_name, but no more than three.
    EXPECT_GE(info.indexes[1].levels, 2);
    EXPECT_LE(info.indexes[1].levels, 3);
    EXPECT_LE(info.indexes[1].nodes, 100); // about 40 keys a node
    EXPECT_EQ(info.indexes[0].entries, kRows);
    EXPECT_EQ(info.indexes[3].entries, kRows); // the counting index counts every row
    // Nothing has been deleted yet, so no block is free.
    EXPECT_EQ(info.freeBlocks, 0);
    // The four names checked include the first and the last of the range.
    for (int i : {0, 1, 1234, kRows - 1})
        EXPECT_EQ(Range(customer, "by_name", NKey::Text(N("name " + std::to_string(i))), "name").size(), 1u) << i;
    // Inspecting a locked table reads its nodes into the cache that the
    // searches under the lock use next.
    db->Disconnect();
    // The fresh connection starts with nothing cached, so the search and Inspect below run on
    // nodes read from the files under the new lock.
    db = Store();
    engine = Engine(db);
    BeginTransaction(customer);
    EXPECT_EQ(Range(customer, "by_name", NKey::Text(N("name 0")), "name").size(), 1u);
    ASSERT_TRUE(engine->Inspect(customer, info));
    for (int i : {0, 1, 1234, kRows - 1})
        EXPECT_EQ(Range(customer, "by_name", NKey::Text(N("name " + std::to_string(i))), "name").size(), 1u) << i;
    // Clearing the transaction releases the lock without writing anything.
    ClearTransaction();

    // Delete all but a few: empty nodes leave the tree.
    BeginTransaction(customer);
    // Ids 1 to 1997 are deleted, leaving the three rows 1998 to 2000.
    for (int64_t id = 1; id <= kRows - 3; ++id) {
        NTableData* row = Read(customer, id);
        ASSERT_TRUE(row) << id;
        ASSERT_TRUE(customer->Delete(0, row));
    }
    ASSERT_TRUE(CommitTransaction());
    ASSERT_TRUE(engine->Inspect(customer, info));
    EXPECT_EQ(info.data.rows, 3);
    // Each deleted row's record block is counted as free, 1997 in all.
    EXPECT_EQ(info.freeBlocks, kRows - 3);
    EXPECT_EQ(info.indexes[0].entries, 3);
    EXPECT_EQ(info.indexes[0].levels, 1);
    EXPECT_EQ(info.indexes[1].entries, 3);
    // With only three entries left, by_name keeps at most two nodes per level.
    EXPECT_LE(info.indexes[1].nodes, 2 * info.indexes[1].levels);
    NDBTavrosk::Verification check;
    // Verify collects its findings in problems, and only the first one is printed on failure.
    EXPECT_TRUE(engine->Verify(customer, check)) << (check.problems.empty() ? "" : S(check.problems.front()));
}

// New rows' index entries are put into the trees in key order when an
// index is next used; under the lock every search, removal and look at the
// files must already see them, and the trees end up as one insert after
// the other leaves them.
TEST_F(NativeTest, NewRowsAreFoundUnderTheLockBeforeTheirEntriesAreWritten) {
    NDB* db = Store();
    NDBTavrosk* engine = Engine(db);
    constexpr int kRows = 3000;
    // 7919 and 3000 also share no factor, so each name from "name 0" to "name 2999" occurs exactly
    // once.
    const auto name = [](int i) { return "name " + std::to_string((i * 7919) % kRows); };
    // The table is locked directly, and every row goes through the engine under that one lock.
    engine->LockTable(customer);
    NTableData row(customer);
    // The row is reused: ClearRow resets it, id included, so the engine numbers each insert, and
    // row i gets id i+1.
    for (int i = 0; i < kRows; ++i) {
        customer->ClearRow(&row);
        Put(&row, "name", name(i).c_str());
        Put(&row, "Sort", std::to_string(i).c_str());
        ASSERT_TRUE(engine->UpdateInsert(&row)) << i;
    }
    // Searches on both kinds of index, and a row read back by id.
    ASSERT_EQ(engine->FindKey(customer->Index("by_name"), NKey::Text(N(name(1234))), true, 0), 1);
    EXPECT_EQ(Get(customer->CurrentRow(), "Sort"), "1234");
    // Id 1500 was the insert with i=1499, so its Sort is "1499".
    ASSERT_EQ(engine->FindKey(customer->Index("primary"), NKey::Int64(1500), true, 0), 1);
    EXPECT_EQ(Get(customer->CurrentRow(), "Sort"), "1499");
    // A removal finds the entries of rows taken just before.
    customer->ClearRow(&row);
    // Id 3000 is the last row taken, i=2999, and its name must be gone from by_name right after
    // the delete.
    customer->IdField()->SetInt64(kRows, 0, &row);
    ASSERT_TRUE(engine->Delete(&row));
    EXPECT_EQ(Range(customer, "by_name", NKey::Text(N(name(kRows - 1))), "name").size(), 0u);
    // The report on the locked table counts every entry.
    customer->ClearRow(&row);
    Put(&row, "name", "last");
    // The new row gets id 3001, so 3000 inserts, one delete and one insert leave 3000 entries.
    ASSERT_TRUE(engine->UpdateInsert(&row));
    NDBTavrosk::TableInfo info;
    ASSERT_TRUE(engine->Inspect(customer, info));
    EXPECT_EQ(info.indexes[1].entries, kRows);
    // Unlocking writes out what the lock held, after which Verify and Inspect check the files.
    ASSERT_TRUE(engine->UnlockTables(true));

    NDBTavrosk::Verification check;
    EXPECT_TRUE(engine->Verify(customer, check)) << (check.problems.empty() ? "" : S(check.problems.front()));
    ASSERT_TRUE(engine->Inspect(customer, info));
    EXPECT_EQ(info.data.rows, kRows);
    for (size_t i : {0u, 1u, 2u, 3u}) EXPECT_EQ(info.indexes[i].entries, kRows) << i;
    // kRows-2 is checked instead of the deleted kRows-1.
    for (int i : {0, 1, 1234, kRows - 2})
        EXPECT_EQ(Range(customer, "by_name", NKey::Text(N(name(i))), "Sort"), (Rows{std::to_string(i)})) << i;
    EXPECT_EQ(Range(customer, "by_name", NKey::Text("last"), "name"), (Rows{"last"}));
}

// A decoded node keeps its keys in one string; entries come, go and move to
// a new node in any order (a key may be taken from the node itself), and
// the node always reads back as the list of entries it was given.
TEST(NativeNodeTest, EntriesComeGoAndMoveLikeAList) {
    // The fixed seed makes each run take the same steps, so a failure can be repeated at the step
    // it reports.
    std::mt19937 random(11);
    NDBTavrosk::BTree::Node node;
    std::vector<std::pair<std::string, int64_t>> model;
    // Each entry's lead follows from its pointer, so that leads that come
    // apart from their entries show.
    const auto leadFor = [](int64_t pointer) { return NDBTavrosk::BTree::Lead{pointer * 3, ~pointer}; };
    // A node matches the model when it holds the same number of entries and firsts, and each entry
    // has the model's key, pointer and derived lead.
    const auto same = [&](const NDBTavrosk::BTree::Node& n, const std::vector<std::pair<std::string, int64_t>>& m) {
        if (n.Count() != m.size() || n.firsts.size() != m.size()) return false;
        for (size_t i = 0; i < m.size(); ++i) {
            const NDBTavrosk::BTree::Lead lead = n.LeadAt(i), want = leadFor(m[i].second);
            if (n.Key(i) != m[i].first || n.At(i).pointer != m[i].second || lead.first != want.first ||
                lead.second != want.second)
                return false;
        }
        return true;
    };
    // Each step draws 0 to 9: below 5 inserts, with 0 copying a key already in the node; 5 to 8
    // erase; 9 moves the tail to a new node. An empty model always inserts.
    for (int step = 0; step < 20000; ++step) {
        const unsigned what = random() % 10;
        if (what < 5 || model.empty()) {
            const size_t at = random() % (model.size() + 1);
            const int64_t pointer = static_cast<int64_t>(random());
            // The key repeats one random letter 0 to 39 times.
            std::string key(random() % 40, static_cast<char>('a' + random() % 26));
            if (what == 0 && !model.empty()) {
                const size_t from = random() % model.size();
                key = model[from].first;
                // The key is read from the node and written back into the same node.
                node.Insert(at, node.Key(from), pointer, leadFor(pointer)); // a key of the node itself
            } else {
                node.Insert(at, key, pointer, leadFor(pointer));
            }
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {key, pointer});
        } else if (what < 9) {
            const size_t at = random() % model.size();
            node.Erase(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            const size_t at = random() % model.size();
            NDBTavrosk::BTree::Node right;
            // Entries from position at to the end move into right, and the model is cut back to
            // match what stays.
            node.MoveTail(at, right);
            const std::vector<std::pair<std::string, int64_t>> tail(model.begin() + static_cast<std::ptrdiff_t>(at), model.end());
            model.resize(at);
            ASSERT_TRUE(same(right, tail)) << step;
            // After the move, the node that stays has no unused bytes in its keys string.
            ASSERT_EQ(node.unused, 0u) << step;
        }
        ASSERT_TRUE(same(node, model)) << step;
        // Unused bytes never exceed the size of the keys string.
        ASSERT_LE(node.unused, node.keys.size()) << step;
    }
}

// Searches compare the leads of keys before decoding them: leads must never
// order two keys against their full order, over every kind of first and
// second item, and equal first numbers must be equal first items.
TEST(NativeNodeTest, LeadsNeverContradictTheKeyOrder) {
    // A key of items: a number, a text (a string), or null (nullptr_t).
    using Item = std::variant<int64_t, std::string, std::nullptr_t>;
    // The key is built by appending its items in order: a number, a text, or a null number.
    const auto key = [](std::initializer_list<Item> items) {
        std::string k;
        for (const Item& item : items) {
            if (const auto* n = std::get_if<int64_t>(&item)) native::AppendNumber(k, *n);
            else if (const auto* t = std::get_if<std::string>(&item)) native::AppendText(k, *t);
            else native::AppendNumber(k, 0, true);
        }
        return k;
    };
    const int64_t least = std::numeric_limits<int64_t>::min(), most = std::numeric_limits<int64_t>::max();
    // Adding each literal to s makes it a std::string, so the variant holds a text and not a
    // number.
    const std::string s = "";
    // Each list holds the empty key, null, the int64_t extremes, keys that share leading items,
    // and items of a kind other than the index declares.
    const std::vector<std::string> numbers = {
        "", key({nullptr}), key({nullptr, 3}), key({least}), key({least, 5}), key({-300}), key({-1}), key({0}),
        key({0, 7}), key({1}), key({31}), key({32}), key({255}), key({255, nullptr}), key({255, -7}), key({255, 1}),
        key({255, 2}), key({255, 2, 9}), key({255, most}), key({1 << 20}), key({most}), key({s + "12"}),
        key({s + "-3", 4}), key({s + "x"})};
    const std::vector<std::string> texts = {
        "", key({nullptr}), key({s + ""}), key({s + " "}), key({s + "\x01"}), key({s + "a"}), key({s + "A", s + "b"}),
        key({s + "a", s + "c"}), key({s + "ab"}), key({s + "AB  "}), key({s + "abcdefgh"}), key({s + "abcdefghi"}),
        key({s + "ABCDEFGH", s + "z"}), key({s + "abcdefg\xff"}), key({s + "\x80"}), key({s + "\xc3\xa9t\xc3\xa9"}),
        key({s + "zzzzzzzzzz"}), key({42}), key({-42})};
    const std::vector<std::string> numberThenText = {
        key({7}), key({7, nullptr}), key({7, s + ""}), key({7, s + "Ab"}), key({7, s + "ab", 1}), key({7, s + "ab", 2}),
        key({7, s + "abcdefghij"}), key({7, s + "abcdefghik"}), key({7, s + "\x80"}), key({7, 12}), key({8, s + "a"})};
    // Each case pairs the segment kinds of an index, true for a text segment, with the keys
    // compared under it.
    const struct {
        std::vector<bool> text;
        const std::vector<std::string>& keys;
    } cases[] = {{{false, false, false}, numbers}, {{true, true}, texts}, {{false, true, false}, numberThenText}};
    for (const auto& c : cases) {
        NDBTavrosk::BoundIndex ix;
        ix.text = c.text;
        // Every ordered pair is compared, a key with itself included.
        for (const std::string& a : c.keys)
            for (const std::string& b : c.keys) {
                const auto la = NDBTavrosk::BTree::LeadOf(ix, a), lb = NDBTavrosk::BTree::LeadOf(ix, b);
                const int order = NDBTavrosk::BTree::CompareKeys(ix, a, b, -1);
                // The message names the two keys by their positions in the list.
                const std::string which = "keys " + std::to_string(&a - c.keys.data()) + " and " +
                                          std::to_string(&b - c.keys.data()) + (c.text[0] ? " (text first)" : "");
                // Different first leads must give the same order as the full comparison.
                if (la.first != lb.first) {
                    EXPECT_EQ(la.first < lb.first ? -1 : 1, order) << which;
                } else if (!c.text[0] && la.first != least) {
                    EXPECT_EQ(NDBTavrosk::BTree::CompareKeys(ix, a, b, 1), 0) << which;
                    if (la.second != lb.second) {
                        EXPECT_EQ(la.second < lb.second ? -1 : 1, order) << which;
                    }
                }
            }
    }
}

} // namespace

namespace {

// The schema gives order an index that starts with customer_id, followed by number.
const char* const kOrders = R"xml(<?xml version="1.0"?>
<Schema>
  <Database name="store">
    <Table name="customer">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="name" type="VARCHAR(20)"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
    </Table>
    <Table name="order">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="customer_id" type="BIGINT"/>
      <Field name="number" type="INT"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_customer"><Segment field="customer_id"/><Segment field="number"/></Index>
    </Table>
  </Database>
</Schema>
)xml";

TEST_F(NativeTest, LeadingRelationSegmentsTakeTheParentsRow) {
    NDB* db = Store(kOrders);
    NTable* order = db->Table("order");
    const int64_t ann = Insert(customer, {{"name", "Ann"}});
    const int64_t bob = Insert(customer, {{"name", "Bob"}});
    // Three orders: Ann's number 7, and Bob's numbers 7 and 8.
    for (const auto& [who, number] : {std::pair{ann, "7"}, {bob, "7"}, {bob, "8"}})
        Insert(order, {{"customer_id", std::to_string(who).c_str()}, {"number", number}});
    // Reading Bob makes him customer's current row.
    ASSERT_TRUE(Read(customer, bob));
    // The key gives only the number; the leading customer_id segment is taken from the current
    // customer row, so of the two orders numbered 7, Bob's is found.
    ASSERT_EQ(order->Engine()->FindKey(order->Index("by_customer"), NKey::Int(7), true, 0), 1);
    EXPECT_EQ(Get(order->CurrentRow(), "customer_id"), std::to_string(bob));
    // With no key, only the current customer's orders are listed.
    EXPECT_EQ(Range(order, "by_customer", NKey::None(), "number"), (std::vector<std::string>{"7", "8"}));
    // Once Ann is the current customer, only her order is listed.
    ASSERT_TRUE(Read(customer, ann));
    EXPECT_EQ(Range(order, "by_customer", NKey::None(), "number"), (std::vector<std::string>{"7"}));
}

TEST_F(NativeTest, DatabasesAreDroppedAndRenamedWithTheirFiles) {
    NDB* db = Store();
    Insert(customer, {{"name", "Ann"}});
    // The rename moves the whole directory: its files appear under store2 and are gone from the
    // old path.
    Engine(db)->RenameDatabase("store2");
    EXPECT_TRUE(FileExists(N(dataDir + "store2/customer.NDB")));
    EXPECT_FALSE(FileExists(N(FilePath("customer", ".NDB"))));
    // Moving the directory back by hand lets the connection read Ann again from the old path.
    ASSERT_EQ(std::rename((dataDir + "store2").c_str(), (dataDir + "store").c_str()), 0);
    EXPECT_EQ(Get(Read(customer, 1), "name"), "Ann");
    // Dropping the database removes both its files and its directory.
    Engine(db)->DropDatabase();
    EXPECT_FALSE(FileExists(N(FilePath("customer", ".NDB"))));
    EXPECT_FALSE(FileExists(N(dataDir + "store")));
}

} // namespace
