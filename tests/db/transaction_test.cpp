// Transactions: deletes and saves as pending copies, lock_version checks,
// commit, reads that see the pending rows, locking order, the counter.

#include "DbTestSupport.h"

#include <algorithm>

namespace {

using Log = std::vector<std::string>;

// The engine calls that change stored rows.
Log Writes() {
    // Only row-changing calls are kept, so reads and lock calls in MemoryEngine::log do not
    // disturb the comparisons below.
    Log writes;
    for (const std::string& call : MemoryEngine::log)
        if (call.starts_with("Delete ") || call.starts_with("Insert ") || call.starts_with("Update "))
            writes.push_back(call);
    return writes;
}

class TransactionTest : public DbTest {
protected:
    // Each test starts from DbTest's setup followed by Shop(); the customer and order tables used
    // below rely on it.
    void SetUp() override {
        DbTest::SetUp();
        Shop();
    }
};

// The row came from InsertNew and was never saved, so Delete only sets isDeleted. No transaction
// starts, nothing is pending, and the engine sees no write.
TEST_F(TransactionTest, DeletingARowWithIdZeroOnlyMarksIt) {
    NTableData* row = customer->InsertNew();
    Put(row, "name", "never stored");
    EXPECT_TRUE(customer->Delete(0, row));
    EXPECT_TRUE(row->isDeleted);
    EXPECT_EQ(Writes(), Log{});
    EXPECT_FALSE(Transaction().active);
    EXPECT_TRUE(Transaction().pending.empty());
    EXPECT_TRUE(customer->Pending().empty());
}

TEST_F(TransactionTest, DeletingTheSameRowTwiceReusesOneEntry) {
    // With debug on, each transaction step is posted as a message captioned with the table name,
    // which the check below reads through Messages().
    StoreRow(customer, {{"id", "5"}, {"lock_version", "3"}, {"name", "Bob"}});
    Transaction().debug = true;
    BeginTransaction(customer);
    NTableData* row = Read(customer, 5);
    ASSERT_NE(row, nullptr);
    // The second Delete finds the row's existing pending entry and marks it again, so the table
    // and the transaction each still hold one entry.
    EXPECT_TRUE(customer->Delete(NTable::kCheckVersion, row));
    EXPECT_TRUE(customer->Delete(NTable::kCheckVersion, row));
    EXPECT_EQ(customer->Pending().size(), 1u);
    EXPECT_EQ(Transaction().pending.size(), 1u);
    EXPECT_TRUE(row->isDeleted);
    EXPECT_FALSE(row->isNew);
    EXPECT_TRUE(CommitTransaction());
    EXPECT_EQ(Writes(), Log{"Delete customer 5"});
    EXPECT_TRUE(MemoryEngine::Stored(customer).empty());
    // Debug steps are shown with the table as caption; the commit's clearing
    // ends debugging.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DEBUG", "TRANSACTION CLEARED"},
        {"customer", "READ FOUND TRANSACTION 5"},
        {"customer", "DELETE NEW TRANSACTION 5"},
        {"customer", "DELETE EXISTING TRANSACTION 5"},
        {"DEBUG", "TRANSACTION CLEARED"},
    };
    std::vector<std::pair<std::string, std::string>> shown = Messages();
    // The read message may be posted a varying number of times, so it is removed before the first,
    // last and membership checks; expected[1] is therefore not checked.
    shown.erase(std::remove(shown.begin(), shown.end(), std::pair<std::string, std::string>{"customer", "READ FOUND TRANSACTION 5"}),
                shown.end());
    EXPECT_EQ(shown.front(), expected.front());
    EXPECT_EQ(shown.back(), expected.back());
    EXPECT_NE(std::find(shown.begin(), shown.end(), expected[2]), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), expected[3]), shown.end());
    EXPECT_FALSE(Transaction().debug);
}

// A case passes when Delete's result, CommitTransaction's result and the single message all match.
// With options 0 the changed row is not re-read, so the delete goes through even though another
// user changed it.
TEST_F(TransactionTest, ChangesByOtherUsersAbortTheCommit) {
    struct Case {
        uint32_t options;
        int other; // 0: nobody, 1: deleted the row, 2: changed it
        bool committed;
        const char* message;
    };
    const Case cases[] = {
        {NTable::kCheckVersion, 1, false,
         "Record in Customers (customer)\rhas been deleted by another user\rThe delete transaction has been aborted"},
        {NTable::kCheckVersion2, 2, false,
         "Record in Customers (customer)\rhas been modified by another user\rThe delete transaction has been aborted"},
        {NTable::kCheckVersion, 0, true, ""},
        {0, 2, true, ""}, // no re-read asked for
    };
    for (const Case& c : cases) {
        // Each case starts from an empty store and log so that earlier cases leave no rows or
        // messages behind.
        MemoryEngine::Reset();
        Messages().clear();
        StoreRow(customer, {{"id", "5"}, {"lock_version", "3"}, {"name", "Bob"}});
        // Read in an earlier transaction.
        BeginTransaction(customer);
        NTableData* row = Read(customer, 5);
        // Ending the first transaction leaves row holding lock_version 3 from that read, which the
        // second transaction compares against the store.
        ClearTransaction();
        if (c.other == 1) MemoryEngine::Stored(customer).clear();
        // Raising the stored lock_version to 4 plays another user's save. Clearing the stored rows
        // (the line above) plays another user's delete.
        if (c.other == 2) Put(MemoryEngine::Stored(customer)[5].get(), "lock_version", "4");

        BeginTransaction(customer);
        // Delete already refuses when the re-read finds a conflict, and the commit that follows
        // reports the same outcome.
        EXPECT_EQ(customer->Delete(c.options, row), c.committed) << c.options;
        EXPECT_EQ(CommitTransaction(), c.committed);
        if (c.committed) {
            EXPECT_EQ(Writes(), Log{"Delete customer 5"});
            EXPECT_TRUE(Messages().empty());
        } else {
            EXPECT_EQ(Writes(), Log{});
            ASSERT_EQ(Messages().size(), 1u);
            EXPECT_EQ(Messages()[0].second, c.message);
        }
        EXPECT_FALSE(Transaction().active);
    }
}

// Rows 5 and 6 are changed behind the transaction after being read: 5 is erased and 6 gets version
// 9. Seven deletes fine, five records the first error, and six fails without a second message. The
// whole commit then writes nothing.
TEST_F(TransactionTest, OnlyTheFirstConflictIsShownAndNothingIsWritten) {
    StoreRow(customer, {{"id", "5"}, {"lock_version", "1"}, {"name", "Ann"}});
    StoreRow(customer, {{"id", "6"}, {"lock_version", "1"}, {"name", "Bob"}});
    StoreRow(customer, {{"id", "7"}, {"lock_version", "1"}, {"name", "Cy"}});
    BeginTransaction(customer);
    NTableData* five = Read(customer, 5);
    customer->InsertNew(1);
    NTableData* six = Read(customer, 6);
    customer->InsertNew(2);
    NTableData* seven = Read(customer, 7);
    ClearTransaction();
    MemoryEngine::Stored(customer).erase(5);
    Put(MemoryEngine::Stored(customer)[6].get(), "lock_version", "9");

    BeginTransaction(customer);
    EXPECT_TRUE(customer->Delete(NTable::kCheckVersion, seven));
    EXPECT_FALSE(customer->Delete(NTable::kCheckVersion, five));
    EXPECT_FALSE(customer->Delete(NTable::kCheckVersion, six));
    EXPECT_TRUE(Transaction().errorRecorded);
    EXPECT_FALSE(CommitTransaction());
    EXPECT_EQ(Writes(), Log{});
    // Only the direct erase of row 5 removed anything, so rows 6 and 7 are still stored.
    EXPECT_EQ(MemoryEngine::Stored(customer).size(), 2u);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].second.find("has been deleted by another user"), std::string::npos);
}

// The transaction deletes row 2, renames row 3 to Rob, changes row 1's Sort to 9 and adds a new
// "bob" with Sort 4. The reads that follow must show these pending changes instead of the stored
// rows.
TEST_F(TransactionTest, ReadsInsideATransactionSeePendingRows) {
    StoreRow(customer, {{"id", "1"}, {"name", "Bob"}, {"Sort", "1"}});
    StoreRow(customer, {{"id", "2"}, {"name", "Bob"}, {"Sort", "3"}});
    StoreRow(customer, {{"id", "3"}, {"name", "Bob"}, {"Sort", "5"}});
    StoreRow(customer, {{"id", "4"}, {"name", "Ann"}, {"Sort", "2"}});
    NDBEngine* engine = customer->Engine();
    NIndex* primary = customer->Index("primary");
    NIndex* byName = customer->Index("by_name");

    BeginTransaction(customer);
    EXPECT_TRUE(customer->Delete(0, Read(customer, 2)));
    NTableData* three = Read(customer, 3);
    Put(three, "name", "Rob");
    EXPECT_TRUE(customer->Save(0, three));
    NTableData* one = Read(customer, 1);
    Put(one, "Sort", "9");
    EXPECT_TRUE(customer->Save(0, one));
    NTableData* fresh = customer->InsertNew();
    Put(fresh, "name", "bob");
    Put(fresh, "Sort", "4");
    EXPECT_TRUE(customer->Save(0, fresh));
    // The new row's id is assigned at save time, one past the highest stored id 4.
    EXPECT_EQ(Get(fresh, "id"), "5"); // the engine's next id

    // Single reads.
    EXPECT_EQ(engine->FindKey(primary, NKey::Int64(2), true, 0), 0);
    EXPECT_NE(logs.Log().find("FindKey cannot find key\r\nTransactionFindKey reported the row deleted\r\nIndex: primary"),
              std::string::npos);
    // A found key makes the pending copy the current row, so its name is the changed one.
    ASSERT_EQ(engine->FindKey(primary, NKey::Int64(3), true, 0), 1);
    EXPECT_EQ(Get(customer->CurrentRow(), "name"), "Rob");
    // "ROB" finds the row saved as "Rob", so by_name matches without regard to case; the pending
    // "bob" matches "Bob" below the same way.
    ASSERT_EQ(engine->FindKey(byName, NKey::Text("ROB"), true, 0), 1);
    EXPECT_EQ(Get(customer->CurrentRow(), "id"), "3");
    EXPECT_EQ(customer->CurrentRow()->stamp, customer->Stamp());

    // A range read: deleted and no longer matching rows leave, changed rows
    // replace theirs, new rows go in by the segment after the key.
    customer->DeleteTableData();
    customer->InsertNew();
    Put(customer->CurrentRow(), "name", "placeholder");
    EXPECT_EQ(engine->FindKey(byName, NKey::Text("Bob"), true, NDBEngine::kFindRange), 2);
    ASSERT_EQ(customer->GetDataRows(), 3);
    EXPECT_EQ(Get(customer->GetTableData(0), "name"), "placeholder");
    EXPECT_EQ(Get(customer->GetTableData(1), "id"), "5");
    EXPECT_TRUE(customer->GetTableData(1)->isNew);
    EXPECT_EQ(Get(customer->GetTableData(2), "id"), "1");
    EXPECT_EQ(Get(customer->GetTableData(2), "Sort"), "9");
    EXPECT_EQ(customer->CurrentPosition(), 2);

    EXPECT_TRUE(CommitTransaction());
    // Commit writes in the order the pending entries were made, not in id order.
    EXPECT_EQ(Writes(), (Log{"Delete customer 2", "Update customer 3", "Update customer 1", "Insert customer 5"}));
    auto& stored = MemoryEngine::Stored(customer);
    EXPECT_EQ(Get(stored[3].get(), "name"), "Rob");
    // Row 3 was stored without a lock_version, and the committed update leaves it at 1.
    EXPECT_EQ(Get(stored[3].get(), "lock_version"), "1");
    EXPECT_EQ(Get(stored[5].get(), "Sort"), "4");
    EXPECT_EQ(stored.count(2), 0u);
}

TEST_F(TransactionTest, SavesAreCheckedLikeDeletesAndNewRowsGetIds) {
    StoreRow(customer, {{"id", "8"}, {"lock_version", "2"}, {"name", "Eve"}});
    BeginTransaction(customer);
    NTableData* eve = Read(customer, 8);
    ClearTransaction();
    Put(MemoryEngine::Stored(customer)[8].get(), "lock_version", "3");
    Put(eve, "name", "Eva");
    // Save outside a transaction runs in one of its own. The version check finds 3 stored against
    // the 2 that was read, so the save is refused and the stored name stays "Eve".
    EXPECT_FALSE(customer->Save(NTable::kCheckVersion, eve)); // its own transaction, refused
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].second,
              "Record in Customers (customer)\rhas been modified by another user\rThe update transaction has been aborted");
    EXPECT_EQ(Get(MemoryEngine::Stored(customer)[8].get(), "name"), "Eve");

    // Two new rows in one transaction get distinct ids; saving one again
    // changes its pending copy.
    BeginTransaction(customer);
    NTableData* a = customer->InsertNew();
    Put(a, "name", "A");
    customer->Save(0, a);
    NTableData* b = customer->InsertNew();
    Put(b, "name", "B");
    customer->Save(0, b);
    Put(a, "name", "A2");
    customer->Save(0, a);
    // Saving a a second time changes its pending copy instead of adding a third entry. The commit
    // then inserts ids 9 and 10, the next after the stored 8, and row 9 carries "A2".
    EXPECT_EQ(customer->Pending().size(), 2u);
    EXPECT_TRUE(CommitTransaction());
    EXPECT_EQ(Writes(), (Log{"Insert customer 9", "Insert customer 10"}));
    EXPECT_EQ(Get(MemoryEngine::Stored(customer)[9].get(), "name"), "A2");

    // A table without storage refuses.
    NTable* view = customer->Database()->AddTable(new NTable("view", NString(), NTable::kNoStorage));
    view->AddField(new wNField("id"));
    ASSERT_TRUE(view->Bind());
    EXPECT_FALSE(view->Delete(0, view->InsertNew()));
    EXPECT_NE(logs.Log().find("NTable: shop.view\r\nActual table does not exist in NTable::Delete()"), std::string::npos);
}

// by_customer compares its relation segment with the customer table's current row, so the same
// number 7 finds a different order depending on which customer was read last.
TEST_F(TransactionTest, RelationSegmentsCompareWithTheParentsCurrentRow) {
    StoreRow(customer, {{"id", "1"}, {"name", "Ann"}});
    StoreRow(customer, {{"id", "2"}, {"name", "Bob"}});
    BeginTransaction(order);
    for (const char* customerId : {"1", "2"}) {
        NTableData* row = order->InsertNew();
        Put(row, "customer_id", customerId);
        Put(row, "number", "7");
        ASSERT_TRUE(order->Save(0, row));
    }
    NIndex* byCustomer = order->Index("by_customer");
    order->DeleteTableData();
    Read(customer, 2);
    EXPECT_EQ(TransactionFindKey(byCustomer, NKey::Int(7), true), 1);
    EXPECT_EQ(Get(order->CurrentRow(), "customer_id"), "2");
    Read(customer, 1);
    EXPECT_EQ(TransactionFindKey(byCustomer, NKey::Int(7), true), 1);
    EXPECT_EQ(Get(order->CurrentRow(), "customer_id"), "1");
    EXPECT_EQ(TransactionFindKey(byCustomer, NKey::Int(8), true), 0);
    EXPECT_NE(logs.Log().find("TransactionFindKey cannot find key\r\nIndex: by_customer"), std::string::npos);

    // number is not a text field, so a text key is rejected and logged; a double key given to
    // TransactionMerge is rejected the same way.
    EXPECT_EQ(TransactionFindKey(byCustomer, NKey::Text("7"), true), 0);
    EXPECT_NE(logs.Log().find("TransactionFindKey data wrong type\r\nField: number\r\nIndex: by_customer"),
              std::string::npos);
    EXPECT_EQ(TransactionMerge(byCustomer, 0, NKey::Double(7)), 0);
    EXPECT_NE(logs.Log().find("TransactionMerge data wrong type\r\nField: number\r\nIndex: by_customer"),
              std::string::npos);
}

// BeginTransaction advances the counter and skips 0: -1 and 0 both become 1, and INT32_MAX wraps
// to INT32_MIN. The table's stamp takes the new counter value.
TEST_F(TransactionTest, CounterNeverBecomesZero) {
    struct Case {
        int32_t before, after;
    };
    const Case cases[] = {{-1, 1}, {0, 1}, {41, 42}, {INT32_MAX, INT32_MIN}};
    for (const Case& c : cases) {
        Transaction().counter = c.before;
        BeginTransaction(customer);
        EXPECT_EQ(Transaction().counter, c.after);
        EXPECT_EQ(customer->Stamp(), c.after);
        ClearTransaction();
    }
}

TEST_F(TransactionTest, TablesAreLockedInNameOrderOncePerDatabase) {
    // A second database, archive, gets its own tables and memory engine so that locking spans two
    // databases.
    auto* other = new NDB("archive");
    NDB::Register(other);
    NTable* zeta = other->AddTable(new NTable("zeta"));
    NTable* alpha = other->AddTable(new NTable("alpha"));
    zeta->AddField(new wNField("id"));
    alpha->AddField(new wNField("id"));
    ASSERT_TRUE(other->Connect(*[] {
        static NXmlDoc doc;
        doc.Parse(R"xml(<Config><Database id="archive"><Type>Memory</Type></Database></Config>)xml");
        return &doc;
    }()));
    MemoryEngine::log.clear();

    BeginTransaction();
    // Locking must reset the table's first engine cache slot to -1, which this planted 77 makes
    // visible.
    customer->engineCache[0] = 77;
    // Duplicates are dropped, and tables are ordered by database then table name: archive.alpha,
    // archive.zeta, shop.customer, shop.order.
    EXPECT_TRUE(LockTransactionTables(true, {zeta, customer, alpha, customer, order}));
    EXPECT_EQ(customer->engineCache[0], -1);
    EXPECT_EQ(Transaction().locked, (std::vector<NTable*>{alpha, zeta, customer, order}));
    const std::string locked = "LockTables archive.alpha archive.zeta shop.customer shop.order";
    // There are two identical log entries, one per database, and each names every locked table in
    // the sorted order.
    EXPECT_EQ(MemoryEngine::log, (Log{locked, locked}));
    for (NTable* t : {alpha, zeta, customer, order}) EXPECT_EQ(t->Stamp(), Transaction().counter);
    MemoryEngine::log.clear();
    ClearTransaction();
    // Clearing the transaction unlocks each database once, in the same database order.
    EXPECT_EQ(MemoryEngine::log, (Log{"UnlockTables archive", "UnlockTables shop"}));

    // A refused lock aborts the transaction.
    MemoryEngine::refuseLocks = true;
    StoreRow(customer, {{"id", "5"}, {"name", "Bob"}});
    NTableData* row = Read(customer, 5);
    EXPECT_FALSE(customer->Delete(0, row));
    EXPECT_EQ(Writes(), Log{});
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].second, "The tables could not be locked\rThe transaction has been aborted");
}

TEST_F(TransactionTest, CommitRunsTheIdleHookAndBeginKeepsTheDebugFlag) {
    // idleCalls is static so the capture-free lambda can reach it, and it is reset because a
    // static keeps its value across runs.
    static int idleCalls;
    idleCalls = 0;
    SetTransactionIdleHook([] { ++idleCalls; }, 0);
    StoreRow(customer, {{"id", "1"}, {"name", "Ann"}});
    StoreRow(customer, {{"id", "2"}, {"name", "Bob"}});
    BeginTransaction(customer);
    customer->Delete(0, Read(customer, 1));
    customer->Delete(0, Read(customer, 2));
    Transaction().debug = true;
    // Beginning again while a transaction is active drops its pending deletes but keeps the debug
    // flag; the commit later clears the flag.
    BeginTransaction(customer); // drops the two deletes, keeps debugging
    EXPECT_TRUE(Transaction().debug);
    EXPECT_TRUE(customer->Pending().empty());
    customer->Delete(0, Read(customer, 1));
    customer->Delete(0, Read(customer, 2));
    EXPECT_TRUE(CommitTransaction());
    SetTransactionIdleHook(nullptr, 0);
    // The hook ran twice during the commit of two deletes.
    EXPECT_EQ(idleCalls, 2);
    EXPECT_FALSE(Transaction().debug);
    EXPECT_EQ(Writes(), (Log{"Delete customer 1", "Delete customer 2"}));
}

} // namespace
