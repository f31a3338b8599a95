// NMySqlGateway: the statements it answers.

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NDBEngine.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NQuery.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Transaction.h"
#include "db/engines/NDBMySql.h"
#include "db/gateway/GatewayConditions.h"
#include "db/gateway/NMySqlGateway.h"
#include "db/gateway/SqlText.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

using gateway::SqlToken;

namespace {

// Sent for SELECT @@version_comment and returned for the version_comment variable.
const char* const kVersionComment = "Tavrosk: 4.0.0";
// The Privileges column of SHOW FIELDS gives every column this same value.
const char* const kPrivileges = "select,insert,update,references";

// Takes its argument by value, so the caller's text is not changed.
NString Trimmed(NString text) {
    text.TrimLeftWhite();
    text.TrimRightWhite();
    return text;
}

// The first blank-separated word of text.
NString FirstWord(const NString& text) {
    // The text of the gateway tokenizer's first token; an empty NString when there is none.
    const std::vector<SqlToken> tokens = gateway::Tokenize(text);
    return tokens.empty() ? NString() : tokens.front().text;
}

// The MySQL type text with the type name (before "(") in lower case.
NString TypeText(const NField* field) {
    // Only the name is lowered, up to the first "(" or blank: "VARCHAR(40) BINARY" becomes
    // "varchar(40) BINARY".
    NString type = field->SqlType();
    int end = 0;
    while (end < type.Length() && type[end] != '(' && type[end] != ' ') ++end;
    char* p = type.Data();
    for (int i = 0; i < end; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
    return type;
}

// An empty text is refused before the NString digit test is asked.
bool IsDigits(const NString& text) { return !text.IsEmpty() && text.IsDigits(); }

// Where the "=" of a condition stands: outside back quotes, before any
// quoted text. -1 when there is none.
int EqualsAt(const NString& condition) {
    // "`a=b`=5" gives 5, because the "=" inside back quotes is passed over. "name='x=y'" gives 4.
    // "'x'=name" gives -1, because a quote comes before any "=".
    bool inBack = false;
    for (int k = 0; k < condition.Length(); ++k) {
        const char c = condition[k];
        if (c == '`') inBack = !inBack;
        else if (c == '\'' || c == '"') return -1;
        else if (c == '=' && !inBack) return k;
    }
    return -1;
}

// How the lookup paths use these: kNever makes the whole query impossible. kRefused is a syntax
// error in the simple WHERE path; the parsed path skips the criterion and leaves the row test to
// decide.
enum class Taken {
    kSet,     // the row holds the value to look for
    kNever,   // no value of the field can equal it
    kRefused, // not a value of the field's kind
};

// Sets the value of a condition into the query's row. Numbers compare as
// numbers: 1e3 is 1000, and 3.9 equals no whole number. A quoted empty text
// is 0 for a number, as in MySQL; an unquoted empty value is refused.
Taken SetConditionValue(NField* field, int32_t element, const NString& value, bool quoted, NTableData* row) {
    // Unquoted NULL gets the field's empty conversion with the extra flag and is then marked null,
    // so an exact criterion looks for NULL.
    if (!quoted && value.IsEmpty()) return Taken::kRefused;
    if (!quoted && value == "NULL") {
        field->MySqlConvertFrom(NString(), element, row, true);
        field->SetNull(element, row, true);
        return Taken::kSet;
    }
    // Fields that hold no number use their own MySQL conversion; a conversion that fails is
    // refused.
    if (!gateway::HoldsNumber(field)) return field->MySqlConvertFrom(value, element, row) ? Taken::kSet : Taken::kRefused;
    const NString number = quoted && value.IsBlank() ? NString("0") : value;
    // Kinds other than 'f' take ScaleNumber's integer, scaled to the field's stored decimals. A
    // value between two storable values, or too large, matches no row. For 'f' the scaling only
    // screens out non-numbers, and strtod reads the value again.
    const bool whole = field->Kind() != 'f';
    int64_t scaled = 0;
    switch (gateway::ScaleNumber(number, whole ? field->StoredDecimals() : 0, scaled)) {
    case gateway::SqlNumber::kNotANumber: return Taken::kRefused;
    case gateway::SqlNumber::kBetween:
    case gateway::SqlNumber::kTooLarge:
        if (whole) return Taken::kNever;
        break;
    case gateway::SqlNumber::kExact: break;
    }
    if (!whole) {
        const double v = std::strtod(number.Text(), nullptr);
        // Infinity or NaN from strtod can equal no stored value.
        if (!std::isfinite(v)) return Taken::kNever;
        static_cast<fNField*>(field)->Set(v, element, row);
        return Taken::kSet;
    }
    // Kind 'l' is held to the 32-bit range: 3000000000 matches nothing.
    if (field->Kind() == 'l' && (scaled < INT32_MIN || scaled > INT32_MAX)) return Taken::kNever;
    field->SetInt64(scaled, element, row);
    return Taken::kSet;
}

} // namespace

// --- databases and tables --------------------------------------------------------------------

std::vector<NMySqlGateway::Offer> NMySqlGateway::Offers() {
    // Offers follow the order of the registered databases and, within each one, the order of its
    // Name elements. A database whose element has a non-blank Access, whose type is neither
    // Tavrosk nor MySQL, or which has no element is not offered. A database with aliases is
    // offered only under them.
    std::vector<Offer> offers;
    NXmlNode* root = config_.Root();
    if (!root) return offers;
    for (NDB* db = NDB::First(); db; db = db->Next()) {
        NXmlNode* element = root->ChildWith("Database", "id", db->Name());
        if (!element) continue;
        const NString type = Trimmed(element->ChildText("Type"));
        if (!(type == "Tavrosk") && !(type == "MySQL")) continue;
        NXmlNode* sql = element->Child("Sql");
        if (sql && !sql->ChildText("Access").IsBlank()) continue;
        bool aliased = false;
        if (sql)
            for (NXmlNode* node = sql->FirstChild(); node; node = node->NextSibling()) {
                if (node->Kind() != NXmlNode::kElement || !(node->Name() == "Name")) continue;
                const NString alias = Trimmed(node->Attribute("id"));
                // A Name without an id, or with a blank one, is skipped; when every Name is
                // skipped, the database is offered under its own name.
                if (alias.IsEmpty()) continue;
                offers.push_back({db, alias});
                aliased = true;
            }
        if (!aliased) offers.push_back({db, db->Name()});
    }
    return offers;
}

bool NMySqlGateway::ConnectOffer(NDB* db, const NString& name, bool report) {
    // An alias with a configuration element of its own connects with that
    // element's settings; otherwise the database's own element is used.
    NXmlNode* root = config_.Root();
    // The root is tested again, because config_ may have no root.
    const bool ownElement = !(name == db->Name()) && root && root->ChildWith("Database", "id", name);
    return db->ConnectAs(ownElement ? name : db->Name(), config_, report);
}

// Sends the error itself and returns null, so callers only need to return. When several offers
// share the name, the first that connects wins; the one that failed last is the one reported.
NDB* NMySqlGateway::SelectDatabase(NString name) {
    name = Trimmed(name);
    if (name.IsEmpty()) {
        SendError(1046, "No database selected");
        return nullptr;
    }
    NDB* unreachable = nullptr;
    for (const Offer& offer : Offers()) {
        if (!(offer.name == name)) continue;
        if (!ConnectOffer(offer.db, offer.name, true)) {
            unreachable = offer.db;
            continue;
        }
        // currentName_ is the name as offered (an alias, possibly), and it is what later
        // unqualified statements select again.
        current_ = offer.db;
        currentName_ = offer.name;
        return offer.db;
    }
    if (!unreachable) {
        SendError(1049, Format("Unknown database '%s'", &name));
        return nullptr;
    }
    // Offered, but its storage cannot be reached: the server's own answer
    // where there is one.
    if (unreachable->LastErrorNumber()) {
        SendServerError(unreachable->LastErrorNumber(), unreachable->LastErrorNumberText());
    } else {
        NString why = unreachable->LastMessage();
        // '\r' is replaced so that the error text stays on one line.
        why.ReplaceChar('\r', ' ');
        SendError(1030, Format("Database '%s' cannot be opened: %s", &name, &why));
    }
    return nullptr;
}

// A qualified name selects its database through SelectDatabase, which makes it the current one:
// after "SELECT * FROM db2.t", unqualified names refer to db2. An unqualified name connects the
// current database again through its offered name. Tables with kNoStorage are never found.
NTable* NMySqlGateway::FindTable(const NString& qualified) {
    NString databaseName, tableName;
    NDB* db;
    if (gateway::SplitQualified(qualified, databaseName, tableName)) {
        tableName = gateway::Unquote(tableName);
        db = SelectDatabase(databaseName);
    } else {
        tableName = gateway::Unquote(qualified);
        if (!current_) {
            SendError(1046, "No database selected");
            return nullptr;
        }
        db = SelectDatabase(currentName_);
    }
    if (!db) return nullptr;
    for (int32_t i = 0; i < db->TableCount(); ++i) {
        NTable* table = db->TableAt(i);
        if ((table->Flags() & NTable::kNoStorage) || !(table->Name() == tableName)) continue;
        return table;
    }
    SendError(1146, Format("Table '%s.%s' does not exist", &currentName_, &tableName));
    return nullptr;
}

NString NMySqlGateway::Label(const NField* field, int32_t element) {
    NString label = field->Name();
    if (field->IsComputed()) label.Append("()");
    // In a table with kNamedElements, every element of a multi-element field is numbered, element
    // 0 too.
    const bool named = field->Table() && (field->Table()->Flags() & NTable::kNamedElements) && field->ArrayCount() > 1;
    // "price" element 2 gives "price_2". In a named-elements table with three elements, element 0
    // gives "price_0"; elsewhere element 0 stays "price".
    if (element > 0 || named) label.Append(Format("_%l", element));
    return label;
}

// Any qualifier is dropped without being checked. Three forms are tried in turn: "name(argument)"
// for a computed field, the plain name of a field that is not computed, and "name_N" for element
// N. The plain name is tried before the suffix form, so a field literally named "qty_3" wins over
// element 3 of "qty".
bool NMySqlGateway::FindColumn(NTable* table, const NString& given, NSqlColumn& column) {
    NString name = given;
    NString qualifier, rest;
    if (gateway::SplitQualified(name, qualifier, rest)) name = rest;
    name = gateway::Unquote(name);
    NField* field = nullptr;
    int32_t element = 0;
    if (name.EndsWith(")")) {
        const int open = name.Find('(');
        if (open > 0) {
            NField* f = table->Field(name.Left(open));
            if (f && f->IsComputed()) {
                field = f;
                // For "f(ab)", the length is 5 and open is 1, so Mid(2, 2) gives "ab".
                column.argument = name.Mid(open + 1, name.Length() - open - 2);
            }
        }
    } else if (NField* f = table->Field(name); f && !f->IsComputed()) {
        field = f;
    } else {
        // The scan stops at the last "_". cut > 0 requires a name before it, and fewer than 9
        // digits keeps ToInt within int32.
        int cut = name.Length() - 1;
        while (cut > 0 && name[cut] != '_') --cut;
        const NString digits = name.Mid(cut + 1);
        if (cut > 0 && IsDigits(digits) && digits.Length() < 9) {
            NField* f = table->Field(name.Left(cut));
            const int32_t e = ToInt(digits);
            // "qty_3" is taken only when qty has at least 4 elements.
            if (f && !f->IsComputed() && e < f->ArrayCount()) {
                field = f;
                element = e;
            }
        }
    }
    if (!field) {
        // The 1054 error is sent here, which is why callers that get false send nothing more.
        SendError(1054, Format("Unknown column '%s' in table '%s'", &name, &table->Name()));
        return false;
    }
    column.field = field;
    column.element = element;
    column.label = Label(field, element);
    return true;
}

// --- statements --------------------------------------------------------------------------------

void NMySqlGateway::Statement(const NString& text) {
    // The statement is matched on its leading words after CleanStatement, in this order. The full
    // forms of SHOW FIELDS/COLUMNS come before the short ones, and the literal SELECT shortcuts
    // come before SelectValues and the table path. Anything unmatched goes to Unknown.
    const NString s = gateway::CleanStatement(text);
    NString rest;
    if (gateway::StartsWithWords(s, "show databases")) return ShowDatabases();
    if (gateway::StartsWithWords(s, "use", &rest)) {
        if (SelectDatabase(gateway::Unquote(FirstWord(rest)))) SendOk();
        return;
    }
    if (gateway::StartsWithWords(s, "show tables", &rest)) return ShowTables(rest);
    if (gateway::StartsWithWords(s, "_field_list", &rest)) return FieldList(FirstWord(rest));
    if (gateway::StartsWithWords(s, "show full fields from", &rest) ||
        gateway::StartsWithWords(s, "show full columns from", &rest))
        return ShowFields(rest, true);
    if (gateway::StartsWithWords(s, "show fields from", &rest) ||
        gateway::StartsWithWords(s, "show columns from", &rest) || gateway::StartsWithWords(s, "describe", &rest))
        return ShowFields(rest, false);
    if (gateway::StartsWithWords(s, "show index", &rest) || gateway::StartsWithWords(s, "show indexs", &rest) ||
        gateway::StartsWithWords(s, "show keys", &rest))
        return ShowIndex(rest);
    if (gateway::StartsWithWords(s, "show create table", &rest)) return ShowCreateTable(rest);
    // Answered with a plain OK and no result set.
    if (gateway::StartsWithWords(s, "show table status from", &rest)) return SendOk();
    if (gateway::StartsWithWords(s, "select", &rest)) {
        const NString first = FirstWord(rest);
        if (first == "@@version_comment") return SendSingleValue("@@version_comment", kVersionComment);
        // Only 4.0 clients take this path, and they get OK with no result when there is no current
        // database. 4.1 clients reach SelectValues, which sends a NULL column.
        if (first == "DATABASE()" && !protocol41_) {
            if (currentName_.IsEmpty()) return SendOk();
            return SendSingleValue("DATABASE()", currentName_);
        }
        // SelectValues declines anything with FROM or WHERE, and also items it does not know, so
        // the table path takes them.
        if (SelectValues(rest)) return;
        return SelectOrDelete(s, false);
    }
    if (gateway::StartsWithWords(s, "set", &rest)) return Set(rest);
    if (gateway::StartsWithWords(s, "show variables", &rest) ||
        gateway::StartsWithWords(s, "show session variables", &rest) ||
        gateway::StartsWithWords(s, "show global variables", &rest))
        return ShowVariables(rest);
    if (gateway::StartsWithWords(s, "delete", &rest)) return SelectOrDelete(s, true);
    Unknown("HERE", s);
}

// --- what connectors ask at connect --------------------------------------------------------

namespace {

// The session variables connectors read, with their fixed values (autocommit
// follows SET autocommit).
const char* const kVariables[][2] = {
    {"autocommit", nullptr},
    {"character_set_client", "utf8mb4"},
    {"character_set_connection", "utf8mb4"},
    {"character_set_database", "utf8mb4"},
    {"character_set_results", "utf8mb4"},
    {"character_set_server", "utf8mb4"},
    {"collation_connection", "utf8mb4_general_ci"},
    {"collation_server", "utf8mb4_general_ci"},
    {"init_connect", ""},
    {"interactive_timeout", "28800"},
    {"lower_case_table_names", "0"},
    {"max_allowed_packet", "16777216"},
    {"net_buffer_length", "16384"},
    {"net_write_timeout", "60"},
    {"sql_mode", ""},
    {"system_time_zone", "UTC"},
    {"time_zone", "SYSTEM"},
    {"transaction_isolation", "REPEATABLE-READ"},
    {"tx_isolation", "REPEATABLE-READ"},
    {"version", "4.0.0"},
    {"version_comment", nullptr},
    {"wait_timeout", "28800"},
};

// Lowers ASCII letters only; other bytes stay as they are.
NString Lower(NString text) {
    char* p = text.Data();
    for (int i = 0; i < text.Length(); ++i)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
    return text;
}

} // namespace

// The name is unquoted and lowered, then "session.", "local." or "global." is cut from its front.
// Autocommit comes from the bit of serverStatus_ that Set changes. version_comment comes from
// kVersionComment, and the others come from the table. False for a name that is not listed.
bool NMySqlGateway::Variable(NString name, NString& value) const {
    name = Lower(gateway::Unquote(name));
    for (const char* scope : {"session.", "local.", "global."})
        if (name.StartsWith(scope)) name = name.Mid(static_cast<int>(std::strlen(scope)));
    for (const auto& v : kVariables) {
        if (!(name == v[0])) continue;
        if (name == "autocommit") value = (serverStatus_ & 2) ? "1" : "0";
        else if (name == "version_comment") value = kVersionComment;
        else value = v[1];
        return true;
    }
    return false;
}

// The lowered text must start with one of the four forms and continue with "=". "autocommit = OFF"
// clears the bit, "@@autocommit=1" sets it, and any other value leaves it as it is. OK is sent in
// every case.
void NMySqlGateway::Set(const NString& rest) {
    // Accepted without effect, but autocommit shows in the status.
    const NString text = Lower(rest);
    for (const char* name : {"autocommit", "@@autocommit", "@@session.autocommit", "session autocommit"}) {
        if (!text.StartsWith(name)) continue;
        const NString after = Trimmed(text.Mid(static_cast<int>(std::strlen(name))));
        if (!after.StartsWith("=")) continue;
        const NString value = Trimmed(after.Mid(1));
        if (value == "0" || value == "off" || value == "false") serverStatus_ &= static_cast<uint16_t>(~2u);
        else if (value == "1" || value == "on" || value == "true") serverStatus_ |= 2;
        break;
    }
    SendOk();
}

// Only a blank rest or "LIKE <pattern>" is accepted. The rows come in table order, filtered by
// gateway::Like on the unquoted pattern.
void NMySqlGateway::ShowVariables(const NString& rest) {
    NString pattern;
    const bool like = gateway::StartsWithWords(rest, "like", &pattern);
    if (!rest.IsBlank() && !like) return SendError(1064, Format("You have an error in your SQL syntax near '%s'", &rest));
    pattern = gateway::Unquote(Trimmed(pattern));
    Column name, value;
    name.table = value.table = "VARIABLES";
    name.name = "Variable_name";
    value.name = "Value";
    name.length = value.length = 64;
    std::vector<Row> rows;
    for (const auto& v : kVariables) {
        if (like && !gateway::Like(v[0], pattern)) continue;
        NString text;
        Variable(v[0], text);
        rows.push_back({Value{v[0], false}, Value{text, false}});
    }
    SendResult({name, value}, rows, false);
}

// True means the statement was answered, including with error 1193; false hands it to the table
// path. For "select @@version, 1 as one" the columns are "@@version" and "one", and the row is
// "4.0.0" and "1".
bool NMySqlGateway::SelectValues(const NString& rest) {
    // select <item>[ [as] alias], ... [limit n] with items @@variables,
    // DATABASE(), VERSION(), numbers and quoted texts.
    const std::vector<SqlToken> tokens = gateway::Tokenize(rest);
    std::vector<NString> names;
    Row row;
    bool expectItem = true;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const NString& token = tokens[i].text;
        const NString lower = Lower(token);
        if (!expectItem) {
            // An alias, or LIMIT at the end.
            if (lower == "limit" && i + 2 == tokens.size() && IsDigits(tokens[i + 1].text)) {
                if (ToInt(tokens[i + 1].text) == 0) row.clear();
                break;
            }
            if (lower == "from" || lower == "where") return false;
            // "as" is skipped when a token follows it; that token becomes the alias.
            if (lower == "as" && i + 1 < tokens.size()) continue;
            // The alias renames the item just read, and its comma flag decides whether another
            // item follows.
            names.back() = gateway::Unquote(token);
            expectItem = tokens[i].comma;
            continue;
        }
        NString value;
        bool null = false, quoted = false;
        if (token.StartsWith("@@")) {
            if (!Variable(token.Mid(2), value)) {
                const NString unknown = token.Mid(2);
                SendError(1193, Format("Unknown system variable '%s'", &unknown));
                return true;
            }
        } else if (lower == "database()") {
            value = currentName_;
            null = currentName_.IsEmpty();
        } else if (lower == "version()") {
            value = "4.0.0";
        } else if (IsDigits(token) || (token.StartsWith("-") && IsDigits(token.Mid(1)))) {
            value = token;
        } else if (token.StartsWith("'") || token.StartsWith("\"")) {
            value = gateway::Unquote(token, &quoted);
        } else {
            return false;
        }
        names.push_back(token);
        row.push_back({value, null});
        expectItem = tokens[i].comma;
    }
    // When nothing was read, or the list ends in a comma (an item is still expected), the table
    // path is left to answer.
    if (names.empty() || expectItem) return false;
    std::vector<Column> columns;
    for (size_t i = 0; i < names.size(); ++i) {
        Column column;
        column.name = names[i];
        column.length = 64;
        columns.push_back(column);
    }
    if (row.empty()) SendResult(columns, {}, true);
    else SendResult(columns, {row}, true);
    return true;
}

// Only offers that connect are listed, connected quietly (report false). Each database is
// disconnected afterwards, the current one too; later statements connect again through
// SelectDatabase.
void NMySqlGateway::ShowDatabases() {
    Column column;
    column.table = "SCHEMATA";
    column.name = "Database";
    column.length = 192;
    std::vector<Row> rows;
    for (const Offer& offer : Offers()) {
        if (ConnectOffer(offer.db, offer.name, false)) rows.push_back({Value{offer.name, false}});
        offer.db->Disconnect();
    }
    SendResult({column}, rows, false);
}

// "SHOW TABLES FROM db" makes db the current database, and the column takes its name from
// currentName_.
void NMySqlGateway::ShowTables(const NString& rest) {
    NDB* db;
    if (rest.IsBlank()) {
        if (!current_) return SendError(1046, "No database selected");
        db = SelectDatabase(currentName_);
    } else {
        NString name;
        if (!gateway::StartsWithWords(rest, "from", &name)) return SendError(1064, gateway::SyntaxError(rest));
        db = SelectDatabase(gateway::Unquote(FirstWord(name)));
    }
    if (!db) return;
    Column column;
    column.table = "TABLE_NAMES";
    column.name = "Tables_in_" + currentName_;
    column.length = 192;
    std::vector<Row> rows;
    for (int32_t i = 0; i < db->TableCount(); ++i) {
        NTable* table = db->TableAt(i);
        if (!(table->Flags() & NTable::kNoStorage)) rows.push_back({Value{table->Name(), false}});
    }
    SendResult({column}, rows, false);
}

void NMySqlGateway::FieldList(const NString& name) {
    NTable* table = FindTable(Trimmed(name));
    if (!table) return;
    // 4.0 clients get the end of data alone, as they always did.
    if (protocol41_)
        for (int32_t i = 0; i < table->FieldCount(); ++i) {
            NField* field = table->FieldAt(i);
            if (field->IsComputed()) continue;
            for (int32_t e = 0; e < field->ArrayCount(); ++e) {
                Column column;
                column.table = table->Name();
                column.name = Label(field, e);
                SendColumn(column, true);
            }
        }
    SendEndOfData();
}

// One row per element of each field, computed fields included. Key is PRI for an indexed field
// named "id" and MUL for other indexed fields. Default is NULL when the field's default is empty.
// The full form adds a NULL Collation and the engine's column comment.
void NMySqlGateway::ShowFields(const NString& rest, bool full) {
    NTable* table = FindTable(FirstWord(rest));
    if (!table) return;
    const auto column = [](const char* table, const char* name, uint32_t length) {
        Column c;
        c.table = table;
        c.name = name;
        c.length = length;
        return c;
    };
    std::vector<Column> columns = {column("COLUMNS", "Field", 64), column("", "Type", 40)};
    if (full) columns.push_back(column("", "Collation", 32));
    columns.push_back(column("", "Null", 3));
    columns.push_back(column("", "Key", 3));
    columns.push_back(column("COLUMNS", "Default", 64));
    columns.push_back(column("COLUMNS", "Extra", 20));
    columns.push_back(column("", "Privileges", 80));
    if (full) columns.push_back(column("", "Comment", 255));

    std::vector<Row> rows;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* field = table->FieldAt(i);
        const NString type = TypeText(field);
        const NString key = !field->IsIndexed() ? NString() : field->Name() == "id" ? NString("PRI") : NString("MUL");
        const bool automatic = (field->Type() & NField::kAutoIncrement) != 0;
        for (int32_t e = 0; e < field->ArrayCount(); ++e) {
            Row row;
            row.push_back({Label(field, e), false});
            row.push_back({type, false});
            if (full) row.push_back({NString(), true});
            row.push_back({field->NullAllowed() ? "YES" : "NO", false});
            row.push_back({key, false});
            row.push_back({field->Default(), field->Default().IsEmpty()});
            row.push_back({automatic ? "auto_increment" : "", false});
            row.push_back({kPrivileges, false});
            if (full) row.push_back({NDBMySql::ColumnComment(field), false});
            rows.push_back(std::move(row));
        }
    }
    SendResult(columns, rows, false);
}

// Only "FROM" or "IN" may follow. There is one row per index segment, with Seq_in_index counting
// from 1. The first index is always reported as PRIMARY and unique. Cardinality is "1" for it and
// NULL for the others.
void NMySqlGateway::ShowIndex(const NString& rest) {
    NString name;
    if (!gateway::StartsWithWords(rest, "from", &name) && !gateway::StartsWithWords(rest, "in", &name))
        return SendError(1064, gateway::SyntaxError(rest));
    NTable* table = FindTable(FirstWord(name));
    if (!table) return;
    const char* const names[] = {"Table", "Non-unique", "Key_name", "Seq_in_index", "Column_name", "Collation",
                                 "Cardinality", "Sub_part", "Packed", "Null", "Index_type", "Comment"};
    std::vector<Column> columns;
    for (const char* n : names) {
        Column c;
        c.table = "STATISTICS";
        c.name = n;
        c.length = 64;
        columns.push_back(c);
    }
    // Non-unique is sent as a 64-bit integer column of length 1; the other columns are texts of
    // length 64.
    columns[1].length = 1;
    columns[1].type = mysql::kTypeLongLong;
    std::vector<Row> rows;
    for (int32_t i = 0; i < table->IndexCount(); ++i) {
        NIndex* index = table->IndexAt(i);
        int32_t sequence = 0;
        for (const NIndex::Segment& segment : index->Segments()) {
            const bool nullable = segment.field && segment.field->NullAllowed();
            Row row;
            row.push_back({table->Name(), false});
            const bool unique = i == 0 || (index->Flags() & NIndex::kUnique);
            row.push_back({unique ? "0" : "1", false});
            row.push_back({i == 0 ? NString("PRIMARY") : index->Name(), false});
            row.push_back({NString::FromInt(++sequence), false});
            row.push_back({segment.fieldName, false});
            row.push_back({"A", false});
            row.push_back({"1", i != 0});
            row.push_back({NString(), true});
            row.push_back({NString(), true});
            row.push_back({nullable ? "YES" : "", false});
            row.push_back({"BTREE", false});
            row.push_back({"", false});
            rows.push_back(std::move(row));
        }
    }
    SendResult(columns, rows, false);
}

// Only the table name is real; the statement column is fixed text. Both columns share the flags
// and decimals, and only the name and length differ.
void NMySqlGateway::ShowCreateTable(const NString& rest) {
    NTable* table = FindTable(FirstWord(rest));
    if (!table) return;
    Column name;
    name.name = "Table";
    name.length = 64;
    name.flags = 129;
    name.decimals = 31;
    Column create = name;
    create.name = "Create Table";
    create.length = 1024;
    SendResult({name, create}, {Row{Value{table->Name(), false}, Value{"CREATE TABLE NOT AVAILABLE", false}}}, false);
}

// --- select and delete ------------------------------------------------------------------------------

void NMySqlGateway::SendServerError(uint16_t number, const NString& text) {
    // Numbers from 2000 are client errors, which clients refuse to take from
    // a server (libmariadb calls such a packet malformed): the failures of
    // the connection to the server behind the engine are told as the
    // server's errors for a foreign data source, with the client's number
    // and text.
    if (number < 2000 || number >= 3000) return SendError(number, text);
    // 2013 becomes 1430. Every other number from 2000 to 2999 becomes 1429: 2003 gives 1429 with
    // "(2003)" at the end.
    if (number == 2013)
        return SendError(1430, Format("There was a problem processing the query on the foreign data source. Data "
                                      "source error: %s (%l)",
                                      &text, static_cast<int32_t>(number)));
    SendError(1429, Format("Unable to connect to foreign data source: %s (%l)", &text, static_cast<int32_t>(number)));
}

// In order: a server error number first, then the engine's lock-wait message as 1205, then 1030
// with the table name and whether it was reading or deleting.
void NMySqlGateway::EngineError(NTable* table, NString message, bool deleting, uint16_t number,
                                const NString& numberText) {
    if (number) return SendServerError(number, numberText);
    if (message == NDBEngine::kLockWaitExpired) return SendError(1205, "Lock wait timeout exceeded");
    message.ReplaceChar('\r', ' ');
    SendError(1030, Format("Got error from storage engine %p '%s': %s", deleting ? "deleting from" : "reading",
                           &table->Name(), &message));
}

void NMySqlGateway::SelectOrDelete(const NString& text, bool deleting) {
    // The steps are: find FROM and the table; the selected columns; WHERE by one of two paths;
    // ORDER BY; LIMIT. Tokens left over are an error. Then the rows are deleted, counted or sent.
    const std::vector<SqlToken> tokens = gateway::Tokenize(text);
    const size_t n = tokens.size();
    // An exact, case-sensitive match on the token text.
    const auto is = [&](size_t i, const char* word) { return i < n && tokens[i].text == word; };
    // The part of the statement from token k on, for a syntax error.
    const auto near = [&](size_t k) {
        NString part;
        for (; k < n; ++k) part.Append(tokens[k].text + (tokens[k].comma ? ", " : " "));
        part.TrimRightWhite();
        return part;
    };
    // The token at which the syntax error's quoted text starts; n quotes nothing.
    size_t wrong = n;
    const auto syntax = [&] { SendError(1064, gateway::SyntaxError(near(std::min(wrong, n)))); };

    size_t from = 1;
    while (from < n && !is(from, "FROM")) ++from;
    // DELETE needs FROM as its second token, and SELECT needs at least one item before FROM.
    // "SELECT FROM t" is an error quoting the whole statement.
    if (from >= n || from + 1 >= n || (deleting && from != 1) || (!deleting && from == 1)) return wrong = 0, syntax();
    NTable* table = FindTable(tokens[from + 1].text);
    if (!table) return;

    // The columns, or COUNT(*).
    std::vector<NSqlColumn> columns;
    // COUNT(*) is recognised only as the sole item, written exactly "count(*)".
    const bool counting = !deleting && from == 2 && tokens[1].text == "count(*)";
    for (size_t i = counting ? from : 1; i < from; ++i) {
        const NString& item = tokens[i].text;
        // "*" gives every element of every field that is not computed; "*()" adds the computed
        // fields.
        if (item == "*" || item == "*()") {
            const bool computed = item == "*()";
            for (int32_t f = 0; f < table->FieldCount(); ++f) {
                NField* field = table->FieldAt(f);
                if (field->IsComputed() && !computed) continue;
                for (int32_t e = 0; e < field->ArrayCount(); ++e)
                    columns.push_back({field, e, NString(), Label(field, e)});
            }
            continue;
        }
        NSqlColumn column;
        if (!FindColumn(table, item, column)) return;
        columns.push_back(column);
    }

    // The conditions, then ORDER BY and LIMIT.
    NQuery query(table);
    // Row -2 holds the values of the "=" criteria and also the lower range bounds, and row -3
    // holds the upper bounds. Ranges are taken only for field elements with no "=" criterion, so
    // the two uses of row -2 never share a field element.
    NTableData* values = table->GetTableData(-2, true);
    // One entry per field element that got an exact criterion, with the raw value so it can be set
    // again. On the simple path it also keeps the stored text form, to spot conditions that
    // contradict each other.
    struct Seen {
        NField* field;
        int32_t element;
        NString value;
        bool quoted;
        NString converted;
        bool null;
    };
    std::vector<Seen> seen;
    // Set when no row can pass: a delete counts 0, and a select sends no rows without reading.
    bool impossible = false;
    size_t i = from + 2;
    std::unique_ptr<gateway::Condition> condition; // beyond "column=value" joined by blanks
    const auto clauseEnd = [&](size_t k) {
        while (k < n && !is(k, "ORDER") && !is(k, "LIMIT")) ++k;
        return k;
    };
    NString clause;
    // The clause runs from WHERE to ORDER or LIMIT and is rebuilt with its commas, so that
    // NeedsConditions can choose the path.
    if (is(i, "WHERE")) {
        const size_t end = clauseEnd(i + 1);
        for (size_t k = i + 1; k < end; ++k) clause.Append(tokens[k].text + (tokens[k].comma ? ", " : " "));
        clause.TrimRightWhite();
    }
    if (is(i, "WHERE") && gateway::NeedsConditions(clause)) {
        struct Finder {
            NMySqlGateway* gateway;
            NTable* table;
        } finder{this, table};
        int code = 0;
        NString message;
        condition = gateway::ParseCondition(
            clause,
            [](void* context, const NString& name, NSqlColumn& column) {
                auto* f = static_cast<Finder*>(context);
                return f->gateway->FindColumn(f->table, name, column);
            },
            &finder, &code, &message);
        if (!condition) {
            // FindColumn, called through the callback, has already sent 1054.
            if (code != 1054) SendError(static_cast<uint16_t>(code), message);
            return;
        }
        // The tests of "=" joined by AND at the top go to the query, which
        // takes an index for them where one fits; every row it gives is
        // still tested against the whole condition.
        std::vector<const gateway::Condition*> pending = {condition.get()}, tests, ranges;
        // Only AND nodes are entered. Tests under OR or under other kinds stay with Evaluate
        // alone. Collected are "=" tests with a non-NULL value, and range tests that are not
        // negated.
        while (!pending.empty()) {
            const gateway::Condition* c = pending.back();
            pending.pop_back();
            if (c->kind == gateway::Condition::kAnd)
                for (const auto& part : c->parts) pending.push_back(part.get());
            else if (c->kind == gateway::Condition::kTest && c->op == gateway::Condition::kEq && !c->values[0].null)
                tests.push_back(c);
            else if (c->kind == gateway::Condition::kTest && !c->negated &&
                     (c->op == gateway::Condition::kBetween || c->op == gateway::Condition::kLt ||
                      c->op == gateway::Condition::kLe || c->op == gateway::Condition::kGt ||
                      c->op == gateway::Condition::kGe))
                ranges.push_back(c);
        }
        NField::RawAssignment raw;
        for (const gateway::Condition* c : tests) {
            bool known = false;
            // The first "=" test on a field element becomes the criterion; later ones on the same
            // element are left to Evaluate. A refused value adds no criterion.
            for (const Seen& s : seen) known = known || (s.field == c->column.field && s.element == c->column.element);
            if (known) continue;
            const Taken taken = SetConditionValue(c->column.field, c->column.element, c->values[0].text,
                                                  c->values[0].quoted, values);
            if (taken == Taken::kNever) impossible = true;
            if (taken != Taken::kSet) continue;
            seen.push_back({c->column.field, c->column.element, c->values[0].text, c->values[0].quoted, NString(), false});
            query.AddCriterion(c->column.field, NQuery::kExact, c->column.element);
        }
        // Ranges on whole numbers (inclusive bounds: the rows are tested
        // anyway) let the query take an index too, on fields without "=".
        std::vector<std::pair<const gateway::Condition*, int32_t>> bounded; // condition, range flags
        for (const gateway::Condition* c : ranges) {
            NField* field = c->column.field;
            // Only kinds 'l' and 'w' with no stored decimals get index ranges.
            if (!gateway::HoldsNumber(field) || (field->Kind() != 'l' && field->Kind() != 'w') ||
                field->StoredDecimals() != 0)
                continue;
            bool taken = false;
            for (const Seen& s : seen) taken = taken || (s.field == field && s.element == c->column.element);
            for (const auto& b : bounded)
                taken = taken || (b.first->column.field == field && b.first->column.element == c->column.element);
            if (taken) continue;
            const bool between = c->op == gateway::Condition::kBetween;
            const bool from = between || c->op == gateway::Condition::kGt || c->op == gateway::Condition::kGe;
            const bool to = between || c->op == gateway::Condition::kLt || c->op == gateway::Condition::kLe;
            int32_t flags = 0;
            // A NULL bound, or one that cannot be set, is dropped. When neither end is set, no
            // criterion is added.
            const auto bound = [&](const gateway::Condition::Literal& v, int32_t rowIndex, int32_t flag) {
                if (v.null) return;
                NField::RawAssignment raw;
                if (SetConditionValue(field, c->column.element, v.text, v.quoted, table->GetTableData(rowIndex, true)) ==
                    Taken::kSet)
                    flags |= flag;
            };
            // "x BETWEEN 3 AND 9" puts 3 in row -2 as kRangeFrom and 9 in row -3 as kRangeTo. For
            // "x > 3", 3 is the lower bound, and Evaluate rejects the rows equal to 3.
            if (from) bound(c->values[0], -2, NQuery::kRangeFrom);
            if (to) bound(c->values[between ? 1 : 0], -3, NQuery::kRangeTo);
            if (!flags) continue;
            bounded.push_back({c, flags});
            query.AddCriterion(field, flags, c->column.element);
        }
        i = clauseEnd(i + 1);
    } else if (is(i, "WHERE")) {
        // Condition values are compared, not stored: taken as they are.
        NField::RawAssignment raw;
        // Each condition is column=value, and the conditions are separated by blanks. For "id =
        // 5", "id" has no "=", so "=" is appended; the "=" is then last, so "5" is appended,
        // giving "id=5". "id =5" and "id= 5" take one join each.
        for (++i; i < n && !is(i, "ORDER") && !is(i, "LIMIT"); ++i) {
            NString condition = tokens[i].text;
            // Blanks may stand around the "=": "id = 5", "id =5", "id= 5".
            const auto joinable = [&](size_t k) { return k < n && !is(k, "ORDER") && !is(k, "LIMIT"); };
            if (EqualsAt(condition) < 0 && joinable(i + 1) && tokens[i + 1].text.StartsWith("="))
                condition.Append(tokens[++i].text);
            const int equals = EqualsAt(condition);
            if (equals == condition.Length() - 1 && joinable(i + 1) && !tokens[i + 1].text.StartsWith("="))
                condition.Append(tokens[++i].text);
            // No "=", or nothing before it.
            if (equals <= 0) return wrong = i, syntax();
            const NString left = condition.Left(equals);
            const char last = left[left.Length() - 1];
            // Rejects "<=", ">=" and "!=", whose operator character ends up at the end of the left
            // side.
            if (last == '<' || last == '>' || last == '!') return wrong = i, syntax();
            NSqlColumn column;
            if (!FindColumn(table, left, column)) return;
            if (column.field->IsComputed()) return wrong = i, syntax();
            bool quoted = false;
            const NString raw = condition.Mid(equals + 1);
            const NString value = gateway::Unquote(raw, &quoted);
            NField* field = column.field;
            const Taken taken = SetConditionValue(field, column.element, value, quoted, values);
            if (taken == Taken::kRefused) return wrong = i, syntax();
            if (taken == Taken::kNever) {
                impossible = true;
                continue;
            }
            const bool null = !quoted && value == "NULL";
            // The stored text form compares what the field kept. "id=1000 id=1e3" is one
            // criterion; "id=1 id=2" makes the query impossible.
            const NString converted = null ? NString() : field->TextForm(column.element, values);
            bool known = false;
            for (const Seen& s : seen)
                if (s.field == field && s.element == column.element) {
                    known = true;
                    if (s.null != null || !s.converted.SameBytes(converted)) impossible = true;
                }
            if (known) continue;
            seen.push_back({field, column.element, value, quoted, converted, null});
            query.AddCriterion(field, NQuery::kExact, column.element);
        }
    }
    // The values of conditions on one field were overwritten by later ones: set them again.
    for (const Seen& s : seen) {
        // Each entry keeps the first value of its field element, so the row ends with the value
        // the criterion was added for.
        NField::RawAssignment raw;
        SetConditionValue(s.field, s.element, s.value, s.quoted, values);
    }
    std::vector<std::pair<NSqlColumn, bool>> orders; // column, descending
    // ORDER BY is read only for a plain SELECT. An item is a 1-based position among the selected
    // columns, or a column whose qualifier, if any, is the table's name. ASC or DESC may follow
    // only an item with no comma; "ORDER BY a DESC, b" sorts by a descending and then by b.
    if (!deleting && !counting && is(i, "ORDER")) {
        if (!is(i + 1, "BY") || i + 2 >= n) return wrong = i, syntax();
        i += 2;
        for (bool more = true; more;) {
            if (i >= n) return syntax();
            const NString& item = tokens[i].text;
            NSqlColumn order;
            if (IsDigits(item)) {
                const int32_t position = ToInt(item);
                // With three columns selected, "ORDER BY 2" sorts by the second; 0 or 4 is an
                // error.
                if (position < 1 || position > static_cast<int32_t>(columns.size())) return wrong = i, syntax();
                order = columns[static_cast<size_t>(position - 1)];
            } else {
                NString qualifier, rest;
                if (gateway::SplitQualified(item, qualifier, rest) && !(qualifier == table->Name()))
                    return (void)SendError(1054, Format("Unknown column '%s' in table '%s'", &item, &table->Name()));
                if (!FindColumn(table, item, order)) return;
            }
            if (order.field->IsComputed()) return wrong = i, syntax();
            more = tokens[i].comma;
            ++i;
            bool descending = false;
            if (!more && (is(i, "ASC") || is(i, "DESC"))) {
                descending = is(i, "DESC");
                more = tokens[i].comma;
                ++i;
            }
            orders.push_back({order, descending});
        }
    }
    // A limit of -1 means no limit.
    int64_t offset = 0, limit = -1;
    if (!deleting && is(i, "LIMIT")) {
        ++i;
        if (i >= n || !IsDigits(tokens[i].text)) return wrong = i, syntax();
        // "LIMIT 10, 20" and "LIMIT 20 OFFSET 10" both skip 10 rows and send at most 20.
        if (tokens[i].comma) {
            if (i + 1 >= n || !IsDigits(tokens[i + 1].text)) return wrong = i, syntax();
            offset = ToInt64(tokens[i].text);
            limit = ToInt64(tokens[i + 1].text);
            i += 2;
        } else {
            limit = ToInt64(tokens[i].text);
            ++i;
            if (is(i, "OFFSET")) {
                if (i + 1 >= n || !IsDigits(tokens[i + 1].text)) return wrong = i, syntax();
                offset = ToInt64(tokens[i + 1].text);
                i += 2;
            }
        }
    }
    // Tokens left over, such as ORDER BY or LIMIT on a DELETE, are a syntax error quoted from
    // there.
    if (i < n) return wrong = i, syntax();

    if (deleting) {
        // Each matching row is read and copied, with its state and stamp, before the transaction
        // starts. A row that is gone by then is skipped. A row that fails the full condition is
        // not deleted.
        const int64_t count = impossible ? 0 : query.Rows();
        if (query.Failed()) return EngineError(table, query.ErrorText(), true, query.ErrorNumber(), query.ErrorNumberText());
        // The rows are read first; the transaction then checks that nobody
        // changed or deleted them since (lock_version).
        std::vector<std::unique_ptr<NTableData>> rows;
        for (int64_t r = 0; r < count; ++r) {
            if (!query.GetQueryResult(r, true)) {
                if (query.Failed()) return EngineError(table, query.ErrorText(), true, query.ErrorNumber(), query.ErrorNumberText());
                continue;
            }
            NTableData* current = table->CurrentRow();
            if (condition && condition->Evaluate(current) != 1) continue;
            auto copy = std::make_unique<NTableData>(table);
            copy->CopyValues(*current);
            copy->CopyState(*current);
            copy->stamp = current->stamp;
            rows.push_back(std::move(copy));
        }
        // When no row passes, the answer is a plain OK and no transaction is started.
        if (rows.empty()) return SendOk();
        BeginTransaction(table);
        if (Transaction().errorRecorded) {
            // The table could not be locked.
            NDB* db = table->Database();
            const NString message = db->LastMessage(), numberText = db->LastErrorNumberText();
            const uint16_t number = db->LastErrorNumber();
            ClearTransaction(false);
            return EngineError(table, message, true, number, numberText);
        }
        // kCheckVersion checks each copy against the stored row. Any conflict text is kept before
        // the commit clears or replaces it.
        for (auto& row : rows) table->Delete(NTable::kCheckVersion, row.get());
        NString conflict = Transaction().errorRecorded ? Transaction().errorText : NString();
        // Every row counted was deleted: an engine that deletes nothing fails the commit.
        if (CommitTransaction()) return SendOk(rows.size());
        NDB* db = table->Database();
        if (conflict.IsEmpty())
            return EngineError(table, db->LastMessage(), true, db->LastErrorNumber(), db->LastErrorNumberText());
        conflict.ReplaceChar('\r', ' ');
        // A version conflict is answered as 1020 with the conflict's text.
        return SendError(1020, conflict);
    }

    // The rows that pass, each handed to take as the engine reads it; false
    // when reading failed (then the error was answered).
    const auto matching = [&](auto take) {
        if (impossible) return true;
        query.Each([&](NTableData* current) {
            if (condition && condition->Evaluate(current) != 1) return true;
            return take(current);
        });
        if (query.Failed()) return EngineError(table, query.ErrorText(), false, query.ErrorNumber(), query.ErrorNumberText()), false;
        return true;
    };
    if (counting) {
        int64_t found = 0;
        if (!matching([&](NTableData*) { return ++found, true; })) return;
        Column c;
        // The count's column is named by the item as written, and is sent as a 64-bit integer with
        // length 21.
        c.name = tokens[1].text;
        c.length = 21;
        c.type = mysql::kTypeLongLong;
        return SendResult({c}, {Row{Value{NString::FromInt64(found), false}}}, true);
    }

    std::vector<Column> header;
    for (const NSqlColumn& column : columns) {
        Column c;
        c.table = table->Name();
        c.name = column.label;
        header.push_back(c);
    }
    // A 4.1 client gets each row as soon as it is read (the header with the
    // first); a 4.0 client is told the number of rows first, so its rows are
    // kept until the end. A failure before the first row is a plain error.
    std::vector<Row> kept;
    bool started = false;
    int64_t skip = offset, sent = 0;
    // OFFSET and LIMIT count rows that passed the condition. With "LIMIT 10, 20", the first 10 are
    // skipped and 20 are sent; the next call returns false and ends the read. For 4.1 the buffer
    // is flushed once kStreamChunk bytes are pending, and a failed flush stops the read.
    const auto send = [&](NTableData* current) {
        if (limit >= 0 && sent >= limit) return false;
        if (skip > 0) return --skip, true;
        ++sent;
        Row row;
        row.reserve(columns.size());
        for (const NSqlColumn& column : columns) {
            if (column.field->IsNull(column.element, current)) row.push_back({NString(), true});
            else row.push_back({column.field->TextForm(column.element, current), false});
        }
        if (!protocol41_) return kept.push_back(std::move(row)), true;
        if (!started) StartResult(header, -1);
        started = true;
        SendRow(row);
        return channel_.Pending() < kStreamChunk || channel_.Flush();
    };
    if (orders.empty()) {
        if (!matching(send)) return;
    } else if (!SortedRows(query, table, orders, matching, send)) {
        return;
    }
    if (!protocol41_) return SendResult(header, kept, true);
    // A 4.1 result with no rows still gets its header before the end of data.
    if (!started) StartResult(header, -1);
    SendEndOfData();
}

namespace {

// The value of a sort column in a form that compares as the field does;
// texts are kept in one arena shared by the keys.
struct SortKey {
    // Texts are kept as an offset and length into the shared arena rather than as pointers,
    // because the arena moves as it grows.
    union {
        int64_t number;
        double real;
        struct {
            uint32_t at, length;
        } text;
    };
    bool null;
};

// Kind 'c' is read as an unsigned char, so bytes from 128 up sort after the lower ones. NULL is
// recorded beside the value, and the value is still read.
SortKey KeyOf(NField* field, int32_t element, NTableData* row, std::string& texts) {
    SortKey key;
    key.number = 0;
    key.null = field->IsNull(element, row);
    switch (field->Kind()) {
    case 's': {
        const NString& text = static_cast<sNField*>(field)->Get(element, row);
        key.text = {static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(text.Length())};
        texts.append(text.View());
        break;
    }
    case 'f': key.real = static_cast<fNField*>(field)->Get(element, row); break;
    case 'c': key.number = static_cast<unsigned char>(static_cast<cNField*>(field)->Get(element, row)); break;
    case 'd': key.number = static_cast<dNField*>(field)->Get(element, row); break;
    case 't': key.number = static_cast<tNField*>(field)->Get(element, row); break;
    default: key.number = field->GetInt64(element, row); break;
    }
    return key;
}

// Texts compare without regard to case. For 'f', NaN is neither less nor greater than any value,
// so it compares equal to it.
int CompareKeys(char kind, const SortKey& a, const SortKey& b, const std::string& texts) {
    if (kind == 's') {
        const std::string_view all(texts);
        const int c = NString::CompareNoCase(all.substr(a.text.at, a.text.length), all.substr(b.text.at, b.text.length));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (kind == 'f') return a.real < b.real ? -1 : (b.real < a.real ? 1 : 0);
    return a.number < b.number ? -1 : (b.number < a.number ? 1 : 0);
}

} // namespace

// Works in two passes. The first keeps each passing row's id, plus one key per sort column: row
// r's keys sit at r * width onward. The sorted ids then replace the query's results, and each row
// is read again and handed to send. A row deleted meanwhile is skipped, and send returning false
// stops the reading.
template <typename Matching, typename Send>
bool NMySqlGateway::SortedRows(NQuery& query, NTable* table, const std::vector<std::pair<NSqlColumn, bool>>& orders,
                               Matching& matching, Send& send) {
    // Only the ids and the sort columns' values of the rows that pass are
    // kept; after sorting, the rows are read again one by one.
    const size_t width = orders.size();
    std::vector<int64_t> ids;
    std::vector<SortKey> keys;
    std::string texts;
    if (!matching([&](NTableData* current) {
            ids.push_back(current->Id());
            for (const auto& order : orders) keys.push_back(KeyOf(order.first.field, order.first.element, current, texts));
            return true;
        }))
        return false;
    // Arena offsets are 32-bit, so more than 4 GiB of sort text is refused.
    if (texts.size() > UINT32_MAX) return EngineError(table, "Too much text to sort", false), false;
    std::vector<uint32_t> sequence(ids.size());
    for (size_t r = 0; r < sequence.size(); ++r) sequence[r] = static_cast<uint32_t>(r);
    if (width == 1) {
        // One column: values alone decide, and descending is the ascending
        // order turned round.
        const char kind = orders[0].first.field->Kind();
        std::stable_sort(sequence.begin(), sequence.end(),
                         [&](uint32_t a, uint32_t b) { return CompareKeys(kind, keys[a], keys[b], texts) < 0; });
        // The stable sort is turned round for descending, so equal values come out in the reverse
        // of their reading order. With several columns, ties keep the reading order.
        if (orders[0].second) std::reverse(sequence.begin(), sequence.end());
    } else {
        // Several: NULL comes first, then the values, column by column.
        std::stable_sort(sequence.begin(), sequence.end(), [&](uint32_t a, uint32_t b) {
            for (size_t k = 0; k < width; ++k) {
                const SortKey &x = keys[a * width + k], &y = keys[b * width + k];
                // y.null - x.null gives -1 when only x is NULL, so x comes first ascending;
                // descending turns c round and puts NULL last.
                int c = x.null || y.null ? (y.null ? 1 : 0) - (x.null ? 1 : 0)
                                         : CompareKeys(orders[k].first.field->Kind(), x, y, texts);
                if (c != 0) return orders[k].second ? c > 0 : c < 0;
            }
            return false;
        });
    }
    // The keys and texts are freed before the rows are read again.
    keys = {};
    texts = {};
    std::vector<int64_t> sorted;
    sorted.reserve(ids.size());
    for (uint32_t r : sequence) sorted.push_back(ids[r]);
    ids = {};
    sequence = {};
    const int64_t count = static_cast<int64_t>(sorted.size());
    // SetResults replaces the query's results, so GetQueryResult(r) reads the r-th id in sorted
    // order.
    query.SetResults(std::move(sorted));
    for (int64_t r = 0; r < count; ++r) {
        if (!query.GetQueryResult(r, true)) {
            if (query.Failed()) return EngineError(table, query.ErrorText(), false, query.ErrorNumber(), query.ErrorNumberText()), false;
            continue; // deleted meanwhile
        }
        if (!send(table->CurrentRow())) break;
    }
    return true;
}
