/*
 * Holds the single process-wide transaction state and the functions that drive it.
 * BeginTransaction clears any earlier transaction and numbers a new one. LockTransactionTables
 * keeps the lock array sorted and asks each engine once to lock it. CommitTransaction replays the
 * pending rows through their engines, and ClearTransaction unlocks everything and drops it. During
 * reads, TransactionFindKey and TransactionMerge lay each table's pending rows over what the
 * engine found, and the commit may call a throttled idle hook between rows.
 */
#include "db/Transaction.h"

#include "base/Dates.h"
#include "base/Format.h"
#include "db/NDB.h"
#include "db/NDBEngine.h"
#include "db/NField.h"
#include "db/NTable.h"
#include "db/NTableData.h"

#include <algorithm>

namespace {

// The one state that Transaction() returns; every function below reads and changes it.
NTransactionState state;
NTransactionIdleHook idleHook = nullptr;
int64_t idleInterval = 0;
// ElapsedCounter value at which the hook last ran, or when it was set.
uint64_t idleLast = 0;

// Database name, then table name (NString comparison).
bool LockOrder(NTable* a, NTable* b) {
    // The comparison ignores case, and a table without a database counts as having an empty
    // database name, so the array has one fixed order whatever order the tables were added in.
    const NString da = a->Database() ? a->Database()->Name() : NString();
    const NString dbb = b->Database() ? b->Database()->Name() : NString();
    const int c = da.CompareNoCase(dbb);
    if (c != 0) return c < 0;
    return a->Name().CompareNoCase(b->Name()) < 0;
}

// The engines of the databases in the lock array, each once.
std::vector<NDBEngine*> LockedEngines() {
    std::vector<NDBEngine*> engines;
    for (NTable* table : state.locked) {
        NDBEngine* engine = table->Engine();
        // An engine serving several locked tables is listed once, so LockTables and UnlockTables
        // run once per engine, each time with the whole array.
        if (engine && std::find(engines.begin(), engines.end(), engine) == engines.end()) engines.push_back(engine);
    }
    return engines;
}

void RunIdleHook() {
    if (!idleHook) return;
    const uint64_t now = ElapsedCounter();
    // Unsigned difference in ElapsedCounter units; with an interval of 1000, last 5000 and now
    // 5600, 600 < 1000 and the hook is skipped.
    if (now - idleLast < static_cast<uint64_t>(idleInterval)) return;
    idleLast = now;
    idleHook();
}

void ShowDebug(NTable* table, const NString& text) {
    if (state.debug) ShowDBMessage(table ? table->Name() : NString(), text);
}

} // namespace

NTransactionState& Transaction() { return state; }

void BeginTransaction(NTable* table) {
    // ClearTransaction resets the debug flag, so it is saved here and restored after the clear.
    const bool debug = state.debug;
    ClearTransaction(true);
    state.debug = debug;
    // The increment goes through uint32_t so it wraps instead of overflowing: INT32_MAX becomes
    // INT32_MIN, and -1 becomes 0, which the next line turns into 1.
    state.counter = static_cast<int32_t>(static_cast<uint32_t>(state.counter) + 1);
    if (state.counter == 0) state.counter = 1;
    state.active = true;
    state.errorRecorded = false;
    state.errorText.Clear();
    if (table) LockTransactionTables(true, {table});
}

bool LockTransactionTables(bool lock, std::initializer_list<NTable*> tables) {
    return LockTransactionTables(lock, std::vector<NTable*>(tables));
}

bool LockTransactionTables(bool lock, const std::vector<NTable*>& tables) {
    std::vector<NTable*> added;
    for (NTable* table : tables) {
        // Null tables and tables already in the array are skipped; they keep their stamp and are
        // not counted as added.
        if (!table || std::find(state.locked.begin(), state.locked.end(), table) != state.locked.end()) continue;
        // upper_bound with LockOrder keeps the array sorted; a table that compares equal to one
        // already present goes after it.
        state.locked.insert(std::upper_bound(state.locked.begin(), state.locked.end(), table, LockOrder), table);
        table->SetStamp(state.counter);
        added.push_back(table);
    }
    // Without lock, tables only join the array and take the stamp; no engine is asked, and
    // tablesLocked is left as it was.
    if (!lock) return true;
    // Only the newly added tables have their engine caches reset.
    for (NTable* table : added) table->engineCache[0] = table->engineCache[1] = -1;
    bool ok = true;
    for (NDBEngine* engine : LockedEngines())
        if (!engine->LockTables(state.locked, true)) ok = false;
    // Set even when an engine refused, so that ClearTransaction still calls UnlockTables on every
    // engine.
    state.tablesLocked = true;
    if (!ok) RecordTransactionError("The tables could not be locked\rThe transaction has been aborted");
    return ok;
}

bool CommitTransaction() {
    if (state.errorRecorded) {
        // Copied before clearing, because ClearTransaction empties errorText.
        const NString text = state.errorText;
        ClearTransaction();
        if (!text.IsEmpty()) ShowDBMessage(NString(), text);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < state.pending.size(); ++i) {
        // The hook can run any code, including code that shrinks the pending list, so the size is
        // checked again before the row is taken.
        RunIdleHook();
        if (i >= state.pending.size()) break;
        NTableData* row = state.pending[i].get();
        // A row both created and deleted in the transaction has nothing to write.
        if (row->isDeleted && row->isNew) continue; // never stored
        NTable* table = row->Table();
        NDBEngine* engine = table->Engine();
        // A missing engine fails only this row; the remaining rows are still written, and the
        // result is false.
        if (!engine) {
            table->Error("Database is not connected in CommitTransaction()");
            ok = false;
            continue;
        }
        bool written;
        if (row->isDeleted) written = engine->Delete(row);
        else if (row->isNew) written = engine->UpdateInsert(row);
        else written = engine->Update(row);
        if (!written) ok = false;
    }
    // Engines may keep the changes until they unlock: that is where they
    // are written, and where writing can fail.
    if (!ClearTransaction()) ok = false;
    return ok;
}

bool ClearTransaction(bool report) {
    bool unlocked = true;
    // The engines are asked to unlock only when a lock call reached them.
    if (state.tablesLocked)
        for (NDBEngine* engine : LockedEngines())
            if (!engine->UnlockTables(report)) unlocked = false;
    for (NTable* table : state.locked) table->ClearPending();
    // Tables with pending rows that never joined the lock array are cleared too.
    for (auto& row : state.pending) row->Table()->ClearPending();
    state.locked.clear();
    state.pending.clear();
    // The pending rows are destroyed on the line above, before the arena that holds their values
    // is given back.
    state.rowMemory.release();
    state.active = false;
    state.tablesLocked = false;
    state.errorRecorded = false;
    state.errorText.Clear();
    if (state.debug) {
        ShowDBMessage("DEBUG", "TRANSACTION CLEARED");
        // Debug ends with the transaction; BeginTransaction carries the flag over its own clear.
        state.debug = false;
    }
    return unlocked;
}

void RecordTransactionError(const NString& text) {
    if (state.errorRecorded) return;
    state.errorRecorded = true;
    state.errorText = text;
}

void TransactionDebug(NTable* table, const char* text, int64_t id) {
    if (!state.debug) return;
    NString message = text;
    message.Append(NString::FromInt64(id));
    ShowDebug(table, message);
}

int32_t TransactionFindKey(NIndex* index, const NKey& key, bool report) {
    NTable* table = index->Table();
    NTableData* deleted = nullptr;
    // Walks the table's own pending list, not the process-wide one.
    for (const auto& entry : table->Pending()) {
        NTableData* pending = entry.Row();
        NField* bad = nullptr;
        const NIndex::MatchResult result = index->Match(pending, key, &bad);
        // A type mismatch stops the search, is reported whatever report says, and returns 0.
        if (result == NIndex::kWrongType) {
            table->Error(Format("TransactionFindKey data wrong type\rField: %s\rIndex: %s", &bad->Name(), &index->Name()));
            return 0;
        }
        if (result != NIndex::kMatch) continue;
        if (pending->isDeleted) {
            // A live pending row with the same key wins over a deleted one.
            if (!deleted) deleted = pending;
            continue;
        }
        NTableData* current = table->CurrentRow();
        // Without a current row, the result is 0 and nothing is reported.
        if (!current) return 0;
        current->CopyValues(*pending);
        current->isNew = pending->isNew;
        current->isDeleted = pending->isDeleted;
        current->isFresh = pending->isFresh;
        // The table's stamp marks the copied row as read inside the transaction.
        current->stamp = table->Stamp();
        TransactionDebug(table, "READ FOUND TRANSACTION ", pending->Id());
        return 1;
    }
    // -1 only when no live pending row matched the key.
    if (deleted) {
        TransactionDebug(table, "READ FOUND DELETED TRANSACTION ", deleted->Id());
        return -1;
    }
    if (report) table->Error(Format("TransactionFindKey cannot find key\rIndex: %s", &index->Name()));
    return 0;
}

int32_t TransactionMerge(NIndex* index, int32_t first, const NKey& key) {
    NTable* table = index->Table();
    NDataSet::NTableRows* rows = table->CurrentRows("TransactionMerge");
    if (!rows) return 0;
    // first is clamped to 0..Count, so an out-of-range value cannot index past the rows.
    first = std::clamp(first, 0, rows->Count());
    // A negative segment means no sort field, so new matching rows are appended at the end.
    const int32_t sortSegment = index->SortSegment(key);
    NField* sortField = sortSegment >= 0 ? index->Segments()[static_cast<size_t>(sortSegment)].field : nullptr;
    if (sortField) ShowDebug(table, Format("SORT FIELD FOUND %s", &sortField->Name()));

    for (const auto& entry : table->Pending()) {
        NTableData* pending = entry.Row();
        NField* bad = nullptr;
        const NIndex::MatchResult result = index->Match(pending, key, &bad);
        if (result == NIndex::kWrongType) {
            table->Error(Format("TransactionMerge data wrong type\rField: %s\rIndex: %s", &bad->Name(), &index->Name()));
            return 0;
        }
        const bool matches = result == NIndex::kMatch && !pending->isDeleted;
        const int64_t id = pending->Id();
        int32_t existing = -1, insertAt = -1;
        // Only the rows from first on are scanned; earlier rows are never changed.
        for (int32_t i = first; i < rows->Count(); ++i) {
            NTableData* row = rows->At(i);
            // An id of 0 never pairs with a row the engine read.
            if (existing < 0 && id != 0 && row->Id() == id) existing = i;
            // The insertion point is the first row for which CompareToField returns a positive
            // value.
            if (matches && sortField && insertAt < 0 && sortField->CompareToField(row, *sortField, pending) > 0)
                insertAt = i;
        }
        // A deleted or no longer matching pending row removes the engine's copy of it, if there
        // was one.
        if (!matches) {
            if (existing >= 0) {
                rows->Erase(existing);
                TransactionDebug(table, "MERGE REMOVED EXISTING ", id);
            }
            continue;
        }
        NTableData* target;
        if (existing < 0) {
            target = rows->Insert(insertAt >= 0 ? insertAt : rows->Count(), new NTableData(table));
            TransactionDebug(table, "MERGE NEW TRANSACTION FOUND ", id);
        } else {
            target = rows->At(existing);
            TransactionDebug(table, "MERGE EXISTING TRANSACTION FOUND ", id);
        }
        target->CopyValues(*pending);
        target->CopyState(*pending);
        // CopyState is followed by the stamp, so the merged row counts as read inside the
        // transaction.
        target->stamp = table->Stamp();
    }
    // The last row becomes current, or 0 when no rows remain.
    rows->current = rows->Count() > 0 ? rows->Count() - 1 : 0;
    // For example, with first 3 and 7 rows after merging, the result is 4.
    return rows->Count() - first;
}

void SetTransactionIdleHook(NTransactionIdleHook hook, int64_t interval) {
    idleHook = hook;
    // A negative interval becomes 0, so the hook runs before every row.
    idleInterval = interval < 0 ? 0 : interval;
    // Starting the clock here makes the first call wait a full interval.
    idleLast = ElapsedCounter();
}

void TransactionForgetTable(NTable* table) {
    // The table leaves the lock array without any UnlockTables call; its pending rows are then
    // dropped.
    state.locked.erase(std::remove(state.locked.begin(), state.locked.end(), table), state.locked.end());
    table->ClearPending();
    auto& rows = state.pending;
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const auto& row) { return row->Table() == table; }),
               rows.end());
}
