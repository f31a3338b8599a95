/*
 * Holds a table's fields and indexes and lays out row storage when bound. It reaches the rows of
 * the current data set, following a linked parent table's current or second row. Save and Delete
 * both go through Pend. Pend copies the row into the transaction's pending list, or reuses an
 * earlier pending copy with the same id. It checks the version field, and commits at once when it
 * had to open the transaction itself. Pending entries are indexed lazily by id in a sorted list
 * plus a map.
 */
#include "db/NTable.h"

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NDBEngine.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NQuery.h"
#include "db/NTableData.h"
#include "db/Transaction.h"

#include <algorithm>
#include <cstring>

namespace {

bool EndsWithNoCase(const NString& text, const char* suffix) {
    const int n = static_cast<int>(std::strlen(suffix));
    // A text shorter than the suffix never matches; the comparison ignores case.
    return text.Length() >= n && NString::CompareNoCase(text.Right(n).View(), suffix) == 0;
}

// Rounds up to a multiple: value 5 with alignment 4 gives (5+3)/4*4 = 8, and a value already
// aligned is unchanged.
int32_t AlignUp(int32_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

} // namespace

NTable::NTable(const NString& name, const NString& caption, uint32_t flags)
    : name_(name), caption_(caption.IsBlank() ? name : caption), flags_(flags) {}

NTable::~NTable() {
    // Detaches the table from the transaction, every data set, its link parent and its link
    // children, so none of them keeps a pointer to it.
    TransactionForgetTable(this);
    for (NDataSet* set : NDataSet::All()) set->Forget(this);
    if (linkParent_) {
        auto& siblings = linkParent_->linkChildren_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    for (NTable* child : linkChildren_) child->linkParent_ = nullptr;
}

int32_t NTable::Position() const {
    // -1 when the table belongs to no database or is not in its list.
    if (!db_) return -1;
    for (int32_t i = 0; i < db_->TableCount(); ++i)
        if (db_->TableAt(i) == this) return i;
    return -1;
}

NField* NTable::AddField(NField* field) {
    // Attaches the field to this table and appends it; the pointer is returned so calls can be
    // chained.
    field->table_ = this;
    fields_.emplace_back(field);
    return field;
}

NIndex* NTable::AddIndex(NIndex* index) {
    index->table_ = this;
    indexes_.emplace_back(index);
    return index;
}

NField* NTable::FieldAt(int32_t i) const {
    return i >= 0 && i < FieldCount() ? fields_[static_cast<size_t>(i)].get() : nullptr;
}

NField* NTable::Field(const NString& name) const {
    // Linear search with an exact name comparison; the first field with that name wins.
    for (const auto& field : fields_)
        if (field->Name() == name) return field.get();
    return nullptr;
}

NIndex* NTable::IndexAt(int32_t i) const {
    return i >= 0 && i < IndexCount() ? indexes_[static_cast<size_t>(i)].get() : nullptr;
}

NIndex* NTable::Index(const NString& name) const {
    for (const auto& index : indexes_)
        if (index->Name() == name) return index.get();
    return nullptr;
}

NDBEngine* NTable::Engine() const { return db_ ? db_->Engine() : nullptr; }

void NTable::Error(const NString& message) const {
    // With a database the error goes through it; otherwise it is reported directly, prefixed with
    // the table name.
    if (db_) {
        db_->ErrorFor(const_cast<NTable*>(this), message);
        return;
    }
    ReportDBError(Format("NTable: %s\r%s", &name_, &message));
}

// --- binding ---------------------------------------------------------------------------

bool NTable::Bind() {
    // Everything derived is reset first so Bind can run again; bound_ stays false if any step
    // below fails.
    bound_ = false;
    idPosition_ = versionPosition_ = sortPosition_ = -1;
    fixedSize_ = nullSize_ = textSlots_ = dateSlots_ = timeSlots_ = storedItems_ = 0;

    for (int32_t i = 0; i < FieldCount(); ++i) {
        NField& f = *fields_[static_cast<size_t>(i)];
        // Per-field state derived from the type and name is rebuilt from scratch for each field.
        f.indexed_ = f.encoded_ = f.compressed_ = f.firstMarker_ = f.secondMarker_ = false;
        f.relation_ = nullptr;
        f.item_ = -1;

        // Combined markers, in this order: what one removes the next cannot see.
        uint32_t type = f.type_;
        // Each marker is a multi-bit mask that must match completely. Its bits are removed from
        // the type even when the flag does not apply. For example, compressed only takes effect on
        // 's' fields, and encoded only on 's' fields with a positive width.
        if ((type & NField::kCompressedMarker) == NField::kCompressedMarker) {
            type &= ~NField::kCompressedMarker;
            f.compressed_ = f.Kind() == 's';
        }
        if ((type & NField::kEncodedMarker) == NField::kEncodedMarker) {
            type &= ~NField::kEncodedMarker;
            f.encoded_ = f.Kind() == 's' && f.width_ > 0;
        }
        if ((type & NField::kFirstMarker) == NField::kFirstMarker) {
            type &= ~NField::kFirstMarker;
            f.firstMarker_ = true;
        }
        if ((type & NField::kSecondMarker) == NField::kSecondMarker) {
            type &= ~NField::kSecondMarker;
            f.secondMarker_ = true;
        }
        // The stored type no longer carries marker bits, so later tests such as kAutoIncrement see
        // only the plain type bits.
        f.type_ = type;

        // Relations: <table>_id names the parent table.
        if (!(flags_ & kNoRelations) && EndsWithNoCase(f.name_, "_id")) {
            // Walks back to the last underscore: for "customer_id" (length 11) cut starts at 10,
            // stops at 8, and the parent name is "customer".
            int cut = f.name_.Length() - 1;
            while (cut > 0 && f.name_[cut] != '_') --cut;
            const NString parentName = f.name_.Left(cut);
            NTable* parent = NDB::FindTable(parentName);
            // A missing parent table, or a parent without an "id" field, fails the whole Bind.
            if (!parent) {
                Error(Format("NField: %sCannot find related table: %s", &f.name_, &parentName));
                return false;
            }
            NField* parentId = parent->Field("id");
            if (!parentId) {
                Error(Format("NField: %sCannot find related field: id", &f.name_));
                return false;
            }
            f.relation_ = parentId;
        }

        // Storage.
        if (!f.computed_) {
            // Computed fields take no stored items; every other field takes one item per array
            // element.
            f.item_ = storedItems_;
            storedItems_ += f.arrayCount_;
        }
        const int32_t size = f.FixedSize();
        // Fixed-size fields are aligned to their own size. Example: fixedSize_ 5, size 4 and 3
        // elements give offset 8, storeEnd 20 and fixedSize_ 20. A 'c' field also reserves one
        // extra byte after its data.
        if (size > 0) {
            fixedSize_ = AlignUp(fixedSize_, size);
            f.offset_ = fixedSize_;
            f.store_ = NField::Store::kFixed;
            f.storeEnd_ = fixedSize_ + size * f.arrayCount_;
            fixedSize_ += size * f.arrayCount_ + (f.Kind() == 'c' ? 1 : 0);
        } else if (f.Kind() == 'd') {
            f.slot_ = dateSlots_;
            f.store_ = NField::Store::kDates;
            dateSlots_ += f.arrayCount_;
            f.storeEnd_ = dateSlots_;
        } else if (f.Kind() == 't') {
            f.slot_ = timeSlots_;
            f.store_ = NField::Store::kTimes;
            timeSlots_ += f.arrayCount_;
            f.storeEnd_ = timeSlots_;
        } else {
            f.slot_ = textSlots_;
            f.store_ = f.Kind() == 's' ? NField::Store::kTexts : NField::Store::kUnknown;
            textSlots_ += f.arrayCount_;
            f.storeEnd_ = textSlots_;
        }
        // Every field, computed ones included, gets one null flag per element.
        f.nullOffset_ = nullSize_;
        nullSize_ += f.arrayCount_;

        // The first field that matches each rule wins; a later match is ignored.
        if (idPosition_ < 0 && ((type & NField::kAutoIncrement) || f.name_ == "id" || (type & NField::kUniqueId)))
            idPosition_ = i;
        if (versionPosition_ < 0 && (f.name_ == "lock_version" || (type & NField::kVersion))) versionPosition_ = i;
        if (sortPosition_ < 0 && (f.name_ == "Sort" || (type & NField::kSort))) sortPosition_ = i;
    }

    // Indexes are bound only after all fields are laid out; one failing index fails Bind.
    for (auto& index : indexes_)
        if (!index->Bind(this)) return false;
    // A table must have an id field; without one Bind fails even when all indexes bound.
    if (idPosition_ < 0) {
        Error("No unique id defined in the table");
        return false;
    }
    bound_ = true;
    return true;
}

// --- linked tables ------------------------------------------------------------------

void NTable::LinkTo(NTable* parent, bool useParentSecond) {
    // The table is first removed from its old parent's child list, so it appears under at most one
    // parent; a null parent just unlinks it.
    if (linkParent_) {
        auto& siblings = linkParent_->linkChildren_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    linkParent_ = parent;
    useParentSecond_ = useParentSecond;
    if (parent) parent->linkChildren_.push_back(this);
}

// --- data sets and rows -------------------------------------------------------------

NDataSet* NTable::GetCurrentDataSet(bool allowDisabled) {
    // The selected set comes first, then the table's own default, then the global default.
    NDataSet* set = selected_ ? selected_ : (ownDefault_ ? ownDefault_ : NDataSet::Default());
    // A disabled set is reported but still returned.
    if (set && set->Disabled() && !allowDisabled) Error("Use of disabled data set in NTable::GetCurrentDataSet()");
    return set;
}

void NTable::ForgetDataSet(NDataSet* dataSet) {
    if (selected_ == dataSet) selected_ = nullptr;
    if (ownDefault_ == dataSet) ownDefault_ = nullptr;
}

NDataSet::NTableRows* NTable::CheckLastDataSet(NDataSet* dataSet, bool create, bool report) {
    if (!dataSet) return nullptr;
    // For a linked table, the parent's rows are resolved first. This table's rows hang off the
    // parent's current row, or its second row when useParentSecond_ is set. With create false
    // nothing is created along the way.
    if (!linkParent_) return dataSet->Rows(this, create);
    NDataSet::NTableRows* parentRows = linkParent_->CheckLastDataSet(dataSet, create, report);
    NTableData* parentRow = nullptr;
    if (parentRows) parentRow = parentRows->At(useParentSecond_ ? parentRows->second : parentRows->current);
    NDataSet::NTableRows* rows = parentRow ? parentRow->LinkRows(this, create) : nullptr;
    if (!rows && report) Error("No link rows in NTable::CheckLastDataSet()");
    return rows;
}

NDataSet::NTableRows* NTable::CurrentRows(const char* operation) {
    NDataSet* set = GetCurrentDataSet(false);
    if (!set) {
        Error(Format("No current data set in NTable::%p()", operation));
        return nullptr;
    }
    return CheckLastDataSet(set, true, true);
}

NTableData* NTable::GetTableData(int32_t n, bool create, bool report) {
    NDataSet::NTableRows* rows = CurrentRows("GetTableData");
    if (!rows) return nullptr;
    const uint32_t bits = static_cast<uint32_t>(n);
    // When bits 30 and 31 differ, the index refers to the original copy of a row, and OriginalOf
    // gives the plain index m.
    const bool original = ((bits >> 30) & 1) != ((bits >> 31) & 1);
    const int32_t m = original ? OriginalOf(n) : n;
    NTableData* row = nullptr;
    // Auxiliary rows -4 to -2 are created on demand. A regular index must lie within 0 to
    // Count()-1. An index equal to Count() appends a new row only when create is set and the
    // original copy is not asked for: with 3 rows, n = 3 appends row 3.
    if (m >= -4 && m <= -2) row = rows->Auxiliary(m, true);
    else if (m >= 0 && m < rows->Count()) row = rows->At(m);
    else if (m == rows->Count() && create && !original) row = rows->Insert(m, new NTableData(this));
    if (!row) {
        if (report) Error(Format("%pIndex %l out of range in NTable::GetTableData()", original ? "Get Original " : "", m));
        return nullptr;
    }
    if (!original) return row;
    // The original copy is made lazily, and only when create is set; it copies both values and
    // state.
    if (!row->original) {
        if (!create) {
            if (report) Error(Format("Index Original %l out of range in NTable::GetTableData()", m));
            return nullptr;
        }
        row->original = std::make_unique<NTableData>(this, *row);
        row->original->CopyState(*row);
    }
    return row->original.get();
}

NTableData* NTable::CurrentRow() {
    NDataSet::NTableRows* rows = CurrentRows("CurrentRow");
    // When current equals Count(), the row is created there.
    return rows ? GetTableData(rows->current, true, true) : nullptr;
}

NTableData* NTable::CurrentRowOrNull() {
    // Never reports, never creates and does not check whether the data set is disabled; null when
    // any step is missing.
    NDataSet* set = selected_ ? selected_ : (ownDefault_ ? ownDefault_ : NDataSet::Default());
    NDataSet::NTableRows* rows = CheckLastDataSet(set, false, false);
    return rows ? rows->At(rows->current) : nullptr;
}

int32_t NTable::GetDataRows() {
    NDataSet::NTableRows* rows = CurrentRows("GetDataRows");
    return rows ? rows->Count() : 0;
}

NTableData* NTable::InsertNew(int32_t position, bool clearChildren) {
    NDataSet::NTableRows* rows = CurrentRows("InsertNew");
    if (!rows) return nullptr;
    // A negative position means the current row; a position past the end appends.
    int32_t at = position < 0 ? rows->current : position;
    if (at < 0 || at > rows->Count()) at = rows->Count();
    NTableData* row = rows->Insert(at, new NTableData(this));
    ClearRow(row, clearChildren);
    SetCurrentRow(at);
    return row;
}

void NTable::DeleteTableData(int32_t position, bool keepSpecial) {
    NDataSet::NTableRows* rows = CurrentRows("DeleteTableData");
    if (!rows) return;
    if (position < 0) position = 0;
    rows->Truncate(position);
    // Auxiliary rows are dropped only when every row is removed and keepSpecial is false.
    if (position == 0 && !keepSpecial)
        for (int32_t n = -2; n >= -4; --n) rows->DeleteAuxiliary(n);
    // Current and second are clamped to the new count, so they may point one past the last row.
    rows->current = std::min(rows->current, position);
    rows->second = std::min(rows->second, position);
}

void NTable::DeleteDataRow(int32_t row) {
    NDataSet::NTableRows* rows = CurrentRows("DeleteDataRow");
    if (!rows) return;
    // Indexes -4 to -2 delete an auxiliary row instead of a regular one.
    if (row >= -4 && row <= -2) {
        rows->DeleteAuxiliary(row);
        return;
    }
    if (row < 0 || row >= rows->Count()) {
        Error(Format("Index %l out of range in NTable::DeleteDataRow()", row));
        return;
    }
    rows->Erase(row);
    // A second position at or after the removed row shifts down by one, never below 0.
    if (rows->second >= row && rows->second > 0) --rows->second;
}

void NTable::MoveRow(int32_t from, int32_t to) {
    NDataSet::NTableRows* rows = CurrentRows("MoveRow");
    if (rows) rows->Move(from, to);
}

int32_t NTable::SetCurrentRow(int32_t position) {
    NDataSet::NTableRows* rows = CurrentRows("SetCurrentRow");
    if (!rows) return -1;
    const int32_t before = rows->current;
    // previous changes only when the position actually changes; highest keeps the largest position
    // ever set.
    if (position != before) {
        rows->previous = before;
        rows->current = position;
    }
    rows->highest = std::max(rows->highest, position);
    return before;
}

int32_t NTable::CurrentPosition() {
    NDataSet::NTableRows* rows = CurrentRows("CurrentPosition");
    return rows ? rows->current : -1;
}

int32_t NTable::SecondPosition() {
    NDataSet::NTableRows* rows = CurrentRows("SecondPosition");
    return rows ? rows->second : -1;
}

void NTable::SetSecondPosition(int32_t position) {
    NDataSet::NTableRows* rows = CurrentRows("SetSecondPosition");
    if (rows) rows->second = position;
}

void NTable::ClearRow(NTableData* row, bool clearChildren) {
    if (!row) return;
    row->ResetState();
    // Each field resets its own value in the row; links to child rows are cleared only on request.
    for (auto& field : fields_) field->Reset(row);
    if (clearChildren) row->ClearLinks();
}

// --- changes inside transactions ------------------------------------------------

void NTable::ClearPending() {
    // Nothing to free when no entries are pending and none were indexed.
    if (pending_.empty() && pendingIndexed_ == 0) return;
    pending_.clear();
    // Swapping with empty containers releases their memory, which clear alone would keep.
    std::vector<std::pair<int64_t, TransData*>>().swap(pendingInOrder_);
    std::unordered_map<int64_t, TransData*>().swap(pendingById_);
    pendingIndexed_ = 0;
    pendingHighest_ = 0;
}

namespace {

// The entry with that id in a list sorted by id, or null.
NTable::TransData* FindInOrder(const std::vector<std::pair<int64_t, NTable::TransData*>>& list, int64_t id) {
    // Binary search; the list must stay sorted by id, which IndexPending guarantees by appending
    // only larger ids.
    const auto it = std::lower_bound(list.begin(), list.end(), id,
                                     [](const std::pair<int64_t, NTable::TransData*>& e, int64_t v) { return e.first < v; });
    return it != list.end() && it->first == id ? it->second : nullptr;
}

} // namespace

void NTable::IndexPending() const {
    // Indexes only entries added since the last call, so repeated lookups cost nothing extra.
    // Entries of other tables are skipped but still counted as indexed.
    for (; pendingIndexed_ < pending_.size(); ++pendingIndexed_) {
        auto* entry = const_cast<TransData*>(&pending_[pendingIndexed_]); // found entries may change
        if (entry->Row()->Table() != this) continue;
        const int64_t id = entry->Row()->Id();
        // An id above every listed one is new to both; the map keeps the
        // first entry of an id.
        if (pendingInOrder_.empty() || id > pendingInOrder_.back().first) pendingInOrder_.emplace_back(id, entry);
        else if (!FindInOrder(pendingInOrder_, id)) pendingById_.emplace(id, entry);
        pendingHighest_ = std::max(pendingHighest_, id);
    }
}

NTable::TransData* NTable::FindPending(int64_t id) const {
    // Id 0 belongs to a row never stored, so it is never looked up.
    if (id == 0) return nullptr;
    IndexPending();
    if (id > pendingHighest_) return nullptr; // above every pending id (a new row's, say)
    if (TransData* entry = FindInOrder(pendingInOrder_, id)) return entry;
    const auto it = pendingById_.find(id);
    return it == pendingById_.end() ? nullptr : it->second;
}

bool NTable::Delete(uint32_t options, NTableData* row) { return Pend(options, row, true); }

bool NTable::Save(uint32_t options, NTableData* row) { return Pend(options, row, false); }

bool NTable::Pend(uint32_t options, NTableData* row, bool deleting) {
    const char* operation = deleting ? "Delete" : "Save";
    // A table without storage cannot save or delete.
    if (flags_ & kNoStorage) {
        Error(Format("Actual table does not exist in NTable::%p()", operation));
        return false;
    }
    NTransactionState& transaction = Transaction();
    bool autoTransaction = false;
    // With no active transaction, Pend opens one and commits or clears it itself. Inside a
    // caller's transaction, the table is locked only once.
    if (!transaction.active) {
        BeginTransaction(this);
        autoTransaction = true;
    } else if (std::find(transaction.locked.begin(), transaction.locked.end(), this) == transaction.locked.end()) {
        LockTransactionTables(false, {this});
    }

    if (!row) row = CurrentRow();
    if (!row) {
        // The transaction opened here is cleared on every early return.
        if (autoTransaction) ClearTransaction();
        return false;
    }
    int64_t id = row->Id();
    if (deleting && id == 0) {
        // Never stored: nothing for the engine to do.
        row->isDeleted = 1;
        if (autoTransaction) ClearTransaction();
        return true;
    }
    if (!deleting && id == 0) {
        NField* idField = IdField();
        if (idField && (idField->Type() & NField::kAutoIncrement)) {
            // The engine's next value is raised above every pending id and to at least 1. Example:
            // engine 10 and highest pending 12 give 13.
            id = Engine() ? Engine()->NextAutoIncrement(this) : 0;
            IndexPending();
            // Past the largest id nothing is left to hand out: another row's
            // id would be taken.
            if (id < 0 || (!pending_.empty() && pendingHighest_ == INT64_MAX)) {
                Error(Format("No unique ID left in NTable::%p()", operation));
                if (autoTransaction) ClearTransaction();
                return false;
            }
            if (!pending_.empty()) id = std::max(id, pendingHighest_ + 1);
            if (id < 1) id = 1;
            idField->SetInt64(id, 0, row);
        }
    }

    // kNoPendingSearch always creates a new pending entry, even if this id is already pending.
    TransData* entry = (options & kNoPendingSearch) ? nullptr : FindPending(id);
    const bool newEntry = entry == nullptr;
    if (entry) TransactionDebug(this, deleting ? "DELETE EXISTING TRANSACTION " : "SAVE EXISTING TRANSACTION ", id);
    else TransactionDebug(this, deleting ? "DELETE NEW TRANSACTION " : "SAVE NEW TRANSACTION ", id);

    bool conflict = false;
    if (NField* version = VersionField()) {
        const int64_t v = version->GetInt64(0, row);
        // The stored version comes from the pending copy when there is one. Otherwise it comes
        // from the engine, but only for a stored row whose stamp differs, with a check option and
        // an engine. -1 means the row was deleted elsewhere.
        int64_t s = v;
        if (!newEntry) s = version->GetInt64(0, entry->Row());
        else if (!row->isNew && row->stamp != stamp_ && (options & (kCheckVersion | kCheckVersion2)) && Engine())
            s = Engine()->GetVersion(this, row);
        const char* aborted = deleting ? "The delete transaction has been aborted" : "The update transaction has been aborted";
        if (s == -1) {
            RecordTransactionError(
                Format("Record in %s (%s)\rhas been deleted by another user\r%p", &caption_, &name_, aborted));
            conflict = true;
            s = v;
        } else if (s != v) {
            RecordTransactionError(
                Format("Record in %s (%s)\rhas been modified by another user\r%p", &caption_, &name_, aborted));
            conflict = true;
        }
        // The version always becomes stored plus one, even on conflict. Example: v 4 and stored 4
        // give 5; stored 6 is a conflict and gives 7.
        version->SetInt64(s + 1, 0, row);
    }

    // A row that is pending as new stays an insert (or, deleted, nothing).
    NTableData* copy;
    uint8_t isNew = row->isNew;
    if (newEntry) {
        // The copy is allocated in the transaction's row memory and owned by transaction.pending,
        // while pending_ refers to it.
        transaction.pending.push_back(std::make_unique<NTableData>(this, *row, &transaction.rowMemory));
        pending_.emplace_back(transaction.pending.back().get());
        copy = transaction.pending.back().get();
    } else {
        copy = entry->Row();
        isNew = copy->isNew;
        copy->CopyValues(*row);
    }
    copy->isNew = isNew;
    copy->isDeleted = deleting ? 1 : 0;
    copy->isFresh = row->isFresh;
    copy->stamp = stamp_;
    // The caller's row now counts as stored, so a later save of it is an update.
    row->isNew = 0;
    row->isDeleted = deleting ? 1 : 0;

    // A conflict makes the result false even though the changes are still committed or kept
    // pending.
    if (autoTransaction) return CommitTransaction() && !conflict;
    return !conflict;
}
