#pragma once
// NDBTavrosk::Table: one open table of the native engine: its two files with
// their cached headers, the fields record as read, the index directory bound
// to the table's indexes, and the B-tree nodes of its indexes. The engine
// locks and unlocks it; while it is locked its files collect their writes
// in memory until Flush. Reads outside a lock hold the gate (Gate, Ungate)
// and see current headers (Refresh).

#include "base/NString.h"
#include "db/engines/NDBTavrosk.h"
#include "db/engines/NDBTavroskBTree.h"
#include "db/engines/NativeBlockFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NIndex;
class NTable;
class NTableData;

class NDBTavrosk::Table {
public:
    Table(NDBTavrosk* engine, NTable* table);
    // A table whose files are <base>.NDB and <base>.NDI (engine may be null:
    // the files are then opened as they are, and reports go to the error log).
    Table(NDBTavrosk* engine, NTable* table, const NString& base);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    NTable* Framework() const { return table_; }
    NativeBlockFile& DataFile() { return data_; }
    NativeBlockFile& IndexFile() { return index_; }
    BTree& Tree() { return tree_; }
    bool Locked() const { return locked_; }
    // The data header cannot be read.
    bool DataBad() const { return dataBad_; }

    // Reports through the database, or into *into while it is set (null:
    // to the database again).
    void Report(const NString& message);
    std::vector<NString>* Collect(std::vector<NString>* into) {
        std::vector<NString>* previous = collect_;
        collect_ = into;
        return previous;
    }

    // Rows for the engine's own use.
    NTableData* Scratch() { return ScratchRow(0); }
    NTableData* Scratch2() { return ScratchRow(1); }
    NTableData* Scratch3() { return ScratchRow(2); }
    // Where a block is put together before it goes to its file.
    std::string& BlockBuffer() { return blockBuffer_; }

    // --- files and headers ---
    // How the table's files are opened (the engine's opener).
    const BlockFileOpener& Opener() const;
    // Opens (and, when new or emptied, creates) both files and reads their
    // headers. False after a report.
    bool OpenFiles();
    // Locked: the files collect their writes until Flush; unlocked: what
    // was collected and not flushed is dropped.
    void SetLocked(bool on);
    // Re-reads both headers; caches are dropped when the files changed, and
    // a changed structure stamp is reported once.
    bool Refresh();
    bool Gate(bool exclusive);
    void Ungate();
    // Writes everything collected (holding the gate exclusively), data file
    // first. After a failure nothing more is written while locked and the
    // cached state is read again from disk.
    bool Flush();
    bool FlushIfLarge();
    // After a failed flush or a commit undone: nothing more is written while
    // locked, and the headers are read again.
    void Forget();

    // --- definition records ---
    static std::vector<StoredField> DefinitionOf(NTable* table);
    static std::vector<StoredIndex> IndexDefinitionOf(NTable* table);
    bool WriteDefinition(NativeBlockFile& f);
    // Opens the files read-only and reads the table's definition from them
    // (names, fields, indexes): null, or what could not be read (the reason
    // went to Report).
    const char* Describe(Description& out);
    // What CheckIndexes found damaged in the index file, when it rebuilt it.
    const NString& IndexDamage() const { return indexDamage_; }
    bool ReadDirectory(std::vector<StoredIndex>& out, bool report);
    // Binds the index directory to the table's indexes (once, until the
    // files change). False after a report.
    bool BindDirectory(bool report);
    std::vector<BoundIndex>& Indexes() { return indexes_; }
    // Writes the index directory (roots and levels as they are now).
    bool WriteDirectory();

    // --- rows ---
    std::string EncodeRow(NTableData* row, bool stampTime);
    bool DecodeRow(Data& record, NTableData* row);
    bool ReadRow(int64_t offset, NTableData* row);
    // The data record of the row with that id: 0 when there is none, -1 after
    // a reported error.
    int64_t FindId(int64_t id);
    // Visits the data records from the first block to the end of the used
    // space; a damaged block ends the scan with the message `corrupt`.
    // visit returns false to stop (a stop is no failure).
    bool ScanData(const std::function<bool(int64_t offset, Data& record)>& visit, const char* corrupt);

    // --- indexes ---
    // The key item of a segment's value in row (cut: as stored in the
    // index, texts cut to the index's cut length).
    void AppendSegmentItem(const BoundIndex& ix, int32_t segment, NTableData* row, std::string& key, bool cut);
    BoundIndex* IndexFor(NIndex* index);
    // Moves a row's entries in every index from its old values (oldRow may
    // be null) to its new ones (newRow may be null).
    bool IndexRow(NTableData* oldRow, int64_t oldOffset, NTableData* newRow, int64_t newOffset);
    // Puts the entries that new rows left aside into every index (before
    // the index file is written or looked at as a whole).
    bool SettleIndexes();

    // --- maintenance ---
    bool CheckStructure();
    bool CheckIndexes();
    // fresh: a new index file (stamp 0).
    bool Reindex(bool fresh);
    bool RebuildData(bool salvage, Salvage* report);
    // Reads everything and compares (nothing is written, problems are
    // collected in result; the table is locked for it unless it is).
    bool Verify(Verification& result);
    bool Inspect(TableInfo& info);

private:
    NTableData* ScratchRow(int n);
    void DropCaches();
    std::string NamesBody() const;
    static std::string FieldsBody(const std::vector<StoredField>& fields);
    bool ParseStoredFields(Data& record, std::vector<StoredField>& out, bool report);
    bool ReadStoredFields();
    bool BindIndexes(const std::vector<StoredIndex>& stored);
    bool FinishBinding();
    BoundIndex* PrimaryIndex();
    bool IsIndexed(const BoundIndex& ix, NTableData* row) const;
    std::string KeyOf(const BoundIndex& ix, NTableData* row);
    void VerifyFiles(Verification& result);
    // Describe's part for the index file: its directory, else one found
    // among its blocks, else an index on the unique id.
    void DescribeIndexes(Description& out);
    bool FindDirectory(const std::vector<StoredField>& fields, std::vector<StoredIndex>& out);
    // "The index file <name> is damaged: " and the first line of why (else
    // of the first problem reported).
    NString IndexDamageText(NString why, const std::vector<NString>& problems) const;

    NDBTavrosk* engine_; // null for a table read without an engine
    NTable* table_;
    NativeBlockFile data_;
    NativeBlockFile index_;
    BTree tree_{*this};
    int64_t dataStamp_ = -1; // structure stamps remembered from the last lock
    int64_t indexStamp_ = -1;
    bool locked_ = false;
    bool gated_ = false;
    bool dataLoaded_ = false;
    bool indexLoaded_ = false;
    bool dataBad_ = false;  // the data header cannot be read
    bool indexBad_ = false; // the index header cannot be read
    // The fields record as read, and per table field the decimals to add.
    std::vector<StoredField> storedFields_;
    std::vector<int32_t> decimalShift_;
    bool storedFieldsValid_ = false;
    bool storedFieldsRead_ = false;
    // The index directory, bound to the table's indexes.
    std::vector<BoundIndex> indexes_;
    bool directoryValid_ = false;
    std::vector<NString>* collect_ = nullptr; // reports go here instead, when set
    NString indexDamage_;
    std::unique_ptr<NTableData> scratch_[3];
    std::string blockBuffer_;
};
