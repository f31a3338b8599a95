#pragma once
// NTable: a named table of one database, with its ordered fields and
// indexes, its rows in data sets, and its part in the process-wide
// transaction (db/Transaction.h).
//
// Binding (once per database, on its first successful connect) lays out the
// row storage, finds the unique-id, version and sort fields, binds relation
// fields (names ending in _id) to their parent tables and the index
// segments to their fields.
//
// Row numbers: 0 .. rows-1 address the rows of the current NTableRows; -2,
// -3 and -4 its auxiliary rows, which never move; the row count itself, when
// the caller allows creation, appends a new row. A row number with bit 30
// inverted (OriginalOf) addresses the original copy of that row.
//
// Changes to stored rows go through transactions: Delete and Save keep a
// private copy of the row as a pending entry (TransData) that reads of the
// same table see and that CommitTransaction applies through the engine.

#include "base/NObject.h"
#include "base/NString.h"
#include "db/NDataSet.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class NDB;
class NDBEngine;
class NField;
class NIndex;
class NQuery;
class NTableData;

class NTable : public NObject {
public:
    // Table flags.
    static constexpr uint32_t kNoStorage = 0x1;   // actual table does not exist
    static constexpr uint32_t kNamedElements = 0x2; // element 0 of arrays is also named <field>_0
    static constexpr uint32_t kNoRelations = 0x10; // _id fields are not bound to tables
    static constexpr uint32_t kCompress = 0x40;    // native engine: deflate records
    static constexpr uint32_t kMirrorSql = 0x80;   // mirrors an existing SQL table

    // Delete/Save options.
    static constexpr uint32_t kCheckVersion = 0x1;   // re-read lock_version of rows read earlier
    static constexpr uint32_t kCheckVersion2 = 0x2;  // the same
    static constexpr uint32_t kNoPendingSearch = 0x10; // always make a new pending entry

    // Address of the original copy of row n.
    static constexpr int32_t OriginalOf(int32_t n) { return n ^ 0x40000000; }

    // One pending change of the current transaction: the private copy of a
    // row whose isDeleted and isNew bytes say what the commit does.
    class TransData {
    public:
        explicit TransData(NTableData* row) : row_(row) {}
        NTableData* Row() const { return row_; }

    private:
        NTableData* row_; // owned by the transaction's global list
    };

    NTable(const NString& name, const NString& caption = NString(), uint32_t flags = 0);
    ~NTable() override;
    NTable(const NTable&) = delete;
    NTable& operator=(const NTable&) = delete;

    // --- description --------------------------------------------------------
    NDB* Database() const { return db_; }
    // Storage name (files, SQL).
    const NString& Name() const { return name_; }
    // Name for user messages.
    const NString& Caption() const { return caption_; }
    uint32_t Flags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    // Position in the database's table list, -1 without a database.
    int32_t Position() const;

    // Takes ownership; returns the field or index.
    NField* AddField(NField* field);
    NIndex* AddIndex(NIndex* index);
    int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
    NField* FieldAt(int32_t i) const;
    // By name (case-insensitive), or null.
    NField* Field(const NString& name) const;
    int32_t IndexCount() const { return static_cast<int32_t>(indexes_.size()); }
    NIndex* IndexAt(int32_t i) const;
    NIndex* Index(const NString& name) const;

    // --- binding ----------------------------------------------------------------
    // Binds the table (see the header comment). Errors are reported through
    // the database; false when binding failed.
    bool Bind();
    bool IsBound() const { return bound_; }
    NField* IdField() const { return idPosition_ >= 0 ? FieldAt(idPosition_) : nullptr; }
    int32_t IdPosition() const { return idPosition_; }
    NField* VersionField() const { return versionPosition_ >= 0 ? FieldAt(versionPosition_) : nullptr; }
    int32_t VersionPosition() const { return versionPosition_; }
    NField* SortField() const { return sortPosition_ >= 0 ? FieldAt(sortPosition_) : nullptr; }
    int32_t SortPosition() const { return sortPosition_; }
    int32_t FixedSize() const { return fixedSize_; }
    int32_t NullSize() const { return nullSize_; }
    int32_t TextSlots() const { return textSlots_; }
    int32_t DateSlots() const { return dateSlots_; }
    int32_t TimeSlots() const { return timeSlots_; }
    // Number of items of a stored record (array elements counted).
    int32_t StoredItems() const { return storedItems_; }

    // --- linked tables ---------------------------------------------------------
    // Makes this table's rows live under the parent's current row (or under
    // its second position).
    void LinkTo(NTable* parent, bool useParentSecond = false);
    NTable* LinkParent() const { return linkParent_; }
    const std::vector<NTable*>& LinkChildren() const { return linkChildren_; }

    // --- data sets and rows -------------------------------------------------
    // The data set to use: the selected one, else the table's default, else
    // the process-wide default. A disabled set is still returned, reported
    // ("Use of disabled data set in NTable::GetCurrentDataSet()") unless
    // allowDisabled.
    NDataSet* GetCurrentDataSet(bool allowDisabled = false);
    void SelectDataSet(NDataSet* dataSet) { selected_ = dataSet; }
    void SetDefaultDataSet(NDataSet* dataSet) { ownDefault_ = dataSet; }
    // Forgets every reference to the data set (it is being destroyed).
    void ForgetDataSet(NDataSet* dataSet);
    // The table's rows in the data set (under the parent's current row for a
    // linked table), created when missing and create is set. Reports "No
    // link rows in NTable::CheckLastDataSet()" when a linked table has no
    // parent row or may not create its rows.
    NDataSet::NTableRows* CheckLastDataSet(NDataSet* dataSet, bool create, bool report = true);
    // The rows of the current data set, or null after reporting "No current
    // data set in NTable::<operation>()".
    NDataSet::NTableRows* CurrentRows(const char* operation);

    // The addressed row (see the header comment), or null after reporting
    // "Index <n> out of range in NTable::GetTableData()" ("Get Original "
    // before it for an original copy) or "Index Original <n> out of range in
    // NTable::GetTableData()" when the row has no original copy. With
    // create, a missing original copy is made from the row.
    NTableData* GetTableData(int32_t row, bool create = false, bool report = true);
    // The current row, appended when the position is the row count.
    NTableData* CurrentRow();
    // The current row if there is one; creates and reports nothing.
    NTableData* CurrentRowOrNull();
    int32_t GetDataRows();
    // Creates a cleared row at position (appends at or beyond the end; a
    // negative position uses the current position) and makes it current.
    NTableData* InsertNew(int32_t position = -1, bool clearChildren = true);
    // Deletes the rows from position to the end; from 0 without keepSpecial
    // also the auxiliary rows. Current and second positions drop to at most
    // position.
    void DeleteTableData(int32_t position = 0, bool keepSpecial = false);
    // Deletes one row or auxiliary row; the second position moves down by one
    // when it was at or after the row.
    void DeleteDataRow(int32_t row);
    // Moves a row inside the list; moving downwards lands before the row
    // that was at `to`.
    void MoveRow(int32_t from, int32_t to);
    // Sets the current position; returns the previous one.
    int32_t SetCurrentRow(int32_t position);
    int32_t CurrentPosition();
    int32_t SecondPosition();
    void SetSecondPosition(int32_t position);
    // Makes the row new, fresh and not deleted, stamps it, resets every field
    // to its default and, with clearChildren, drops its linked child rows.
    void ClearRow(NTableData* row, bool clearChildren = true);

    // --- changes inside transactions ---------------------------------------
    // Deletes a stored row (the current row when row is null) inside the
    // transaction, beginning and committing one of its own when none is
    // active. A row with id 0 is only marked deleted. Version conflicts are
    // recorded for the commit, which then writes nothing. False when refused
    // or when this call recorded a conflict (or its own commit failed).
    bool Delete(uint32_t options = 0, NTableData* row = nullptr);
    // Adds a new or changed row to the transaction (the same rules as Delete;
    // a new row with id 0 gets the next id when the id field numbers
    // automatically). The commit inserts new rows and updates the others.
    bool Save(uint32_t options = 0, NTableData* row = nullptr);

    // Transaction stamp: the transaction in which the table was last locked.
    int32_t Stamp() const { return stamp_; }
    void SetStamp(int32_t stamp) { stamp_ = stamp; }
    // Values an engine may cache per table; reset to -1 when a transaction
    // locks the table.
    int64_t engineCache[2] = {-1, -1};
    // Pending entries of the current transaction, in order.
    const std::deque<TransData>& Pending() const { return pending_; }
    // Forgets every pending entry (their rows belong to the transaction).
    void ClearPending();
    // The pending entry of the row with that unique id (not 0), or null.
    TransData* FindPending(int64_t id) const;

    // The query last run on the table, or null.
    NQuery* CurrentQuery() const { return currentQuery_; }
    void SetCurrentQuery(NQuery* query) { currentQuery_ = query; }

    // The database's engine, or null when not connected.
    NDBEngine* Engine() const;
    // Reports through the database with this table as the current table.
    void Error(const NString& message) const;

private:
    friend class NDB;

    bool Pend(uint32_t options, NTableData* row, bool deleting);
    // Brings pendingById_ and pendingHighest_ up to the entries added since.
    void IndexPending() const;

    NDB* db_ = nullptr;
    NString name_;
    NString caption_;
    uint32_t flags_;
    std::vector<std::unique_ptr<NField>> fields_;
    std::vector<std::unique_ptr<NIndex>> indexes_;

    bool bound_ = false;
    int32_t idPosition_ = -1;
    int32_t versionPosition_ = -1;
    int32_t sortPosition_ = -1;
    int32_t fixedSize_ = 0;
    int32_t nullSize_ = 0;
    int32_t textSlots_ = 0;
    int32_t dateSlots_ = 0;
    int32_t timeSlots_ = 0;
    int32_t storedItems_ = 0;

    NTable* linkParent_ = nullptr;
    bool useParentSecond_ = false;
    std::vector<NTable*> linkChildren_;

    NDataSet* selected_ = nullptr;
    NDataSet* ownDefault_ = nullptr;
    int32_t stamp_ = 0;
    std::deque<TransData> pending_; // a deque: entries stay where they are
    // The first pending entry of each unique id and the highest id, so that
    // a transaction of many rows does not search its entries row by row:
    // ids that came in ascending order (as new rows get them) in a sorted
    // list, the others in a map.
    mutable std::vector<std::pair<int64_t, TransData*>> pendingInOrder_;
    mutable std::unordered_map<int64_t, TransData*> pendingById_;
    mutable size_t pendingIndexed_ = 0;
    mutable int64_t pendingHighest_ = 0;
    NQuery* currentQuery_ = nullptr;
};
