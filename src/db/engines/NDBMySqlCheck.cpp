// NDBMySql: comparing the server's columns and indexes with the table's,
// and the ALTER TABLE statements that make them equal.

#include "db/engines/NDBMySql.h"

#include "base/Format.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Brings a MySQL table's columns and indexes in line with the table description. CheckTable reads
// SHOW FULL COLUMNS and compares each wanted column (one per array element of every non-computed
// field) by type, nullability, default, auto-increment and comment, then gathers ADD, MODIFY and
// DROP clauses into a single ALTER TABLE. A column whose encode or compress marker differs from
// its field is handled on its own by ChangeEncoding, which reads every row's plain value, alters
// the column and writes each row back. ColumnDefinition and ColumnComment build the text both
// paths write, and the markers they write are what the next check reads back. CheckIndex then does
// the same for indexes, and every ALTER the server accepts is recorded through Change.
NString Quoted(const NString& text) {
    NString out;
    NField::AppendSqlQuoted(out, text);
    return out;
}

// Every type code in the closed range kTinyInt..kDouble counts as numeric; this decides whether
// SameDefault compares defaults as numbers or as bytes.
bool IsNumeric(const NField* field) {
    const int32_t code = field->TypeCode();
    return code >= NField::kTinyInt && code <= NField::kDouble;
}

// Encoded and compressed fields count as long whatever their type, as do codes kTinyBlob through
// kLongText; CheckIndex gives such fields a (255) prefix when it creates an index on them.
bool IsLongType(const NField* field) {
    const int32_t code = field->TypeCode();
    return field->IsEncoded() || field->IsCompressed() || (code >= NField::kTinyBlob && code <= NField::kLongText);
}

// Type texts compared without case and with runs of blanks as one.
NString Normal(const NString& text) {
    // Compact joins the blank runs and the two trims drop blanks at the ends, so a type the server
    // reports with a trailing blank still equals the field's own SQL type.
    NString out = text;
    out.Compact();
    out.TrimLeftWhite();
    out.TrimRightWhite();
    return out;
}

// An empty wanted default matches a server default that is NULL or empty; otherwise a NULL server
// default never matches.
bool SameDefault(const NField* field, const NString& wanted, bool serverNull, const NString& server) {
    if (wanted.IsEmpty()) return serverNull || server.IsEmpty();
    if (serverNull) return false;
    NString text = server;
    // Some servers show text defaults in quotes.
    if (text.Length() >= 2 && text[0] == '\'' && text[text.Length() - 1] == '\'') text = text.Mid(1, text.Length() - 2);
    // Numbers are compared by value within 1e-9, so a wanted "1.5" equals a server "1.50" and "0"
    // equals "0.000"; every other type compares bytes once the quotes are stripped.
    if (IsNumeric(field)) return std::fabs(std::strtod(wanted.Text(), nullptr) - std::strtod(text.Text(), nullptr)) < 1e-9;
    return wanted.SameBytes(text);
}

// One column the table wants.
struct Wanted {
    NField* field;
    // The array element this column holds: ColumnName gives element 0 the field's bare name and
    // each later element the name followed by an underscore and the element number.
    int32_t element;
    NString name;
};

} // namespace

// For enum and set fields, lists value=description pairs joined by commas, skipping values with an
// empty description (values a→"Alpha", b→"" give "a=Alpha"), then adds [ENCODE], or [COMPRESS] if
// the field is not encoded. CheckTable looks for these markers in the server's comment to learn
// how the stored bytes are coded, so the marker text must stay the same here and there.
NString NDBMySql::ColumnComment(const NField* field) {
    NString comment;
    const int32_t code = field->TypeCode();
    if (code == NField::kEnum || code == NField::kSet) {
        for (const auto& [value, description] : field->EnumValues()) {
            if (description.IsEmpty()) continue;
            if (!comment.IsEmpty()) comment.Append(',');
            comment.Append(value);
            comment.Append('=');
            comment.Append(description);
        }
    }
    if (field->IsEncoded()) comment.Append("[ENCODE]");
    else if (field->IsCompressed()) comment.Append("[COMPRESS]");
    return comment;
}

// Auto-increment columns get no DEFAULT and are always NOT NULL; encoded and compressed columns
// get no DEFAULT either. CheckTable derives wantedDefault and nullWanted by these same rules, so
// both places must change together or every check will MODIFY the column again.
NString NDBMySql::ColumnDefinition(const NField* field) {
    NString text = field->SqlType();
    const bool automatic = (field->Type() & NField::kAutoIncrement) != 0;
    if (!field->Default().IsEmpty() && !automatic && !field->IsEncoded() && !field->IsCompressed())
        text.Append(Format(" DEFAULT %s", Quoted(field->Default())));
    text.Append(field->NullAllowed() && !automatic ? " NULL" : " NOT NULL");
    if (automatic) text.Append(" AUTO_INCREMENT");
    const NString comment = ColumnComment(field);
    if (!comment.IsEmpty()) text.Append(Format(" COMMENT %s", Quoted(comment)));
    return text;
}

// A statement is appended to changes_ only after the server has accepted it, so the list holds
// just the alterations that were applied.
bool NDBMySql::Change(const NString& sql, const char* failMessage) {
    if (!Execute(sql, failMessage)) return false;
    changes_.push_back(sql);
    return true;
}

// Re-codes one column: the id and the plain value of every row are read first, while the column
// still holds the old coding, then the column is altered to the new definition and each value is
// written back coded the new way, one UPDATE per row keyed by the id column.
bool NDBMySql::ChangeEncoding(NTable* table, NField* field, int32_t element, bool wasEncoded, bool wasCompressed) {
    const NString name = ColumnName(field, element);
    const NString id = IdColumn(table);
    NString read = Format("`%s`", &name);
    // An encoded column is read through AES_DECRYPT and a compressed one through UNCOMPRESS, so
    // column 1 of the result is the plain value; a plain column is read as it is.
    if (wasEncoded) read = Format("AES_DECRYPT(`%s`,'%p')", &name, kEncodeKey);
    else if (wasCompressed) read = Format("UNCOMPRESS(`%s`)", &name);
    // The message names encoding when either the old or the new coding is encode, and compression
    // otherwise.
    const char* alterMessage = field->IsEncoded() || wasEncoded ? "MySqlCheckTable alter table encode"
                                                                : "MySqlCheckTable alter table compress";
    MySqlTabRes rows;
    // Result column 0 is the row id and column 1 the plain value; the rewrite loop below reads
    // them by these positions.
    if (!Execute(Format("SELECT `%s`,%s FROM `%s`", &id, &read, &table->Name()), "MySqlCheckTable ChangeEncode",
                 &rows))
        return false;
    // The coded bytes left in the column need not be valid in its new type
    // (a text column in utf8mb4): they are converted leniently, and every
    // row is written again below.
    const bool lenient = (wasEncoded || wasCompressed) &&
                         Execute("SET @zil_sql_mode=@@SESSION.sql_mode, SESSION sql_mode=''", alterMessage);
    // The ALTER's result is held rather than returned at once, so the saved sql_mode is put back
    // before a failed ALTER returns.
    const bool altered =
        Change(Format("ALTER TABLE `%s` MODIFY `%s` %s", &table->Name(), &name, ColumnDefinition(field)), alterMessage);
    // Puts back the session's mode saved in the session variable; this runs whether or not the
    // ALTER succeeded, but only when the lenient mode was set.
    if (lenient && !Execute("SET SESSION sql_mode=@zil_sql_mode", alterMessage)) return false;
    if (!altered) return false;
    for (int32_t r = 0; r < rows.Rows(); ++r) {
        NString value = "NULL";
        // A NULL value is written as NULL under any coding; any other value is quoted and wrapped
        // in the new coding's function, or written quoted as plain text.
        if (!rows.IsNull(r, 1)) {
            const NString text = Quoted(rows.Value(r, 1));
            if (field->IsEncoded()) value = Format("AES_ENCRYPT(%s,'%p')", &text, kEncodeKey);
            else if (field->IsCompressed()) value = Format("COMPRESS(%s)", &text);
            else value = text;
        }
        // Each UPDATE finds its row by the id read before the ALTER and touches at most one row.
        const NString rowId = rows.Value(r, 0);
        if (!Execute(Format("UPDATE `%s` SET `%s`=%s WHERE `%s`=%s LIMIT 1", &table->Name(), &name, &value, &id,
                            &rowId),
                     "MySqlCheckTable ChangeEncode"))
            return false;
    }
    return true;
}

// Tables without storage pass at once; otherwise the table is opened (created when missing), its
// columns compared and all differences applied in one ALTER, then its indexes checked. CheckIndex
// returns nothing, so the result is errorNumber_ being 0 afterwards.
bool NDBMySql::CheckTable(NTable* table, int32_t flags) {
    (void)flags;
    NDB::OperationScope scope(Database(), "CheckTable", table);
    if (table->Flags() & NTable::kNoStorage) return true;
    // A missing table is created first.
    if (!opened_.count(table) && !OpenTable(table, 1)) return false;
    MySqlTabRes columns;
    if (!Execute(Format("SHOW FULL COLUMNS FROM `%s`", &table->Name()), "MySqlCheckTable columns", &columns))
        return false;
    // Columns of the result are found by header name. Comment may be missing, which leaves every
    // comment empty so no column looks encoded or compressed; the other five are required.
    const int32_t cField = columns.ColumnIndex("Field"), cType = columns.ColumnIndex("Type"),
                  cNull = columns.ColumnIndex("Null"), cDefault = columns.ColumnIndex("Default"),
                  cExtra = columns.ColumnIndex("Extra"), cComment = columns.ColumnIndex("Comment");
    if (cField < 0 || cType < 0 || cNull < 0 || cDefault < 0 || cExtra < 0) {
        Database()->Error("MySqlCheckTable bad column data");
        return false;
    }
    std::map<NString, int32_t> existing;
    // Maps each server column name to its result row; the columns left unmatched by wanted columns
    // are dropped further down.
    for (int32_t r = 0; r < columns.Rows(); ++r) existing[columns.Value(r, cField)] = r;

    std::vector<Wanted> wanted;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* field = table->FieldAt(i);
        // Computed fields have no column of their own; each element of an array field gets one.
        if (field->IsComputed()) continue;
        for (int32_t e = 0; e < field->ArrayCount(); ++e) wanted.push_back({field, e, ColumnName(field, e)});
    }

    NString clauses;
    // Joins clauses with commas so that every change goes into one ALTER TABLE.
    const auto add = [&](const NString& clause) {
        if (!clauses.IsEmpty()) clauses.Append(',');
        clauses.Append(clause);
    };
    // The name of the last wanted column handled; a new column is placed AFTER it, or FIRST when
    // none came before, so added columns follow the field order.
    NString previous;
    for (const Wanted& w : wanted) {
        NField* field = w.field;
        auto it = existing.find(w.name);
        if (it == existing.end()) {
            // With wanted columns a, b, c where only b is missing, this adds "ADD `b` <definition>
            // AFTER `a`"; a missing first column is added FIRST.
            add(Format("ADD `%s` %s %p", &w.name, ColumnDefinition(field), previous.IsEmpty() ? "FIRST" : "AFTER"));
            if (!previous.IsEmpty()) clauses.Append(Format(" `%s`", &previous));
            previous = w.name;
            continue;
        }
        const int32_t r = it->second;
        const NString comment = cComment >= 0 ? columns.Value(r, cComment) : NString();
        const bool wasEncoded = comment.FindText("[ENCODE]") >= 0;
        const bool wasCompressed = comment.FindText("[COMPRESS]") >= 0;
        // A change of coding cannot be made with MODIFY alone, as the stored values must be
        // re-coded; ChangeEncoding runs its own ALTER at once, before the clauses gathered here
        // are applied.
        if (wasEncoded != field->IsEncoded() || wasCompressed != field->IsCompressed()) {
            if (!ChangeEncoding(table, field, w.element, wasEncoded, wasCompressed)) {
                Database()->Error(field->IsEncoded() || wasEncoded ? "CheckTable alter encode"
                                                                   : "CheckTable alter compress");
                return false;
            }
            previous = w.name;
            continue;
        }
        const bool automatic = (field->Type() & NField::kAutoIncrement) != 0;
        const bool nullWanted = field->NullAllowed() && !automatic;
        // Derived by the same rules as ColumnDefinition, so a column that definition produced
        // compares equal.
        const NString wantedDefault =
            automatic || field->IsEncoded() || field->IsCompressed() ? NString() : field->Default();
        // Any one difference in type, nullability, default, auto_increment in Extra or comment
        // text makes the whole definition be written again with MODIFY.
        const bool same = Normal(columns.Value(r, cType)) == Normal(field->SqlType()) &&
                          (columns.Value(r, cNull) == "YES") == nullWanted &&
                          SameDefault(field, wantedDefault, columns.IsNull(r, cDefault), columns.Value(r, cDefault)) &&
                          (columns.Value(r, cExtra).FindText("auto_increment") >= 0) == automatic &&
                          comment.SameBytes(ColumnComment(field));
        if (!same) add(Format("MODIFY `%s` %s", &w.name, ColumnDefinition(field)));
        previous = w.name;
    }
    for (const auto& [name, r] : existing) {
        (void)r;
        // Server columns that no wanted column names are dropped, except lock_version, which is
        // always kept.
        bool keep = name == "lock_version";
        for (const Wanted& w : wanted)
            if (w.name == name) keep = true;
        if (!keep) add(Format("DROP `%s`", &name));
    }
    // The ALTER runs only when there is at least one clause; a table that already matches sends
    // nothing to the server.
    if (!clauses.IsEmpty()) {
        if (!Change(Format("ALTER TABLE `%s` %s", &table->Name(), &clauses), "MySqlCheckTable alter table")) {
            Database()->Error("CheckTable alter");
            return false;
        }
    }
    // Indexes are checked after the columns, so an index on a newly added column can be created.
    CheckIndex(table);
    return errorNumber_ == 0;
}

// Gathers the server's indexes, one entry per name with its columns in result order, and compares
// each table index with the one of the same name (the first table index with PRIMARY) by
// uniqueness and column list. A mismatching index is dropped and added again in the same ALTER,
// and a server index that no table index names is dropped.
void NDBMySql::CheckIndex(NTable* table) {
    NDB::OperationScope scope(Database(), "CheckIndex", table);
    if (table->Flags() & NTable::kNoStorage) return;
    if (!EnsureOpen(table)) return;
    MySqlTabRes result;
    if (!Execute(Format("SHOW INDEX FROM `%s`", &table->Name()), "MySqlCheckIndex indexes", &result)) return;
    const int32_t cKey = result.ColumnIndex("Key_name"), cUnique = result.ColumnIndex("Non_unique"),
                  cColumn = result.ColumnIndex("Column_name");
    if (cKey < 0 || cUnique < 0 || cColumn < 0) {
        Database()->Error("MySqlCheckIndex bad column data");
        return;
    }
    struct ServerIndex {
        NString name;
        bool unique = false;
        NString columns; // `a`,`b`
    };
    std::vector<ServerIndex> server;
    // SHOW INDEX gives one row per column of each index; rows with the same Key_name are merged
    // into one entry, so rows (idx, a) and (idx, b) give columns `a`,`b`.
    for (int32_t r = 0; r < result.Rows(); ++r) {
        const NString name = result.Value(r, cKey);
        ServerIndex* index = nullptr;
        for (ServerIndex& s : server)
            if (s.name.SameBytes(name)) index = &s;
        if (!index) {
            // Non_unique of "0" means unique; it is taken from the first row of each index.
            server.push_back({name, result.Value(r, cUnique) == "0", NString()});
            index = &server.back();
        }
        if (!index->columns.IsEmpty()) index->columns.Append(',');
        index->columns.Append(Format("`%s`", result.Value(r, cColumn)));
    }
    // The table's indexes: the first is the primary key.
    const auto columnsOf = [&](NIndex* index, bool withPrefix) {
        // Segments without a field or on computed fields are left out. withPrefix adds the (255)
        // length that long columns get when the index is created, but comparison uses the bare
        // form, as SHOW INDEX reports only column names.
        NString text;
        for (const NIndex::Segment& segment : index->Segments()) {
            if (!segment.field || segment.field->IsComputed()) continue;
            if (!text.IsEmpty()) text.Append(',');
            text.Append(Format("`%s`", &segment.field->Name()));
            if (withPrefix && IsLongType(segment.field)) text.Append("(255)");
        }
        return text;
    };
    const auto find = [&](const NString& name) -> ServerIndex* {
        for (ServerIndex& s : server)
            if (s.name == name) return &s;
        return nullptr;
    };
    NString clauses;
    const auto add = [&](const NString& clause) {
        if (!clauses.IsEmpty()) clauses.Append(',');
        clauses.Append(clause);
    };
    std::vector<NString> kept;
    for (int32_t i = 0; i < table->IndexCount(); ++i) {
        NIndex* index = table->IndexAt(i);
        // An index with no stored column is skipped: it is neither created nor keeps a server
        // index of its name from being dropped.
        const NString columns = columnsOf(index, false);
        if (columns.IsEmpty()) continue;
        // The table's first index is always the primary key, named PRIMARY on the server whatever
        // the index's own name.
        const bool primary = i == 0;
        const NString name = primary ? NString("PRIMARY") : index->Name();
        const bool unique = primary || (index->Flags() & NIndex::kUnique);
        ServerIndex* have = find(name);
        // Same name, uniqueness and columns: the server index is kept as it is.
        if (have && have->unique == unique && have->columns == columns) {
            kept.push_back(have->name);
            continue;
        }
        // A server index of the wanted name with other columns or uniqueness is dropped and
        // re-created in the same ALTER; its name goes into kept so the loop below does not drop it
        // a second time.
        if (have) {
            add(primary ? NString("DROP PRIMARY KEY") : Format("DROP INDEX `%s`", &have->name));
            kept.push_back(have->name);
        }
        const NString withPrefix = columnsOf(index, true);
        if (primary) add(Format("ADD PRIMARY KEY (%s)", &withPrefix));
        else add(Format("ADD %pINDEX `%s` (%s)", unique ? "UNIQUE " : "", &name, &withPrefix));
    }
    // Any server index that no table index kept is dropped, the primary key included.
    for (const ServerIndex& s : server) {
        bool known = false;
        for (const NString& name : kept)
            if (name == s.name) known = true;
        if (known) continue;
        add(s.name == "PRIMARY" ? NString("DROP PRIMARY KEY") : Format("DROP INDEX `%s`", &s.name));
    }
    if (clauses.IsEmpty()) return;
    // All index changes go into one ALTER; a failure is reported to the database and nothing is
    // returned.
    if (!Change(Format("ALTER TABLE `%s` %s", &table->Name(), &clauses), "MySqlCheckIndex alter index"))
        Database()->Error("CheckIndex alter");
}
