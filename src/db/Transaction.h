#pragma once
// The process-wide transaction.
//
// Changes to stored rows (NTable::Delete, NTable::Save) are kept as private
// copies of the rows until CommitTransaction applies them through the
// engines, in the order they were made. Reads of a table with pending
// entries see them: engines call TransactionFindKey before their own search
// and TransactionMerge after a range read. A version conflict (another user
// deleted or changed a row) is recorded; the commit then writes nothing and
// shows the first recorded text.
//
// The transaction counter numbers transactions (never 0); a table locked by
// a transaction gets the counter as its stamp, and rows compare their own
// stamp with it to know whether they were read inside the transaction.

#include "base/NString.h"
#include "db/NIndex.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <vector>

class NTable;
class NTableData;

struct NTransactionState {
    bool active = false;
    bool tablesLocked = false;
    int32_t counter = 0;
    bool errorRecorded = false;
    NString errorText;
    // Every transaction step is shown (ShowDBMessage).
    bool debug = false;
    // Tables of the transaction, sorted by database name and table name,
    // without duplicates.
    std::vector<NTable*> locked;
    // The private rows of all pending changes, in the order they were made.
    std::vector<std::unique_ptr<NTableData>> pending;
    // Where the private rows keep their values: taken in order and given
    // back all at once when the transaction ends (a row asks for the
    // alignment its numbers need).
    std::pmr::monotonic_buffer_resource rowMemory;
};

// The one state of the process.
NTransactionState& Transaction();

// Clears any previous transaction (unlocking its tables), counts a new one
// and makes it active; with a table, locks it (LockTransactionTables).
void BeginTransaction(NTable* table = nullptr);
// Adds tables to the lock array; each newly added one takes the counter as
// its stamp. With lock, resets the added tables' engine caches and calls
// each engine's LockTables once with the whole array. False when an engine
// refused (recorded, so that the commit writes nothing).
bool LockTransactionTables(bool lock, std::initializer_list<NTable*> tables);
bool LockTransactionTables(bool lock, const std::vector<NTable*>& tables);
// Applies the pending rows (see the header comment) and clears the
// transaction. False when an error had been recorded (nothing written) or
// an engine failed to write a row or to unlock its tables.
bool CommitTransaction();
// Unlocks the tables (report passed to the engines), drops every pending
// entry and returns to idle. False when an engine failed to unlock (for an
// engine that writes its changes when it unlocks: they were not all written).
bool ClearTransaction(bool report = true);
// Records a conflict for the commit; only the first text is kept.
void RecordTransactionError(const NString& text);

// Looks the key up among the table's pending rows (the index's table): 1
// when a pending row matches (copied into the table's current row), -1 when
// the matching row is deleted in the transaction, 0 when none matches
// (reported as "TransactionFindKey cannot find key\rIndex: <index>" with
// report).
int32_t TransactionFindKey(NIndex* index, const NKey& key, bool report);
// Merges the pending rows into the rows an engine appended from position
// first on for a range read by index and key: changed rows replace theirs,
// deleted or no longer matching rows leave, new matching rows are inserted
// in the order of the segment after the key. The current row becomes the
// last row; returns the number of rows from first to the end.
int32_t TransactionMerge(NIndex* index, int32_t first, const NKey& key);

// Shows a debug step when the debug flag is set: caption the table's name,
// text followed by the unique id.
void TransactionDebug(NTable* table, const char* text, int64_t id);

// A function the commit calls between rows, at most once per interval
// (0.1 ms units). Null removes it.
using NTransactionIdleHook = void (*)();
void SetTransactionIdleHook(NTransactionIdleHook hook, int64_t interval);

// Drops a table that is being destroyed from the transaction.
void TransactionForgetTable(NTable* table);
