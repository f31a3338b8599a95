// zil-tool ndb: keeps native databases (.NDB/.NDI files): creates them from
// a schema file, imports and exports CSV, shows their header values, checks
// and repairs them, and rebuilds their indexes.
//
// A database is named by its directory, <data directory>/<database>. Its
// tables are declared by a schema file (--schema, see docs/schema.md) or,
// without one, by the tables' own files.
#include "base/Format.h"
#include "db/NDB.h"
#include "db/NDataSet.h"
#include "db/NField.h"
#include "db/NQuery.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Schema.h"
#include "db/Transaction.h"
#include "db/engines/Engines.h"
#include "db/engines/NDBMySql.h"
#include "db/engines/NDBTavrosk.h"
#include "db/gateway/GatewayConfig.h"
#include "io/NFile.h"
#include "tools/ToolCommand.h"
#include "xml/NXmlDoc.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCommitEvery = 5000;

// Writes a line; the framework's CR line breaks become line ends.
void Say(FILE* out, const NString& text) {
    NString lines = text;
    lines.ReplaceChar('\r', '\n');
    std::fwrite(lines.Text(), 1, static_cast<size_t>(lines.Length()), out);
    std::fputc('\n', out);
}

void ReportToStandardError(const NString& report) {
    NString text = report;
    while (text.EndsWith("\r") || text.EndsWith("\n")) text.DeleteRight(1);
    Say(stderr, "zil-tool ndb: " + text);
}

int Fail(const NString& text) {
    ReportToStandardError(text);
    return 1;
}

// Arguments shared by the sub-commands.
struct Options {
    NString schema;
    int32_t waitSeconds = 10;
    std::vector<const char*> rest;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 0; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--schema") && i + 1 < argc) o.schema = argv[++i];
        else if (!std::strcmp(argv[i], "--wait") && i + 1 < argc) o.waitSeconds = std::atoi(argv[++i]);
        else if (argv[i][0] == '-' && argv[i][1] == '-') {
            Fail(Format("unknown option %p", argv[i]));
            return false;
        } else o.rest.push_back(argv[i]);
    }
    return true;
}

// <data directory>/<database> split into its two parts.
bool SplitDatabasePath(const char* path, NString& dataDirectory, NString& database) {
    NString p = path;
    while (p.Length() > 1 && p.EndsWith("/")) p.DeleteRight(1);
    int cut = p.Length() - 1;
    while (cut >= 0 && p[cut] != '/') --cut;
    database = p.Mid(cut + 1);
    dataDirectory = cut > 0 ? p.Left(cut) : (cut == 0 ? NString("/") : NString("."));
    return !database.IsEmpty() && database != "." && database != "..";
}

NString ConfigText(const NString& database, const NString& dataDirectory) {
    NString text = "<Config><Database id=\"";
    text.XmlEscape(database);
    text.Append("\"><Type>Tavrosk</Type><Directory>");
    text.XmlEscape(dataDirectory);
    text.Append("</Directory></Database></Config>");
    return text;
}

// Registers the database at path (from the schema, else from its files) and,
// with connect, connects it (which checks every table). Null after a message.
// Tables declared by their files without their lost index directory are
// described in *lost (else on standard error).
NDB* OpenDatabase(const Options& o, const char* path, bool connect, bool create = false,
                  std::vector<NString>* lost = nullptr) {
    NString dataDirectory, database;
    if (!SplitDatabasePath(path, dataDirectory, database)) {
        Fail(Format("%p is not a database directory (<data directory>/<database>)", path));
        return nullptr;
    }
    RegisterDatabaseEngines();
    NDBTavrosk::SetDefaultLockWait(o.waitSeconds < 0 ? -1 : o.waitSeconds * 10000);
    NString error;
    if (!o.schema.IsEmpty()) {
        if (!LoadSchemaFile(o.schema, &error)) {
            Fail(error);
            return nullptr;
        }
        if (!NDB::Find(database)) {
            Fail(Format("the schema %s declares no database %s", &o.schema, &database));
            return nullptr;
        }
    } else {
        std::vector<NString> directories;
        if (!NDBTavrosk::RegisterFromFiles(dataDirectory, database, &error, lost ? lost : &directories)) {
            Fail(error);
            return nullptr;
        }
        for (const NString& d : directories) Say(stderr, "zil-tool ndb: " + d);
    }
    NDB* db = NDB::Find(database);
    if (!connect) return db;
    static NXmlDoc config;
    if (!config.Parse(ConfigText(database, dataDirectory))) {
        Fail("cannot build the configuration");
        return nullptr;
    }
    if (!db->Connect(config, true, create)) {
        Fail(Format("cannot open the database %s in %s", &database, &dataDirectory));
        return nullptr;
    }
    return db;
}

// The tables named in args (all when none), or false after a message.
bool TablesOf(NDB* db, const std::vector<const char*>& args, size_t from, std::vector<NTable*>& out) {
    for (size_t i = from; i < args.size(); ++i) {
        NTable* t = db->Table(args[i]);
        if (!t) {
            Fail(Format("the database %s has no table %p", &db->Name(), args[i]));
            return false;
        }
        out.push_back(t);
    }
    if (from >= args.size())
        for (int32_t i = 0; i < db->TableCount(); ++i)
            if (!(db->TableAt(i)->Flags() & NTable::kNoStorage)) out.push_back(db->TableAt(i));
    return true;
}

// --- columns ----------------------------------------------------------------------------

struct Column {
    NField* field;
    int32_t element;
};

NString ColumnName(NField* f, int32_t element) {
    return f->ArrayCount() > 1 ? Format("%s_%l", &f->Name(), element) : f->Name();
}

std::vector<Column> ColumnsOf(NTable* t) {
    std::vector<Column> out;
    for (int32_t i = 0; i < t->FieldCount(); ++i) {
        NField* f = t->FieldAt(i);
        if (f->IsComputed()) continue;
        for (int32_t e = 0; e < f->ArrayCount(); ++e) out.push_back({f, e});
    }
    return out;
}

bool FindColumn(NTable* t, const NString& name, Column& column) {
    for (const Column& c : ColumnsOf(t))
        if (ColumnName(c.field, c.element) == name) {
            column = c;
            return true;
        }
    // element 0 of an array also by its plain name, and <field>_<n> for any array
    if (NField* f = t->Field(name); f && !f->IsComputed()) {
        column = {f, 0};
        return true;
    }
    const int bar = name.Length() - 1;
    int cut = bar;
    while (cut > 0 && name[cut] != '_') --cut;
    if (cut > 0 && name.Mid(cut + 1).IsDigits()) {
        NField* f = t->Field(name.Left(cut));
        const int32_t e = ToInt(name.Mid(cut + 1));
        if (f && !f->IsComputed() && e < f->ArrayCount()) {
            column = {f, e};
            return true;
        }
    }
    return false;
}

// Why a CSV value does not fit the field, or "" when it does: an ENUM or SET
// value must name the field's values exactly; every other value what the
// field itself refuses (NField::Misfit).
NString Misfit(NField* f, const std::string& value) {
    const NString v(value);
    const int32_t code = f->TypeCode();
    if (code != NField::kEnum && code != NField::kSet) return f->Misfit(v);
    const auto values = f->EnumValues();
    const int parts = code == NField::kSet ? v.FieldCount(',') : 1;
    for (int i = 0; i < parts; ++i) {
        NString part = code == NField::kSet ? v.Field(',', i) : v;
        part.TrimLeftWhite();
        part.TrimRightWhite();
        if (part.IsEmpty()) continue;
        bool member = false;
        for (const auto& m : values) member = member || m.first == part;
        if (!member) return Format("is not one of the field's values (%s)", &part);
    }
    return NString();
}

// --- CSV ----------------------------------------------------------------------------------

struct CsvField {
    std::string text;
    bool quoted = false;
    std::string after; // what follows the closing quote before the comma (should be nothing)
};

// Records of RFC 4180 CSV: fields separated by commas, quoted fields may hold
// commas, quotes (doubled) and line ends; CR LF and LF end records.
class CsvReader {
public:
    explicit CsvReader(FILE* f) : f_(f) {}
    bool Next(std::vector<CsvField>& fields) {
        fields.clear();
        startLine = line_;
        int c = Get();
        if (c == EOF) return false;
        CsvField field;
        bool inQuotes = false, afterQuote = false;
        for (;; c = Get()) {
            if (c == EOF) {
                fields.push_back(field);
                return true;
            }
            if (inQuotes) {
                if (c == '"') {
                    const int d = Get();
                    if (d == '"') field.text += '"';
                    else {
                        inQuotes = false;
                        afterQuote = true;
                        Unget(d);
                    }
                } else {
                    if (c == '\n') ++line_;
                    field.text += static_cast<char>(c);
                }
                continue;
            }
            if (c == ',') {
                fields.push_back(field);
                field = CsvField();
                afterQuote = false;
                continue;
            }
            if (c == '\n' || c == '\r') {
                if (c == '\r') {
                    const int d = Get();
                    if (d != '\n') Unget(d);
                }
                ++line_;
                fields.push_back(field);
                return true;
            }
            if (c == '"' && field.text.empty() && !field.quoted) {
                inQuotes = true;
                field.quoted = true;
                continue;
            }
            (afterQuote ? field.after : field.text) += static_cast<char>(c);
        }
    }
    int64_t BytesRead() const { return bytes_; }
    int64_t startLine = 1;

private:
    int Get() {
        if (pending_ != -2) {
            const int c = pending_;
            pending_ = -2;
            return c;
        }
        const int c = std::getc(f_);
        if (c != EOF) ++bytes_;
        return c;
    }
    void Unget(int c) { pending_ = c; }

    FILE* f_;
    int pending_ = -2;
    int64_t line_ = 1;
    int64_t bytes_ = 0;
};

void WriteCsvValue(std::string& out, NField* f, int32_t element, NTableData* row) {
    if (f->IsNull(element, row)) return;
    const NString text = f->TextForm(element, row);
    if (!f->IsTextKind()) {
        out.append(text.View());
        return;
    }
    out += '"';
    for (char c : text.View()) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// --- sub-commands ----------------------------------------------------------------------------

int Create(const Options& o) {
    if (o.rest.size() < 2) return Fail("usage: zil-tool ndb create SCHEMA DATADIR [DATABASE...]");
    RegisterDatabaseEngines();
    NString error;
    if (!LoadSchemaFile(o.rest[0], &error)) return Fail(error);
    NString dataDirectory = o.rest[1];
    std::vector<NDB*> chosen;
    for (size_t i = 2; i < o.rest.size(); ++i) {
        NDB* db = NDB::Find(o.rest[i]);
        if (!db) return Fail(Format("the schema declares no database %p", o.rest[i]));
        chosen.push_back(db);
    }
    if (chosen.empty())
        for (NDB* db = NDB::First(); db; db = db->Next()) chosen.push_back(db);
    int failures = 0;
    for (NDB* db : chosen) {
        NXmlDoc config;
        config.Parse(ConfigText(db->Name(), dataDirectory));
        if (!db->Connect(config, true, true, true)) {
            Fail(Format("cannot create the database %s in %s", &db->Name(), &dataDirectory));
            ++failures;
            continue;
        }
        for (int32_t i = 0; i < db->TableCount(); ++i) {
            NTable* t = db->TableAt(i);
            if (t->Flags() & NTable::kNoStorage) continue;
            Say(stdout, Format("%s/%s/%s: %w rows", &dataDirectory, &db->Name(), &t->Name(), db->Engine()->Rows(t)));
        }
    }
    return failures ? 1 : 0;
}

int Import(const Options& o) {
    if (o.rest.size() != 3)
        return Fail("usage: zil-tool ndb import [--schema FILE] [--wait SECONDS] DBDIR TABLE FILE.csv");
    const char* path = o.rest[2];
    FILE* in = std::fopen(path, "rb");
    if (!in) return Fail(Format("cannot open %p: %p", path, std::strerror(errno)));
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    struct stat st {};
    const int64_t size = fstat(fileno(in), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;

    NDB* db = OpenDatabase(o, o.rest[0], true);
    if (!db) return 1;
    NTable* table = db->Table(o.rest[1]);
    if (!table || (table->Flags() & NTable::kNoStorage))
        return Fail(Format("the database %s has no table %p", &db->Name(), o.rest[1]));
    NDataSet rows("import");
    table->SelectDataSet(&rows);

    CsvReader csv(in);
    std::vector<CsvField> record;
    if (!csv.Next(record)) return Fail(Format("%p is empty: the first line must name the fields", path));
    std::vector<Column> columns;
    for (const CsvField& name : record) {
        Column c{};
        if (!FindColumn(table, NString(name.text), c)) {
            NString known;
            for (const Column& k : ColumnsOf(table)) {
                if (!known.IsEmpty()) known.Append(", ");
                known.Append(ColumnName(k.field, k.element));
            }
            return Fail(Format("unknown field \"%p\" in the first line of %p\rThe table %s has: %s", name.text.c_str(),
                               path, &table->Name(), &known));
        }
        columns.push_back(c);
    }

    int idColumn = -1;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].field == table->IdField()) idColumn = static_cast<int>(i);

    auto* engine = static_cast<NDBTavrosk*>(db->Engine());
    int64_t imported = 0, rejected = 0, pending = 0, shown = 0;
    const bool tty = isatty(2);
    const auto begin = [&]() {
        BeginTransaction(table);
        if (!engine->TablesLocked()) {
            ClearTransaction(false);
            return false;
        }
        return true;
    };
    const auto commit = [&]() {
        const bool ok = CommitTransaction();
        table->DeleteTableData();
        if (ok) imported += pending;
        pending = 0;
        return ok;
    };
    if (!begin()) return Fail(Format("the table %s is locked by another process", &table->Name()));
    while (csv.Next(record)) {
        if (record.size() == 1 && record[0].text.empty() && !record[0].quoted) continue; // an empty line
        const int64_t line = csv.startLine;
        if (record.size() != columns.size()) {
            Say(stderr, Format("zil-tool ndb: %p line %w: %l values for %l fields; the row is not written", path, line,
                               static_cast<int32_t>(record.size()), static_cast<int32_t>(columns.size())));
            ++rejected;
            continue;
        }
        NString why;
        size_t bad = 0;
        for (size_t i = 0; i < columns.size() && why.IsEmpty(); ++i) {
            const CsvField& v = record[i];
            bad = i;
            if (!v.after.empty()) why = Format("is followed by \"%p\" after its closing quote", v.after.c_str());
            else if (v.quoted || !v.text.empty()) why = Misfit(columns[i].field, v.text); // else null
        }
        if (!why.IsEmpty()) {
            const NString type = columns[bad].field->SqlType();
            const NString name = ColumnName(columns[bad].field, columns[bad].element);
            Say(stderr, Format("zil-tool ndb: %p line %w: field %s (%s): \"%p\" %s; the row is not written", path, line,
                               &name, &type, record[bad].text.c_str(), &why));
            ++rejected;
            continue;
        }
        NTableData* row = table->GetDataRows() ? table->GetTableData(0) : table->InsertNew();
        table->ClearRow(row);
        if (idColumn >= 0 && !record[static_cast<size_t>(idColumn)].text.empty()) {
            // An update by id starts from the stored row: the fields the file
            // does not name keep their values. An id not yet stored is a new row.
            const auto at = static_cast<size_t>(idColumn);
            columns[at].field->MySqlConvertFrom(NString(record[at].text), 0, row);
            if (row->Id() != 0) engine->ReadCurrentData(table, row, false);
        }
        for (size_t i = 0; i < columns.size(); ++i) {
            NField* f = columns[i].field;
            const CsvField& v = record[i];
            const NString text(v.text);
            if (!v.quoted && v.text.empty()) f->MySqlConvertFrom(NString(), columns[i].element, row, true);
            else if (f->Kind() == 's' && f->TypeCode() == NField::kEnum)
                static_cast<sNField*>(f)->Set(text.IsEmpty() ? NString() : text, columns[i].element, row);
            else f->MySqlConvertFrom(text, columns[i].element, row, false);
        }
        if (!table->Save(0, row)) {
            Say(stderr, Format("zil-tool ndb: %p line %w: the row could not be saved", path, line));
            ++rejected;
            continue;
        }
        if (++pending >= kCommitEvery) {
            if (!commit()) return Fail(Format("writing %s failed after %w rows", &table->Name(), imported));
            if (!begin()) return Fail(Format("the table %s is locked by another process", &table->Name()));
        }
        // Progress on large files.
        if (size > (1 << 20)) {
            const int64_t percent = csv.BytesRead() * 100 / size;
            if (percent >= shown + 10) {
                shown = percent - percent % 10;
                std::fprintf(stderr, tty ? "\rimporting %s: %d%%" : "importing %s: %d%%\n", table->Name().Text(),
                             static_cast<int>(shown));
                std::fflush(stderr);
            }
        }
    }
    if (!commit()) return Fail(Format("writing %s failed after %w rows", &table->Name(), imported));
    if (shown > 0 && tty) std::fputc('\n', stderr);
    table->SelectDataSet(nullptr);
    Say(stdout, Format("%s: %w rows imported, %w rejected, %w rows in the table", &table->Name(), imported, rejected,
                       engine->Rows(table)));
    return rejected ? 1 : 0;
}

int Export(const Options& o) {
    if (o.rest.size() < 2 || o.rest.size() > 3)
        return Fail("usage: zil-tool ndb export [--schema FILE] DBDIR TABLE [FILE.csv]");
    NDB* db = OpenDatabase(o, o.rest[0], true);
    if (!db) return 1;
    NTable* table = db->Table(o.rest[1]);
    if (!table || (table->Flags() & NTable::kNoStorage))
        return Fail(Format("the database %s has no table %p", &db->Name(), o.rest[1]));
    FILE* out = stdout;
    if (o.rest.size() == 3) {
        out = std::fopen(o.rest[2], "wb");
        if (!out) return Fail(Format("cannot create %p: %p", o.rest[2], std::strerror(errno)));
    }
    NDataSet rows("export");
    table->SelectDataSet(&rows);
    const std::vector<Column> columns = ColumnsOf(table);
    std::string line;
    for (const Column& c : columns) {
        if (!line.empty()) line += ',';
        line.append(ColumnName(c.field, c.element).View());
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    NQuery query(table, table->IndexCount() ? table->IndexAt(0) : nullptr);
    const int64_t n = query.Rows();
    int64_t written = 0;
    for (int64_t i = 0; i < n && !query.Failed(); ++i) {
        if (!query.GetQueryResult(i, true)) continue;
        NTableData* row = table->CurrentRow();
        line.clear();
        for (size_t k = 0; k < columns.size(); ++k) {
            if (k) line += ',';
            WriteCsvValue(line, columns[k].field, columns[k].element, row);
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
        ++written;
    }
    table->SelectDataSet(nullptr);
    const bool ok = std::fflush(out) == 0 && !std::ferror(out);
    if (out != stdout) std::fclose(out);
    if (!ok) return Fail("writing the CSV failed");
    if (query.Failed()) {
        NString why = query.ErrorText();
        why.ReplaceChar('\r', ' ');
        return Fail(Format("the table %s cannot be read whole (%s); only %w rows were written; zil-tool ndb check "
                           "repairs the table",
                           &table->Name(), &why, written));
    }
    if (o.rest.size() == 3) Say(stderr, Format("%s: %w rows exported", &table->Name(), written));
    return 0;
}

int Info(const Options& o) {
    if (o.rest.empty()) return Fail("usage: zil-tool ndb info [--schema FILE] DBDIR [TABLE...]");
    NDB* db = OpenDatabase(o, o.rest[0], false);
    if (!db) return 1;
    std::vector<NTable*> tables;
    if (!TablesOf(db, o.rest, 1, tables)) return 1;
    NDBTavrosk engine(db);
    NString dataDirectory, database;
    SplitDatabasePath(o.rest[0], dataDirectory, database);
    if (!engine.Connect(NString(), dataDirectory, NString(), NString(), false, true) || !db->Bind())
        return Fail(Format("cannot open the database %s", &database));
    int failures = 0;
    for (NTable* t : tables) {
        if (!FileExists(engine.DatabaseDirectory() + t->Name() + ".NDB")) {
            Say(stdout, Format("%s: no files", &t->Name()));
            continue;
        }
        NDBTavrosk::TableInfo info;
        if (!engine.Inspect(t, info)) ++failures;
        const native::FileHeader& d = info.data;
        const native::FileHeader& x = info.index;
        Say(stdout, Format("%s (%s)", &t->Name(), &t->Caption()));
        Say(stdout, Format("  rows %w, highest id %w", d.rows, d.highestId));
        Say(stdout, Format("  data file %w bytes: version %l, blocks of %l, used to %w, names at %w, fields at %w",
                           info.dataBytes, d.version, d.granularity, d.end, d.names, d.fields));
        Say(stdout, Format("    changes %w, structure stamp %w, free space %w bytes in %w blocks (largest %w)",
                           d.changes, d.stamp, info.freeBytes, info.freeBlocks, d.largestFree));
        Say(stdout, Format("  index file %w bytes: used to %w, directory at %w, changes %w, structure stamp %w",
                           info.indexBytes, x.end, x.fields, x.changes, x.stamp));
        for (const NDBTavrosk::IndexInfo& ix : info.indexes)
            Say(stdout, Format("    index %s%p: levels %l, nodes %w, %p %w", &ix.name, ix.counting ? " (counting)" : "",
                               ix.levels, ix.nodes, ix.counting ? "rows counted" : "entries", ix.entries));
    }
    return failures ? 1 : 0;
}

int Check(const Options& o, bool reindexOnly) {
    if (o.rest.empty())
        return Fail(
            Format("usage: zil-tool ndb %p [--schema FILE] DBDIR [TABLE...]", reindexOnly ? "reindex" : "check"));
    // Index directories lost with their index files are no complete repair.
    std::vector<NString> lostDirectories;
    NDB* db = OpenDatabase(o, o.rest[0], true, false, &lostDirectories);
    if (!db) return 1;
    std::vector<NTable*> tables;
    if (!TablesOf(db, o.rest, 1, tables)) return 1;
    auto* engine = static_cast<NDBTavrosk*>(db->Engine());
    int failures = 0;
    for (const NString& d : lostDirectories) {
        Say(stdout, d);
        ++failures;
    }
    for (NTable* t : tables) {
        // Opening the table rebuilt an index file that was damaged.
        const NString damage = engine->IndexFileDamage(t);
        if (!damage.IsEmpty())
            Say(stdout, Format("%s: %s; its indexes were rebuilt from the data file", &t->Name(), &damage));
        if (reindexOnly) {
            if (engine->Reindex(t)) Say(stdout, Format("%s: indexes rebuilt, %w rows", &t->Name(), engine->Rows(t)));
            else {
                Say(stdout, Format("%s: the indexes could not be rebuilt (run check)", &t->Name()));
                ++failures;
            }
            continue;
        }
        NDBTavrosk::Verification found;
        if (engine->Verify(t, found)) {
            Say(stdout, Format("%s: ok, %w rows", &t->Name(), found.records));
            continue;
        }
        for (const NString& p : found.problems) Say(stdout, Format("%s: %s", &t->Name(), &p));
        bool repaired;
        if (found.dataDamaged) {
            NDBTavrosk::Salvage salvage;
            repaired = engine->Rebuild(t, true, &salvage);
            if (repaired) Say(stdout, Format("%s: data file rebuilt, %w rows kept", &t->Name(), engine->Rows(t)));
            for (const NString& l : salvage.lost) Say(stdout, Format("%s: not recovered: %s", &t->Name(), &l));
            // Whatever could not be kept fails the check, and says where its
            // bytes went.
            if (repaired && (salvage.rowsLost > 0 || !salvage.lost.empty())) {
                ++failures;
                const NString lost = salvage.rowsLost > 0
                                         ? Format("%w rows could not be recovered", salvage.rowsLost)
                                         : NString("places that could not be read may have held rows");
                if (salvage.sideFile.IsEmpty())
                    Say(stdout, Format("%s: %s; nothing of them was found in the data file", &t->Name(), &lost));
                else
                    Say(stdout, Format("%s: %s; what could be read of them is in %s", &t->Name(), &lost,
                                       &salvage.sideFile));
            }
        } else {
            repaired = engine->Reindex(t);
            Say(stdout, Format("%s: indexes rebuilt, %w rows", &t->Name(), engine->Rows(t)));
        }
        NDBTavrosk::Verification again;
        if (!repaired || !engine->Verify(t, again)) {
            Say(stdout, Format("%s: still damaged", &t->Name()));
            for (const NString& p : again.problems) Say(stdout, Format("%s: %s", &t->Name(), &p));
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

// mysql://USER:PASSWORD@HOST:PORT/DATABASE (%XX escapes in the user and
// password) into its parts; false when it is not of that form.
struct MySqlAddress {
    NString user, password, server, database;
};
bool ParseMySqlUrl(const char* url, MySqlAddress& a) {
    NString text = url;
    if (!text.StartsWith("mysql://")) return false;
    text = text.Mid(8);
    const int slash = text.Find('/');
    if (slash < 0) return false;
    a.database = text.Mid(slash + 1);
    text = text.Left(slash);
    int at = text.Length() - 1;
    while (at >= 0 && text[at] != '@') --at;
    if (at < 0) return false;
    a.server = text.Mid(at + 1);
    const NString login = text.Left(at);
    const int colon = login.Find(':');
    const auto decode = [](const NString& in) {
        NString out;
        for (int i = 0; i < in.Length(); ++i) {
            if (in[i] == '%' && i + 2 < in.Length() && std::isxdigit(static_cast<unsigned char>(in[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(in[i + 2]))) {
                out.Append(static_cast<char>(std::strtol(in.Mid(i + 1, 2).Text(), nullptr, 16)));
                i += 2;
            } else {
                out.Append(in[i]);
            }
        }
        return out;
    };
    a.user = decode(colon < 0 ? login : login.Left(colon));
    a.password = colon < 0 ? NString() : decode(login.Mid(colon + 1));
    return !a.user.IsEmpty() && !a.server.IsEmpty() && !a.database.IsEmpty() && a.database.Find('/') < 0;
}

// Copies every table of a native database into a MySQL database (tables
// made by the MySQL engine's own table check). A table whose row count is
// already the same there is taken as copied (an interrupted copy goes on
// with the next table); one with other rows there is emptied and copied
// again. Ends with a count check of every table.
int Copy(const Options& o) {
    if (o.rest.size() != 2)
        return Fail("usage: zil-tool ndb copy [--schema FILE] DBDIR mysql://USER:PASSWORD@HOST:PORT/DATABASE");
    MySqlAddress to;
    if (!ParseMySqlUrl(o.rest[1], to))
        return Fail(Format("%p is not mysql://USER:PASSWORD@HOST:PORT/DATABASE", o.rest[1]));
    NDB* source = OpenDatabase(o, o.rest[0], true);
    if (!source) return 1;
    NString dataDirectory, database, error;
    SplitDatabasePath(o.rest[0], dataDirectory, database);
    std::unique_ptr<NDB> target = NDBTavrosk::DeclareFromFiles(dataDirectory, database, to.database, &error);
    if (!target) return Fail(error);
    NXmlDoc config;
    NString text = "<Config><Database id=\"";
    text.XmlEscape(to.database);
    text.Append("\"><Type>MySQL</Type><Server>");
    text.XmlEscape(to.server);
    text.Append("</Server><Username>");
    text.XmlEscape(to.user);
    text.Append("</Username><Password>");
    text.XmlEscape(to.password);
    text.Append("</Password></Database></Config>");
    if (!config.Parse(text) || !target->Connect(config, true, true, true))
        return Fail(Format("cannot reach the database %s on %s as %s", &to.database, &to.server, &to.user));
    auto* mysql = static_cast<NDBMySql*>(target->Engine());
    const auto execute = [&](const NString& sql) { return mysql->Execute(sql, "zil-tool ndb copy"); };

    NDataSet rows("copy");
    const bool tty = isatty(2);
    int failures = 0;
    for (int32_t i = 0; i < source->TableCount(); ++i) {
        NTable* from = source->TableAt(i);
        if (from->Flags() & NTable::kNoStorage) continue;
        NTable* into = target->Table(from->Name());
        if (!into || !mysql->CheckTable(into, 0)) {
            Fail(Format("cannot create the table %s in %s", &from->Name(), &to.database));
            ++failures;
            continue;
        }
        const int64_t total = source->Engine()->Rows(from);
        const int64_t there = mysql->Rows(into);
        if (total < 0 || there < 0) return Fail(Format("cannot count the rows of %s", &from->Name()));
        if (there == total) {
            Say(stdout, Format("%s: %w rows there already", &from->Name(), total));
            continue;
        }
        if (there > 0 && !execute(Format("DELETE FROM `%s`", &into->Name())))
            return Fail(Format("cannot empty the table %s in %s", &into->Name(), &to.database));
        from->SelectDataSet(&rows);
        NTableData copy(into);
        int64_t copied = 0, shown = -1;
        bool ok = execute("START TRANSACTION");
        NQuery query(from);
        query.Each([&](NTableData* row) {
            copy.ResetState();
            for (int32_t f = 0; f < into->FieldCount(); ++f) {
                NField* field = into->FieldAt(f);
                NField* origin = from->Field(field->Name());
                if (field->IsComputed() || !origin) continue;
                for (int32_t e = 0; e < field->ArrayCount() && e < origin->ArrayCount(); ++e) {
                    const bool null = origin->IsNull(e, row);
                    field->MySqlConvertFrom(null ? NString() : origin->TextForm(e, row), e, &copy, null);
                }
            }
            ok = ok && mysql->UpdateInsert(&copy);
            if (ok && ++copied % kCommitEvery == 0) ok = execute("COMMIT") && execute("START TRANSACTION");
            const int64_t percent = total ? copied * 100 / total : 100;
            if (percent / 10 != shown / 10) {
                shown = percent;
                std::fprintf(stderr, tty ? "\rcopying %s: %d%%" : "copying %s: %d%%\n", from->Name().Text(),
                             static_cast<int>(percent));
                std::fflush(stderr);
            }
            return ok;
        });
        if (tty && shown >= 0) std::fputc('\n', stderr);
        ok = ok && !query.Failed() && execute("COMMIT");
        from->SelectDataSet(nullptr);
        if (!ok) return Fail(Format("copying %s stopped after %w rows", &from->Name(), copied));
        Say(stdout, Format("%s: %w rows copied", &from->Name(), copied));
    }
    // The count check.
    for (int32_t i = 0; i < source->TableCount(); ++i) {
        NTable* from = source->TableAt(i);
        NTable* into = target->Table(from->Name());
        if ((from->Flags() & NTable::kNoStorage) || !into) continue;
        const int64_t native = source->Engine()->Rows(from), copied = mysql->Rows(into);
        if (native == copied) continue;
        Fail(Format("%s: %w rows here, %w in %s", &from->Name(), native, copied, &to.database));
        ++failures;
    }
    target->Disconnect();
    if (failures) return 1;
    Say(stdout, Format("every table of %s has as many rows in %s", &database, &to.database));
    return 0;
}

int RunNdb(int argc, char** argv) {
    static const char* const kUsage =
        "Usage: zil-tool ndb <command> ...\n"
        "  create SCHEMA DATADIR [DATABASE...]       create the databases a schema file declares\n"
        "  import DBDIR TABLE FILE.csv               add rows from CSV (first line: field names); with an\n"
        "                                            id column, a row whose id is stored is updated: only\n"
        "                                            the fields the file names change\n"
        "  export DBDIR TABLE [FILE.csv]             write the rows as CSV\n"
        "  info DBDIR [TABLE...]                     header values, rows, free space, index levels\n"
        "  check DBDIR [TABLE...]                    verify; rebuild the data or the indexes when damaged\n"
        "  reindex DBDIR [TABLE...]                  rebuild the indexes from the data\n"
        "  copy DBDIR mysql://USER:PASSWORD@HOST:PORT/DATABASE\n"
        "                                            copy the tables and rows into a MySQL or MariaDB\n"
        "                                            database, with a count check; run again after a stop,\n"
        "                                            it goes on with the tables not copied yet\n"
        "DBDIR is <data directory>/<database>. Options: --schema FILE (declare the tables by a schema\n"
        "file; default: by their own files), --wait SECONDS (for a table another process holds;\n"
        "default 10).\n";
    if (argc < 1 || !std::strcmp(argv[0], "help") || !std::strcmp(argv[0], "--help")) {
        std::fputs(kUsage, argc < 1 ? stderr : stdout);
        return argc < 1 ? 2 : 0;
    }
    Options o;
    if (!ParseOptions(argc - 1, argv + 1, o)) return 2;
    // The framework's reports and messages go to standard error only: what
    // the tool refuses or cannot do is told to its user, not kept in the
    // error log (fatal errors still are).
    SetDBErrorHook(ReportToStandardError);
    SetDBMessageHook([](const NString& caption, const NString& text) {
        ReportToStandardError(caption.IsEmpty() ? text : caption + "\r" + text);
    });
    const char* command = argv[0];
    if (!std::strcmp(command, "create")) return Create(o);
    if (!std::strcmp(command, "import")) return Import(o);
    if (!std::strcmp(command, "export")) return Export(o);
    if (!std::strcmp(command, "info")) return Info(o);
    if (!std::strcmp(command, "check")) return Check(o, false);
    if (!std::strcmp(command, "reindex")) return Check(o, true);
    if (!std::strcmp(command, "copy")) return Copy(o);
    std::fputs(kUsage, stderr);
    return 2;
}

ToolCommand ndbCommand("ndb", "COMMAND ...", "keep native databases: create, import, export, info, check, reindex, copy",
                       RunNdb);

// zil-tool db check CONFIG [DATABASE...]: the table check of every database
// of a gateway configuration (or of those named), by its engine: native
// ones as ndb check does, MySQL ones by the MySQL engine's check, which
// creates the database and its missing tables and adds, changes and drops
// columns and indexes. Prints what it found and changed; 1 on a failure.
int RunDb(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[0], "check") != 0) {
        std::fputs("Usage: zil-tool db check CONFIG [DATABASE...]\n", stderr);
        return 2;
    }
    SetDBErrorHook(ReportToStandardError);
    SetDBMessageHook([](const NString& caption, const NString& text) {
        ReportToStandardError(caption.IsEmpty() ? text : caption + "\r" + text);
    });
    const NString path = argv[1];
    std::vector<NString> names;
    for (int i = 2; i < argc; ++i) names.push_back(argv[i]);
    NXmlDoc plain;
    const NString text = ReadFileText(path);
    NString parseError;
    if (text.IsBlank() || !plain.Parse(text, &parseError) || !plain.Root())
        return Fail(Format("the configuration file %s cannot be read: %s", &path, &parseError));
    int32_t slash = path.Length() - 1;
    while (slash >= 0 && path[slash] != '/') --slash;
    const NString base = path.Left(slash + 1);

    int failures = 0;
    std::vector<NString> seen;
    for (NXmlNode* e = plain.Root()->FirstChild(); e; e = e->NextSibling()) {
        if (e->Kind() != NXmlNode::kElement || !(e->Name() == "Database")) continue;
        NString id = e->Attribute("id"), type = e->ChildText("Type");
        id.TrimLeftWhite(), id.TrimRightWhite(), type.TrimLeftWhite(), type.TrimRightWhite();
        bool named = names.empty();
        for (const NString& n : names) named = named || n == id;
        if (!named) continue;
        seen.push_back(id);
        if (!(type == "Tavrosk")) continue;
        // A native database: as ndb check, on <Directory>/<id>.
        Options o;
        o.schema = e->ChildText("Schema");
        o.schema.TrimLeftWhite(), o.schema.TrimRightWhite();
        if (!o.schema.IsEmpty() && !o.schema.StartsWith("/")) o.schema = base + o.schema;
        NString directory = e->ChildText("Directory");
        directory.TrimLeftWhite(), directory.TrimRightWhite();
        if (!directory.IsEmpty() && !directory.EndsWith("/")) directory.Append('/');
        const NString dbdir = directory + id;
        o.rest.push_back(dbdir.Text());
        Say(stdout, Format("%s:", &id));
        if (Check(o, false) != 0) ++failures;
        ClearTransaction(false);
        NDB::UnregisterAll();
    }
    for (const NString& n : names) {
        bool found = false;
        for (const NString& s : seen) found = found || s == n;
        if (!found) {
            Fail(Format("the configuration %s has no database %s", &path, &n));
            ++failures;
        }
    }
    // The MySQL ones, declared as the gateway declares them.
    NXmlDoc config;
    NString error;
    RegisterDatabaseEngines();
    if (!LoadGatewayConfiguration(path, config, &error)) return Fail(error);
    if (!CheckMySqlDatabases(config, names, [](const NString& line) { Say(stdout, line); })) ++failures;
    NDB::UnregisterAll();
    return failures ? 1 : 0;
}

ToolCommand dbCommand("db", "check CONFIG [DATABASE...]",
                      "check (and create, for MySQL) the tables of a gateway configuration's databases", RunDb);

} // namespace
