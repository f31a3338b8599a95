// Tables declared by their files: the definition a native table's own
// records hold (the names record, the fields record and the index
// directory) turned back into NTable, NField and NIndex objects, so that an
// existing database directory can be opened without a schema file.

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/Schema.h"
#include "db/engines/NDBTavroskFreeSpace.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"
#include "io/NDirectory.h"

#include <algorithm>

using namespace native;

namespace {

// Maps a stored storage code to a field type code for use when the stored SQL type text cannot be
// trusted. Any code not listed gives VarChar, so an unknown code still yields a text field.
int32_t CodeOfStorage(int32_t storageCode) {
    switch (storageCode) {
    case 17: return NField::kBigInt;
    case 33: return NField::kDate;
    case 34: return NField::kDateTime;
    case 49: return NField::kTimestamp;
    case 50: return NField::kTime;
    case 65: return NField::kYear;
    case 16: return NField::kChar;
    case 81: return NField::kEnum;
    case 97: return NField::kSet;
    default: return NField::kVarChar;
    }
}

// 'a','b' -> a,b
NString EnumDefinition(const NString& list) {
    // Removes the single quotes from a quoted list and keeps the commas between values, so 'a','b'
    // becomes a,b. A comma inside quotes is dropped rather than copied.
    NString out;
    bool quoted = false;
    for (char c : list.View()) {
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (c == ',' && quoted) continue; // values hold no commas
        out.Append(c);
    }
    return out;
}

// The default's text form from its stored number.
NString DefaultText(const NDBTavrosk::StoredField& s, const NField* f) {
    // A text default is returned as stored. A numeric default of zero gives the empty text, so no
    // zero date, time, character, enum or set is shown as a default.
    if (s.defaultIsText) return s.defaultText;
    const int64_t v = s.defaultNumber;
    if (v == 0) return NString();
    // The number is read according to the storage code. Dates, date-times and times go through the
    // nfield text helpers, a character code becomes a one-character string, an enum number is a
    // 1-based position in the field's values, and a set number is a bit mask over them.
    switch (s.storageCode) {
    case 33: return nfield::DateText(static_cast<int32_t>(v));
    case 34:
    case 49: return nfield::DateTimeText(v);
    case 50: return nfield::TimeText(static_cast<int32_t>(v));
    case 16: return NString(1, static_cast<char>(v));
    // Example: with values a,b,c, v = 2 gives "b". Zero is handled above, and v = 4 or more gives
    // the empty text.
    case 81: {
        const auto values = f->EnumValues();
        return v >= 1 && v <= static_cast<int64_t>(values.size()) ? values[static_cast<size_t>(v - 1)].first
                                                                  : NString();
    }
    case 97: {
        NString out;
        const auto values = f->EnumValues();
        // Bit i selects value i, and at most 64 values are looked at. Example: v = 5 (bits 0 and
        // 2) over a,b,c gives "a,c".
        for (size_t i = 0; i < values.size() && i < 64; ++i)
            if (v & (int64_t{1} << i)) {
                if (!out.IsEmpty()) out.Append(',');
                out.Append(values[i].first);
            }
        return out;
    }
    // Any other code formats the number with FromInt64, passing the stored decimals.
    default: return NString::FromInt64(v, s.decimals);
    }
}

} // namespace

// The parsed SQL type text is used only when its storage code agrees with the stored one;
// otherwise the type code comes from CodeOfStorage. The resolved code picks the field class and
// goes into the packed type word.
NField* NDBTavrosk::FieldFromStored(const StoredField& s) {
    int32_t code = 0, width = 0, decimals = 0;
    uint32_t flags = 0;
    if (!ParseSqlType(s.typeText, code, width, decimals, flags) || NField::StorageCodeOf(code) != s.storageCode)
        code = CodeOfStorage(s.storageCode);
    // The type word packs the type code, the low four bits of the stored decimals at
    // kDecimalsShift, and the flag bits below. Example: decimals 18 keeps only 2.
    uint32_t type = static_cast<uint32_t>(code) | (static_cast<uint32_t>(s.decimals & 0xF) << NField::kDecimalsShift);
    if (s.unsignedFlag) type |= NField::kUnsigned;
    if (s.zeroFill) type |= NField::kZeroFill;
    if (s.nullAllowed) type |= NField::kNullAllowed;
    // kEncodedMarker is set only for a field that is not auto-increment and has a positive width.
    if (s.autoIncrement) type |= NField::kAutoIncrement;
    else if (s.encoded && s.width > 0) type |= NField::kEncodedMarker;
    // An array count below 1 becomes 1, so every field has at least one element.
    const int32_t count = std::max(1, s.arrayCount);
    NField* f;
    switch (code) {
    case NField::kTinyInt:
    case NField::kSmallInt:
    case NField::kMediumInt:
    case NField::kInt:
    case NField::kBigInt:
    case NField::kDecimal: f = new wNField(s.name, type, s.width, count); break;
    case NField::kFloat:
    case NField::kDouble: f = new fNField(s.name, type, s.width, count); break;
    case NField::kDate: f = new dNField(s.name, type, s.width, count); break;
    case NField::kDateTime:
    case NField::kTimestamp: f = new tNField(s.name, type, s.width, count); break;
    case NField::kTime:
    case NField::kYear: f = new lNField(s.name, type, s.width, count); break;
    // A Char of width 0 or 1 gets cNField. A wider Char falls through to sNField, like every code
    // not listed.
    case NField::kChar:
        if (s.width <= 1) {
            f = new cNField(s.name, type, s.width, count);
            break;
        }
        [[fallthrough]];
    default: f = new sNField(s.name, type, s.width, count); break;
    }
    // Enum and set fields get their value list before the default is worked out, because
    // DefaultText reads the values through EnumValues.
    if (code == NField::kEnum || code == NField::kSet) f->SetDefinition(EnumDefinition(s.enumList));
    f->SetDefault(DefaultText(s, f));
    return f;
}

// Returns nullptr for an empty field list. When bind is set, it also returns nullptr if Bind
// fails, deleting the table first. Otherwise the caller owns the returned table.
NTable* NDBTavrosk::TableFromStored(const NString& name, const NString& caption, const std::vector<StoredField>& fields,
                                    const std::vector<StoredIndex>& indexes, uint32_t flags, bool bind) {
    if (fields.empty()) return nullptr;
    auto* t = new NTable(name, caption, flags);
    // A unique-id mark is added only when no stored field is flagged as id or auto-increment.
    bool hasId = false;
    for (const StoredField& s : fields) {
        t->AddField(FieldFromStored(s));
        hasId = hasId || s.isId || s.autoIncrement;
    }
    if (!hasId) {
        // The unique id is the field that leads the first index, else the
        // first field.
        NField* id = t->FieldAt(0);
        // If Field cannot find the first index's leading field by name, the first field stays the
        // id.
        if (!indexes.empty() && !indexes.front().segments.empty())
            if (NField* f = t->Field(indexes.front().segments.front().field)) id = f;
        id->SetType(id->Type() | NField::kUniqueId);
    }
    // Indexes are added in stored order, and their segments are named by field name. The stored
    // notNull maps to kNotNull and nullRequired maps to kNull.
    for (const StoredIndex& s : indexes) {
        uint32_t indexFlags = 0;
        if (s.unique) indexFlags |= NIndex::kUnique;
        if (s.counting) indexFlags |= NIndex::kCounting;
        NIndex* index = t->AddIndex(new NIndex(s.name, indexFlags, s.text));
        for (const StoredSegment& seg : s.segments)
            index->AddSegment(seg.field,
                              (seg.notNull ? NIndex::kNotNull : 0u) | (seg.nullRequired ? NIndex::kNull : 0u));
    }
    // DeclareFromFiles passes bind as false, so no table is bound on that path.
    if (bind && !t->Bind()) {
        delete t;
        return nullptr;
    }
    return t;
}

// Describes one table from its files at base, which is the path without .NDB. It uses a Table with
// no database and a placeholder NTable named base. Reports made while describing go into problems.
// On failure, the Describe message, the data file name and the first report are appended to error,
// separated by \r.
bool NDBTavrosk::DescribeFiles(const NString& base, Description& out, NString* error) {
    // out is reset first so nothing from a previous description carries over.
    out = Description();
    NTable placeholder(base);
    Table t(nullptr, &placeholder, base);
    std::vector<NString> problems;
    t.Collect(&problems);
    const char* failed = t.Describe(out);
    if (failed && error) {
        error->Append(Format("%p\rFile: %s.NDB", failed, &base));
        if (!problems.empty()) error->Append(Format("\r%s", &problems.front()));
    }
    return failed == nullptr;
}

// Returns nullptr on success or a fixed message on failure. The data file must open read-only and
// must hold a header, a names record (item 0 is the name, item 1 the caption) and a fields record.
// Index trouble never fails the description: DescribeIndexes records it in out instead.
const char* NDBTavrosk::Table::Describe(Description& out) {
    NString why;
    if (!data_.Open(Opener(), BlockFile::Mode::kReadOnly, &why)) {
        Report(why);
        return "Cannot open the table's files";
    }
    // Read under the gate (until the table is let go), so that what a writer
    // is writing out, a reindex under way, is not taken for damage.
    Gate(false);
    NString problem;
    if (!data_.LoadHeader(problem)) {
        Report(problem);
        return "Not a native table";
    }
    Data names(this, &data_, kTypeNames);
    bool null;
    // A zero offset in the header means the record is absent, which is treated the same as
    // unreadable.
    if (data_.header.names == 0 || !names.Read(data_.header.names) || !names.GetText(0, out.name, null) ||
        !names.GetText(1, out.caption, null))
        return "The names record cannot be read";
    Data fields(this, &data_, kTypeFields);
    if (data_.header.fields == 0 || !fields.Read(data_.header.fields) || !ParseStoredFields(fields, out.fields, true))
        return "The fields record cannot be read";
    DescribeIndexes(out);
    return nullptr;
}

// Fills out.indexes from the best source available. First it reads the directory normally; failing
// that, it uses a directory found by scanning the index file; failing that, it builds one unique
// index named primary on the id field and sets directoryLost. Reports from the first attempt are
// collected locally, and the previous collector is restored on every path.
void NDBTavrosk::Table::DescribeIndexes(Description& out) {
    std::vector<NString> problems;
    std::vector<NString>* saved = Collect(&problems);
    NString why;
    if (index_.Open(Opener(), BlockFile::Mode::kReadOnly, &why)) {
        // indexBad_ is set from the header load so that ReadDirectory refuses a file whose header
        // failed.
        indexBad_ = !index_.LoadHeader(why);
        if (!indexBad_ && ReadDirectory(out.indexes, true)) {
            Collect(saved);
            return;
        }
    }
    Collect(saved);
    // The damage text is recorded even when FindDirectory later recovers the indexes.
    out.indexDamage = IndexDamageText(why, problems);
    out.indexes.clear();
    // FindDirectory needs the index file open but ignores its stored header.
    if (index_.IsOpen() && FindDirectory(out.fields, out.indexes)) return;

    // Only the unique id is known from the data file.
    out.directoryLost = true;
    out.indexes.clear();
    if (out.fields.empty()) return;
    // The id is the first field flagged isId or autoIncrement, or else the first field.
    const StoredField* id = &out.fields.front();
    for (const StoredField& f : out.fields)
        if (f.isId || f.autoIncrement) {
            id = &f;
            break;
        }
    StoredIndex primary;
    primary.name = "primary";
    primary.unique = true;
    // Both segment flags are false, so every row belongs in this index.
    primary.segments.push_back({id->name, false, false});
    out.indexes.push_back(primary);
}

NString NDBTavrosk::Table::IndexDamageText(NString why, const std::vector<NString>& problems) const {
    // If why is empty, the first collected problem is used, or a generic line if there is none.
    // Only the text before the first \r is kept, so a report such as "Error…\rFile:…" shrinks to
    // its first line.
    if (why.IsEmpty()) why = problems.empty() ? NString("The index directory cannot be read") : problems.front();
    why = why.Field('\r', 0);
    return Format("The index file %s is damaged: %s", &index_.Name(), &why);
}

// Replaces the index header in memory with a fresh one. Its end is the file length rounded down to
// whole granules after kFirstBlock: for example, kFirstBlock plus 2.5 granules gives an end two
// granules past kFirstBlock. It then tries the offset the raw header names, and after that every
// granule-aligned block whose header has the matching signature, directory type and first flag.
bool NDBTavrosk::Table::FindDirectory(const std::vector<StoredField>& fields, std::vector<StoredIndex>& out) {
    // The file read as far as its blocks go, whatever its header says.
    uint8_t raw[kHeaderSize] = {};
    if (!index_.ReadAt(0, raw, sizeof raw)) return false;
    const int64_t length = index_.Extent();
    index_.header = FileHeader::New(true, 0);
    index_.header.end = length < kFirstBlock ? kFirstBlock
                                             : kFirstBlock + (length - kFirstBlock) / kIndexGranularity * kIndexGranularity;
    indexBad_ = false;
    // A candidate fits only if ReadDirectory succeeds without reporting and every segment names a
    // field of the data file. This rejects directory blocks that belong to another definition.
    const auto fits = [&](int64_t at) {
        index_.header.fields = at;
        if (!ReadDirectory(out, false)) return false;
        for (const StoredIndex& ix : out)
            for (const StoredSegment& segment : ix.segments) {
                bool known = false;
                for (const StoredField& f : fields) known = known || f.name == segment.field;
                if (!known) return false;
            }
        return true;
    };
    // Where the header says, else the first block that begins a directory.
    const auto named = static_cast<int64_t>(LoadLE(raw + kOffFields, 8));
    if (named >= kFirstBlock && named < index_.header.end && (named - kFirstBlock) % kIndexGranularity == 0 &&
        fits(named))
        return true;
    uint8_t head[32];
    // The offset named in the header is skipped here because it was already tried.
    for (int64_t at = kFirstBlock; at < index_.header.end; at += kIndexGranularity) {
        BlockHeader h;
        if (at != named && index_.ReadAt(at, head, sizeof head) && ParseBlockHeader(head, sizeof head, true, h) &&
            h.signature == SignatureOf(at) && h.Type() == kTypeDirectory && h.First() && fits(at))
            return true;
    }
    // On failure out is emptied, while index_.header keeps the rebuilt values.
    out.clear();
    return false;
}

bool NDBTavrosk::RegisterFromFiles(const NString& dataDirectory, const NString& database, NString* error,
                                   std::vector<NString>* lost) {
    // Ownership passes to the registry only after Register succeeds. On any failure the unique_ptr
    // deletes the database.
    std::unique_ptr<NDB> db = DeclareFromFiles(dataDirectory, database, database, error, lost);
    if (!db) return false;
    if (!NDB::Register(db.get())) {
        if (error) error->Append(Format("A database named %s is registered already", &database));
        return false;
    }
    db.release();
    return true;
}

// Journal recovery runs before any file is read. Every table is described before any is declared,
// so the relation check can see the fields of all tables. Any failure returns nullptr with error
// appended, and the partly built database is discarded.
std::unique_ptr<NDB> NDBTavrosk::DeclareFromFiles(const NString& dataDirectory, const NString& database,
                                                  const NString& name, NString* error, std::vector<NString>* lost) {
    NString dir = dataDirectory;
    if (!dir.EndsWith("/")) dir.Append('/');
    dir.Append(database);
    // A commit that died half-way is undone before the files are read.
    NString problem;
    if (!NativeJournal::Recover(dir, OpenBlockFile, &problem)) {
        if (error) error->Append(problem);
        return nullptr;
    }
    NDirectory listing(dir, "*.NDB");
    if (!listing.Open()) {
        if (error) error->Append(Format("Database directory does not exist\rDirectory: %s", &dir));
        return nullptr;
    }
    std::vector<NString> names;
    while (listing.Next())
        if (!listing.IsDirectory() && listing.Name().View().ends_with(".NDB"))
            names.push_back(listing.Name().Left(listing.Name().Length() - 4));
    listing.Close();
    // Sorting by Compare makes the order in which tables are added independent of the directory
    // listing order.
    std::sort(names.begin(), names.end(), [](const NString& a, const NString& b) { return a.Compare(b) < 0; });

    std::vector<Description> tables(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if (!DescribeFiles(dir + "/" + names[i], tables[i], error)) return nullptr;

    auto db = std::make_unique<NDB>(name);
    for (size_t i = 0; i < names.size(); ++i) {
        const Description& d = tables[i];
        // A lost directory is reported through lost, naming the field the single primary index was
        // built on.
        if (d.directoryLost && lost)
            lost->push_back(Format("%s: %s; its index directory is lost: the table is declared with the one index "
                                   "primary on %s (a schema file declares the others)",
                                   &names[i], &d.indexDamage, &d.indexes.front().segments.front().field));
        // Relation fields keep their meaning when their table is at hand.
        uint32_t flags = 0;
        for (const StoredField& s : d.fields) {
            const int last = s.name.Length() - 3;
            // Only names ending in _id are examined. The parent is the name before the last
            // underscore, so customer_id gives customer and order_line_id gives order_line.
            if (last <= 0 || !(s.name.Right(3) == "_id")) continue;
            int cut = s.name.Length() - 1;
            while (cut > 0 && s.name[cut] != '_') --cut;
            const NString parent = s.name.Left(cut);
            bool here = false;
            for (size_t j = 0; j < names.size(); ++j)
                if (names[j] == parent)
                    for (const StoredField& f : tables[j].fields) here = here || f.name == "id";
            // The parent counts as present if a file of that name has a field named id, or if
            // NDB::FindTable finds it. One field with an absent parent is enough to set
            // kNoRelations for the whole table.
            if (!here && !NDB::FindTable(parent)) flags |= NTable::kNoRelations;
        }
        NTable* t = TableFromStored(names[i], d.caption, d.fields, d.indexes, flags, false);
        if (!t) {
            // Here TableFromStored fails only for an empty field list, since bind is false.
            if (error) error->Append(Format("The table %s has no fields", &names[i]));
            return nullptr;
        }
        db->AddTable(t);
    }
    return db;
}
