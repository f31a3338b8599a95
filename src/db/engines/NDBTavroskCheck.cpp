// The native engine's maintenance: the structure check against the table's
// definition, reindexing, the data rebuild (also reading past damage), and
// the read-only verification and inspection used by zil-tool ndb.

#include "base/Dates.h"
#include "base/Format.h"
#include "db/NDB.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/engines/NDBTavroskFreeSpace.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"
#include "io/NDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

using namespace native;

namespace {

// Whether records written for `stored` can be read with the table's own
// fields: the same fields in the same order with the same storage.
bool SameLayout(const std::vector<NDBTavrosk::StoredField>& stored,
                const std::vector<NDBTavrosk::StoredField>& program) {
    // Two lists describe one layout only when they match position by position. A differing count
    // refuses at once; otherwise each pair is compared on name, storage code, decimals, array
    // count and the encoded flag. Width, the unsigned flag and the enum list are not compared
    // here.
    if (stored.size() != program.size()) return false;
    for (size_t i = 0; i < stored.size(); ++i) {
        const auto &s = stored[i], &p = program[i];
        if (!(s.name == p.name) || s.storageCode != p.storageCode || s.decimals != p.decimals ||
            s.arrayCount != p.arrayCount || s.encoded != p.encoded)
            return false;
    }
    return true;
}

// Copies the values of fields with the same name, through their text form
// where the kinds differ.
void Convert(NTable* from, NTableData* oldRow, NTable* to, NTableData* newRow) {
    // Walks the target's fields and looks each one up by name in the source. A computed field on
    // either side is skipped. So is a target field with no source field of that name, which keeps
    // whatever newRow already holds.
    for (int32_t i = 0; i < to->FieldCount(); ++i) {
        NField* f = to->FieldAt(i);
        if (f->IsComputed()) continue;
        NField* o = from->Field(f->Name());
        if (!o || o->IsComputed()) continue;
        // Only the elements both arrays have are copied. For example, a source array of 5 into a
        // target of 3 copies elements 0 to 2, and a target of 5 from a source of 3 leaves elements
        // 3 and 4 as newRow had them.
        const int32_t n = std::min(f->ArrayCount(), o->ArrayCount());
        for (int32_t e = 0; e < n; ++e) {
            sNField::RawAssignment raw;
            // A null source element first gives the target the conversion of an empty text. It is
            // then marked null only when the target allows nulls, so a not-null target keeps the
            // empty-text value.
            if (o->IsNull(e, oldRow)) {
                f->MySqlConvertFrom(NString(), e, newRow, true);
                f->SetNull(e, newRow, f->NullAllowed());
            } else if (f->Kind() == 's' && o->Kind() == 's') {
                static_cast<sNField*>(f)->Set(static_cast<sNField*>(o)->Get(e, oldRow), e, newRow);
            } else {
                // Any other pair of kinds goes through the source element's text form and the
                // target's conversion from text.
                f->MySqlConvertFrom(o->TextForm(e, oldRow), e, newRow);
            }
        }
    }
}

// The most blocks a walk along a file's links can meet: those of its used
// space, which ends at the end of the file whatever its header says.
int64_t MostBlocks(NativeBlockFile& f) {
    // The end used is the smaller of the header's end and the file's real extent, so a header
    // pointing past the file cannot enlarge the bound. For example, a used space 4 granules past
    // kFirstBlock gives 4 + 1 = 5.
    return (std::min(f.header.end, f.Extent()) - kFirstBlock) / f.Granularity() + 1;
}

// The side file of a salvage, <table>.lost: for every place of the data file
// that cannot be kept, a line saying what it is, the values that could be
// read when it is a record, and its bytes in hexadecimal by offset. Appended
// to, so that what an earlier salvage copied stays; durable after Finish.
class LostFile {
public:
    // Nothing is opened here. The file is opened on the first Write, and the opener is held by
    // reference, so it must outlive this object.
    LostFile(NString name, const NString& table, const BlockFileOpener& opener)
        : name_(std::move(name)), table_(table), opener_(opener) {}

    const NString& Name() const { return name_; }
    bool Used() const { return used_; }

    // The first Place writes one heading line with the current time and the table's name. Each
    // call then adds its own description line.
    void Place(const NString& what) {
        if (!used_) {
            used_ = true;
            const NString when = TimestampText(Now());
            Append(Format("%s: the places of %s.NDB that a repair could not keep\n", &when, &table_));
        }
        Append(Format("%s\n", &what));
    }

    // The values of the record's items that are whole, as "field: value".
    void Values(NDBTavrosk::Table& t, NTable* fields, NTableData* row, NDBTavrosk::Data& record) {
        // A compressed record gives no partial values, so only the note is written.
        if (record.deflated) {
            Append("  (a compressed record: no value can be read of a part of it)\n");
            return;
        }
        // whole is how many of the record's items are intact. DecodeRow's reports go to the
        // throwaway list quiet, and the previous collector is put back at once, so decoding a
        // damaged record adds nothing to the caller's problems.
        const int32_t whole = record.ItemCount();
        std::vector<NString> quiet;
        std::vector<NString>* saved = t.Collect(&quiet);
        t.DecodeRow(record, row);
        t.Collect(saved);
        // items counts every stored value (each element of each non-computed field), while item
        // counts those printed. For example, whole = 3 with fields of 2, 1 and 2 elements prints 3
        // values and then "(3 of 5 values could be read)".
        int32_t item = 0, items = 0;
        for (int32_t i = 0; i < fields->FieldCount(); ++i) {
            NField* f = fields->FieldAt(i);
            if (f->IsComputed()) continue;
            for (int32_t e = 0; e < f->ArrayCount(); ++e, ++items) {
                if (item >= whole) continue;
                // An element of an array field is named field_e, for example Price_2. A
                // single-element field keeps its plain name.
                const NString name = f->ArrayCount() > 1 ? Format("%s_%l", &f->Name(), e) : f->Name();
                const NString value = f->IsNull(e, row) ? NString("null") : f->TextForm(e, row);
                Append(Format("  %s: %s\n", &name, &value));
                ++item;
            }
        }
        if (item < items) Append(Format("  (%l of %l values could be read)\n", item, items));
    }

    // Dumps the range 32 bytes per line, each line led by its offset in decimal. The last line is
    // shorter: from 1000 with size 40 gives a line at 1000 with 32 bytes and one at 1032 with 8.
    void Bytes(NativeBlockFile& f, int64_t from, int64_t size) {
        static const char digits[] = "0123456789abcdef";
        uint8_t bytes[32];
        for (int64_t at = from; at < from + size; at += sizeof bytes) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(sizeof bytes, from + size - at));
            // A read failure writes a note for that offset and ends this range's dump. The rest of
            // the side file is not affected.
            if (!f.ReadAt(at, bytes, n)) {
                Append(Format("  %w: (cannot be read)\n", at));
                return;
            }
            std::string line = "  " + std::to_string(at) + ":";
            for (size_t i = 0; i < n; ++i) {
                line += ' ';
                // Each byte is written as two lowercase hexadecimal digits, high nibble first.
                line += digits[bytes[i] >> 4];
                line += digits[bytes[i] & 15];
            }
            line += '\n';
            Append(line);
        }
    }

    // Writes what is left and makes the file durable. False with the reason.
    bool Finish(NString& problem) {
        // Writes out any buffered text, then flushes the opened file. problem is always assigned
        // and stays empty unless something failed.
        Write();
        if (!failed_ && file_ && !file_->Flush()) Fail();
        problem = problem_;
        return !failed_;
    }

private:
    void Append(const NString& text) { Append(text.View()); }
    void Append(const char* text) { Append(std::string_view(text)); }
    // Text gathers in memory and goes to disk once 1 MiB (1 << 20 bytes) has built up, so a large
    // salvage writes in big pieces.
    void Append(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= (1u << 20)) Write();
    }
    void Write() {
        // Once a failure is recorded, every later Write does nothing, and the first problem stays
        // the one reported.
        if (failed_ || buffer_.empty()) return;
        // The file is opened read-write on the first Write, and writing starts at its current
        // length. This is what makes every salvage append after whatever an earlier one left.
        if (!file_) {
            file_ = opener_(name_, BlockFile::Mode::kReadWrite, &problem_);
            // Here the opener has already put its reason into problem_, so only the failed flag is
            // set.
            if (!file_) {
                failed_ = true;
                return;
            }
            end_ = file_->Length();
            // A negative length cannot serve as an offset to write at, so it counts as a write
            // failure.
            if (end_ < 0) return Fail();
        }
        if (!file_->WriteAt(end_, buffer_.data(), buffer_.size())) return Fail();
        end_ += static_cast<int64_t>(buffer_.size());
        buffer_.clear();
    }
    void Fail() {
        failed_ = true;
        // The reason is built from errno as it stands right after the failed call.
        problem_ = Format("Error writing file\rFile: %s\r%p", &name_, std::strerror(errno));
    }

    NString name_;
    NString table_;
    const BlockFileOpener& opener_;
    std::unique_ptr<BlockFile> file_;
    int64_t end_ = 0;
    std::string buffer_;
    bool used_ = false;
    bool failed_ = false;
    NString problem_;
};

} // namespace

// --- the structure check --------------------------------------------------------------------

bool NDBTavrosk::Table::CheckStructure() {
    // A data file already known to be bad fails at once. Settling first puts deferred index
    // entries into the trees before the check reads or rewrites anything; a failure there only
    // lowers ok.
    if (dataBad_) return false;
    bool ok = SettleIndexes();

    // The names record.
    Data names(this, &data_, kTypeNames);
    NString name, caption;
    bool null;
    // The names record counts as read only when the header names it and both texts (name and
    // caption) can be taken from it.
    const bool namesRead = data_.header.names != 0 && names.Read(data_.header.names, false) &&
                           names.GetText(0, name, null, false) && names.GetText(1, caption, null, false);
    // The record is rewritten when it cannot be read or its name or caption differ from the
    // definition. When it could not be read, its old block list is dropped before writing.
    if (!namesRead || !(name == table_->Name()) || !(caption == table_->Caption())) {
        if (!namesRead) names.blocks.clear();
        names.SetBody(NamesBody());
        const int64_t at = names.Write();
        // On a failed write the header keeps its old offset and ok turns false, but the check goes
        // on.
        if (at < 0) ok = false;
        else data_.header.names = at;
    }

    // The fields record against the definition.
    storedFieldsValid_ = false;
    std::vector<StoredField> stored;
    Data fields(this, &data_, kTypeFields);
    const bool fieldsRead =
        data_.header.fields != 0 && fields.Read(data_.header.fields, false) && ParseStoredFields(fields, stored, false);
    const std::vector<StoredField> program = DefinitionOf(table_);
    // Too few or too many stored fields, or no readable fields record, is enough to ask for a
    // rebuild.
    bool rebuild = !fieldsRead || stored.size() != program.size();
    // Every pair of stored fields with the same name is reported once and forces a rebuild.
    for (size_t j = 0; fieldsRead && j < stored.size(); ++j)
        for (size_t k = 0; k < j; ++k)
            if (stored[k].name == stored[j].name) {
                Report("NDB existing in check fields");
                rebuild = true;
            }
    // Each definition field must be found at the same position with the same storage code,
    // decimals, array count, encoded flag and enum list. Width counts only for storage code 1. A
    // field unsigned in the definition needs an unsigned stored field, but not the other way
    // round.
    for (size_t i = 0; fieldsRead && i < program.size(); ++i) {
        const StoredField& p = program[i];
        const StoredField* s = nullptr;
        size_t at = 0;
        for (size_t j = 0; j < stored.size(); ++j)
            if (stored[j].name == p.name) {
                s = &stored[j];
                at = j;
                break;
            }
        if (!s || at != i || s->storageCode != p.storageCode || s->decimals != p.decimals ||
            s->arrayCount != p.arrayCount || (p.storageCode == 1 && s->width != p.width) ||
            (p.unsignedFlag && !s->unsignedFlag) || s->encoded != p.encoded || !s->enumList.SameBytes(p.enumList))
            rebuild = true;
    }
    // A rebuild runs only when there is something to carry over: a readable fields record, counted
    // rows, or used space past the first block. RebuildData ends in a reindex, so the index check
    // below is skipped and the names step's ok is returned.
    if (rebuild && (fieldsRead || data_.header.rows > 0 || data_.header.end > kFirstBlock)) {
        if (!RebuildData(false, nullptr)) return false;
        return ok;
    }
    // The fields record is rewritten only when its encoded body differs byte for byte from the
    // definition's.
    std::string body = FieldsBody(program);
    if (!fieldsRead || body != fields.body) {
        if (!fieldsRead) fields.blocks.clear();
        fields.SetBody(std::move(body));
        const int64_t at = fields.Write();
        if (at < 0) ok = false;
        else data_.header.fields = at;
        storedFieldsValid_ = false;
    }
    // CheckIndexes is called first, so it runs even when an earlier step already made ok false.
    return CheckIndexes() && ok;
}

bool NDBTavrosk::Table::CheckIndexes() {
    // Reports from reading the directory go into a local list instead of the table's usual
    // channel, so a damaged index file can be described and then rebuilt rather than fail the
    // check.
    if (!SettleIndexes()) return false;
    std::vector<StoredIndex> stored;
    std::vector<NString> problems;
    std::vector<NString>* saved = Collect(&problems);
    const bool readable = !indexBad_ && ReadDirectory(stored, true);
    Collect(saved);
    if (!readable) {
        // The index file is damaged: what it was is kept, then it is rebuilt.
        NString why;
        // Only a file already marked bad reloads its header, to learn why it was rejected. The
        // text kept in indexDamage_ combines that reason with the collected problems.
        if (indexBad_) index_.LoadHeader(why);
        indexDamage_ = IndexDamageText(why, problems);
    }
    const std::vector<StoredIndex> program = IndexDefinitionOf(table_);
    // The directory is stale when unreadable or when any index differs in count, name, counting,
    // uniqueness, text bytes, segment count, or any segment's field, notNull or nullRequired.
    bool stale = !readable || stored.size() != program.size();
    for (size_t i = 0; !stale && i < program.size(); ++i) {
        const StoredIndex &s = stored[i], &p = program[i];
        if (!(s.name == p.name) || s.counting != p.counting || s.unique != p.unique || !s.text.SameBytes(p.text) ||
            s.segments.size() != p.segments.size()) {
            stale = true;
            break;
        }
        for (size_t k = 0; k < p.segments.size(); ++k)
            if (!(s.segments[k].field == p.segments[k].field) || s.segments[k].notNull != p.segments[k].notNull ||
                s.segments[k].nullRequired != p.segments[k].nullRequired)
                stale = true;
    }
    // A stale directory is rebuilt from the rows. Otherwise the directory is only bound again,
    // with directoryValid_ cleared so BindDirectory reads it afresh.
    if (stale) return Reindex(false);
    directoryValid_ = false;
    return BindDirectory(true);
}

// --- reindexing -----------------------------------------------------------------------------------

bool NDBTavrosk::Table::BindIndexes(const std::vector<StoredIndex>& stored) {
    // Cached nodes were decoded for the old bindings, so they are forgotten. Stored indexes pair
    // with the table's indexes by position, stopping at the shorter list.
    indexes_.clear();
    tree_.Clear();
    directoryValid_ = false;
    for (size_t i = 0; i < stored.size() && i < static_cast<size_t>(table_->IndexCount()); ++i) {
        BoundIndex ix;
        ix.stored = stored[i];
        ix.index = table_->IndexAt(static_cast<int32_t>(i));
        indexes_.push_back(ix);
    }
    return FinishBinding();
}

// Reindexing needs the table's write lock. It gates the table only when no caller has already done
// so, and ungates only in that case.
bool NDBTavrosk::Table::Reindex(bool fresh) {
    if (!locked_) {
        Report("Table not locked on write");
        return false;
    }
    const bool gatedHere = !gated_;
    if (gatedHere && !Gate(true)) return false;
    int64_t stamp = 0;
    // A fresh index file gets stamp 0. A bad or unloaded one gets one past the remembered stamp,
    // with negative counted as 0 (so −1 gives 1), and otherwise the header's stamp plus one (7
    // gives 8).
    if (!fresh) stamp = indexBad_ || !indexLoaded_ ? std::max<int64_t>(indexStamp_, 0) + 1 : index_.header.stamp + 1;
    tree_.Clear();
    // A failed truncation is reported and makes the result false, but the new header and trees are
    // still built.
    bool ok = index_.Empty();
    if (!ok) Report(Format("Error truncating file\rFile: %s\r%p", &index_.Name(), std::strerror(errno)));
    index_.header = FileHeader::New(true, stamp);
    // Buffering keeps the many node writes in memory until the Flush at the end (or FlushIfLarge).
    index_.SetBuffering(true);
    indexBad_ = false;
    indexLoaded_ = true;

    // One segment list per index, then the directory with empty trees.
    std::vector<StoredIndex> definitions = IndexDefinitionOf(table_);
    // Each segment list holds the segment count, then for each segment the number 3, the field
    // name, the nullRequired flag and the notNull flag.
    for (StoredIndex& d : definitions) {
        std::string body;
        AppendNumber(body, static_cast<int64_t>(d.segments.size()));
        for (const StoredSegment& s : d.segments) {
            AppendNumber(body, 3);
            AppendText(body, s.field.View());
            AppendNumber(body, s.nullRequired ? 1 : 0);
            AppendNumber(body, s.notNull ? 1 : 0);
        }
        Data list(this, &index_, kTypeSegments);
        list.SetBody(std::move(body));
        // A negative offset marks a failed write. The loop still writes the other lists, and ok
        // carries the failure.
        d.segmentList = list.Write();
        if (d.segmentList < 0) ok = false;
    }
    // The indexes are bound before the directory is written. If binding fails, the && skips
    // WriteDirectory.
    ok = BindIndexes(definitions) && WriteDirectory() && ok;

    // Every data record into every index.
    if (ok && !dataBad_) {
        NTableData* row = Scratch();
        ok = ScanData(
                 [&](int64_t offset, Data& record) {
                     if (DecodeRow(record, row) && !IndexRow(nullptr, 0, row, offset)) ok = false;
                     FlushIfLarge();
                     return true;
                 },
                 "Table is corrupt on re-index") &&
             ok;
    }
    // The index file is flushed even after a failure, and its new stamp is remembered in
    // indexStamp_.
    if (!Flush()) ok = false;
    indexStamp_ = index_.header.stamp;
    if (gatedHere) Ungate();
    return ok;
}

// --- the data rebuild -------------------------------------------------------------------------------

bool NDBTavrosk::Table::RebuildData(bool salvage, Salvage* report) {
    // Like Reindex, this needs the write lock and gates only when not already gated.
    if (!locked_) {
        Report("Table not locked on write");
        return false;
    }
    const bool gatedHere = !gated_;
    if (gatedHere && !Gate(true)) return false;
    // The guard ungates on every return path, but only when this call did the gating.
    struct Ungater {
        Table* t;
        bool on;
        ~Ungater() {
            if (on) t->Ungate();
        }
    } ungater{this, gatedHere};

    // The definition the old records were written with.
    std::vector<StoredField> stored;
    bool haveStored = false;
    // The old fields record is read with reports sent to a throwaway list. A failure just leaves
    // haveStored false, and then the table's own fields read the records.
    if (!dataBad_ && data_.header.fields != 0) {
        std::vector<NString> quiet;
        std::vector<NString>* saved = collect_;
        collect_ = &quiet;
        Data fields(this, &data_, kTypeFields);
        haveStored = fields.Read(data_.header.fields) && ParseStoredFields(fields, stored, true);
        collect_ = saved;
    }
    const std::vector<StoredField> program = DefinitionOf(table_);
    std::unique_ptr<NTable> oldTable;
    NTable* source = table_;
    // When the stored layout differs, a temporary table built from the stored definition decodes
    // the old records, and Convert carries each row over to the current fields.
    if (haveStored && !SameLayout(stored, program)) {
        oldTable.reset(TableFromStored(table_->Name(), table_->Caption(), stored, {}, NTable::kNoRelations));
        if (!oldTable) {
            Report("Bad index in data rebuild");
            return false;
        }
        source = oldTable.get();
    }

    // The new file sits beside the data file with the extension .NDR. Without an engine the base
    // name is empty.
    const NString base = engine_ ? engine_->DatabaseDirectory() + table_->Name() : NString();
    const NString ndrName = base + ".NDR";
    NativeBlockFile ndr(ndrName, false);
    NString problem;
    if (!ndr.Open(Opener(), BlockFile::Mode::kReplace, &problem)) {
        Report(problem);
        return false;
    }
    ndr.SetBuffering(true);
    // The new stamp is one past the old one. A bad data file uses the remembered stamp, never
    // below 0.
    const int64_t oldStamp = dataBad_ ? std::max<int64_t>(dataStamp_, 0) : data_.header.stamp;
    ndr.header = FileHeader::New(false, oldStamp + 1);
    // The highest id starts at the old header's value, so it never falls below it even when the
    // rows holding the top ids are lost.
    int64_t highest = dataBad_ ? 0 : data_.header.highestId;
    // If the definition cannot be written, the partial .NDR is closed and deleted.
    if (!WriteDefinition(ndr)) {
        ndr.Close();
        DeleteFile(ndrName, false);
        return false;
    }

    // Copy every record that can be read. A salvage reads everything the
    // file holds, blocks past the header's end included, and nothing past
    // the end of the file whatever the header says.
    int64_t limit = dataBad_ ? kFirstBlock : data_.header.end;
    if (salvage) {
        const int64_t length = std::max<int64_t>(data_.Extent(), kFirstBlock);
        limit = kFirstBlock + (length - kFirstBlock) / kDataGranularity * kDataGranularity;
    }
    const int64_t savedEnd = data_.header.end;
    const int64_t oldRows = dataBad_ ? -1 : data_.header.rows;
    // The scan runs with the header's end set to limit. savedEnd puts the old value back before
    // the new file replaces this one.
    data_.header.end = limit;
    std::unique_ptr<NTableData> oldRow = std::make_unique<NTableData>(source);
    // at walks block by block. damagedFrom marks the start of a run of bad blocks (−1 when none),
    // and unreadable counts first blocks whose records could not be decoded.
    int64_t rows = 0, at = kFirstBlock, damagedFrom = -1, unreadable = 0;
    // Blocks that continue a record (with their sizes), and those reached
    // from a first block: the difference belongs to records whose first
    // block was lost.
    std::map<int64_t, int64_t> continuations;
    std::set<int64_t> chained;
    bool ok = true;
    std::vector<NString> problems;
    LostFile side(base + ".lost", table_->Name(), Opener());
    // A place that cannot be kept: described, and its bytes (blocks[i] =
    // offset and size) copied to the side file.
    const auto lose = [&](const NString& what, const std::vector<std::pair<int64_t, int64_t>>& blocks,
                          Data* record) {
        // Each lost place goes into the caller's report (when there is one) and the side file,
        // with readable values for a record and a hex dump of every listed block.
        if (report) report->lost.push_back(what);
        side.Place(what);
        if (record) side.Values(*this, source, oldRow.get(), *record);
        for (const auto& [from, size] : blocks) side.Bytes(data_, from, size);
    };
    uint8_t head[32];
    while (at < limit) {
        BlockHeader h;
        // A block header is good when it can be read, its signature matches its offset, its type
        // is in range, and its size is a positive multiple of the granule that ends within limit.
        const bool good = data_.ReadAt(at, head, sizeof head) && ParseBlockHeader(head, sizeof head, false, h) &&
                          h.signature == SignatureOf(at) && h.Type() >= kTypeFreeSpace && h.Type() <= kTypeData &&
                          h.size > 0 && h.size % kDataGranularity == 0 && at + h.size <= limit;
        if (!good) {
            // A plain rebuild stops at the first bad block. A salvage steps one granule and keeps
            // looking for the next good header, so a run of bad blocks becomes one lost range.
            if (!salvage) {
                Report("Bad signature in Data record");
                ok = false;
                break;
            }
            if (damagedFrom < 0) damagedFrom = at;
            at += kDataGranularity;
            continue;
        }
        // The first good header after a damaged run closes that run: from damagedFrom to at − 1 it
        // is reported as one place.
        if (damagedFrom >= 0) {
            lose(Format("Damaged blocks skipped at offsets %w to %w", damagedFrom, at - 1), {{damagedFrom, at - damagedFrom}},
                 nullptr);
            damagedFrom = -1;
        }
        // Data blocks that continue a record are remembered with their sizes. Every non-first or
        // non-data block is skipped whole by its size.
        if (h.Type() != kTypeData || !h.First()) {
            if (h.Type() == kTypeData) continuations[at] = h.size;
            // A definition or free-space record the header does not name was
            // most likely a row.
            const int64_t named = h.Type() == kTypeNames    ? data_.header.names
                                  : h.Type() == kTypeFields ? data_.header.fields
                                                            : data_.header.freeSpace;
            // In a salvage of a readable file, a first block of type names, fields or free space
            // that sits where the header names no such record is lost. For example, a fields block
            // at 4096 while the header's fields offset is 8192.
            if (salvage && !dataBad_ && h.Type() != kTypeFree && h.Type() != kTypeData && h.First() && at != named)
                lose(Format("Block at offset %w has type %l, which no record of the file has there", at,
                            static_cast<int32_t>(h.Type())),
                     {{at, h.size}}, nullptr);
            at += h.size;
            continue;
        }
        Data record(this, &data_, kTypeData);
        std::vector<NString>* saved = collect_;
        problems.clear();
        if (salvage) collect_ = &problems;
        // Only a salvage collects the read's problems, so the last one can name the reason. A
        // plain rebuild lets them be reported as usual.
        const bool read = record.Read(at) && DecodeRow(record, oldRow.get());
        collect_ = saved;
        if (!read) {
            if (!salvage) {
                Report("Bad index in data rebuild");
                ok = false;
                break;
            }
            const NString reason = problems.empty() ? NString("unreadable") : problems.back();
            std::vector<std::pair<int64_t, int64_t>> blocks{{at, h.size}};
            // The chained blocks of an unreadable record are dumped with it and marked as reached,
            // so they are not lost a second time as orphans.
            for (size_t i = 1; i < record.blocks.size(); ++i) {
                blocks.emplace_back(record.blocks[i].offset, record.blocks[i].size);
                chained.insert(record.blocks[i].offset);
            }
            lose(Format("Record at offset %w: %s", at, &reason), blocks, &record);
            ++unreadable;
            at += h.size;
            continue;
        }
        for (size_t i = 1; i < record.blocks.size(); ++i) chained.insert(record.blocks[i].offset);
        NTableData* row = oldRow.get();
        std::unique_ptr<NTableData> converted;
        // Rows from a differing layout are converted into a fresh row of the current table before
        // encoding.
        if (source != table_) {
            converted = std::make_unique<NTableData>(table_);
            Convert(source, oldRow.get(), table_, converted.get());
            row = converted.get();
        }
        Data out(this, &ndr, kTypeData);
        out.SetBody(EncodeRow(row, false));
        if (out.Write() < 0) {
            ok = false;
            break;
        }
        ++rows;
        highest = std::max(highest, row->Id());
        // Once more than 32 MiB (32 << 20 bytes) is waiting, the .NDR is flushed. A failed flush
        // makes ok false but the scan continues.
        if (ndr.DirtyBytes() > (32u << 20) && !ndr.Flush()) ok = false;
        // The scan resumes after the record's contiguous run. Blocks placed elsewhere are met
        // later and recorded as continuations.
        at = record.contiguousEnd;
    }
    // A damaged run that reaches limit is closed here, since no later good header closes it.
    if (damagedFrom >= 0)
        lose(Format("Damaged blocks skipped at offsets %w to %w", damagedFrom, limit - 1), {{damagedFrom, limit - damagedFrom}},
             nullptr);
    // A continuation block that no readable or unreadable first block chained to belongs to a
    // record whose first block was lost.
    for (const auto& [block, size] : continuations)
        if (!chained.count(block)) lose(Format("Block at offset %w belongs to no record", block), {{block, size}}, nullptr);
    if (report) {
        // The header's count may be anything in a damaged file.
        report->rowsLost = std::max(unreadable, oldRows > rows ? oldRows - rows : 0);
        if (side.Used()) report->sideFile = side.Name();
    }
    // What cannot be kept is in the side file before the data file is replaced.
    if (ok && side.Used() && !side.Finish(problem)) {
        Report(problem);
        ok = false;
    }
    data_.header.end = savedEnd;
    ndr.header.rows = rows;
    ndr.header.highestId = highest;
    if (ok && !ndr.Flush()) {
        Report(Format("Error writing file\rFile: %s\r%p", &ndrName, std::strerror(errno)));
        ok = false;
    }
    // On any failure the .NDR is closed and deleted, and the data file is left untouched.
    if (!ok) {
        ndr.Close();
        DeleteFile(ndrName, false);
        return false;
    }

    // The new file takes the data file's place. Its content is copied over
    // the data file (not renamed over it), so that other processes that hold
    // the data file open see the rebuilt file and its new stamp.
    if (!data_.CopyFrom(ndr)) {
        // The rebuilt file stays beside the data file for a later attempt.
        Report(Format("Error copying rebuilt file\rFile: %s\r%p", &ndrName, std::strerror(errno)));
        // After a failed copy the .NDR is only closed, not deleted.
        ndr.Close();
        return false;
    }
    ndr.Close();
    DeleteFile(ndrName, false);
    // The header is reloaded from the copied content. Then the caches are dropped and every index
    // is rebuilt, because record offsets have changed.
    if (!data_.LoadHeader(problem)) {
        Report(problem);
        return false;
    }
    dataBad_ = false;
    dataLoaded_ = true;
    dataStamp_ = data_.header.stamp;
    DropCaches();
    return Reindex(false);
}

// --- verification ------------------------------------------------------------------------------------

bool NDBTavrosk::Verify(NTable* table, Verification& result) {
    // The result starts empty. OpenDamaged supplies a table even when its files are damaged, and
    // only when it gives none is the table reported as unopenable.
    NDB::OperationScope scope(Database(), "Verify", table);
    result = Verification();
    Table* t = OpenDamaged(table);
    if (!t) {
        result.dataDamaged = true;
        result.problems.push_back("The table's files cannot be opened");
        return false;
    }
    return t->Verify(result);
}

bool NDBTavrosk::Table::Verify(Verification& result) {
    // Reports go into result.problems. A table not already locked is locked for the check and
    // unlocked afterwards.
    SettleIndexes();
    std::vector<NString>* saved = Collect(&result.problems);
    const bool lockedHere = !locked_;
    if (lockedHere) {
        if (!engine_->LockByte(this, true)) {
            Collect(saved);
            return false;
        }
        SetLocked(true);
    }
    // Refresh comes before any read, so the check sees the files as they are now.
    Refresh();
    VerifyFiles(result);
    Collect(saved);
    if (lockedHere) {
        // Nothing was written: drop whatever a failed read left behind.
        SetLocked(false);
        tree_.Clear();
        directoryValid_ = false;
        engine_->UnlockByte(this);
    }
    return !result.dataDamaged && !result.indexDamaged;
}

void NDBTavrosk::Table::VerifyFiles(Verification& result) {
    // A data file known to be bad is only marked damaged; nothing else is checked.
    if (dataBad_) {
        result.dataDamaged = true;
        return;
    }
    // The used space ends inside each file.
    for (NativeBlockFile* f : {&data_, &index_}) {
        // An index file known to be bad is skipped in every file check; its damage is recorded
        // when binding fails below.
        if (f == &index_ && indexBad_) continue;
        const int64_t length = f->Extent();
        if (f->header.end > length) {
            Report(Format("The header of %s puts the end of the used space at %w, past the end of the file (%w bytes)",
                          &f->Name(), f->header.end, length));
            (f == &data_ ? result.dataDamaged : result.indexDamaged) = true;
        }
    }

    // Definition records.
    {
        Data names(this, &data_, kTypeNames);
        NString text;
        bool null;
        // The names record must exist and its caption (text 1) must be readable.
        if (data_.header.names == 0 || !names.Read(data_.header.names) || !names.GetText(1, text, null)) {
            if (data_.header.names == 0) Report("The data file has no names record");
            result.dataDamaged = true;
        }
        Data fields(this, &data_, kTypeFields);
        std::vector<StoredField> stored;
        if (data_.header.fields == 0 || !fields.Read(data_.header.fields) || !ParseStoredFields(fields, stored, true)) {
            if (data_.header.fields == 0) Report("The data file has no fields record");
            result.dataDamaged = true;
        }
        // Reading the fields record here may have left other state, so the stored fields are
        // marked to be parsed again.
        storedFieldsValid_ = false;
    }

    // The indexes as the rows say they should be.
    directoryValid_ = false;
    // The directory is bound afresh. If binding fails, no expected entries are gathered and the
    // indexes are not compared.
    const bool bound = !indexBad_ && BindDirectory(true);
    if (!bound) result.indexDamaged = true;
    // One list per index of the entries the rows call for, built during the block scan.
    std::vector<std::vector<BTree::Entry>> expected(indexes_.size());

    // Every block of the data file.
    NTableData* row = Scratch();
    // The scan stops at the header's end or the file's extent, whichever comes first.
    const int64_t end = std::min(data_.header.end, data_.Extent());
    int64_t at = kFirstBlock;
    uint8_t head[32];
    while (at < end) {
        BlockHeader h;
        // A bad block header ends the scan, since the next block cannot be found without a valid
        // size.
        if (!data_.ReadAt(at, head, sizeof head) || !ParseBlockHeader(head, sizeof head, false, h) ||
            h.signature != SignatureOf(at) || h.Type() < kTypeFreeSpace || h.Type() > kTypeData || h.size <= 0 ||
            h.size % kDataGranularity != 0 || at + h.size > end) {
            Report(Format("Bad signature in Data record\rOffset: %w", at));
            result.dataDamaged = true;
            break;
        }
        if (h.Type() == kTypeData && h.First()) {
            Data record(this, &data_, kTypeData);
            // An unreadable record is reported and skipped by its first block's size; the scan
            // goes on.
            if (!record.Read(at) || !DecodeRow(record, row)) {
                Report(Format("Record at offset %w cannot be read", at));
                result.dataDamaged = true;
                at += h.size;
                continue;
            }
            ++result.records;
            for (size_t i = 0; bound && i < indexes_.size(); ++i)
                if (IsIndexed(indexes_[i], row))
                    expected[i].push_back({KeyOf(indexes_[i], row), indexes_[i].stored.counting ? 1 : at});
            at = record.contiguousEnd;
        } else {
            at += h.size;
        }
    }
    // The header's row count is compared only when every record could be read.
    if (!result.dataDamaged && result.records != data_.header.rows) {
        Report(Format("The header counts %w rows, the file holds %w", data_.header.rows, result.records));
        result.dataDamaged = true;
    }

    // The free blocks of both files.
    for (NativeBlockFile* f : {&data_, &index_}) {
        // Each class's chain is walked from its first block. Every link must lie in [kFirstBlock,
        // end), carry its signature and be a free block of the class's size.
        if (f == &index_ && indexBad_) continue;
        bool& damaged = f == &data_ ? result.dataDamaged : result.indexDamaged;
        std::vector<FreeSpace::Class> classes;
        if (!FreeSpace(*this, *f).Read(classes)) {
            damaged = true;
            continue;
        }
        const int64_t most = MostBlocks(*f);
        for (const FreeSpace::Class& c : classes) {
            int64_t block = c.first, last = 0, count = 0;
            while (block != 0 && count <= most) {
                uint8_t free[kFreeBlockHeader];
                BlockHeader fh;
                if (block < kFirstBlock || block >= f->header.end || !f->ReadAt(block, free, sizeof free) ||
                    !ParseBlockHeader(free, sizeof free, f->IsIndex(), fh) || fh.signature != SignatureOf(block) ||
                    fh.Type() != kTypeFree || fh.size != c.size) {
                    Report(Format("Bad free block at offset %w in %p file", block, f->Kind()));
                    damaged = true;
                    break;
                }
                last = block;
                block = fh.next;
                ++count;
            }
            // A count above most means the chain loops. The block walked last must also be the
            // class's recorded last.
            if (!damaged && (count > most || last != c.last)) {
                Report(Format("Bad free block chain of size %w in %p file", c.size, f->Kind()));
                damaged = true;
            }
        }
    }

    // Every index against the rows (when the rows could all be read).
    for (size_t i = 0; bound && !result.dataDamaged && i < indexes_.size(); ++i) {
        BoundIndex& ix = indexes_[i];
        std::vector<BTree::Entry> found;
        BTree::Cursor c;
        // An empty key over 0 items places the cursor at the first entry of the index.
        bool walked = tree_.Seek(ix, std::string_view(), 0, c);
        // A cap on entries, so a tree that links back on itself ends the walk as damaged instead
        // of running forever.
        const int64_t most = MostBlocks(index_) * (kIndexGranularity / 2) + 1;
        while (walked && c.valid) {
            const BTree::EntryView e = c.Current();
            // Adjacent entries must be in order on their full keys; a descending pair marks the
            // index damaged.
            if (!found.empty() && BTree::CompareKeys(ix, found.back().key, e.key, -1) > 0) {
                Report(Format("Index %s is out of order", &ix.stored.name));
                walked = false;
                break;
            }
            found.push_back({std::string(e.key), e.pointer});
            if (static_cast<int64_t>(found.size()) > most) {
                walked = false;
                break;
            }
            tree_.Advance(c);
        }
        if (!walked || c.failed) {
            result.indexDamaged = true;
            continue;
        }
        // Entries are ordered by full key, then by pointer.
        const auto order = [&](const BTree::Entry& a, const BTree::Entry& b) {
            const int k = BTree::CompareKeys(ix, a.key, b.key, -1);
            return k != 0 ? k < 0 : a.pointer < b.pointer;
        };
        auto& want = expected[i];
        std::stable_sort(want.begin(), want.end(), order);
        // For a counting index, sorted expected entries are folded into one per key with the sum:
        // three rows of key A become (A, 3).
        if (ix.stored.counting) {
            // One entry per key with the number of its rows.
            std::vector<BTree::Entry> counted;
            for (BTree::Entry& e : want) {
                if (!counted.empty() && BTree::CompareKeys(ix, counted.back().key, e.key, -1) == 0) ++counted.back().pointer;
                else counted.push_back(e);
            }
            want.swap(counted);
        } else {
            // The tree's entries are sorted too, so equal keys are compared by pointer whatever
            // order the tree keeps them in.
            std::stable_sort(found.begin(), found.end(), order);
        }
        bool same = found.size() == want.size();
        for (size_t k = 0; same && k < found.size(); ++k)
            same = BTree::CompareKeys(ix, found[k].key, want[k].key, -1) == 0 && found[k].pointer == want[k].pointer;
        if (!same) {
            Report(Format("Index %s does not hold the rows' keys (%l entries, %l expected)", &ix.stored.name,
                          static_cast<int32_t>(found.size()), static_cast<int32_t>(want.size())));
            result.indexDamaged = true;
        }
    }
    // Nodes read during the check are forgotten, and the directory is to be read again.
    tree_.Clear();
    directoryValid_ = false;
}

// A table not open here has no damage text, so the result is empty.
NString NDBTavrosk::IndexFileDamage(NTable* table) const {
    const Table* t = Find(table);
    return t ? t->IndexDamage() : NString();
}

// --- inspection ---------------------------------------------------------------------------------------

bool NDBTavrosk::Inspect(NTable* table, TableInfo& info) {
    // info starts empty. The result is false when no table could be opened.
    NDB::OperationScope scope(Database(), "Inspect", table);
    info = TableInfo();
    Table* t = OpenDamaged(table);
    return t && t->Inspect(info);
}

// Reports go to a local list that is thrown away. An unlocked table is gated for reading and
// ungated at the end.
bool NDBTavrosk::Table::Inspect(TableInfo& info) {
    SettleIndexes();
    std::vector<NString> problems;
    std::vector<NString>* saved = Collect(&problems);
    const bool gatedHere = !locked_ && Gate(false);
    Refresh();
    info.data = data_.header;
    info.index = index_.header;
    info.dataBytes = data_.DiskLength();
    info.indexBytes = index_.DiskLength();
    std::vector<FreeSpace::Class> classes;
    // Free chains are counted with lighter checks than Verify: a bad signature stops the chain,
    // and the count is bounded by MostBlocks.
    if (!dataBad_ && FreeSpace(*this, data_).Read(classes)) {
        const int64_t most = MostBlocks(data_);
        for (const FreeSpace::Class& c : classes) {
            int64_t block = c.first, count = 0;
            while (block != 0 && count < most) {
                uint8_t head[kFreeBlockHeader];
                if (!data_.ReadAt(block, head, sizeof head) || LoadLE(head, 4) != SignatureOf(block)) break;
                ++count;
                block = static_cast<int64_t>(LoadLE(head + kFreeNextOffset, 8));
            }
            info.freeBlocks += count;
            // The product is formed in unsigned arithmetic before it is added.
            info.freeBytes += static_cast<int64_t>(static_cast<uint64_t>(count) * static_cast<uint64_t>(c.size));
        }
    }
    std::vector<StoredIndex> stored;
    if (!indexBad_ && ReadDirectory(stored, false)) {
        for (size_t i = 0; i < stored.size(); ++i) {
            IndexInfo ii;
            ii.name = stored[i].name;
            ii.counting = stored[i].counting;
            ii.levels = stored[i].levels;
            ii.root = stored[i].root;
            BoundIndex ix;
            ix.stored = stored[i];
            // keyItems is the segment count, plus one for every index after the first that does
            // not count.
            ix.keyItems = static_cast<int32_t>(stored[i].segments.size()) + (i > 0 && !stored[i].counting ? 1 : 0);
            // Nodes read here stay in the cache of a locked table: they are
            // decoded as the bound index decodes them (a table not bound
            // forgets its cache when it binds).
            if (directoryValid_ && i < indexes_.size()) ix.text = indexes_[i].text;
            // Level by level from the root.
            std::vector<int64_t> level;
            // The tree is read level by level from the root for stored.levels levels. seen stops a
            // node linked twice from being counted twice, and an unreadable node is left out.
            if (ix.stored.root) level.push_back(ix.stored.root);
            std::set<int64_t> seen;
            for (int32_t depth = ix.stored.levels - 1; depth >= 0 && !level.empty(); --depth) {
                std::vector<int64_t> below;
                for (int64_t at : level) {
                    if (!seen.insert(at).second) continue;
                    BTree::Node* node = tree_.ReadNode(ix, at);
                    if (!node) continue;
                    ++ii.nodes;
                    for (const BTree::Slot& e : node->slots) {
                        // Inner entries give the next level's nodes. A leaf adds 1 per entry, or
                        // its count in a counting index.
                        if (depth > 0) below.push_back(e.pointer);
                        else ii.entries += ix.stored.counting ? e.pointer : 1;
                    }
                }
                level.swap(below);
            }
            info.indexes.push_back(ii);
        }
    }
    // An unlocked table forgets the nodes read here and rereads its directory next time.
    if (!locked_) {
        tree_.Clear();
        directoryValid_ = false;
    }
    if (gatedHere) Ungate();
    Collect(saved);
    // The result reflects only whether the data file is bad. Index problems show up in the
    // gathered counts, not here.
    return !dataBad_;
}
