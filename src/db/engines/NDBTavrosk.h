#pragma once
// NDBTavrosk: the native file engine. A database is a directory
// <data directory><database>/ holding per table a data file <table>.NDB and
// an index file <table>.NDI (format: db/engines/NativeFormat.h and
// docs/native-format.md). Configuration Type "Tavrosk".
//
// Concurrency between processes rests on two byte locks on each data file
// (open-file-description locks, so two engines of one process exclude each
// other too):
//   - byte 127 is held by a writer from LockTable(s) to UnlockTable(s);
//     every write, delete, and every read inside a transaction needs it;
//   - byte 126 is a gate: a read outside a transaction holds it shared for
//     that one read, a writer holds it exclusively while it writes its
//     changes to the files.
// A locked table collects its changes in memory and writes them out when it
// is unlocked (or when they grow large), data file first, then the data
// header, the index file and the index header; unless the durability is off,
// the original bytes of all the tables a commit overwrites go to the
// database's rollback journal first (NativeJournal), and the commit happens
// when the journal is emptied. A journal a dead writer left is played back
// when a table is opened, locked or read. Cached headers, index nodes
// and the index directory are checked against the headers on disk whenever
// a lock or a gate is taken: the change counters and structure stamps tell
// when another process has changed or rebuilt the files.
//
// Choices this engine makes where the format leaves them open:
//   - keys in index nodes are ordered item by item: null first, numbers as
//     signed 64-bit values, texts without case as if padded with spaces
//     (native::CompareKeyText); ENUM and SET segments hold the value's number
//     (sNField::TavroskGetValue) so that they order like their declaration;
//   - a text longer than the index's cut length is stored cut in the key,
//     so that at least three entries fit a node; every candidate row found
//     through an index is checked against the search on its full values;
//   - a search descends to the last entry whose key is below the search key
//     (the first entry of a node stands for everything below it) and then
//     walks the leaves; an inserted key goes behind equal keys;
//   - a node that no longer fits its block is split: when the new entry went
//     to its end (keys arriving in order) the largest prefix that fits stays,
//     otherwise it is split in half (keeping the largest prefix there leaves
//     nodes of one or two entries behind keys that arrive in any order);
//   - a node that becomes empty leaves the tree (its parent entry goes, a
//     root with one child hands the root to the child) and its block is freed;
//   - a query uses its own index, else the index whose leading segments the
//     query's equal comparisons cover best (a following range comparison
//     counts half), else the first index; indexes with null/not-null
//     segments (which leave rows out) and counting indexes are not used, and
//     without any other index the data file is read through;
//   - FindKey inside a transaction passes over stored rows that are pending
//     in it (TransactionFindKey has decided those), so that deleting one row
//     of a key does not hide the others;
//   - a data rebuild converts each stored value through the text form of its
//     stored definition into the new field (NField::MySqlConvertFrom);
//     values of fields that no longer exist are dropped, new fields get
//     their default. Besides the differences of the structure check, stored
//     fields in another order (or fields that are gone) rebuild the file,
//     since a record's items follow the field order.

#include "base/NString.h"
#include "db/NDBEngine.h"
#include "db/engines/BlockFile.h"
#include "db/engines/NativeFormat.h"
#include "db/engines/NativeJournal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class NField;
class NIndex;
class NQuery;
class NQuerySearch;
class NTable;
class NTableData;

class NDBTavrosk : public NDBEngine {
public:
    // The engine's parts, each in a header of its own: an open table
    // (NDBTavroskTable.h), a record (NDBTavroskRecord.h), the free space of a
    // file (NDBTavroskFreeSpace.h), an index's B-tree (NDBTavroskBTree.h) and
    // a search through one index (NDBTavroskSelect.h).
    class Table;
    class Data;
    class FreeSpace;
    struct BoundIndex;
    class BTree;
    class NDBSelect;

    // One field of a fields record.
    struct StoredField {
        NString name;
        int32_t storageCode = 1;
        int32_t width = 0;
        int32_t decimals = 0;
        int32_t arrayCount = 1;
        bool unsignedFlag = false;  // type word bit 5 or 6
        bool zeroFill = false;      // bit 6
        bool nullAllowed = false;   // bit 7
        bool autoIncrement = false; // bit 8
        bool isId = false;          // named id
        bool encoded = false;
        bool defaultIsText = true; // storage code 1: the default is a text item
        NString defaultText;
        int64_t defaultNumber = 0;
        NString typeText;
        NString enumList;      // 'a','b',... for ENUM and SET, else empty
        int32_t firstItem = 0; // its first item in a data record
    };

    // One segment of a segment list.
    struct StoredSegment {
        NString field;
        bool nullRequired = false; // segment flag 2
        bool notNull = false;      // segment flag 1
    };

    // One index of the index directory.
    struct StoredIndex {
        NString name;
        bool counting = false;
        bool unique = false;
        int64_t segmentList = 0;
        int64_t root = 0;
        int32_t levels = 0;
        NString text;
        std::vector<StoredSegment> segments;
    };

    // A table's definition as its files hold it.
    struct Description {
        NString name;
        NString caption;
        std::vector<StoredField> fields;
        std::vector<StoredIndex> indexes;
        // What is damaged in the index file (a message naming it), empty when
        // nothing is. The indexes are then those of an index directory found
        // among the file's blocks or, when none can be read (directoryLost),
        // one unique index "primary" on the unique id: the data file alone
        // does not hold the others.
        NString indexDamage;
        bool directoryLost = false;
    };

    explicit NDBTavrosk(NDB* db);
    ~NDBTavrosk() override;

    // --- the engine interface ----------------------------------------------------
    void CloseUnlocked() override;
    void CloseUnlockedQuiet() override;
    bool Connect(const NString& server, const NString& directory, const NString& user, const NString& password,
                 bool create, bool report) override;
    bool Connect(NXmlNode* config, bool report, bool create) override;
    bool OpenTable(NTable* table, int32_t createFlags) override;
    void DropDatabase() override;
    void RenameDatabase(const NString& newName) override;
    void LockTable(NTable* table) override;
    bool LockTables(const std::vector<NTable*>& tables, bool report) override;
    bool UnlockTables(bool report) override;
    bool CheckTable(NTable* table, int32_t flags) override;
    void CheckIndex(NTable* table) override;
    int64_t Rows(NTable* table) override;
    int64_t NextAutoIncrement(NTable* table) override;
    int64_t GetVersion(NTable* table, NTableData* row) override;
    bool ReadCurrentData(NTable* table, NTableData* row, bool report) override;
    bool UpdateInsert(NTableData* row) override;
    // The same as UpdateInsert: a changed row is written over its record.
    bool Update(NTableData* row) override;
    bool Delete(NTableData* row) override;
    int64_t Query(NQuery* query) override;
    int64_t QueryEach(NQuery* query, const std::function<bool(NTableData*)>& take) override;
    bool GetQueryResult(NQuery* query, int64_t n, bool report) override;
    int64_t FindKey(NIndex* index, const NKey& key, bool report, int32_t flags) override;

    // --- beyond the interface: tools and tests ---------------------------------------
    // The data directory (ends in "/") and the database directory
    // (<data directory><database>/).
    const NString& DataDirectory() const { return directory_; }
    NString DatabaseDirectory() const;
    // How long a lock waits for a table another process holds, in 0.1 ms
    // units: LockTable(s), and the gate of reads and of writing out; -1 (the
    // default) waits as long as it takes. When the time runs out the lock
    // fails with "Table is locked by another process" (kLockWaitExpired).
    void SetLockWait(int32_t timeout) { lockWait_ = timeout; }
    // The wait engines created from now on start with (tools set it).
    static void SetDefaultLockWait(int32_t timeout);
    bool TablesLocked() const { return tablesLocked_; }
    // How commits reach the disk (the configuration's Durability: full,
    // normal or off; full by default).
    void SetDurability(NativeJournal::Durability d) { journal_.Configure(DatabaseDirectory(), &opener_, d); }
    NativeJournal::Durability Durability() const { return journal_.GetDurability(); }
    NativeJournal& Journal() { return journal_; }
    int32_t LockWait() const { return lockWait_; }
    // Opens the tables' files from now on (tests put failing files under
    // the engine); OpenBlockFile by default.
    void SetFileOpener(BlockFileOpener opener) {
        opener_ = std::move(opener);
        journal_.Configure(DatabaseDirectory(), &opener_, journal_.GetDurability());
    }
    const BlockFileOpener& FileOpener() const { return opener_; }
    // The open table (opened now when needed), or null after a report. With
    // an operation name, a table that is not locked while others are is
    // reported ("Table was not locked in <operation>").
    Table* Open(NTable* table, const char* operation);
    // Rebuilds the index file from the data file (the table is locked for
    // it). False after "Table is corrupt on re-index" or another report.
    bool Reindex(NTable* table);
    // What a salvaging rebuild could not keep.
    struct Salvage {
        std::vector<NString> lost; // each damaged place
        // Rows of the old file that are not in the new one: the records that
        // could not be read, or as many as the old header counted more.
        int64_t rowsLost = 0;
        // The file beside the table (<table>.lost) into which every damaged
        // place was copied, with the values that could be read, before the
        // data file was replaced; empty when nothing was copied.
        NString sideFile;
    };
    // Rebuilds the data file for the table's definition and then its
    // indexes. With salvage the old file is read past damaged blocks (and a
    // damaged header): every record that can still be read is kept, and what
    // cannot be kept is described in *report and copied to its side file
    // first (when that cannot be written, nothing is replaced).
    bool Rebuild(NTable* table, bool salvage = false, Salvage* report = nullptr);

    // What Verify found.
    struct Verification {
        bool dataDamaged = false;  // blocks, records, counts or free space are damaged
        bool indexDamaged = false; // an index does not hold exactly the rows' keys
        int64_t records = 0;       // data records read
        std::vector<NString> problems;
    };
    // Reads every block, record and free block of the data file and every
    // node of the indexes, and compares the indexes with the rows. Writes
    // nothing and sends nothing to the error log: the problems are listed in
    // result. True when nothing was found.
    bool Verify(NTable* table, Verification& result);

    // Header values and sizes for a report.
    struct IndexInfo {
        NString name;
        bool counting = false;
        int32_t levels = 0;
        int64_t root = 0;
        int64_t nodes = 0;
        int64_t entries = 0; // counting index: the rows counted
    };
    struct TableInfo {
        native::FileHeader data;
        native::FileHeader index;
        int64_t dataBytes = 0;
        int64_t indexBytes = 0;
        int64_t freeBlocks = 0;
        int64_t freeBytes = 0;
        std::vector<IndexInfo> indexes;
    };
    bool Inspect(NTable* table, TableInfo& info);
    // The damage of the table's index file (a message naming the file) for
    // which the check when the table was opened rebuilt the index file from
    // the data file; empty when there was none.
    NString IndexFileDamage(NTable* table) const;

    // --- tables declared by their files ----------------------------------------------
    // Reads the definition of the table whose files are <base>.NDB and
    // <base>.NDI. False with the reason appended to *error. A damaged index
    // file does not stop it as long as the data file can be read (see
    // Description::indexDamage).
    static bool DescribeFiles(const NString& base, Description& out, NString* error = nullptr);
    // Registers the database <dataDirectory>/<database> with one table per
    // .NDB file, each declared by its own files (fields, indexes, caption).
    // The unique id is the field named id or numbered automatically, else
    // the field that leads the first index. Relation fields (<table>_id)
    // stay relations when that table is at hand. False, with the reason,
    // when nothing was registered. A table whose index directory is lost
    // (declared with one index only) is described in *lost.
    static bool RegisterFromFiles(const NString& dataDirectory, const NString& database, NString* error = nullptr,
                                  std::vector<NString>* lost = nullptr);
    // The same database, declared under name and not registered (say, to
    // give its tables to another engine); null, with the reason.
    static std::unique_ptr<NDB> DeclareFromFiles(const NString& dataDirectory, const NString& database,
                                                 const NString& name, NString* error = nullptr,
                                                 std::vector<NString>* lost = nullptr);
    static NField* FieldFromStored(const StoredField& field);
    static NTable* TableFromStored(const NString& name, const NString& caption, const std::vector<StoredField>& fields,
                                   const std::vector<StoredIndex>& indexes, uint32_t flags, bool bind = true);

    // --- for the engine's own classes ---------------------------------------------------
    // Locks one byte of the table's data file, waiting at most the lock
    // wait; when it runs out, reports kLockWaitExpired (with report).
    bool WaitForLock(Table* t, int64_t offset, bool shared, bool report);
    bool LockByte(Table* t, bool report);
    void UnlockByte(Table* t);
    bool LockForMaintenance(Table* t);
    bool UnlockForMaintenance(Table* t);
    // Ends the commit of the tables just written: the journal emptied, or,
    // when a write failed, played back (the tables' caches are then dropped).
    bool EndCommit();

private:
    // Query, or with each: every matching row handed to each as it is read.
    int64_t Run(NQuery* query, const std::function<bool(NTableData*)>* each);
    bool CheckDirectories(bool create, bool report);
    Table* Find(NTable* table) const;
    // Opens a table even when its files are damaged (verification, salvage).
    Table* OpenDamaged(NTable* table);
    bool LockOne(Table* t, bool report);
    // Writes what the table collected (unless write is false: dropped) and
    // unlocks it.
    bool UnlockOne(Table* t, bool write = true);
    // Reports through the database (the current operation names the place).
    void Report(const NString& message);

    NString server_;
    NString directory_;
    NString user_;
    NString password_;
    bool networkMode_ = false;
    bool directoriesChecked_ = false;
    bool create_ = false;
    bool tablesLocked_ = false;
    int32_t lockWait_;
    BlockFileOpener opener_;
    NativeJournal journal_; // before the tables, which may still write when they go
    std::vector<std::unique_ptr<Table>> tables_;
};
