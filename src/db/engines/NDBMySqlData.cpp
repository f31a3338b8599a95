// NDBMySql: rows, queries and key searches.

#include "db/engines/NDBMySql.h"

#include "base/Format.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NQuery.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Transaction.h"

#include <memory>

namespace {

// Maps the rows and searches of a table onto SQL for a MySQL server. Each stored (non-computed)
// field gives one column per array element, always in field order, and SelectList, LoadRow and
// SetList walk that same order, so column k of a SelectList result is the k-th stored element
// LoadRow fills. Encoded and compressed fields pass through AES and compression functions on
// reading (ColumnExpression) and on writing (WriteExpression). Rows are addressed by the id
// column: Query stores only ids in resultIds and GetQueryResult fetches each row by its id
// afterwards, while FindKey builds a WHERE clause from an index's segments and a key.
NString Quoted(const NString& text) {
    NString out;
    NField::AppendSqlQuoted(out, text);
    return out;
}

// Computed fields are never read from or written to the server.
bool Stored(const NField* field) { return !field->IsComputed(); }

// The SQL operator of a search.
const char* Operator(int32_t op) {
    // Every op other than kFrom and kTo, the no-case equal included, becomes "=".
    switch (op) {
    case NQuerySearch::kFrom: return ">=";
    case NQuerySearch::kTo: return "<=";
    default: return "=";
    }
}

} // namespace

NString NDBMySql::ColumnName(const NField* field, int32_t element) {
    // Element 0, or a negative one, uses the bare field name, so a field of one element has a
    // column of its own name; later elements add an underscore and the element number.
    if (element <= 0) return field->Name();
    return Format("%s_%l", &field->Name(), element);
}

// Gives the plain value in SQL: encoded columns are decrypted and compressed ones uncompressed, so
// searches and ordering compare plain values.
NString NDBMySql::ColumnExpression(const NField* field, int32_t element) {
    const NString name = ColumnName(field, element);
    if (field->IsEncoded()) return Format("AES_DECRYPT(`%s`,'%p')", &name, kEncodeKey);
    if (field->IsCompressed()) return Format("UNCOMPRESS(`%s`)", &name);
    return Format("`%s`", &name);
}

NString NDBMySql::WriteExpression(NField* field, int32_t element, NTableData* row) {
    // Null comes first, so a null timestamp is written as NULL; any other timestamp is written as
    // NOW(), whatever the row holds.
    if (field->IsNull(element, row)) return "NULL";
    if (field->TypeCode() == NField::kTimestamp) return "NOW()";
    // Encoded and compressed values are coded from the field's text form, quoted, inside the SQL
    // function.
    if (field->IsEncoded()) {
        const NString text = field->TextForm(element, row);
        return Format("AES_ENCRYPT(%s,'%p')", Quoted(text), kEncodeKey);
    }
    if (field->IsCompressed()) {
        const NString text = field->TextForm(element, row);
        return Format("COMPRESS(%s)", Quoted(text));
    }
    return field->SqlValue(element, row);
}

NString NDBMySql::IdColumn(NTable* table) const {
    // A table without an id field is addressed through a column named id.
    NField* id = table->IdField();
    return id ? id->Name() : NString("id");
}

// The column expressions of all stored elements in field order; LoadRow depends on this order
// matching its own walk.
NString NDBMySql::SelectList(NTable* table) const {
    NString list;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* field = table->FieldAt(i);
        if (!Stored(field)) continue;
        for (int32_t e = 0; e < field->ArrayCount(); ++e) {
            if (!list.IsEmpty()) list.Append(',');
            list.Append(ColumnExpression(field, e));
        }
    }
    return list;
}

// Reads result columns by position, so the result must come from a SELECT built with SelectList
// for the same table. Afterwards the row is marked not new, not deleted and not fresh, and takes
// the table's current stamp.
void NDBMySql::LoadRow(NTable* table, const MySqlTabRes& result, int32_t r, NTableData* row) const {
    NField::RawAssignment raw; // stored values are taken as the server holds them
    int32_t column = 0;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* field = table->FieldAt(i);
        if (!Stored(field)) continue;
        for (int32_t e = 0; e < field->ArrayCount(); ++e, ++column) {
            // A column the server gives as NULL is handed over as null, not as its text.
            const bool null = result.IsNull(r, column);
            field->MySqlConvertFrom(result.Value(r, column), e, row, null);
        }
    }
    row->isNew = 0;
    row->isDeleted = 0;
    row->isFresh = 0;
    row->stamp = table->Stamp();
}

// skipId leaves out the id field, found by its position, so the server assigns an auto-increment
// id.
NString NDBMySql::SetList(NTableData* row, bool skipId) const {
    NTable* table = row->Table();
    NString list;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* field = table->FieldAt(i);
        if (!Stored(field)) continue;
        if (skipId && i == table->IdPosition()) continue;
        for (int32_t e = 0; e < field->ArrayCount(); ++e) {
            if (!list.IsEmpty()) list.Append(',');
            list.Append(Format("`%s`=", ColumnName(field, e)));
            list.Append(WriteExpression(field, e, row));
        }
    }
    return list;
}

// Returns -1 when the table has no version field, cannot be opened, the query fails or no row has
// this id; otherwise the version column of that row.
int64_t NDBMySql::GetVersion(NTable* table, NTableData* row) {
    NDB::OperationScope scope(Database(), "GetVersion", table);
    NField* version = table->VersionField();
    if (!version || !EnsureOpen(table)) return -1;
    MySqlTabRes result;
    const NString sql = Format("SELECT `%s` FROM `%s` WHERE `%s`=%s LIMIT 1", &version->Name(), &table->Name(),
                               IdColumn(table), NString::FromInt64(row->Id()));
    if (!Execute(sql, "MySqlGetVersion of row", &result)) return -1;
    if (result.Rows() == 0) return -1;
    return ToInt64(result.Value(0, 0));
}

// Refreshes row from the server by its id; a missing row is reported only when report is set and
// returns false either way.
bool NDBMySql::ReadCurrentData(NTable* table, NTableData* row, bool report) {
    NDB::OperationScope scope(Database(), "ReadCurrentData", table);
    if (!EnsureOpen(table)) return false;
    MySqlTabRes result;
    const NString sql = Format("SELECT %s FROM `%s` WHERE `%s`=%s LIMIT 1", SelectList(table), &table->Name(),
                               IdColumn(table), NString::FromInt64(row->Id()));
    if (!Execute(sql, "MySqlReadCurrentData", &result)) return false;
    if (result.Rows() == 0) {
        if (report) Database()->Error("ReadCurrentData cannot read row");
        return false;
    }
    LoadRow(table, result, 0, row);
    return true;
}

bool NDBMySql::UpdateInsert(NTableData* row) {
    NTable* table = row->Table();
    NDB::OperationScope scope(Database(), "Update", table);
    if (!EnsureOpen(table)) return false;
    NField* id = table->IdField();
    // Only an auto-increment id field with id 0 lets the server number the row; any other id, 0
    // included, is written as it is.
    const bool numbered = id && row->Id() == 0 && (id->Type() & NField::kAutoIncrement);
    // INSERT ... SET names every stored column, leaving out the id when the server numbers the
    // row.
    const NString sql = Format("INSERT HIGH_PRIORITY INTO `%s` SET %s", &table->Name(), SetList(row, numbered));
    if (!Execute(sql, "MySqlUpdate row")) return false;
    // The id the server assigned is written back into the row, so the caller sees the new row's
    // id.
    if (numbered) id->SetInt64(static_cast<int64_t>(InsertId()), 0, row);
    return true;
}

bool NDBMySql::Update(NTableData* row) {
    NTable* table = row->Table();
    NDB::OperationScope scope(Database(), "Update", table);
    if (!EnsureOpen(table)) return false;
    const NString sql = Format("UPDATE `%s` SET %s WHERE `%s`=%s LIMIT 1", &table->Name(), SetList(row, false),
                               IdColumn(table), NString::FromInt64(row->Id()));
    // Writes every stored column, the id included, into the row with the same id, at most one row.
    return Execute(sql, "MySqlUpdate row");
}

bool NDBMySql::Delete(NTableData* row) {
    NTable* table = row->Table();
    NDB::OperationScope scope(Database(), "Delete", table);
    if (!EnsureOpen(table)) return false;
    const NString sql = Format("DELETE FROM `%s` WHERE `%s`=%s LIMIT 1", &table->Name(), IdColumn(table),
                               NString::FromInt64(row->Id()));
    // Succeeds only when the server reports a deleted row, so deleting an id that is not stored
    // returns false.
    return Execute(sql, "MySqlDelete row") && AffectedRows() > 0;
}

int64_t NDBMySql::Query(NQuery* query) {
    NTable* table = query->Table();
    NDB::OperationScope scope(Database(), "Query", table);
    if (!EnsureOpen(table)) return -1;
    // Only ids are selected; the rows themselves are fetched one by one through GetQueryResult.
    NString sql = Format("SELECT `%s` FROM `%s`", IdColumn(table), &table->Name());
    NString where;
    for (const NQuerySearch& search : query->Searches()) {
        where.Append(where.IsEmpty() ? " WHERE " : " AND ");
        where.Append(ColumnExpression(search.field, search.element));
        // A null search tests IS NULL and ignores its op and value.
        if (search.null) {
            where.Append(" IS NULL");
            continue;
        }
        where.Append(Operator(search.op));
        // Fields of kind 'f' are compared with the number printed to 15 digits; every other field
        // is compared with its search text quoted.
        if (search.field->Kind() == 'f') where.Append(NString::FromDouble(search.real, 15));
        else where.Append(Quoted(search.text));
    }
    sql.Append(where);
    NString order;
    const auto orderBy = [&](NField* field, int32_t element, bool descending) {
        if (!field || !Stored(field)) return;
        order.Append(order.IsEmpty() ? " ORDER BY " : ",");
        order.Append(ColumnExpression(field, element));
        order.Append(descending ? " DESC" : " ASC");
    };
    // The order comes from the query's order field, else from the segments of the query's index,
    // each on element 0.
    if (query->orderField) orderBy(query->orderField, query->orderElement, query->descending);
    else if (NIndex* index = query->Index())
        for (const NIndex::Segment& segment : index->Segments()) orderBy(segment.field, 0, query->descending);
    // The id always comes last, so rows equal in every other order column come in a fixed order;
    // without an id field nothing is added.
    orderBy(table->IdField(), 0, query->descending);
    sql.Append(order);
    // MySQL's LIMIT takes an offset and a count together, so a negative limit with an offset uses
    // INT64_MAX as the count; offset 20 without a limit gives LIMIT 20 followed by that count.
    if (query->limit >= 0 || query->offset > 0) {
        const int64_t limit = query->limit >= 0 ? query->limit : INT64_MAX;
        sql.Append(Format(" LIMIT %w,%w", query->offset > 0 ? query->offset : int64_t{0}, limit));
    }
    MySqlTabRes result;
    if (!Execute(sql, "MySql Query", &result)) return -1;
    // resultIds is cleared only once the query has succeeded, so a failed query leaves the earlier
    // ids in place.
    query->resultIds.clear();
    for (int32_t r = 0; r < result.Rows(); ++r) query->resultIds.push_back(ToInt64(result.Value(r, 0)));
    return static_cast<int64_t>(query->resultIds.size());
}

bool NDBMySql::GetQueryResult(NQuery* query, int64_t n, bool report) {
    NTable* table = query->Table();
    NDB::OperationScope scope(Database(), "GetQueryResult", table);
    // A result number outside resultIds returns false without marking the query failed.
    if (n < 0 || n >= static_cast<int64_t>(query->resultIds.size())) return false;
    MySqlTabRes result;
    const NString sql = Format("SELECT %s FROM `%s` WHERE `%s`=%s LIMIT 1", SelectList(table), &table->Name(),
                               IdColumn(table), NString::FromInt64(query->resultIds[static_cast<size_t>(n)]));
    // A server failure marks the query failed; a row deleted since the query ran only returns
    // false below.
    if (!EnsureOpen(table) || !Execute(sql, "MySql GetQueryResult", &result)) {
        query->Fail();
        return false;
    }
    (void)report;
    if (result.Rows() == 0) return false;
    NTableData* current = table->CurrentRow();
    if (!current) return false;
    LoadRow(table, result, 0, current);
    return true;
}

// Finds the first row matching key on index into the table's current row, or with kFindRange every
// matching row, appended to the table's current rows. Any other flag is refused with 0.
int64_t NDBMySql::FindKey(NIndex* index, const NKey& key, bool report, int32_t flags) {
    NTable* table = index->Table();
    NDB::OperationScope scope(Database(), "FindKey", table);
    if (flags & ~kFindRange) {
        if (report) Database()->Error("MySql ExistInIndex not supported");
        return 0;
    }
    // With no flags and rows pending in a transaction, the pending rows are asked first: 1 means a
    // pending row matches, -1 that the matching row was deleted in the transaction; any other
    // answer goes on to the server.
    if (flags == 0 && !table->Pending().empty()) {
        const int32_t pending = TransactionFindKey(index, key, false);
        if (pending == 1) return 1;
        if (pending == -1) {
            if (report)
                Database()->Error(
                    Format("FindKey cannot find key\rTransactionFindKey reported the row deleted\rIndex: %s",
                           &index->Name()));
            return 0;
        }
    }
    if (!EnsureOpen(table)) return -1;
    TransactionDebug(table, "FIND KEY INITIALIZED ", 0);

    // The key values, set into a scratch row so that each field writes its own
    // literal; as they are: a value no row can hold finds nothing.
    NField::RawAssignment raw;
    // A scratch row of this table, so each field writes its own SQL literal through SqlValue
    // without touching the table's current row.
    NTableData scratch(table);
    NString where, order;
    int32_t used = 0;
    bool keyStarted = false;
    const auto condition = [&](const NString& text) {
        where.Append(where.IsEmpty() ? " WHERE " : " AND ");
        where.Append(text);
    };
    // Segments are taken in order: a leading relation segment, constant and null segments, then
    // one key value per segment until the key runs out; every segment after that only adds
    // ordering, with IS NOT NULL where flagged.
    for (const NIndex::Segment& segment : index->Segments()) {
        NField* field = segment.field;
        if (!field || !Stored(field)) continue;
        const NString column = ColumnExpression(field, 0);
        // Only relation segments before the first key value are tied to the parent's current row;
        // a relation segment after one is matched against the key like any other.
        if (!keyStarted && field->Relation() && !(segment.flags & (NIndex::kConstant | NIndex::kNull))) {
            // A leading relation segment: the parent's current row.
            NTable* parent = field->RelationTable();
            NTableData* parentRow = parent ? parent->CurrentRowOrNull() : nullptr;
            // Without a parent table or current parent row the relation value is 0.
            const int64_t value = parentRow ? field->Relation()->GetInt64(0, parentRow) : 0;
            condition(column + "=" + NString::FromInt64(value));
            continue;
        }
        if (segment.flags & NIndex::kConstant) {
            condition(column + "=" + Quoted(segment.constant));
            continue;
        }
        if (segment.flags & NIndex::kNull) {
            condition(column + " IS NULL");
            continue;
        }
        if (used < key.count) {
            keyStarted = true;
            // A key value whose type does not suit the field is reported as an error and the
            // search returns 0.
            if (!NIndex::KeySuits(key, used, *field)) {
                Database()->Error(Format("MySql FindKey\rFindKey data wrong type\rField: %s\rIndex: %s",
                                         &field->Name(), &index->Name()));
                return 0;
            }
            switch (key.kind) {
            // A text key takes its first value from s and any later one from s2.
            case 's': field->MySqlConvertFrom(used == 0 ? key.s : key.s2, 0, &scratch); break;
            case 'c': field->SetInt64(static_cast<unsigned char>(key.c), 0, &scratch); break;
            case 'l': field->SetInt64(key.l, 0, &scratch); break;
            case 'f':
                if (field->Kind() == 'f') static_cast<fNField*>(field)->Set(key.f, 0, &scratch);
                else field->SetInt64(static_cast<int64_t>(key.f), 0, &scratch);
                break;
            default: field->SetInt64(key.w, 0, &scratch); break;
            }
            // Null is cleared so SqlValue gives the value's literal, not NULL.
            field->SetNull(0, &scratch, false);
            NString value = field->SqlValue(0, &scratch);
            // For a field of kind 'c', an empty literal is searched as a single blank.
            if (field->Kind() == 'c' && value == "''") value = "' '";
            condition(column + "=" + value);
            ++used;
            continue;
        }
        if (segment.flags & NIndex::kNotNull) condition(column + " IS NOT NULL");
        order.Append(order.IsEmpty() ? " ORDER BY " : ",");
        order.Append(column + " ASC");
    }
    // A range search fetches every match; a single search asks for one row only.
    const bool range = (flags & kFindRange) != 0;
    const NString sql = Format("SELECT %s FROM `%s`%s%s%p", SelectList(table), &table->Name(), &where, &order,
                               range ? "" : " LIMIT 1");
    MySqlTabRes result;
    if (!Execute(sql, "MySql FindKey", &result)) return -1;
    // Each matching row goes into a new row object, released into the table's current rows; first
    // marks where they start, so TransactionMerge can merge them with the pending changes, and its
    // result is returned.
    if (range) {
        NDataSet::NTableRows* rows = table->CurrentRows("FindKey");
        if (!rows) return 0;
        const int32_t first = rows->Count();
        for (int32_t r = 0; r < result.Rows(); ++r) {
            auto row = std::make_unique<NTableData>(table);
            LoadRow(table, result, r, row.get());
            rows->Insert(rows->Count(), row.release());
        }
        return TransactionMerge(index, first, key);
    }
    // No row found: 0, with the key's description in the report when report is set.
    if (result.Rows() == 0) {
        if (report) {
            const NString value = key.Describe();
            Database()->Error(Format("FindKey cannot find key\rValue: %s\rIndex: %s", &value, &index->Name()));
        }
        return 0;
    }
    NTableData* current = table->CurrentRow();
    if (!current) return 0;
    // The found row becomes the table's current row.
    LoadRow(table, result, 0, current);
    TransactionDebug(table, "FIND KEY FOUND ", current->Id());
    return 1;
}
