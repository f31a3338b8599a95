/*
 * An in-memory engine for the tests. One static map holds the rows of every table, keyed by table
 * pointer and then by id, and each entry owns a copy made by Copy. Reads copy a stored row into
 * the table's current row and set its stamp. Calls that change, lock, connect or close append a
 * line to the shared log. Static switches let a test force refused locks, a nested report or extra
 * error text. Reset clears the rows, the log and the switches between tests. FindKey asks the
 * transaction's pending rows before the stored ones.
 */
#include "db/MemoryEngine.h"

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NField.h"
#include "db/NQuery.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Transaction.h"
#include "xml/NXmlNode.h"

#include <algorithm>

// Shared by all instances and cleared only by Reset or by a test, so lines from every database
// appear in call order.
std::vector<std::string> MemoryEngine::log;
bool MemoryEngine::refuseLocks = false;
bool MemoryEngine::nestedReportOnDump = false;
std::string MemoryEngine::details;

namespace {

// A function-local static, so the store exists on first use. Tables are keyed by address, so rows
// stay until Reset clears them.
std::map<NTable*, std::map<int64_t, std::unique_ptr<NTableData>>>& AllRows() {
    static std::map<NTable*, std::map<int64_t, std::unique_ptr<NTableData>>> store;
    return store;
}

std::string Text(const NString& s) { return std::string(s.View()); }

void Note(const std::string& call, NTable* table, int64_t id) {
    MemoryEngine::log.push_back(call + " " + Text(table->Name()) + " " + std::to_string(id));
}

// Returns a new row the caller must own. The flags are cleared so the copy is a plain saved row,
// and the stamp is the table's at the time of the copy.
NTableData* Copy(NTable* table, NTableData* from) {
    auto* row = new NTableData(table);
    row->CopyValues(*from);
    row->isNew = 0;
    row->isDeleted = 0;
    row->isFresh = 0;
    row->stamp = table->Stamp();
    return row;
}

bool SearchHolds(const NQuerySearch& search, NTableData* row) {
    NField* field = search.field;
    // A null search checks only nullness; text and number are ignored.
    if (search.null) return field->IsNull(search.element, row);
    int order;
    // Text compares without case. Numbers fold to -1, 0 or 1: for v = 5 and number = 3, order is
    // 1, so kFrom holds and kTo fails.
    if (search.kind == 's') order = NString::CompareNoCase(field->TextForm(search.element, row).View(), search.text.View());
    else {
        const int64_t v = field->GetInt64(search.element, row);
        order = v < search.number ? -1 : (v > search.number ? 1 : 0);
    }
    switch (search.op) {
    case NQuerySearch::kEqual:
        // kEqual on text needs identical bytes, so "Ann" does not equal "ann", while kEqualNoCase
        // accepts it through order.
        return search.kind == 's' ? field->TextForm(search.element, row).SameBytes(search.text) : order == 0;
    case NQuerySearch::kEqualNoCase: return order == 0;
    case NQuerySearch::kFrom: return order >= 0;
    case NQuerySearch::kTo: return order <= 0;
    // Any other operator matches no row.
    default: return false;
    }
}

} // namespace

MemoryEngine::~MemoryEngine() { log.push_back("Destroyed " + Text(Database()->Name())); }

void MemoryEngine::RegisterTypes() {
    // The third argument is true only for "MemoryChecked", the type whose first connect checks the
    // tables.
    RegisterType("Memory", [](NDB* db) -> NDBEngine* { return new MemoryEngine(db); }, false);
    RegisterType("MemoryChecked", [](NDB* db) -> NDBEngine* { return new MemoryEngine(db); }, true);
}

void MemoryEngine::Reset() {
    AllRows().clear();
    log.clear();
    refuseLocks = false;
    nestedReportOnDump = false;
    details.clear();
}

std::map<int64_t, std::unique_ptr<NTableData>>& MemoryEngine::Stored(NTable* table) { return AllRows()[table]; }

void MemoryEngine::Store(NTableData* row) {
    NTable* table = row->Table();
    // reset replaces any earlier copy with that id, so storing an id twice keeps the later row. Id
    // 0 is stored like any other here.
    Stored(table)[row->Id()].reset(Copy(table, row));
}

void MemoryEngine::AppendErrorDetails(NString& message) { message.Append(details.c_str()); }

void MemoryEngine::DumpDebugInfo() {
    log.push_back("DumpDebugInfo");
    if (nestedReportOnDump) Database()->Error("raised while dumping");
}

void MemoryEngine::CloseUnlocked() { log.push_back("CloseUnlocked " + Text(Database()->Name())); }

void MemoryEngine::CloseUnlockedQuiet() { log.push_back("CloseUnlockedQuiet " + Text(Database()->Name())); }

bool MemoryEngine::Connect(NXmlNode* config, bool, bool) {
    // Logged before the outcome, so a refused connect also leaves a line.
    log.push_back("Connect " + Text(Database()->Name()) + " " + Text(config->Attribute("id")));
    return !(config->ChildText("Fail") == "yes");
}

bool MemoryEngine::LockTables(const std::vector<NTable*>& tables, bool) {
    std::string call = "LockTables";
    for (NTable* table : tables) call += " " + Text(table->Database()->Name()) + "." + Text(table->Name());
    log.push_back(call);
    // The attempt is logged even when refuseLocks makes it fail.
    return !refuseLocks;
}

bool MemoryEngine::UnlockTables(bool) {
    log.push_back("UnlockTables " + Text(Database()->Name()));
    return true;
}

bool MemoryEngine::CheckTable(NTable* table, int32_t) {
    log.push_back("CheckTable " + Text(table->Name()));
    return true;
}

int64_t MemoryEngine::Rows(NTable* table) { return static_cast<int64_t>(Stored(table).size()); }

int64_t MemoryEngine::NextAutoIncrement(NTable* table) {
    auto& rows = Stored(table);
    // Largest stored id plus one, so gaps are never reused: ids 1, 2 and 7 give 8. An empty table
    // gives 1.
    return rows.empty() ? 1 : rows.rbegin()->first + 1;
}

int64_t MemoryEngine::GetVersion(NTable* table, NTableData* row) {
    NField* version = table->VersionField();
    auto& rows = Stored(table);
    auto it = rows.find(row->Id());
    // -1 covers both a table without a version field and a row that is not stored.
    if (!version || it == rows.end()) return -1;
    return version->GetInt64(0, it->second.get());
}

bool MemoryEngine::ReadCurrentData(NTable* table, NTableData* row, bool report) {
    auto& rows = Stored(table);
    auto it = rows.find(row->Id());
    if (it == rows.end()) {
        if (report) Database()->ErrorFor(table, "ReadCurrentData cannot read row");
        return false;
    }
    row->CopyValues(*it->second);
    // Unlike Copy, isFresh is left as it was.
    row->isNew = row->isDeleted = 0;
    row->stamp = table->Stamp();
    return true;
}

bool MemoryEngine::UpdateInsert(NTableData* row) {
    NTable* table = row->Table();
    // Id 0 is refused inside an operation scope, so the report names "Update/Insert" and the
    // table.
    if (row->Id() == 0) {
        NDB::OperationScope scope(Database(), "Update/Insert", table);
        Database()->Error("Zero unique ID on Insert/Update");
        return false;
    }
    // Always logged as "Insert", and Store overwrites a row that already exists.
    Note("Insert", table, row->Id());
    Store(row);
    return true;
}

bool MemoryEngine::Update(NTableData* row) {
    NTable* table = row->Table();
    // Logged before the existence check, so a failed update of a missing row still shows in the
    // log.
    Note("Update", table, row->Id());
    if (!Stored(table).count(row->Id())) return false;
    Store(row);
    return true;
}

bool MemoryEngine::Delete(NTableData* row) {
    NTable* table = row->Table();
    Note("Delete", table, row->Id());
    return Stored(table).erase(row->Id()) == 1;
}

// A row qualifies only when every search holds. The sort is stable, and rows come out of the map
// in id order, so equal keys stay in ascending id order. Descending reverses the whole list,
// including those ties. A negative offset counts as 0, and a negative limit means no limit: offset
// 1 and limit 2 over five matches give the second and third. The ids are appended to resultIds,
// and its size is returned.
int64_t MemoryEngine::Query(NQuery* query) {
    NTable* table = query->Table();
    std::vector<NTableData*> found;
    for (auto& [id, row] : Stored(table)) {
        bool all = true;
        for (const NQuerySearch& search : query->Searches())
            if (!SearchHolds(search, row.get())) all = false;
        if (all) found.push_back(row.get());
    }
    if (query->orderField) {
        NField* order = query->orderField;
        std::stable_sort(found.begin(), found.end(), [&](NTableData* a, NTableData* b) {
            return order->CompareToField(a, *order, b, query->orderElement, query->orderElement) < 0;
        });
    }
    if (query->descending) std::reverse(found.begin(), found.end());
    for (size_t i = static_cast<size_t>(std::max<int64_t>(query->offset, 0)); i < found.size(); ++i) {
        if (query->limit >= 0 && static_cast<int64_t>(query->resultIds.size()) >= query->limit) break;
        query->resultIds.push_back(found[i]->Id());
    }
    return static_cast<int64_t>(query->resultIds.size());
}

bool MemoryEngine::GetQueryResult(NQuery* query, int64_t n, bool) {
    if (n < 0 || n >= static_cast<int64_t>(query->resultIds.size())) return false;
    NTable* table = query->Table();
    auto& rows = Stored(table);
    auto it = rows.find(query->resultIds[static_cast<size_t>(n)]);
    NTableData* current = table->CurrentRow();
    // A result whose row was deleted after the query, or a table without a current row, reads as
    // false.
    if (it == rows.end() || !current) return false;
    current->CopyValues(*it->second);
    current->isNew = current->isDeleted = 0;
    current->stamp = table->Stamp();
    return true;
}

int64_t MemoryEngine::FindKey(NIndex* index, const NKey& key, bool report, int32_t flags) {
    NTable* table = index->Table();
    NDB::OperationScope scope(Database(), "Find Key", table);
    // Only for a plain lookup with pending rows. 1 means the transaction holds a match. -1 means
    // the transaction deleted it, which counts as not found. Any other answer falls through to the
    // stored rows.
    if (flags == 0 && !table->Pending().empty()) {
        const int32_t pending = TransactionFindKey(index, key, false);
        if (pending == 1) return 1;
        if (pending == -1) {
            if (report)
                Database()->Error(Format("FindKey cannot find key\rTransactionFindKey reported the row deleted\rIndex: %s",
                                         &index->Name()));
            return 0;
        }
    }
    // Stored rows in the order of the segment after the key, then by id.
    std::vector<NTableData*> matches;
    for (auto& [id, row] : Stored(table))
        if (index->Match(row.get(), key) == NIndex::kMatch) matches.push_back(row.get());
    // Matches arrive in id order, so the stable sort on the segment after the key keeps the id as
    // the tiebreak.
    const int32_t sortSegment = index->SortSegment(key);
    if (sortSegment >= 0) {
        NField* sort = index->Segments()[static_cast<size_t>(sortSegment)].field;
        std::stable_sort(matches.begin(), matches.end(),
                         [&](NTableData* a, NTableData* b) { return sort->CompareToField(a, *sort, b) < 0; });
    }
    // A range lookup appends copies of all matches to the table's current rows. TransactionMerge
    // gets the index of the first appended row and gives the result.
    if (flags & kFindRange) {
        NDataSet::NTableRows* rows = table->CurrentRows("FindKey");
        if (!rows) return 0;
        const int32_t first = rows->Count();
        for (NTableData* row : matches) rows->Insert(rows->Count(), Copy(table, row));
        return TransactionMerge(index, first, key);
    }
    if (matches.empty()) {
        const NString value = key.Describe();
        if (report) Database()->Error(Format("FindKey cannot find key\rValue: %s\rIndex: %s", &value, &index->Name()));
        return 0;
    }
    NTableData* current = table->CurrentRow();
    if (!current) return 0;
    // A single lookup takes the first match after sorting.
    current->CopyValues(*matches.front());
    current->isNew = current->isDeleted = 0;
    current->stamp = table->Stamp();
    return 1;
}
