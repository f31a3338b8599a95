// Rows in data sets: addressing, auxiliary rows and original copies,
// positions, linked tables, data set choice, queries.

#include "DbTestSupport.h"

#include "db/NQuery.h"

namespace {

class RowsTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        Shop();
    }
    // Appends rows named by the texts.
    void AddRows(std::initializer_list<const char*> names) {
        // Asking for the row one past the last, with create set, appends a new row, so each name
        // lands in a fresh row at the end, in the order given.
        for (const char* name : names) Put(customer->GetTableData(customer->GetDataRows(), true), "name", name);
    }
    std::string Names() {
        std::string names;
        // Each name is followed by one space, trailing one included, so rows a, c and d give "a c
        // d ".
        for (int32_t i = 0; i < customer->GetDataRows(); ++i) names += Get(customer->GetTableData(i), "name") + " ";
        return names;
    }
};

TEST_F(RowsTest, AuxiliaryRowsStayPutWhileRowsMove) {
    AddRows({"a", "b", "c"});
    NTableData* aux[3];
    // Negative row numbers address auxiliary rows; the index -2 - n stores row -2 in aux[0], -3 in
    // aux[1] and -4 in aux[2].
    for (int32_t n = -2; n >= -4; --n) {
        aux[-2 - n] = customer->GetTableData(n);
        ASSERT_NE(aux[-2 - n], nullptr);
        Put(aux[-2 - n], "name", n == -2 ? "two" : n == -3 ? "three" : "four");
    }
    // Three rows become four after the insert, three after the delete and three after the move;
    // DeleteTableData(1, false) then leaves one row, so it drops every row from 1 to the end.
    customer->InsertNew(0);
    customer->DeleteDataRow(2);
    customer->MoveRow(0, 3);
    customer->DeleteTableData(1, false);
    EXPECT_EQ(customer->GetDataRows(), 1);
    // None of these row operations replaced an auxiliary row object: each number still returns the
    // pointer taken before.
    for (int32_t n = -2; n >= -4; --n) EXPECT_EQ(customer->GetTableData(n), aux[-2 - n]);
    EXPECT_EQ(Get(customer->GetTableData(-3), "name"), "three");

    customer->DeleteTableData(0, true); // keeps them
    EXPECT_EQ(customer->GetTableData(-4), aux[2]);
    // Deleting a single auxiliary row by its number empties only that one; a fresh empty row then
    // answers for -3.
    customer->DeleteDataRow(-3); // one alone
    EXPECT_EQ(Get(customer->GetTableData(-3), "name"), "");
    // Without the keep flag, clearing the table also empties the auxiliary rows, so -2 no longer
    // holds "two".
    customer->DeleteTableData(0); // everything
    EXPECT_EQ(Get(customer->GetTableData(-2), "name"), "");
}

TEST_F(RowsTest, RowNumbersAddressRowsAuxiliaryRowsAndOriginals) {
    AddRows({"a", "b"});
    // One row lookup per case, with name as the expected name field of the row returned, or
    // nullptr when the lookup must fail and log message.
    struct Case {
        int32_t row;
        bool create;
        const char* name;    // nullptr: not found
        const char* message; // logged when not found
    };
    // Row -1 is refused even with create, and -5 lies below the auxiliary rows. An original copy
    // exists only when created, and then starts from the row's values ("b"). Original 7 has no row
    // behind it. An auxiliary row's original starts empty. Row 2 with create appends, giving the
    // three rows counted below.
    const Case cases[] = {
        {0, false, "a", ""},
        {1, false, "b", ""},
        {2, false, nullptr, "Index 2 out of range in NTable::GetTableData()"},
        {-1, true, nullptr, "Index -1 out of range in NTable::GetTableData()"},
        {-5, true, nullptr, "Index -5 out of range in NTable::GetTableData()"},
        {NTable::OriginalOf(1), false, nullptr, "Index Original 1 out of range in NTable::GetTableData()"},
        {NTable::OriginalOf(1), true, "b", ""},
        {NTable::OriginalOf(7), true, nullptr, "Get Original Index 7 out of range in NTable::GetTableData()"},
        {NTable::OriginalOf(-2), true, "", ""},
        {2, true, "", ""}, // appended
    };
    for (const Case& c : cases) {
        NTableData* row = customer->GetTableData(c.row, c.create);
        if (!c.name) {
            EXPECT_EQ(row, nullptr) << c.row;
            // Each failure is logged under the table's header line, "NTable: shop.customer"
            // followed by CR LF, and then the message.
            EXPECT_NE(logs.Log().find(std::string("NTable: shop.customer\r\n") + c.message), std::string::npos) << c.message;
        } else {
            ASSERT_NE(row, nullptr) << c.row;
            EXPECT_EQ(Get(row, "name"), c.name) << c.row;
        }
    }
    EXPECT_EQ(customer->GetDataRows(), 3);
    // The original copy keeps the values from before an edit.
    Put(customer->GetTableData(1), "name", "changed");
    EXPECT_EQ(Get(customer->GetTableData(NTable::OriginalOf(1)), "name"), "b");
    // The row's original member owns the very object that OriginalOf(1) addresses, so both ways
    // reach the same copy.
    EXPECT_EQ(customer->GetTableData(1)->original.get(), customer->GetTableData(NTable::OriginalOf(1)));
}

TEST_F(RowsTest, PositionsFollowInsertsDeletesAndMoves) {
    AddRows({"a", "b", "c", "d"});
    // SetCurrentRow returns the previous position: 0 at the start, then 2.
    EXPECT_EQ(customer->SetCurrentRow(2), 0);
    EXPECT_EQ(customer->SetCurrentRow(3), 2);
    customer->SetSecondPosition(3);
    // Deleting row 1, above the second position 3, pulls that position down by one to 2.
    customer->DeleteDataRow(1);
    EXPECT_EQ(customer->SecondPosition(), 2);
    EXPECT_EQ(Names(), "a c d ");
    // After a downward move row a goes last, so the rows read c d a; moving row 2 to 0 brings it
    // back to the front.
    customer->MoveRow(0, 3); // downwards: before the row that was at 3 (the end)
    EXPECT_EQ(Names(), "c d a ");
    customer->MoveRow(2, 0);
    EXPECT_EQ(Names(), "a c d ");
    customer->SetCurrentRow(1);
    // With the current position at 1, the new row goes between a and c and becomes the current
    // row, marked new and fresh.
    NTableData* row = customer->InsertNew(); // at the current position
    Put(row, "name", "new");
    EXPECT_EQ(Names(), "a new c d ");
    EXPECT_EQ(customer->CurrentRow(), row);
    EXPECT_TRUE(row->isNew && row->isFresh && !row->isDeleted);
    customer->DeleteTableData(2);
    EXPECT_EQ(customer->CurrentPosition(), 1);
    EXPECT_EQ(customer->SecondPosition(), 2);
    customer->DeleteTableData(1);
    EXPECT_EQ(customer->CurrentPosition(), 1);
    EXPECT_EQ(customer->SecondPosition(), 1);
}

TEST_F(RowsTest, LinkedTableRowsLiveUnderTheParentsCurrentRow) {
    order->LinkTo(customer);
    AddRows({"Ann", "Bob"});
    customer->SetCurrentRow(0);
    order->InsertNew();
    order->InsertNew();
    customer->SetCurrentRow(1);
    // Order rows belong to the customer row that was current when they were inserted: Bob's list
    // is empty while Ann's two stay with her.
    EXPECT_EQ(order->GetDataRows(), 0);
    Put(order->InsertNew(), "number", "5");
    customer->SetCurrentRow(0);
    EXPECT_EQ(order->GetDataRows(), 2);
    customer->SetCurrentRow(1);
    EXPECT_EQ(Get(order->GetTableData(0), "number"), "5");

    // Clearing Bob's customer row also empties the order rows kept under it.
    customer->ClearRow(customer->GetTableData(1));
    EXPECT_EQ(order->GetDataRows(), 0);
    // With no current customer row the linked table has no rows to show, and it logs that no link
    // rows exist.
    customer->SetCurrentRow(-1);
    EXPECT_EQ(order->GetDataRows(), 0);
    EXPECT_NE(logs.Log().find("NTable: shop.order\r\nNo link rows in NTable::CheckLastDataSet()"), std::string::npos);
    order->LinkTo(nullptr);
}

TEST_F(RowsTest, TablesUseTheSelectedDefaultOrProcessDataSet) {
    // This row goes into the default data set, because no data set is selected yet.
    AddRows({"in the default set"});
    {
        NDataSet own("own");
        customer->SelectDataSet(&own);
        EXPECT_EQ(customer->GetDataRows(), 0);
        AddRows({"x", "y"});
        EXPECT_EQ(customer->GetDataRows(), 2);
        own.SetDisabled(true);
        // Passing true returns the disabled set without logging; the plain call returns it too but
        // logs the use.
        EXPECT_EQ(customer->GetCurrentDataSet(true), &own);
        EXPECT_EQ(logs.Log(), "");
        EXPECT_EQ(customer->GetCurrentDataSet(), &own);
        EXPECT_NE(logs.Log().find("Use of disabled data set in NTable::GetCurrentDataSet()"), std::string::npos);
    }
    // The destroyed selection is forgotten.
    EXPECT_EQ(customer->GetDataRows(), 1);

    // With neither a selection nor a default, row counts read 0, lookups return null, and both
    // calls log that no data set is current.
    NDataSet::SetDefault(nullptr);
    EXPECT_EQ(customer->GetDataRows(), 0);
    EXPECT_EQ(customer->GetTableData(0), nullptr);
    EXPECT_NE(logs.Log().find("No current data set in NTable::GetDataRows()"), std::string::npos);
    EXPECT_NE(logs.Log().find("No current data set in NTable::GetTableData()"), std::string::npos);
    NDataSet::SetDefault(&rows);
}

TEST_F(RowsTest, QueriesTakeValuesFromAuxiliaryRowsAndParents) {
    StoreRow(customer, {{"id", "1"}, {"name", "Ann"}, {"Sort", "30"}});
    StoreRow(customer, {{"id", "2"}, {"name", "ann"}, {"Sort", "10"}});
    StoreRow(customer, {{"id", "3"}, {"name", "Bob"}, {"Sort", "20"}});
    NField* name = customer->Field("name");
    NField* sort = customer->Field("Sort");

    NQuery byName(customer);
    // An exact criterion on a text field takes its value from auxiliary row -2 and becomes a
    // case-insensitive equal search of kind 's', so "ANN" matches both "Ann" and "ann".
    byName.AddCriterion(name, NQuery::kExact);
    Put(customer->GetTableData(-2), "name", "ANN");
    byName.orderField = sort;
    // Ordered by Sort, ann (10, id 2) comes before Ann (30, id 1), and results 0 and 1 load those
    // rows into the current row.
    EXPECT_EQ(byName.Rows(), 2);
    ASSERT_EQ(byName.Searches().size(), 1u);
    EXPECT_EQ(byName.Searches()[0].op, NQuerySearch::kEqualNoCase);
    EXPECT_EQ(byName.Searches()[0].kind, 's');
    EXPECT_EQ(customer->CurrentQuery(), &byName);
    ASSERT_TRUE(byName.GetQueryResult(0));
    EXPECT_EQ(Get(customer->CurrentRow(), "id"), "2");
    ASSERT_TRUE(byName.GetQueryResult(1));
    EXPECT_EQ(Get(customer->CurrentRow(), "id"), "1");
    // Asking for a result past the end returns false, logs under the table header and clears the
    // current row, whose id then reads "0".
    EXPECT_FALSE(byName.GetQueryResult(2));
    EXPECT_NE(logs.Log().find("NTable: shop.customer\r\nRow not found in NQuery::GetQueryResult()"), std::string::npos);
    EXPECT_EQ(Get(customer->CurrentRow(), "id"), "0"); // cleared
    const std::string before = logs.Log();
    // Passing true for a missing result returns false without adding anything to the log.
    EXPECT_FALSE(byName.GetQueryResult(5, true));
    EXPECT_EQ(logs.Log(), before);

    NQuery range(customer);
    // Both range flags make two searches, From from auxiliary row -2 (15) and To from auxiliary
    // row -3 (30). Sort values 30 and 20 fall within 15..30, so ids 1 and 3 qualify; descending
    // lists them as 3, 1.
    range.AddCriterion(sort, NQuery::kRangeFrom | NQuery::kRangeTo);
    Put(customer->GetTableData(-2), "Sort", "15");
    Put(customer->GetTableData(-3), "Sort", "30");
    range.descending = true;
    EXPECT_EQ(range.Rows(), 2);
    ASSERT_EQ(range.Searches().size(), 2u);
    EXPECT_EQ(range.Searches()[0].op, NQuerySearch::kFrom);
    EXPECT_EQ(range.Searches()[1].op, NQuerySearch::kTo);
    EXPECT_EQ(range.Searches()[1].number, 30);
    EXPECT_EQ(range.resultIds, (std::vector<int64_t>{3, 1}));

    // A criterion linked to the parent takes the parent's current id.
    StoreRow(order, {{"id", "1"}, {"customer_id", "3"}, {"number", "1"}});
    StoreRow(order, {{"id", "2"}, {"customer_id", "1"}, {"number", "2"}});
    StoreRow(order, {{"id", "3"}, {"customer_id", "3"}, {"number", "3"}});
    // Reading customer 3 makes it the parent's current row; the criterion tied to customer then
    // searches customer_id = 3 with a plain equal search, matching orders 1 and 3.
    Read(customer, 3);
    NQuery orders(order);
    orders.AddCriterion(order->Field("customer_id"), NQuery::kExact, 0, customer);
    EXPECT_EQ(orders.Rows(), 2);
    EXPECT_EQ(orders.Searches()[0].op, NQuerySearch::kEqual);
    EXPECT_EQ(orders.resultIds, (std::vector<int64_t>{1, 3}));
}

} // namespace
