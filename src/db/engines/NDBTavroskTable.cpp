// An open table of the native engine: opening and creating its files,
// keeping its cached headers current, the gate and the flush of collected
// writes, the definition records, and rows to and from record bodies.

#include "base/Dates.h"
#include "base/Error.h"
#include "base/Format.h"
#include "db/NDB.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/engines/NDBTavroskFreeSpace.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"
#include "db/engines/Scrambler.h"

#include <cerrno>
#include <cmath>
#include <cstring>

using namespace native;

namespace {

// Enum and set fields store their value as a number and describe their list in the definition
// record.
bool IsEnum(const NField* f) { return f->TypeCode() == NField::kEnum || f->TypeCode() == NField::kSet; }

} // namespace

// The files are named from the database directory and the table name.
NDBTavrosk::Table::Table(NDBTavrosk* e, NTable* t) : Table(e, t, e->DatabaseDirectory() + t->Name()) {}

// Data rows go to base.NDB, the index to base.NDI.
NDBTavrosk::Table::Table(NDBTavrosk* e, NTable* t, const NString& base)
    : engine_(e), table_(t), data_(base + ".NDB", false), index_(base + ".NDI", true) {}

// A table destroyed while holding the writer's byte lock first writes its collected changes. The
// lock is released after that, and the gate last.
NDBTavrosk::Table::~Table() {
    if (locked_ && engine_) {
        Flush();
        engine_->UnlockByte(this);
    }
    if (gated_) Ungate();
}

// Without an engine the system opener is used; it is static so the returned reference stays valid.
const BlockFileOpener& NDBTavrosk::Table::Opener() const {
    static const BlockFileOpener system = OpenBlockFile;
    return engine_ ? engine_->FileOpener() : system;
}

// Writes are buffered only while the lock is held. Turning it off discards both buffers, so the
// callers here flush first (OpenFiles, the destructor).
void NDBTavrosk::Table::SetLocked(bool on) {
    locked_ = on;
    data_.SetBuffering(on);
    index_.SetBuffering(on);
    if (!on) {
        data_.Discard();
        index_.Discard();
    }
}

// Messages go to the collection list when one is set, else to the log when there is no engine.
// Otherwise they go to the database, as its current error when this table is current.
void NDBTavrosk::Table::Report(const NString& message) {
    if (collect_) {
        collect_->push_back(message);
        return;
    }
    if (!engine_) {
        LogError(Format("NTable: %s\r%s", &table_->Name(), &message));
        return;
    }
    NDB* db = engine_->Database();
    if (db->CurrentTable() == table_) db->Error(message);
    else db->ErrorFor(table_, message);
}

// Rows are created on first use per number; Fit runs on every fetch, not only on creation.
NTableData* NDBTavrosk::Table::ScratchRow(int n) {
    std::unique_ptr<NTableData>& row = scratch_[n];
    if (!row) row = std::make_unique<NTableData>(table_);
    row->Fit();
    return row.get();
}

// --- files and headers --------------------------------------------------------------------

bool NDBTavrosk::Table::OpenFiles() {
    // Settles the journal, opens both files read-write, and gives new or emptied files their first
    // contents under the writer's lock before Refresh loads the headers.
    NString problem;
    // A commit that died half-way is undone before anything is read.
    if (engine_ && !engine_->Journal().Settle(engine_->LockWait(), &problem)) {
        Report(problem);
        return false;
    }
    if (!data_.Open(Opener(), BlockFile::Mode::kReadWrite, &problem) ||
        !index_.Open(Opener(), BlockFile::Mode::kReadWrite, &problem)) {
        Report(problem);
        return false;
    }
    // Writes are synced when the journal is enabled, and always when there is no engine.
    const bool sync = !engine_ || engine_->Journal().Enabled();
    data_.SetSync(sync);
    index_.SetSync(sync);
    // New or emptied files get their first contents under the writer's lock.
    if (data_.DiskLength() < kHeaderSize || index_.DiskLength() < kHeaderSize) {
        // Creating contents needs the engine's byte lock, so with no engine a new file cannot be
        // opened.
        if (!engine_ || !engine_->LockByte(this, true)) return false;
        SetLocked(true);
        bool ok = true;
        if (data_.DiskLength() < kHeaderSize) {
            // A new data file gets a fresh header and its definition records. An index beside it
            // is emptied too, since it cannot belong to the new data.
            ok = data_.Empty();
            data_.header = FileHeader::New(false, 0);
            dataLoaded_ = true;
            ok = ok && WriteDefinition(data_);
            if (!index_.Empty()) ok = false;
        } else {
            if (!data_.LoadHeader(problem)) {
                Report(problem);
                dataBad_ = true;
            }
        }
        // empty means the data file holds no blocks past the first block position, so the rebuilt
        // index starts empty.
        const bool empty = data_.header.end == kFirstBlock || data_.DiskLength() < kHeaderSize;
        // The index is rebuilt only when its file lacks a header and the data header loaded.
        if (ok && !dataBad_ && index_.DiskLength() < kHeaderSize) ok = Reindex(empty);
        if (!Flush()) ok = false;
        SetLocked(false);
        // The commit is ended and the lock released even after a failure.
        if (!engine_->EndCommit()) ok = false;
        engine_->UnlockByte(this);
        if (!ok) return false;
    }
    return Refresh();
}

// Each header is reloaded only when not yet loaded or when the file reports it changed; a changed
// data header drops all caches. Stamps start at -1, so the first load reports nothing.
bool NDBTavrosk::Table::Refresh() {
    bool same = false;
    if (!dataLoaded_ || !data_.HeaderUnchanged(same) || !same) {
        NString problem;
        dataLoaded_ = true;
        DropCaches();
        if (!data_.LoadHeader(problem)) {
            dataBad_ = true;
            Report(problem);
            return false;
        }
        dataBad_ = false;
    }
    // Another stamp means the structure was rebuilt since the last load; it is reported but the
    // table stays open.
    if (dataStamp_ != -1 && dataStamp_ != data_.header.stamp) Report("Table structure has been rebuilt");
    dataStamp_ = data_.header.stamp;

    if (!indexLoaded_ || !index_.HeaderUnchanged(same) || !same) {
        NString problem;
        indexLoaded_ = true;
        directoryValid_ = false;
        tree_.Clear();
        if (!index_.LoadHeader(problem)) {
            indexBad_ = true;
            Report(problem);
            // A bad index header leaves indexBad_ set and the table open.
            return true; // the data stays readable; a check rebuilds the index
        }
        indexBad_ = false;
    }
    if (indexStamp_ != -1 && indexStamp_ != index_.header.stamp) Report("Table index structure has been rebuilt");
    indexStamp_ = index_.header.stamp;
    return true;
}

// Everything derived from the headers is dropped: tree nodes, the directory, stored fields and
// bound indexes.
void NDBTavrosk::Table::DropCaches() {
    tree_.Clear();
    directoryValid_ = false;
    storedFieldsValid_ = false;
    indexes_.clear();
}

// Takes the gate byte, shared for readers and exclusive for writers. It loops because a reader
// that finds a commit under way lets go, settles the journal and tries again.
bool NDBTavrosk::Table::Gate(bool exclusive) {
    if (gated_) return true;
    for (;;) {
        // Failures are reported (an expired wait as kLockWaitExpired).
        if (engine_ ? !engine_->WaitForLock(this, kGateByte, !exclusive, true)
                    : !data_.Lock(kGateByte, !exclusive, true)) {
            if (!engine_) Report(Format("Error on file lock\rFile: %s\r%p", &data_.Name(), std::strerror(errno)));
            return false;
        }
        gated_ = true;
        // A reader waits while a commit is under way (the files may hold
        // part of it), and undoes one whose writer died.
        if (exclusive || !engine_ || !engine_->Journal().Busy()) return true;
        // The gate is released before Settle waits and is taken again on the next pass.
        Ungate();
        NString problem;
        if (!engine_->Journal().Settle(engine_->LockWait(), &problem)) {
            Report(problem);
            return false;
        }
    }
}

void NDBTavrosk::Table::Ungate() {
    if (!gated_) return;
    data_.Unlock(kGateByte);
    gated_ = false;
}

// Settles indexes and writes dirty tree nodes into the index file first, so the dirtiness test
// below sees them. With nothing to write it returns without taking the gate.
bool NDBTavrosk::Table::Flush() {
    bool ok = SettleIndexes();
    if (!tree_.WriteDirty()) ok = false;
    if (!data_.Dirty() && !data_.HeaderChanged() && !index_.Dirty() && !index_.HeaderChanged()) return ok;
    // Only a gate taken here is released here; a gate the caller holds stays held.
    const bool gatedHere = !gated_;
    if (gatedHere && !Gate(true)) {
        // On failure Forget drops the unwritten changes and marks the headers unloaded, so the
        // next Refresh reads what is on disk.
        Forget();
        return false;
    }
    // The original bytes of what is overwritten go to the journal first.
    if (engine_ && engine_->Journal().Enabled()) {
        NativeJournal& journal = engine_->Journal();
        NString problem;
        if (journal.Failed() || !journal.Save(data_, engine_->LockWait(), &problem) ||
            !journal.Save(index_, engine_->LockWait(), &problem) || !journal.Sync(&problem)) {
            if (!problem.IsEmpty()) Report(problem);
            // The journal is marked failed only while a commit is active.
            if (journal.Active()) journal.SetFailed();
            Forget();
            if (gatedHere) Ungate();
            return false;
        }
    }
    // The data file first: its rows are what counts; an index that did not
    // get its part is rebuilt from them (or, with a journal, both files are
    // put back as they were when the commit ends).
    NativeBlockFile* failed = !data_.Flush() ? &data_ : !index_.Flush() ? &index_ : nullptr;
    if (failed) {
        Report(Format("Error writing file\rFile: %s\r%p", &failed->Name(), std::strerror(errno)));
        Forget();
        if (engine_ && engine_->Journal().Active()) engine_->Journal().SetFailed();
        ok = false;
    }
    if (gatedHere) Ungate();
    return ok;
}

// Abandons both files' unwritten changes and clears every cache. Marking the headers unloaded
// makes the next Refresh reload both.
void NDBTavrosk::Table::Forget() {
    data_.Abandon();
    index_.Abandon();
    DropCaches();
    dataLoaded_ = indexLoaded_ = false;
}

bool NDBTavrosk::Table::FlushIfLarge() {
    // 32 << 20 is 33,554,432 bytes of changes in both files together.
    constexpr size_t kLimit = 32u << 20;
    if (data_.DirtyBytes() + index_.DirtyBytes() < kLimit) return true;
    return Flush();
}

// --- definition records ------------------------------------------------------------------------

std::string NDBTavrosk::Table::NamesBody() const {
    // Two text items: the table name, then its caption.
    std::string body;
    AppendText(body, table_->Name().View());
    AppendText(body, table_->Caption().View());
    return body;
}

std::vector<NDBTavrosk::StoredField> NDBTavrosk::Table::DefinitionOf(NTable* t) {
    // One StoredField for each non-computed field in field order. firstItem is the running total
    // of array counts: counts 1, 3 and 1 give first items 0, 1 and 4.
    std::vector<StoredField> out;
    NTableData row(t);
    int32_t item = 0;
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
        NField* f = t->FieldAt(i);
        if (f->IsComputed()) continue;
        StoredField s;
        s.name = f->Name();
        s.storageCode = f->StorageCode();
        s.width = f->Width();
        s.decimals = f->StoredDecimals();
        s.arrayCount = f->ArrayCount();
        // Zero-fill counts as unsigned as well.
        s.unsignedFlag = (f->Type() & (NField::kUnsigned | NField::kZeroFill)) != 0;
        s.zeroFill = (f->Type() & NField::kZeroFill) != 0;
        s.nullAllowed = f->NullAllowed();
        s.autoIncrement = (f->Type() & NField::kAutoIncrement) != 0;
        s.isId = f->Name() == "id";
        s.encoded = f->IsEncoded();
        // Only storage code 1 stores its default as text; every other code stores a number.
        s.defaultIsText = s.storageCode == 1;
        if (s.defaultIsText) {
            s.defaultText = f->Default();
        } else if (f->Kind() == 's' && IsEnum(f)) {
            // A blank enum or set default is stored as 0, any other as TavroskGetValue of the
            // text.
            s.defaultNumber = f->Default().IsBlank() ? 0 : static_cast<sNField*>(f)->TavroskGetValue(f->Default());
        } else if (!f->Default().IsEmpty()) {
            sNField::RawAssignment raw;
            // Other defaults go through a temporary row so the stored number is the field's own
            // integer form.
            f->MySqlConvertFrom(f->Default(), 0, &row);
            s.defaultNumber = f->GetInt64(0, &row);
        }
        if (IsEnum(f)) {
            // For enums and sets the type text keeps only what precedes '(', trimmed; the values
            // follow as a list: a and b give 'a','b'.
            NString type = f->SqlType();
            const int open = type.Find('(');
            s.typeText = open >= 0 ? type.Left(open) : type;
            s.typeText.TrimLeftWhite();
            s.typeText.TrimRightWhite();
            for (const auto& value : f->EnumValues()) {
                if (!s.enumList.IsEmpty()) s.enumList.Append(',');
                s.enumList.Append('\'');
                s.enumList.Append(value.first);
                s.enumList.Append('\'');
            }
        } else {
            s.typeText = f->SqlType();
        }
        s.firstItem = item;
        item += s.arrayCount;
        out.push_back(s);
    }
    return out;
}

std::string NDBTavrosk::Table::FieldsBody(const std::vector<StoredField>& fields) {
    // A count item, then 15 items per field starting with the number 13. ParseStoredFields depends
    // on this count. The array count is written as at least 1.
    std::string body;
    AppendNumber(body, static_cast<int64_t>(fields.size()));
    for (const StoredField& s : fields) {
        AppendNumber(body, 13);
        AppendText(body, s.name.View());
        AppendNumber(body, s.storageCode);
        AppendNumber(body, s.width);
        AppendNumber(body, s.decimals);
        AppendNumber(body, s.arrayCount < 1 ? 1 : s.arrayCount);
        AppendNumber(body, s.unsignedFlag ? 1 : 0);
        AppendNumber(body, s.zeroFill ? 1 : 0);
        AppendNumber(body, s.nullAllowed ? 1 : 0);
        AppendNumber(body, s.autoIncrement ? 1 : 0);
        AppendNumber(body, s.isId ? 1 : 0);
        AppendNumber(body, s.encoded ? 1 : 0);
        if (s.defaultIsText) AppendText(body, s.defaultText.View());
        else AppendNumber(body, s.defaultNumber);
        AppendText(body, s.typeText.View());
        // Codes 81 and 97 carry the enum list as text; others get a 0 number so every field still
        // has 15 items.
        if (s.storageCode == 81 || s.storageCode == 97) AppendText(body, s.enumList.View());
        else AppendNumber(body, 0);
    }
    return body;
}

bool NDBTavrosk::Table::WriteDefinition(NativeBlockFile& f) {
    // The header points at the new records only when both were written. If one write fails the
    // header is left as it was, though the other record may already be written.
    Data names(this, &f, kTypeNames);
    names.SetBody(NamesBody());
    const int64_t namesAt = names.Write();
    Data fields(this, &f, kTypeFields);
    fields.SetBody(FieldsBody(DefinitionOf(table_)));
    const int64_t fieldsAt = fields.Write();
    if (namesAt < 0 || fieldsAt < 0) return false;
    f.header.names = namesAt;
    f.header.fields = fieldsAt;
    return true;
}

bool NDBTavrosk::Table::ParseStoredFields(Data& record, std::vector<StoredField>& out, bool report) {
    out.clear();
    int64_t count, v;
    bool null;
    if (!record.GetNumber(0, count, null, report)) return false;
    // The count must fit the items present: 31 items allow at most (31 - 1) / 15 = 2 fields.
    if (count < 0 || count > (record.ItemCount() - 1) / 15) {
        if (report) Report("Field not found in Data record");
        return false;
    }
    int32_t item = 0;
    for (int32_t i = 0; i < count; ++i) {
        StoredField s;
        const int32_t base = 1 + 15 * i;
        int64_t n[15] = {};
        for (int32_t k : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
            if (!record.GetNumber(base + k, n[k], null, report)) return false;
        if (!record.GetText(base + 1, s.name, null, report)) return false;
        s.storageCode = static_cast<int32_t>(n[2]);
        s.width = static_cast<int32_t>(n[3]);
        // Decimals are clamped to 0..18 and array counts to 1..65535, whatever the file holds.
        s.decimals = static_cast<int32_t>(std::clamp<int64_t>(n[4], 0, 18));
        s.arrayCount = static_cast<int32_t>(std::clamp<int64_t>(n[5], 1, 65535));
        s.unsignedFlag = n[6] != 0;
        s.zeroFill = n[7] != 0;
        s.nullAllowed = n[8] != 0;
        s.autoIncrement = n[9] != 0;
        s.isId = n[10] != 0;
        s.encoded = n[11] != 0;
        s.defaultIsText = s.storageCode == 1;
        if (s.defaultIsText) {
            if (!record.GetText(base + 12, s.defaultText, null, report)) return false;
        } else if (!record.GetNumber(base + 12, s.defaultNumber, null, report)) {
            return false;
        }
        if (!record.GetText(base + 13, s.typeText, null, report)) return false;
        if (s.storageCode == 81 || s.storageCode == 97) {
            if (!record.GetText(base + 14, s.enumList, null, report)) return false;
        } else if (!record.GetNumber(base + 14, v, null, report)) {
            return false;
        }
        s.firstItem = item;
        item += s.arrayCount;
        out.push_back(s);
    }
    return true;
}

bool NDBTavrosk::Table::ReadStoredFields() {
    // The result is cached, failure included, until DropCaches clears storedFieldsValid_. The
    // shifts are reset to 0 first, so a field missing from the file has none.
    if (storedFieldsValid_) return storedFieldsRead_;
    decimalShift_.assign(static_cast<size_t>(table_->FieldCount()), 0);
    storedFieldsValid_ = true;
    storedFieldsRead_ = false;
    if (dataBad_ || data_.header.fields == 0) return false;
    Data record(this, &data_, kTypeFields);
    if (!record.Read(data_.header.fields)) return false;
    if (!ParseStoredFields(record, storedFields_, true)) return false;
    for (int32_t i = 0; i < table_->FieldCount(); ++i) {
        NField* f = table_->FieldAt(i);
        for (const StoredField& s : storedFields_)
            if (s.name == f->Name()) decimalShift_[static_cast<size_t>(i)] = f->StoredDecimals() - s.decimals;
    }
    storedFieldsRead_ = true;
    return true;
}

// --- rows ----------------------------------------------------------------------------------------

std::string NDBTavrosk::Table::EncodeRow(NTableData* row, bool stampTime) {
    // One item per element of each non-computed field in field order, the same order DefinitionOf
    // counts firstItem in.
    std::string body;
    body.reserve(64);
    NTable* t = row->Table();
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
        NField* f = t->FieldAt(i);
        if (f->IsComputed()) continue;
        for (int32_t e = 0; e < f->ArrayCount(); ++e) {
            // Timestamp fields are set to the current time in the row itself before encoding.
            if (stampTime && f->TypeCode() == NField::kTimestamp) f->SetInt64(Now().seconds, e, row);
            const bool null = f->IsNull(e, row);
            if (f->IsTextKind()) {
                // A text is read in place; only a character or a scrambled
                // text needs a copy.
                NString owned;
                std::string_view text;
                if (!null) {
                    if (f->Kind() == 's') text = static_cast<sNField*>(f)->Get(e, row).View();
                    else text = (owned = f->TextForm(e, row)).View();
                    // Fixed-width texts lose trailing spaces: "ab  " is stored as "ab". Scrambling
                    // happens after trimming.
                    if (f->Width() > 0)
                        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
                    if (f->IsEncoded()) {
                        owned = NString(text);
                        Scramble(owned);
                        text = owned.View();
                    }
                }
                AppendText(body, text, null);
            } else {
                // A null number is written as 0 with the null flag.
                AppendNumber(body, null ? 0 : f->GetInt64(e, row), null);
            }
        }
    }
    return body;
}

bool NDBTavrosk::Table::DecodeRow(Data& record, NTableData* row) {
    NTable* t = row->Table();
    row->Fit();
    // Decimal shifts apply only to rows of this table, and only once its stored fields were read.
    const bool shift = t == table_ && ReadStoredFields();
    const auto* p = reinterpret_cast<const uint8_t*>(record.body.data());
    const size_t n = record.body.size();
    size_t at = 0;
    std::string scratchText;
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
        NField* f = t->FieldAt(i);
        if (f->IsComputed()) continue;
        const char kind = f->Kind();
        const int32_t difference = shift ? decimalShift_[static_cast<size_t>(i)] : 0;
        for (int32_t e = 0; e < f->ArrayCount(); ++e) {
            bool null = false;
            size_t len;
            if (kind == 's' || kind == 'c') {
                std::string_view text;
                len = at < n ? ReadText(p + at, n - at, text, null, &scratchText) : 0;
                // A body with fewer items than the fields need is reported as damaged and decoding
                // stops.
                if (len == 0) {
                    Report("Field not found in Data record");
                    return false;
                }
                if (kind == 's') {
                    NString value(text);
                    if (f->IsEncoded() && !null) Unscramble(value);
                    row->texts[static_cast<size_t>(f->Slot() + e)] = value;
                } else {
                    // A character field takes the first byte of its text, or '\0' when it is
                    // empty.
                    static_cast<cNField*>(f)->Set(text.empty() ? '\0' : text[0], e, row);
                }
            } else {
                int64_t v;
                len = at < n ? ReadNumber(p + at, n - at, v, null) : 0;
                if (len == 0) {
                    Report("Field not found in Data record");
                    return false;
                }
                // Wraps rather than overflows on damaged values.
                if (difference > 0)
                    v = static_cast<int64_t>(static_cast<uint64_t>(v) * static_cast<uint64_t>(nfield::Power10(difference)));
                else if (difference < 0) v /= nfield::Power10(-difference);
                uint8_t* fixed = row->fixed.data() + f->Offset() + f->FixedSize() * e;
                switch (kind) {
                case 'l': {
                    // 'l' fields keep only the low 32 bits.
                    const auto v32 = static_cast<int32_t>(v);
                    std::memcpy(fixed, &v32, sizeof v32);
                    break;
                }
                case 'w': std::memcpy(fixed, &v, sizeof v); break;
                case 'f': {
                    // Floats are stored as scaled integers: 1234 with 2 stored decimals reads as
                    // 12.34.
                    const double d = static_cast<double>(v) / static_cast<double>(nfield::Power10(f->StoredDecimals()));
                    std::memcpy(fixed, &d, sizeof d);
                    break;
                }
                case 'd': row->dates[static_cast<size_t>(f->Slot() + e)] = static_cast<int32_t>(v); break;
                case 't': row->times[static_cast<size_t>(f->Slot() + e)] = v; break;
                // Other kinds consume their item but store nothing; the null flag is still set
                // below.
                default: break;
                }
            }
            row->nulls[static_cast<size_t>(f->NullOffset() + e)] = null ? 1 : 0;
            at += len;
        }
    }
    // The decoded row counts as current for the table, neither new nor deleted.
    row->stamp = t->Stamp();
    row->isNew = 0;
    row->isDeleted = 0;
    return true;
}

bool NDBTavrosk::Table::ReadRow(int64_t offset, NTableData* row) {
    // Offset 0 is never a row, so it is refused before any read.
    if (offset == 0) {
        Report("Zero data position on ReadRow");
        return false;
    }
    Data record(this, &data_, kTypeData);
    return record.Read(offset) && DecodeRow(record, row);
}

bool NDBTavrosk::Table::ScanData(const std::function<bool(int64_t offset, Data& record)>& visit, const char* corrupt) {
    // Walks every block up to the header's end, reading a 32-byte block header at each step. A
    // block whose signature does not fit its offset, or whose size is not a positive multiple of
    // the granularity within the end, stops the walk as corrupt. Only first blocks of data records
    // are read and visited.
    const int64_t end = data_.header.end;
    int64_t at = kFirstBlock;
    uint8_t head[32];
    while (at < end) {
        BlockHeader h;
        if (!data_.ReadAt(at, head, sizeof head) || !ParseBlockHeader(head, sizeof head, false, h) ||
            h.signature != SignatureOf(at) || h.size <= 0 || h.size % kDataGranularity != 0 || at + h.size > end) {
            Report(corrupt);
            return false;
        }
        if (h.Type() == kTypeData && h.First()) {
            Data record(this, &data_, kTypeData);
            if (!record.Read(at)) {
                Report(corrupt);
                return false;
            }
            // A visit returning false ends the walk as a success.
            if (!visit(at, record)) return true;
            // Jumps past the blocks that follow the first directly. Blocks of the record stored
            // elsewhere are not first blocks, so they are skipped when reached.
            at = record.contiguousEnd;
        } else {
            at += h.size;
        }
    }
    return true;
}
