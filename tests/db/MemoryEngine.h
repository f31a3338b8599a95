#pragma once
// An engine for the framework's tests only: the rows of each table live in a
// map by unique id, and every call that changes or locks something is
// written to a log that the tests read. Registered under the type "Memory";
// a configuration element with <Fail>yes</Fail> refuses to connect.

#include "db/NDBEngine.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class NTableData;

class MemoryEngine : public NDBEngine {
public:
    explicit MemoryEngine(NDB* db) : NDBEngine(db) {}
    ~MemoryEngine() override;

    // Registers "Memory" (and "MemoryChecked", which checks tables on the
    // first connect).
    static void RegisterTypes();
    // Drops every stored row and the log, and resets the switches.
    static void Reset();

    // Stored rows of a table, by id.
    static std::map<int64_t, std::unique_ptr<NTableData>>& Stored(NTable* table);
    // Stores a copy of row as it is.
    static void Store(NTableData* row);
    // The calls made, e.g. "Delete customer 5", "LockTables shop.customer".
    static std::vector<std::string> log;
    // Switches for the tests.
    static bool refuseLocks;        // LockTables returns false
    static bool nestedReportOnDump; // DumpDebugInfo raises a report of its own
    static std::string details;     // appended by AppendErrorDetails

    void AppendErrorDetails(NString& message) override;
    void DumpDebugInfo() override;
    void CloseUnlocked() override;
    void CloseUnlockedQuiet() override;
    bool Connect(NXmlNode* config, bool report, bool create) override;
    bool LockTables(const std::vector<NTable*>& tables, bool report) override;
    bool UnlockTables(bool report) override;
    bool CheckTable(NTable* table, int32_t flags) override;
    int64_t Rows(NTable* table) override;
    int64_t NextAutoIncrement(NTable* table) override;
    int64_t GetVersion(NTable* table, NTableData* row) override;
    bool ReadCurrentData(NTable* table, NTableData* row, bool report) override;
    bool UpdateInsert(NTableData* row) override;
    bool Update(NTableData* row) override;
    bool Delete(NTableData* row) override;
    int64_t Query(NQuery* query) override;
    bool GetQueryResult(NQuery* query, int64_t n, bool report) override;
    int64_t FindKey(NIndex* index, const NKey& key, bool report, int32_t flags) override;
};
