#pragma once
// NDBEngine: the only way the database framework reaches storage.
//
// A database (NDB) creates its engine at connect, by the Type text of its
// configuration element, from the factories registered here, and destroys
// it at disconnect. Every operation has a default that does nothing and
// reports nothing; an engine overrides what it stores. Engines report their
// errors through their database (NDB::Error) and return the neutral value.
//
// The operations, in the order engines list them:
//   AppendErrorDetails, DumpDebugInfo, CloseUnlocked, CloseUnlockedQuiet,
//   Connect (explicit values), Connect (configuration element),
//   CheckConnection, OpenTable, DropDatabase, RenameDatabase, LockTable,
//   LockTables, UnlockTables, CheckTable, CheckIndex, Rows, SQLTest,
//   NextAutoIncrement, GetVersion, ReadCurrentData, UpdateInsert, Update,
//   Delete, Query, GetQueryResult, FindKey.

#include "base/NString.h"
#include "db/NIndex.h"

#include <cstdint>
#include <functional>
#include <vector>

class NDB;
class NQuery;
class NTable;
class NTableData;
class NXmlNode;

class NDBEngine {
public:
    // FindKey flags.
    // Reads every matching row: appends them to the table's rows from the
    // row count on, merges the pending rows of the transaction
    // (TransactionMerge) and returns the number of rows from the first
    // appended one.
    static constexpr int32_t kFindRange = 0x1;

    // What an engine reports when a lock it waits for is still held by
    // another process after the wait it was given.
    static constexpr const char* kLockWaitExpired = "Table is locked by another process";

    explicit NDBEngine(NDB* db) : db_(db) {}
    virtual ~NDBEngine() = default;
    NDBEngine(const NDBEngine&) = delete;
    NDBEngine& operator=(const NDBEngine&) = delete;

    NDB* Database() const { return db_; }

    // Appends the engine's pending error details to a report.
    virtual void AppendErrorDetails(NString& message) { (void)message; }
    // The number and text of the server's (or the client library's) error
    // behind the failure being reported, as MySQL numbers them (1146, 2013,
    // ...); 0 when the failure has no such number.
    virtual uint16_t ErrorNumber() const { return 0; }
    virtual NString ErrorNumberText() const { return NString(); }
    // Records what helps to explain the first error of a chain.
    virtual void DumpDebugInfo() {}
    // Closes the files or connections of tables that are not locked,
    // reporting errors; the quiet variant reports nothing.
    virtual void CloseUnlocked() {}
    virtual void CloseUnlockedQuiet() {}
    virtual bool Connect(const NString& server, const NString& directory, const NString& user,
                         const NString& password, bool create, bool report) {
        (void)server, (void)directory, (void)user, (void)password, (void)create, (void)report;
        return false;
    }
    // Connects from the database's configuration element.
    virtual bool Connect(NXmlNode* config, bool report, bool create) {
        (void)config, (void)report, (void)create;
        return false;
    }
    // Makes sure the connection is alive (reconnects and logs in again).
    virtual void CheckConnection() {}
    virtual bool OpenTable(NTable* table, int32_t createFlags) {
        (void)table, (void)createFlags;
        return false;
    }
    virtual void DropDatabase() {}
    virtual void RenameDatabase(const NString& newName) { (void)newName; }
    virtual void LockTable(NTable* table) { (void)table; }
    // Locks the tables of this engine's database among `tables` (the
    // transaction's sorted lock array).
    virtual bool LockTables(const std::vector<NTable*>& tables, bool report) {
        (void)tables, (void)report;
        return true;
    }
    virtual bool UnlockTables(bool report) {
        (void)report;
        return true;
    }
    // Compares the stored structure with the table's and repairs it.
    virtual bool CheckTable(NTable* table, int32_t flags) {
        (void)table, (void)flags;
        return false;
    }
    virtual void CheckIndex(NTable* table) { (void)table; }
    virtual int64_t Rows(NTable* table) {
        (void)table;
        return 0;
    }
    virtual void SQLTest(const NString& text) { (void)text; }
    virtual int64_t NextAutoIncrement(NTable* table) {
        (void)table;
        return 0;
    }
    // The stored lock_version of the row, -1 when the row is gone.
    virtual int64_t GetVersion(NTable* table, NTableData* row) {
        (void)table, (void)row;
        return 0;
    }
    // Reads the row again by its unique id.
    virtual bool ReadCurrentData(NTable* table, NTableData* row, bool report) {
        (void)table, (void)row, (void)report;
        return true;
    }
    // Inserts the row (the native engine inserts or updates); gives it the
    // next id when its id is 0 and the id field numbers automatically.
    // False when nothing was written.
    virtual bool UpdateInsert(NTableData* row) {
        (void)row;
        return false;
    }
    // Writes a changed row. False when nothing was written.
    virtual bool Update(NTableData* row) {
        (void)row;
        return false;
    }
    // Deletes the stored row. False when nothing was deleted.
    virtual bool Delete(NTableData* row) {
        (void)row;
        return false;
    }
    // Runs the query; the number of results, or -1 after a reported error
    // (a damaged file or an expired lock wait: no results, not some of them).
    virtual int64_t Query(NQuery* query) {
        (void)query;
        return 0;
    }
    // Runs the query and hands every matching row to take as it is read, in
    // the engine's scan order (the query's order field and window are not
    // used); take returns false to stop. The number of rows handed, -1 after
    // a reported error (rows may have been handed before it), or kNoEach when
    // the engine has no such way (NQuery::Each then loads the results one by
    // one).
    static constexpr int64_t kNoEach = -2;
    virtual int64_t QueryEach(NQuery* query, const std::function<bool(NTableData*)>& take) {
        (void)query, (void)take;
        return kNoEach;
    }
    // Loads result n of the query into its table's current row. False when
    // the row is gone; after a reported error the engine also marks the
    // query failed (NQuery::Fail).
    virtual bool GetQueryResult(NQuery* query, int64_t n, bool report) {
        (void)query, (void)n, (void)report;
        return false;
    }
    // Reads the first row that matches the key into the table's current row
    // (or, with kFindRange, all of them); the number of rows found, or -1
    // after a reported error (then no row is loaded or appended). Without
    // flags, when the table has pending entries, TransactionFindKey decides
    // first.
    virtual int64_t FindKey(NIndex* index, const NKey& key, bool report, int32_t flags) {
        (void)index, (void)key, (void)report, (void)flags;
        return 0;
    }

    // --- engine types ------------------------------------------------------------
    using Factory = NDBEngine* (*)(NDB* db);
    // Registers the engine for a configuration Type text (compared
    // case-insensitively; a later registration of the same type replaces
    // the earlier). With checkOnConnect, the first successful connect of a
    // database checks each of its tables (CheckTable).
    static void RegisterType(const NString& type, Factory factory, bool checkOnConnect);
    // The factory for the type, or null.
    static Factory FactoryFor(const NString& type, bool* checkOnConnect = nullptr);

private:
    NDB* db_;
};
