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
#include "db/engines/NDBTavrosk.h"
#include "db/engines/Scrambler.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace native;

namespace {

bool IsEnum(const NField* f) { return f->TypeCode() == NField::kEnum || f->TypeCode() == NField::kSet; }

} // namespace

NDBTavrosk::Table::Table(NDBTavrosk* e, NTable* t) : Table(e, t, e->DatabaseDirectory() + t->Name()) {}

NDBTavrosk::Table::Table(NDBTavrosk* e, NTable* t, const NString& base)
    : engine(e), table(t), data(base + ".NDB", false), index(base + ".NDI", true) {}

NDBTavrosk::Table::~Table() {
    if (locked && engine) {
        Flush();
        engine->UnlockByte(this);
    }
    if (gated) Ungate();
}

const BlockFileOpener& NDBTavrosk::Table::Opener() const {
    static const BlockFileOpener system = OpenBlockFile;
    return engine ? engine->FileOpener() : system;
}

void NDBTavrosk::Table::SetLocked(bool on) {
    locked = on;
    data.SetBuffering(on);
    index.SetBuffering(on);
    if (!on) {
        data.Discard();
        index.Discard();
    }
}

void NDBTavrosk::Table::Report(const NString& message) {
    if (collect) {
        collect->push_back(message);
        return;
    }
    if (!engine) {
        LogError(Format("NTable: %s\r%s", &table->Name(), &message));
        return;
    }
    NDB* db = engine->Database();
    if (db->CurrentTable() == table) db->Error(message);
    else db->ErrorFor(table, message);
}

NTableData* NDBTavrosk::Table::Scratch() {
    if (!scratch_[0]) scratch_[0] = std::make_unique<NTableData>(table);
    scratch_[0]->Fit();
    return scratch_[0].get();
}

NTableData* NDBTavrosk::Table::Scratch2() {
    if (!scratch_[1]) scratch_[1] = std::make_unique<NTableData>(table);
    scratch_[1]->Fit();
    return scratch_[1].get();
}

NTableData* NDBTavrosk::Table::Scratch3() {
    if (!scratch_[2]) scratch_[2] = std::make_unique<NTableData>(table);
    scratch_[2]->Fit();
    return scratch_[2].get();
}

// --- files and headers --------------------------------------------------------------------

bool NDBTavrosk::Table::OpenFiles() {
    NString problem;
    if (!data.Open(Opener(), BlockFile::Mode::kReadWrite, &problem) ||
        !index.Open(Opener(), BlockFile::Mode::kReadWrite, &problem)) {
        Report(problem);
        return false;
    }
    // New or emptied files get their first contents under the writer's lock.
    if (data.DiskLength() < kHeaderSize || index.DiskLength() < kHeaderSize) {
        if (!engine || !engine->LockByte(this, true)) return false;
        SetLocked(true);
        bool ok = true;
        if (data.DiskLength() < kHeaderSize) {
            ok = data.Empty();
            data.header = FileHeader::New(false, 0);
            dataLoaded = true;
            ok = ok && WriteDefinition(data);
            if (!index.Empty()) ok = false;
        } else {
            if (!data.LoadHeader(problem)) {
                Report(problem);
                dataBad = true;
            }
        }
        const bool empty = data.header.end == kFirstBlock || data.DiskLength() < kHeaderSize;
        if (ok && !dataBad && index.DiskLength() < kHeaderSize) ok = Reindex(empty);
        if (!Flush()) ok = false;
        SetLocked(false);
        engine->UnlockByte(this);
        if (!ok) return false;
    }
    return Refresh();
}

bool NDBTavrosk::Table::Refresh() {
    bool same = false;
    if (!dataLoaded || !data.HeaderUnchanged(same) || !same) {
        NString problem;
        dataLoaded = true;
        DropCaches();
        if (!data.LoadHeader(problem)) {
            dataBad = true;
            Report(problem);
            return false;
        }
        dataBad = false;
    }
    if (dataStamp != -1 && dataStamp != data.header.stamp) Report("Table structure has been rebuilt");
    dataStamp = data.header.stamp;

    if (!indexLoaded || !index.HeaderUnchanged(same) || !same) {
        NString problem;
        indexLoaded = true;
        directoryValid = false;
        nodes.clear();
        if (!index.LoadHeader(problem)) {
            indexBad = true;
            Report(problem);
            return true; // the data stays readable; a check rebuilds the index
        }
        indexBad = false;
    }
    if (indexStamp != -1 && indexStamp != index.header.stamp) Report("Table index structure has been rebuilt");
    indexStamp = index.header.stamp;
    return true;
}

void NDBTavrosk::Table::DropCaches() {
    nodes.clear();
    directoryValid = false;
    storedFieldsValid = false;
    indexes.clear();
}

bool NDBTavrosk::Table::Gate(bool exclusive) {
    if (gated) return true;
    // File errors went to Report through the file's error sink.
    if (engine ? !engine->WaitForLock(this, kGateByte, !exclusive, true) : !data.Lock(kGateByte, !exclusive, true)) {
        if (!engine) Report(Format("Error on file lock\rFile: %s\r%p", &data.Name(), std::strerror(errno)));
        return false;
    }
    gated = true;
    return true;
}

void NDBTavrosk::Table::Ungate() {
    if (!gated) return;
    data.Unlock(kGateByte);
    gated = false;
}

bool NDBTavrosk::Table::Flush() {
    bool ok = true;
    for (auto& [offset, node] : nodes)
        if (node->dirty && !WriteNode(node.get())) ok = false;
    if (!data.Dirty() && !data.HeaderChanged() && !index.Dirty() && !index.HeaderChanged()) return ok;
    const bool gatedHere = !gated;
    if (gatedHere && !Gate(true)) {
        Forget();
        return false;
    }
    // The data file first: its rows are what counts; an index that did not
    // get its part is rebuilt from them.
    NativeBlockFile* failed = !data.Flush() ? &data : !index.Flush() ? &index : nullptr;
    if (failed) {
        Report(Format("Error writing file\rFile: %s\r%p", &failed->Name(), std::strerror(errno)));
        Forget();
        ok = false;
    }
    if (gatedHere) Ungate();
    return ok;
}

void NDBTavrosk::Table::Forget() {
    data.Abandon();
    index.Abandon();
    DropCaches();
    dataLoaded = indexLoaded = false;
}

bool NDBTavrosk::Table::FlushIfLarge() {
    constexpr size_t kLimit = 32u << 20;
    if (data.DirtyBytes() + index.DirtyBytes() < kLimit) return true;
    return Flush();
}

// --- definition records ------------------------------------------------------------------------

std::string NDBTavrosk::Table::NamesBody() const {
    std::string body;
    AppendText(body, table->Name().View());
    AppendText(body, table->Caption().View());
    return body;
}

std::vector<NDBTavrosk::StoredField> NDBTavrosk::Table::DefinitionOf(NTable* t) {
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
        s.unsignedFlag = (f->Type() & (NField::kUnsigned | NField::kZeroFill)) != 0;
        s.zeroFill = (f->Type() & NField::kZeroFill) != 0;
        s.nullAllowed = f->NullAllowed();
        s.autoIncrement = (f->Type() & NField::kAutoIncrement) != 0;
        s.isId = f->Name() == "id";
        s.encoded = f->IsEncoded();
        s.defaultIsText = s.storageCode == 1;
        if (s.defaultIsText) {
            s.defaultText = f->Default();
        } else if (f->Kind() == 's' && IsEnum(f)) {
            s.defaultNumber = f->Default().IsBlank() ? 0 : static_cast<sNField*>(f)->TavroskGetValue(f->Default());
        } else if (!f->Default().IsEmpty()) {
            sNField::RawAssignment raw;
            f->MySqlConvertFrom(f->Default(), 0, &row);
            s.defaultNumber = f->GetInt64(0, &row);
        }
        if (IsEnum(f)) {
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
        if (s.storageCode == 81 || s.storageCode == 97) AppendText(body, s.enumList.View());
        else AppendNumber(body, 0);
    }
    return body;
}

bool NDBTavrosk::Table::WriteDefinition(NativeBlockFile& f) {
    Data names(this, &f, kTypeNames);
    names.SetBody(NamesBody());
    const int64_t namesAt = names.Write();
    Data fields(this, &f, kTypeFields);
    fields.SetBody(FieldsBody(DefinitionOf(table)));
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
    if (storedFieldsValid) return storedFieldsRead;
    decimalShift.assign(static_cast<size_t>(table->FieldCount()), 0);
    storedFieldsValid = true;
    storedFieldsRead = false;
    if (dataBad || data.header.fields == 0) return false;
    Data record(this, &data, kTypeFields);
    if (!record.Read(data.header.fields)) return false;
    if (!ParseStoredFields(record, storedFields, true)) return false;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* f = table->FieldAt(i);
        for (const StoredField& s : storedFields)
            if (s.name == f->Name()) decimalShift[static_cast<size_t>(i)] = f->StoredDecimals() - s.decimals;
    }
    storedFieldsRead = true;
    return true;
}

// --- rows ----------------------------------------------------------------------------------------

std::string NDBTavrosk::Table::EncodeRow(NTableData* row, bool stampTime) {
    std::string body;
    body.reserve(64);
    NTable* t = row->Table();
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
        NField* f = t->FieldAt(i);
        if (f->IsComputed()) continue;
        for (int32_t e = 0; e < f->ArrayCount(); ++e) {
            if (stampTime && f->TypeCode() == NField::kTimestamp) f->SetInt64(Now().seconds, e, row);
            const bool null = f->IsNull(e, row);
            if (f->IsTextKind()) {
                NString text;
                if (!null) {
                    text = f->TextForm(e, row);
                    if (f->Width() > 0) text.TrimRight();
                    if (f->IsEncoded()) Scramble(text);
                }
                AppendText(body, text.View(), null);
            } else {
                AppendNumber(body, null ? 0 : f->GetInt64(e, row), null);
            }
        }
    }
    return body;
}

bool NDBTavrosk::Table::DecodeRow(Data& record, NTableData* row) {
    NTable* t = row->Table();
    row->Fit();
    const bool shift = t == table && ReadStoredFields();
    const auto* p = reinterpret_cast<const uint8_t*>(record.body.data());
    const size_t n = record.body.size();
    size_t at = 0;
    std::string scratchText;
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
        NField* f = t->FieldAt(i);
        if (f->IsComputed()) continue;
        const char kind = f->Kind();
        const int32_t difference = shift ? decimalShift[static_cast<size_t>(i)] : 0;
        for (int32_t e = 0; e < f->ArrayCount(); ++e) {
            bool null = false;
            size_t len;
            if (kind == 's' || kind == 'c') {
                std::string_view text;
                len = at < n ? ReadText(p + at, n - at, text, null, &scratchText) : 0;
                if (len == 0) {
                    Report("Field not found in Data record");
                    return false;
                }
                if (kind == 's') {
                    NString value(text);
                    if (f->IsEncoded() && !null) Unscramble(value);
                    row->texts[static_cast<size_t>(f->Slot() + e)] = value;
                } else {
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
                    const auto v32 = static_cast<int32_t>(v);
                    std::memcpy(fixed, &v32, sizeof v32);
                    break;
                }
                case 'w': std::memcpy(fixed, &v, sizeof v); break;
                case 'f': {
                    const double d = static_cast<double>(v) / static_cast<double>(nfield::Power10(f->StoredDecimals()));
                    std::memcpy(fixed, &d, sizeof d);
                    break;
                }
                case 'd': row->dates[static_cast<size_t>(f->Slot() + e)] = static_cast<int32_t>(v); break;
                case 't': row->times[static_cast<size_t>(f->Slot() + e)] = v; break;
                default: break;
                }
            }
            row->nulls[static_cast<size_t>(f->NullOffset() + e)] = null ? 1 : 0;
            at += len;
        }
    }
    row->stamp = t->Stamp();
    row->isNew = 0;
    row->isDeleted = 0;
    return true;
}

bool NDBTavrosk::Table::ReadRow(int64_t offset, NTableData* row) {
    if (offset == 0) {
        Report("Zero data position on ReadRow");
        return false;
    }
    Data record(this, &data, kTypeData);
    return record.Read(offset) && DecodeRow(record, row);
}

bool NDBTavrosk::Table::ScanData(const std::function<bool(int64_t offset, Data& record)>& visit, const char* corrupt) {
    const int64_t end = data.header.end;
    int64_t at = kFirstBlock;
    uint8_t head[32];
    while (at < end) {
        BlockHeader h;
        if (!data.ReadAt(at, head, sizeof head) || !ParseBlockHeader(head, sizeof head, false, h) ||
            h.signature != SignatureOf(at) || h.size <= 0 || h.size % kDataGranularity != 0 || at + h.size > end) {
            Report(corrupt);
            return false;
        }
        if (h.Type() == kTypeData && h.First()) {
            Data record(this, &data, kTypeData);
            if (!record.Read(at)) {
                Report(corrupt);
                return false;
            }
            if (!visit(at, record)) return true;
            at = record.contiguousEnd;
        } else {
            at += h.size;
        }
    }
    return true;
}
