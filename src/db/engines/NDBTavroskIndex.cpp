// A native table's indexes: the index directory and segment lists bound to
// the table's indexes, the keys of rows, keeping a row's entries current,
// and finding a row by its id. The trees themselves: NDBTavroskBTree.cpp.

#include "base/Format.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/engines/NDBTavroskFreeSpace.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"

#include <algorithm>
#include <cmath>

using namespace native;

namespace {

// Longest encoded entry the key cut aims at: three such entries fit a node.
constexpr size_t kEntryBudget = 300;

// Enum and set fields are keyed by number, not text. The kind check matters because only such a
// field is cast to sNField for TavroskGetValue.
bool IsEnumField(const NField* f) {
    return f->Kind() == 's' && (f->TypeCode() == NField::kEnum || f->TypeCode() == NField::kSet);
}

} // namespace

// --- keys ----------------------------------------------------------------------------------

bool NDBTavrosk::Table::IsIndexed(const BoundIndex& ix, NTableData* row) const {
    // A row belongs in the index only if every segment's null rule holds: a kNotNull segment
    // excludes a null value, and a kNull segment excludes a non-null one. An index without
    // segments takes every row.
    for (const NIndex::Segment& segment : ix.index->Segments()) {
        const bool null = segment.field->IsNull(0, row);
        if ((segment.flags & NIndex::kNotNull) && null) return false;
        if ((segment.flags & NIndex::kNull) && !null) return false;
    }
    return true;
}

// Text items use the text form, right-trimmed for fields with a width, and cut to ix.cut bytes
// when cut is set, so long values keep only a prefix in the key. A null value still appends an
// item, carrying the null flag.
void NDBTavrosk::Table::AppendSegmentItem(const BoundIndex& ix, int32_t n, NTableData* row, std::string& key, bool cut) {
    NField* f = ix.index->Segments()[static_cast<size_t>(n)].field;
    const bool null = f->IsNull(0, row);
    if (ix.text[static_cast<size_t>(n)]) {
        NString text;
        if (!null) {
            text = f->TextForm(0, row);
            if (f->Width() > 0) text.TrimRight();
        }
        std::string_view view = text.View();
        if (cut && view.size() > ix.cut) view = view.substr(0, ix.cut);
        AppendText(key, view, null);
    } else if (IsEnumField(f)) {
        // An enum or set value is keyed by TavroskGetValue of its text form, or 0 when null.
        AppendNumber(key, null ? 0 : static_cast<sNField*>(f)->TavroskGetValue(f->TextForm(0, row)), null);
    } else {
        AppendNumber(key, f->GetInt64(0, row), null);
    }
}

std::string NDBTavrosk::Table::KeyOf(const BoundIndex& ix, NTableData* row) {
    std::string key;
    for (int32_t i = 0; i < ix.index->SegmentCount(); ++i) AppendSegmentItem(ix, i, row, key, true);
    // With appendId the row's id ends the key, so equal values in a non-unique index still give
    // distinct keys.
    if (ix.appendId) AppendNumber(key, row->Id());
    return key;
}

// --- the directory ---------------------------------------------------------------------------

std::vector<NDBTavrosk::StoredIndex> NDBTavrosk::Table::IndexDefinitionOf(NTable* t) {
    // Turns the program's indexes into stored form in index order. The segment list offset, root
    // and levels are not set here.
    std::vector<StoredIndex> out;
    for (int32_t i = 0; i < t->IndexCount(); ++i) {
        NIndex* program = t->IndexAt(i);
        StoredIndex s;
        s.name = program->Name();
        s.counting = program->Flags() & NIndex::kCounting;
        s.unique = program->Flags() & NIndex::kUnique;
        s.text = program->Text();
        for (const NIndex::Segment& segment : program->Segments())
            s.segments.push_back(
                {segment.fieldName, (segment.flags & NIndex::kNull) != 0, (segment.flags & NIndex::kNotNull) != 0});
        out.push_back(s);
    }
    return out;
}

// Item 0 is the count, then eight items per index: version 7, name, kind (2 means counting),
// unique, segment-list offset, root, levels and text. Each segment list holds a count, then four
// items per segment: version, field name, null required and not null. With report false nothing is
// reported, which lets FindDirectory probe candidates quietly.
bool NDBTavrosk::Table::ReadDirectory(std::vector<StoredIndex>& out, bool report) {
    out.clear();
    if (indexBad_) return false;
    if (index_.header.fields == 0) return true;
    Data record(this, &index_, kTypeDirectory);
    if (!record.Read(index_.header.fields, report)) return false;
    int64_t count, v;
    bool null;
    if (!record.GetNumber(0, count, null, report)) return false;
    // The count is bounded by the items present: a record of 17 items allows at most two indexes.
    if (count < 0 || count > (record.ItemCount() - 1) / 8) {
        if (report) Report("Field not found in Index record");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        StoredIndex s;
        const int32_t base = 1 + 8 * i;
        int64_t kind, unique, levels;
        if (!record.GetNumber(base, v, null, report) || !record.GetText(base + 1, s.name, null, report) ||
            !record.GetNumber(base + 2, kind, null, report) || !record.GetNumber(base + 3, unique, null, report) ||
            !record.GetNumber(base + 4, s.segmentList, null, report) ||
            !record.GetNumber(base + 5, s.root, null, report) || !record.GetNumber(base + 6, levels, null, report) ||
            !record.GetText(base + 7, s.text, null, report))
            return false;
        // Levels must be within 0 to 64 and must be zero exactly when the root is zero.
        if (v != 7 || levels < 0 || levels > 64 || (levels == 0) != (s.root == 0)) {
            if (report) Report("Invalid index on ReadRow");
            return false;
        }
        s.counting = kind == 2;
        s.unique = unique != 0;
        s.levels = static_cast<int32_t>(levels);
        Data segments(this, &index_, kTypeSegments);
        int64_t n;
        if (!segments.Read(s.segmentList, report) || !segments.GetNumber(0, n, null, report)) return false;
        if (n < 0 || n > (segments.ItemCount() - 1) / 4) {
            if (report) Report("Field not found in Index record");
            return false;
        }
        for (int32_t k = 0; k < n; ++k) {
            StoredSegment seg;
            int64_t nullRequired, notNull;
            if (!segments.GetNumber(1 + 4 * k, v, null, report) ||
                !segments.GetText(2 + 4 * k, seg.field, null, report) ||
                !segments.GetNumber(3 + 4 * k, nullRequired, null, report) ||
                !segments.GetNumber(4 + 4 * k, notNull, null, report))
                return false;
            seg.nullRequired = nullRequired != 0;
            seg.notNull = notNull != 0;
            s.segments.push_back(seg);
        }
        out.push_back(s);
    }
    return true;
}

// The binding is cached in directoryValid_. A rebind first drops the tree's state and the old
// bindings. Stored indexes are matched to the program's indexes by position, then checked by name
// and segment count, so a reordered or changed definition fails to bind.
bool NDBTavrosk::Table::BindDirectory(bool report) {
    if (directoryValid_) return true;
    tree_.Clear();
    indexes_.clear();
    std::vector<StoredIndex> stored;
    if (!ReadDirectory(stored, report)) return false;
    if (static_cast<int32_t>(stored.size()) != table_->IndexCount()) {
        if (report) Report("Cannot find index on ReadRow");
        return false;
    }
    for (int32_t i = 0; i < table_->IndexCount(); ++i) {
        NIndex* program = table_->IndexAt(i);
        const StoredIndex& s = stored[static_cast<size_t>(i)];
        if (!(s.name == program->Name()) || static_cast<int32_t>(s.segments.size()) != program->SegmentCount()) {
            if (report) Report(Format("Cannot find index on ReadRow\rIndex: %s", &program->Name()));
            indexes_.clear();
            return false;
        }
        BoundIndex ix;
        ix.stored = s;
        ix.index = program;
        indexes_.push_back(std::move(ix));
    }
    return FinishBinding();
}

bool NDBTavrosk::Table::FinishBinding() {
    for (size_t i = 0; i < indexes_.size(); ++i) {
        BoundIndex& ix = indexes_[i];
        // Every index after the first appends the row id unless it is counting.
        ix.appendId = i > 0 && !ix.stored.counting;
        ix.text.clear();
        // numbers counts the entry pointer plus each numeric item, including an appended id.
        size_t texts = 0, numbers = 1; // the pointer
        for (const NIndex::Segment& segment : ix.index->Segments()) {
            const bool text = segment.field && segment.field->IsTextKind() && !IsEnumField(segment.field);
            ix.text.push_back(text);
            text ? ++texts : ++numbers;
        }
        if (ix.appendId) {
            ix.text.push_back(false);
            ++numbers;
        }
        ix.keyItems = static_cast<int32_t>(ix.text.size());
        // The cut shares the 300-byte budget among the text items after 9 bytes per number, with
        // that fixed share capped at 236. One text segment with the id appended gives fixed 18 and
        // cut 282 / 1 - 3 = 279; two text segments give 138. The cut never falls below 8.
        const size_t fixed = std::min(9 * numbers, kEntryBudget - 64);
        ix.cut = texts ? std::max<size_t>(8, (kEntryBudget - fixed) / texts - 3) : 0;
    }
    directoryValid_ = true;
    return true;
}

// Writes the layout that ReadDirectory reads, reusing the old record's blocks when they can be
// read without reporting. header.fields takes the offset that Write returns, because the record
// may move.
bool NDBTavrosk::Table::WriteDirectory() {
    std::string body;
    AppendNumber(body, static_cast<int64_t>(indexes_.size()));
    for (const BoundIndex& ix : indexes_) {
        const StoredIndex& s = ix.stored;
        AppendNumber(body, 7);
        AppendText(body, s.name.View());
        AppendNumber(body, s.counting ? 2 : 1);
        AppendNumber(body, s.unique ? 1 : 0);
        AppendNumber(body, s.segmentList);
        AppendNumber(body, s.root);
        AppendNumber(body, s.levels);
        AppendText(body, s.text.View());
    }
    Data record(this, &index_, kTypeDirectory);
    if (index_.header.fields != 0 && !record.Read(index_.header.fields, false)) record.blocks.clear();
    record.SetBody(std::move(body));
    const int64_t at = record.Write();
    if (at < 0) return false;
    index_.header.fields = at;
    return true;
}

NDBTavrosk::BoundIndex* NDBTavrosk::Table::IndexFor(NIndex* program) {
    // Returns the binding matched by NIndex pointer, or nullptr after a report.
    if (!BindDirectory(true)) return nullptr;
    for (BoundIndex& ix : indexes_)
        if (ix.index == program) return &ix;
    Report(Format("Cannot find index on ReadRow\rIndex: %s", &program->Name()));
    return nullptr;
}

// Returns the first non-counting index whose first segment is the id field and has neither kNull
// nor kConstant. If there is none it returns nullptr without a report, and FindId then scans the
// data file.
NDBTavrosk::BoundIndex* NDBTavrosk::Table::PrimaryIndex() {
    if (!BindDirectory(true)) return nullptr;
    NField* id = table_->IdField();
    for (BoundIndex& ix : indexes_) {
        if (ix.stored.counting || ix.index->SegmentCount() == 0) continue;
        const NIndex::Segment& first = ix.index->Segments()[0];
        if (first.field == id && !(first.flags & (NIndex::kNull | NIndex::kConstant))) return &ix;
    }
    return nullptr;
}

// oldRow is null for an insert and newRow is null for a delete. An index is left alone when its
// key is unchanged and, for a non-counting index, the offset is too. Otherwise the old entry is
// removed, and a missing entry is reported as corrupt. A failure on one index does not stop the
// rest, and the result is false if any failed.
bool NDBTavrosk::Table::IndexRow(NTableData* oldRow, int64_t oldOffset, NTableData* newRow, int64_t newOffset) {
    bool ok = true;
    for (BoundIndex& ix : indexes_) {
        const bool oldIn = oldRow && IsIndexed(ix, oldRow);
        const bool newIn = newRow && IsIndexed(ix, newRow);
        const std::string oldKey = oldIn ? KeyOf(ix, oldRow) : std::string();
        const std::string newKey = newIn ? KeyOf(ix, newRow) : std::string();
        if (oldIn && newIn && oldKey == newKey && (ix.stored.counting || oldOffset == newOffset)) continue;
        if (oldIn) {
            bool found = false;
            if (!tree_.Remove(ix, oldKey, oldOffset, found)) ok = false;
            else if (!found) {
                Report(Format("Corrupt Index\rIndex: %s", &ix.stored.name));
                ok = false;
            }
        }
        // A new row's entry may wait to go in with the others (BTree::Defer).
        const int64_t pointer = ix.stored.counting ? 1 : newOffset;
        // An update inserts at once. A new row's entry goes through Defer and lands when
        // SettleIndexes runs.
        if (newIn && !(oldIn ? tree_.Insert(ix, newKey, pointer) : tree_.Defer(ix, newKey, pointer))) ok = false;
    }
    return ok;
}

bool NDBTavrosk::Table::SettleIndexes() {
    bool ok = true;
    // Every index is settled even after one fails.
    for (BoundIndex& ix : indexes_)
        if (!tree_.Settle(ix)) ok = false;
    return ok;
}

// Returns the row's offset, 0 when no row has this id, or -1 on failure. With a primary index the
// key holds only the id, and Seek and CompareKeys compare just the first key item.
int64_t NDBTavrosk::Table::FindId(int64_t id) {
    if (dataBad_) return -1;
    BoundIndex* primary = PrimaryIndex();
    if (primary) {
        std::string key;
        AppendNumber(key, id);
        BTree::Cursor c;
        if (!tree_.Seek(*primary, key, 1, c)) return -1;
        if (!c.valid) return c.failed ? -1 : 0;
        if (BTree::CompareKeys(*primary, c.Current().key, key, 1) != 0) return 0;
        return c.Current().pointer;
    }
    // Without a bound directory no scan is tried. A bound directory with no primary index falls
    // back to reading every data record.
    if (!directoryValid_) return -1;
    // No index leads with the id: look through the data file.
    int64_t found = 0;
    NTableData row(table_);
    const bool ok = ScanData(
        [&](int64_t offset, Data& record) {
            // A record that does not decode as a row is skipped. Returning false stops the scan at
            // the match.
            if (!DecodeRow(record, &row)) return true;
            if (row.Id() == id) {
                found = offset;
                return false;
            }
            return true;
        },
        "Bad signature in Data record");
    return ok ? found : -1;
}
