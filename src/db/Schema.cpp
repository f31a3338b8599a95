/*
 * Reads an XML schema into databases, tables, fields and indexes, and registers them only when the
 * whole text checks out. LoadSchemaFile reads the file and passes the text to LoadSchemaText,
 * which parses the XML and runs a Loader. Loader::Load walks the Schema, Database, Table, Field
 * and Index elements; each reader checks attributes, child elements and ranges, and the first
 * failure stores a message prefixed with its location path and stops everything. The _id relations
 * are checked last, against every database of the load and those already registered. ParseSqlType
 * turns SQL type text into a code, width, decimals and flag bits for the field reader.
 */
#include "db/Schema.h"

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "xml/NXmlDoc.h"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// One SQL type name for ParseSqlType, with the width it gets when no parentheses follow.
struct TypeName {
    const char* name;
    int32_t code;
    int32_t width; // usual width when none is given; -1: a width is required
};

// Some names share one code, such as INT and INTEGER or DECIMAL and NUMERIC. VARCHAR and VARBINARY
// are the only entries marked -1.
constexpr TypeName kTypes[] = {
    {"TINYINT", NField::kTinyInt, 4},     {"SMALLINT", NField::kSmallInt, 6},
    {"MEDIUMINT", NField::kMediumInt, 9}, {"INT", NField::kInt, 11},
    {"INTEGER", NField::kInt, 11},        {"BIGINT", NField::kBigInt, 20},
    {"DECIMAL", NField::kDecimal, 10},    {"NUMERIC", NField::kDecimal, 10},
    {"FLOAT", NField::kFloat, 0},         {"DOUBLE", NField::kDouble, 0},
    {"DATE", NField::kDate, 10},          {"DATETIME", NField::kDateTime, 19},
    {"TIMESTAMP", NField::kTimestamp, 19}, {"TIME", NField::kTime, 8},
    {"YEAR", NField::kYear, 4},           {"CHAR", NField::kChar, 1},
    {"VARCHAR", NField::kVarChar, -1},    {"BINARY", NField::kBinary, 1},
    {"VARBINARY", NField::kVarBinary, -1}, {"TINYBLOB", NField::kTinyBlob, 0},
    {"BLOB", NField::kBlob, 0},           {"MEDIUMBLOB", NField::kMediumBlob, 0},
    {"LONGBLOB", NField::kLongBlob, 0},   {"TINYTEXT", NField::kTinyText, 0},
    {"TEXT", NField::kText, 0},           {"MEDIUMTEXT", NField::kMediumText, 0},
    {"LONGTEXT", NField::kLongText, 0},   {"ENUM", NField::kEnum, 0},
    {"SET", NField::kSet, 0},
};

// True only for a non-empty run of digits, so signs and blanks fail.
bool IsDigits(const NString& text) { return !text.IsEmpty() && text.IsDigits(); }

// The kinds that can hold a type code; the first is the usual one.
const char* KindsFor(int32_t code, int32_t width) {
    // Example: DECIMAL of width 12 gives "wl", so w by default and l when asked for; CHAR of width
    // 1 gives "cs". Any code not listed, texts and blobs included, allows only s.
    switch (code) {
    case NField::kTinyInt:
    case NField::kSmallInt:
    case NField::kMediumInt:
    case NField::kInt: return "lw";
    case NField::kBigInt: return "w";
    case NField::kDecimal: return width > 0 && width <= 9 ? "lw" : "wl";
    case NField::kFloat:
    case NField::kDouble: return "f";
    case NField::kDate: return "dl";
    case NField::kDateTime:
    case NField::kTimestamp: return "tw";
    case NField::kTime:
    case NField::kYear: return "l";
    case NField::kChar: return width <= 1 ? "cs" : "sc";
    default: return "s";
    }
}

// ReadField has already checked the kind against the letters clwfsdt, so the default case creates
// only s fields.
NField* MakeField(char kind, const NString& name, uint32_t type, int32_t width, int32_t count) {
    switch (kind) {
    case 'c': return new cNField(name, type, width, count);
    case 'l': return new lNField(name, type, width, count);
    case 'w': return new wNField(name, type, width, count);
    case 'f': return new fNField(name, type, width, count);
    case 'd': return new dNField(name, type, width, count);
    case 't': return new tNField(name, type, width, count);
    default: return new sNField(name, type, width, count);
    }
}

// Needs at least one character before a case-insensitive "_id" suffix, so a field named "_id"
// alone is no relation.
bool EndsWithId(const NString& name) {
    return name.Length() > 3 && NString::CompareNoCase(name.Right(3).View(), "_id") == 0;
}

// Collects databases in reading order. Each reader returns false right after Fail, so the first
// error ends the load with error set and nothing registered.
class Loader {
public:
    bool Load(NXmlDoc& doc);
    NString error;
    std::vector<std::unique_ptr<NDB>> databases;

private:
    bool Fail(const NString& where, const NString& what) {
        // Example: where "Database d, Table x" and what "declared twice" give "Database d, Table
        // x: declared twice".
        error = where.IsEmpty() ? what : where + ": " + what;
        return false;
    }
    bool CheckAttributes(NXmlNode* node, const NString& where, std::initializer_list<const char*> allowed);
    bool Flag(NXmlNode* node, const char* name, const NString& where, bool& value);
    bool Number(NXmlNode* node, const char* name, const NString& where, int64_t& value, int64_t low, int64_t high);
    // Element children with the expected name; text and comments are skipped.
    bool Children(NXmlNode* node, const NString& where, std::initializer_list<const char*> names);
    bool ReadDatabase(NXmlNode* node);
    bool ReadTable(NDB* db, NXmlNode* node, const NString& where);
    bool ReadField(NTable* table, NXmlNode* node, const NString& where);
    bool ReadIndex(NTable* table, NXmlNode* node, const NString& where);
    bool CheckDefault(NField* field, const NString& where);
    bool CheckRelations();
    NTable* FindTable(const NString& name) const;
};

bool Loader::CheckAttributes(NXmlNode* node, const NString& where, std::initializer_list<const char*> allowed) {
    // An empty allowed list, as for <Schema>, rejects every attribute.
    for (const NXmlAttrib* attribute : node->Attributes()) {
        bool known = false;
        for (const char* name : allowed)
            if (attribute->Name() == name) known = true;
        if (!known) return Fail(where, Format("unknown attribute %s", &attribute->Name()));
    }
    return true;
}

bool Loader::Flag(NXmlNode* node, const char* name, const NString& where, bool& value) {
    const NXmlAttrib* attribute = node->FindAttribute(name);
    // An absent attribute leaves the flag false. Only yes, true and 1 or no, false and 0 are
    // accepted, exactly as spelled.
    value = false;
    if (!attribute) return true;
    const NString& v = attribute->Value();
    if (v == "yes" || v == "true" || v == "1") value = true;
    else if (!(v == "no" || v == "false" || v == "0"))
        return Fail(where, Format("%p must be yes or no, not \"%s\"", name, &v));
    return true;
}

bool Loader::Number(NXmlNode* node, const char* name, const NString& where, int64_t& value, int64_t low,
                    int64_t high) {
    const NXmlAttrib* attribute = node->FindAttribute(name);
    // An absent attribute leaves value untouched, so callers set their defaults before calling.
    if (!attribute) return true;
    NString v = attribute->Value();
    v.TrimLeftWhite();
    v.TrimRightWhite();
    int64_t n;
    // Hex takes one to eight digits and decimal up to ten, so both fit in int64 before the range
    // check; a sign makes either form fail. Example: " 0x1F " trims to 0x1F and gives 31.
    if (v.StartsWith("0x") || v.StartsWith("0X")) {
        const NString digits = v.Mid(2);
        bool hex = !digits.IsEmpty() && digits.Length() <= 8;
        for (char c : digits.View())
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) hex = false;
        if (!hex) return Fail(where, Format("%p is not a number: \"%s\"", name, &attribute->Value()));
        n = HexToInt(digits.Text(), digits.Length());
    } else {
        if (!IsDigits(v) || v.Length() > 10) return Fail(where, Format("%p is not a number: \"%s\"", name, &attribute->Value()));
        n = ToInt64(v);
    }
    // Example: for flags, 0x100000000 already fails on its nine digits, while 4294967296 passes
    // the digit test and fails here against 0..0xFFFFFFFF.
    if (n < low || n > high) return Fail(where, Format("%p must lie in %w..%w", name, low, high));
    value = n;
    return true;
}

bool Loader::Children(NXmlNode* node, const NString& where, std::initializer_list<const char*> names) {
    // Only the names are checked here; the callers read the elements in their own loops.
    for (NXmlNode* child : node->Children()) {
        if (child->Kind() != NXmlNode::kElement) continue;
        bool known = false;
        for (const char* name : names)
            if (child->Name() == name) known = true;
        if (!known) return Fail(where, Format("unknown element <%s>", &child->Name()));
    }
    return true;
}

bool Loader::Load(NXmlDoc& doc) {
    NXmlNode* root = doc.Root();
    // A missing root or a root of another name fails with no location prefix.
    if (!root || !(root->Name() == "Schema")) return Fail("", "the root element must be <Schema>");
    if (!CheckAttributes(root, "Schema", {}) || !Children(root, "Schema", {"Database"})) return false;
    // Databases are read in document order and relations are checked only after all of them, so an
    // _id field may point to a table declared later.
    for (NXmlNode* child : root->Children())
        if (child->Kind() == NXmlNode::kElement && !ReadDatabase(child)) return false;
    return CheckRelations();
}

bool Loader::ReadDatabase(NXmlNode* node) {
    const NString name = node->Attribute("name");
    const NString where = Format("Database %s", &name);
    // A blank name fails before the attribute check, with just "Database" as its location.
    if (name.IsBlank()) return Fail("Database", "name is missing");
    if (!CheckAttributes(node, where, {"name", "alias", "flags", "child", "closeall", "alternate", "durability"}))
        return false;
    // A name must be new both in this load and among the databases already registered.
    for (const auto& db : databases)
        if (db->Name() == name) return Fail(where, "declared twice");
    if (NDB::Find(name)) return Fail(where, "already registered");
    int64_t flags = 0;
    bool child, closeAll, alternate;
    // flags may use the full 32-bit range, and child and closeall add their bits to it.
    if (!Number(node, "flags", where, flags, 0, 0xFFFFFFFF) || !Flag(node, "child", where, child) ||
        !Flag(node, "closeall", where, closeAll) || !Flag(node, "alternate", where, alternate))
        return false;
    if (child) flags |= NDB::kChild;
    if (closeAll) flags |= NDB::kCloseAll;
    auto db = std::make_unique<NDB>(name, static_cast<uint32_t>(flags));
    db->SetAlias(node->Attribute("alias"));
    db->SetUseAlternate(alternate);
    // durability may be absent; otherwise it must be one of the three words, and it is passed on
    // as written.
    const NString durability = node->Attribute("durability");
    if (!durability.IsEmpty() && !(durability == "full") && !(durability == "normal") && !(durability == "off"))
        return Fail(where, Format("durability must be full, normal or off, not %s", &durability));
    db->SetDurability(durability);
    if (!Children(node, where, {"Table"})) return false;
    // The database joins databases only after every one of its tables has been read.
    for (NXmlNode* child : node->Children())
        if (child->Kind() == NXmlNode::kElement && !ReadTable(db.get(), child, where)) return false;
    databases.push_back(std::move(db));
    return true;
}

bool Loader::ReadTable(NDB* db, NXmlNode* node, const NString& outer) {
    const NString name = node->Attribute("name");
    const NString where = Format("%s, Table %s", &outer, &name);
    if (name.IsBlank()) return Fail(outer, "a table has no name");
    if (!CheckAttributes(node, where,
                         {"name", "caption", "flags", "nostorage", "norelations", "compress", "mirror", "namedelements"}))
        return false;
    // Table names are checked for duplicates within this database only.
    if (db->Table(name)) return Fail(where, "declared twice");
    int64_t flags = 0;
    bool noStorage, noRelations, compress, mirror, namedElements;
    if (!Number(node, "flags", where, flags, 0, 0xFFFFFFFF) || !Flag(node, "nostorage", where, noStorage) ||
        !Flag(node, "norelations", where, noRelations) || !Flag(node, "compress", where, compress) ||
        !Flag(node, "mirror", where, mirror) || !Flag(node, "namedelements", where, namedElements))
        return false;
    if (noStorage) flags |= NTable::kNoStorage;
    if (noRelations) flags |= NTable::kNoRelations;
    if (compress) flags |= NTable::kCompress;
    if (mirror) flags |= NTable::kMirrorSql;
    if (namedElements) flags |= NTable::kNamedElements;
    NTable* table = db->AddTable(new NTable(name, node->Attribute("caption"), static_cast<uint32_t>(flags)));

    if (!Children(node, where, {"Field", "Index"})) return false;
    // Fields are read in a pass of their own before the indexes, so a segment may name a field
    // declared after its index element.
    for (NXmlNode* child : node->Children())
        if (child->Kind() == NXmlNode::kElement && child->Name() == "Field" && !ReadField(table, child, where))
            return false;
    for (NXmlNode* child : node->Children())
        if (child->Kind() == NXmlNode::kElement && child->Name() == "Index" && !ReadIndex(table, child, where))
            return false;

    // Every table needs a unique id: a field named exactly id, or one whose type carries the
    // auto_increment or unique bit. Tables marked nostorage are held to this too.
    bool hasId = false;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* f = table->FieldAt(i);
        if (f->Name() == "id" || (f->Type() & (NField::kAutoIncrement | NField::kUniqueId))) hasId = true;
    }
    if (!hasId) return Fail(where, "no unique id field (a field named id, or one marked unique or auto_increment)");
    return true;
}

bool Loader::ReadField(NTable* table, NXmlNode* node, const NString& outer) {
    const NString name = node->Attribute("name");
    const NString where = Format("%s, Field %s", &outer, &name);
    if (name.IsBlank()) return Fail(outer, "a field has no name");
    if (!CheckAttributes(node, where,
                         {"name", "type", "code", "kind", "width", "decimals", "display_decimals", "array", "null",
                          "unsigned", "zerofill", "auto_increment", "unique", "version", "sort", "encoded",
                          "compressed", "default", "sqlwidth", "computed", "typetext"}))
        return false;
    if (table->Field(name)) return Fail(where, "declared twice");

    int32_t code = 0, width = 0, decimals = 0;
    uint32_t bits = 0;
    const NString typeText = node->Attribute("type");
    const bool hasType = node->FindAttribute("type") != nullptr, hasCode = node->FindAttribute("code") != nullptr;
    // Exactly one of type and code must be given; both or neither fail.
    if (hasType == hasCode) return Fail(where, "give either type or code");
    if (hasType) {
        NString why;
        // ParseSqlType supplies the width, the decimals and the UNSIGNED and ZEROFILL bits,
        // whereas a bare code leaves them all 0.
        if (!ParseSqlType(typeText, code, width, decimals, bits, &why)) return Fail(where, why);
    } else {
        int64_t c = 0;
        if (!Number(node, "code", where, c, 1, 27)) return false;
        code = static_cast<int32_t>(c);
    }
    int64_t n;
    // width and decimals start from the parsed type, so the attributes override the type text.
    // Example: type VARCHAR(40) with width 60 ends at 60.
    n = width;
    if (!Number(node, "width", where, n, 0, 0xFFFF)) return false;
    width = static_cast<int32_t>(n);
    n = decimals;
    if (!Number(node, "decimals", where, n, 0, 15)) return false;
    decimals = static_cast<int32_t>(n);
    // display_decimals stays -1 when it is not given, and array defaults to one element.
    int64_t displayDecimals = -1, count = 1, sqlWidth = 0;
    if (!Number(node, "display_decimals", where, displayDecimals, 0, 15) ||
        !Number(node, "array", where, count, 1, 0xFFFF) || !Number(node, "sqlwidth", where, sqlWidth, 0, 0xFFFF))
        return false;
    // Checked again here because the width attribute may set 0, and because fields given by code
    // never passed through ParseSqlType.
    if ((code == NField::kVarChar || code == NField::kVarBinary) && width == 0)
        return Fail(where, "VARCHAR and VARBINARY need a width");

    bool null, isUnsigned, zeroFill, autoIncrement, unique, version, sort, encoded, compressed, computed;
    if (!Flag(node, "null", where, null) || !Flag(node, "unsigned", where, isUnsigned) ||
        !Flag(node, "zerofill", where, zeroFill) || !Flag(node, "auto_increment", where, autoIncrement) ||
        !Flag(node, "unique", where, unique) || !Flag(node, "version", where, version) ||
        !Flag(node, "sort", where, sort) || !Flag(node, "encoded", where, encoded) ||
        !Flag(node, "compressed", where, compressed) || !Flag(node, "computed", where, computed))
        return false;

    // The kind.
    const char* kinds = KindsFor(code, width);
    // The first letter from KindsFor is the usual kind. An explicit kind must be a known letter
    // and one of those KindsFor allows. Example: CHAR(10) defaults to s and may be c, but not l.
    char kind = kinds[0];
    const NString kindText = node->Attribute("kind");
    if (node->FindAttribute("kind")) {
        if (kindText.Length() != 1 || NString("clwfsdt").Find(kindText[0]) < 0)
            return Fail(where, Format("kind must be one of c, l, w, f, s, d, t, not \"%s\"", &kindText));
        kind = kindText[0];
        if (NString(kinds).Find(kind) < 0) return Fail(where, Format("kind %c cannot hold type code %l", kind, code));
    }
    if ((encoded || compressed) && kind != 's') return Fail(where, "only text fields can be encoded or compressed");
    if (encoded && width == 0) return Fail(where, "an encoded field needs a width");
    if (encoded && compressed) return Fail(where, "a field cannot be both encoded and compressed");

    // The type word, and a check that binding will read back what was asked.
    uint32_t flagBits = (autoIncrement ? NField::kAutoIncrement : 0) | (unique ? NField::kUniqueId : 0) |
                        (version ? NField::kVersion : 0) | (sort ? NField::kSort : 0);
    // The type word ORs together the code, the parsed bits, the option bits and flagBits, with
    // decimals and sqlwidth shifted into place.
    uint32_t type = static_cast<uint32_t>(code) | bits | (isUnsigned ? NField::kUnsigned : 0) |
                    (zeroFill ? NField::kZeroFill : 0) | (null ? NField::kNullAllowed : 0) | flagBits |
                    (static_cast<uint32_t>(decimals) << NField::kDecimalsShift) |
                    (static_cast<uint32_t>(sqlWidth) << NField::kSqlWidthShift);
    if (compressed) type |= NField::kCompressedMarker;
    if (encoded) type |= NField::kEncodedMarker;
    {
        // Each marker counts, and is stripped, only when all of its bits are set, so other parts
        // of the word can form or spoil one. The field fails when a requested marker is lost, an
        // unrequested one appears, the first or second marker shows up, or the bits under 0xF00
        // then differ from flagBits.
        uint32_t t = type;
        bool gotCompressed = false, gotEncoded = false, marker = false;
        if ((t & NField::kCompressedMarker) == NField::kCompressedMarker) t &= ~NField::kCompressedMarker, gotCompressed = true;
        if ((t & NField::kEncodedMarker) == NField::kEncodedMarker) t &= ~NField::kEncodedMarker, gotEncoded = true;
        if ((t & NField::kFirstMarker) == NField::kFirstMarker) marker = true;
        if ((t & NField::kSecondMarker) == NField::kSecondMarker) marker = true;
        if (gotCompressed != compressed || gotEncoded != encoded || marker || (t & 0xF00) != flagBits)
            return Fail(where, "this combination of auto_increment, unique, version, sort, encoded and compressed "
                               "cannot be stored in the type word");
    }

    // The field is added before its values and default are checked; a later failure ends the whole
    // load.
    NField* field = table->AddField(MakeField(kind, name, type, width, static_cast<int32_t>(count)));
    if (displayDecimals >= 0) field->SetDisplayDecimals(static_cast<int32_t>(displayDecimals));
    field->SetDefault(node->Attribute("default"));
    field->SetOwnTypeText(node->Attribute("typetext"));
    field->SetComputed(computed);

    // ENUM and SET values.
    if (!Children(node, where, {"Value"})) return false;
    // The values build a definition of comma-separated names, each optionally followed by | and
    // its description. Example: x with description "X one" and then y give "x|X one,y".
    NString definition;
    int32_t values = 0;
    for (NXmlNode* child : node->Children()) {
        if (child->Kind() != NXmlNode::kElement) continue;
        // A Value child under any other type fails.
        if (code != NField::kEnum && code != NField::kSet) return Fail(where, "only ENUM and SET fields have values");
        if (!CheckAttributes(child, where, {"name", "description"})) return false;
        NString value = child->Attribute("name");
        const NString description = child->Attribute("description");
        value.TrimLeftWhite();
        value.TrimRightWhite();
        if (value.IsEmpty()) return Fail(where, "a value has no name");
        // These characters separate the parts of the definition, so names may hold neither of them
        // and descriptions may not hold the comma.
        if (value.Find(',') >= 0 || value.Find('|') >= 0 || description.Find(',') >= 0)
            return Fail(where, Format("value \"%s\": names cannot hold \",\" or \"|\", descriptions not \",\"", &value));
        if (values++) definition.Append(',');
        definition.Append(value);
        if (!description.IsEmpty()) {
            definition.Append('|');
            definition.Append(description);
        }
    }
    // ENUM and SET need at least one value; every other type stores an empty definition.
    if ((code == NField::kEnum || code == NField::kSet) && values == 0) return Fail(where, "ENUM and SET need values");
    field->SetDefinition(definition);
    return CheckDefault(field, where);
}

bool Loader::CheckDefault(NField* field, const NString& where) {
    const NString& value = field->Default();
    // An empty default is accepted for every type.
    if (value.IsEmpty()) return true;
    NString why;
    // An ENUM default must equal one value name exactly. SET and all other types ask the field's
    // Misfit, whose non-empty text becomes the reason.
    if (field->TypeCode() == NField::kEnum) {
        why = "is not one of the values";
        for (const auto& v : field->EnumValues())
            if (v.first == value) why.Clear();
    } else {
        why = field->Misfit(value);
    }
    if (!why.IsEmpty()) return Fail(where, Format("default \"%s\" does not suit the type: it %s", &value, &why));
    return true;
}

bool Loader::ReadIndex(NTable* table, NXmlNode* node, const NString& outer) {
    const NString name = node->Attribute("name");
    const NString where = Format("%s, Index %s", &outer, &name);
    if (name.IsBlank()) return Fail(outer, "an index has no name");
    if (!CheckAttributes(node, where, {"name", "flags", "unique", "counting", "text"})) return false;
    if (table->Index(name)) return Fail(where, "declared twice");
    int64_t flags = 0;
    bool unique, counting;
    if (!Number(node, "flags", where, flags, 0, 0xFFFFFFFF) || !Flag(node, "unique", where, unique) ||
        !Flag(node, "counting", where, counting))
        return false;
    if (unique) flags |= NIndex::kUnique;
    if (counting) flags |= NIndex::kCounting;
    // The index is added to the table before its segments are read.
    NIndex* index = table->AddIndex(new NIndex(name, static_cast<uint32_t>(flags), node->Attribute("text")));
    if (!Children(node, where, {"Segment"})) return false;
    for (NXmlNode* child : node->Children()) {
        if (child->Kind() != NXmlNode::kElement) continue;
        // Each segment's field must already be in the table, which holds for every declared field
        // because the fields were read first.
        const NString field = child->Attribute("field");
        const NString at = Format("%s, Segment %s", &where, &field);
        if (!CheckAttributes(child, at, {"field", "flags", "notnull", "null", "skip", "constant"})) return false;
        if (!table->Field(field)) return Fail(at, "no such field in the table");
        int64_t segmentFlags = 0;
        bool notNull, null, skip;
        if (!Number(child, "flags", at, segmentFlags, 0, 0xFFFFFFFF) || !Flag(child, "notnull", at, notNull) ||
            !Flag(child, "null", at, null) || !Flag(child, "skip", at, skip))
            return false;
        if (notNull) segmentFlags |= NIndex::kNotNull;
        if (null) segmentFlags |= NIndex::kNull;
        if (skip) segmentFlags |= NIndex::kSkippable;
        // The presence of constant, even with an empty value, sets kConstant, and its text goes
        // with the segment.
        if (child->FindAttribute("constant")) segmentFlags |= NIndex::kConstant;
        index->AddSegment(field, static_cast<uint32_t>(segmentFlags), child->Attribute("constant"));
    }
    if (index->SegmentCount() == 0) return Fail(where, "an index needs at least one segment");
    return true;
}

// Tables of this load are searched first and registered ones after, so a new table hides a
// registered one of the same name.
NTable* Loader::FindTable(const NString& name) const {
    for (const auto& db : databases)
        if (NTable* table = db->Table(name)) return table;
    return NDB::FindTable(name);
}

bool Loader::CheckRelations() {
    for (const auto& db : databases)
        for (int32_t t = 0; t < db->TableCount(); ++t) {
            NTable* table = db->TableAt(t);
            // Tables marked norelations skip this check, leaving their _id fields unbound.
            if (table->Flags() & NTable::kNoRelations) continue;
            for (int32_t f = 0; f < table->FieldCount(); ++f) {
                const NString& name = table->FieldAt(f)->Name();
                if (!EndsWithId(name)) continue;
                // EndsWithId places the last '_' three characters from the end, so the parent name
                // is everything before it. Example: order_line_id names the table order_line.
                int cut = name.Length() - 1;
                while (cut > 0 && name[cut] != '_') --cut;
                const NString parentName = name.Left(cut);
                NTable* parent = FindTable(parentName);
                const NString where = Format("Database %s, Table %s, Field %s", &db->Name(), &table->Name(), &name);
                // The parent needs a field named exactly id; a unique or auto_increment field
                // under another name does not count here.
                if (!parent || !parent->Field("id"))
                    return Fail(where, Format("no table %s with a field id (mark the table norelations to leave _id "
                                              "fields unbound)",
                                              &parentName));
                // The relation field must have the same kind as the parent's id; for example, an l
                // field cannot refer to a w id.
                const char kind = table->FieldAt(f)->Kind(), parentKind = parent->Field("id")->Kind();
                if (kind != parentKind)
                    return Fail(where, Format("kind %c differs from kind %c of %s.id", kind, parentKind, &parentName));
            }
        }
    return true;
}

bool ReadWholeFile(const NString& path, NString& text, NString& why) {
    // Uses POSIX reading, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = open(path.Text(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = Format("cannot open %s (error %l)", &path, errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; any other error closes the file and reports
        // errno.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = Format("cannot read %s (error %l)", &path, errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        // Bytes are appended as they are read, at most 64 KiB per call, until read returns 0.
        text.Append(buffer, static_cast<int>(n));
    }
    close(fd);
    return true;
}

} // namespace

bool ParseSqlType(const NString& text, int32_t& code, int32_t& width, int32_t& decimals, uint32_t& flags,
                  NString* error) {
    // A failure stores its reason only when error is given.
    const auto fail = [&](const NString& why) {
        if (error) *error = why;
        return false;
    };
    NString rest = text;
    rest.TrimLeftWhite();
    int i = 0;
    while (i < rest.Length() && ((rest[i] >= 'A' && rest[i] <= 'Z') || (rest[i] >= 'a' && rest[i] <= 'z'))) ++i;
    const NString name = rest.Left(i);
    const TypeName* type = nullptr;
    for (const TypeName& t : kTypes)
        if (name == t.name) type = &t;
    if (!type) return fail(Format("unknown type \"%s\"", &text));
    code = type->code;
    // The outputs are set before the rest is parsed, and a required width (-1) starts at 0.
    width = type->width < 0 ? 0 : type->width;
    decimals = 0;
    flags = 0;
    rest = rest.Mid(i);
    rest.TrimLeftWhite();
    // Parentheses give the width and optional decimals; they are refused for ENUM and SET.
    if (rest[0] == '(') {
        const int close = rest.Find(')');
        if (close < 0) return fail(Format("missing \")\" in type \"%s\"", &text));
        if (code == NField::kEnum || code == NField::kSet)
            return fail("declare ENUM and SET values with <Value> elements");
        NString inside = rest.Mid(1, close - 1);
        NString first = inside.Field(',', 0), second = inside.Field(',', 1);
        first.TrimLeftWhite(), first.TrimRightWhite(), second.TrimLeftWhite(), second.TrimRightWhite();
        // The width has one to five digits, the decimals one or two, and there are at most two
        // parts. Example: "DECIMAL(12, 2)" gives width 12 and decimals 2.
        if (!IsDigits(first) || first.Length() > 5 || inside.FieldCount(',') > 2 ||
            (inside.FieldCount(',') == 2 && (!IsDigits(second) || second.Length() > 2)))
            return fail(Format("bad width in type \"%s\"", &text));
        width = ToInt(first);
        if (inside.FieldCount(',') == 2) decimals = ToInt(second);
        if (decimals > 15) return fail(Format("more than 15 decimals in type \"%s\"", &text));
        rest = rest.Mid(close + 1);
    }
    // The remaining words are split at spaces. Only UNSIGNED and ZEROFILL are accepted, each any
    // number of times.
    for (;;) {
        rest.TrimLeftWhite();
        if (rest.IsEmpty()) break;
        const int end = rest.Find(' ');
        const NString word = end < 0 ? rest : rest.Left(end);
        if (word == "UNSIGNED") flags |= NField::kUnsigned;
        else if (word == "ZEROFILL") flags |= NField::kZeroFill;
        else return fail(Format("unexpected \"%s\" in type \"%s\"", &word, &text));
        rest = end < 0 ? NString() : rest.Mid(end);
    }
    // Codes from kTinyInt to kDouble count as numbers here.
    if ((flags & (NField::kUnsigned | NField::kZeroFill)) && (code < NField::kTinyInt || code > NField::kDouble))
        return fail(Format("only numbers can be UNSIGNED or ZEROFILL: \"%s\"", &text));
    // Example: VARCHAR and VARCHAR(0) fail here, while VARCHAR(40) passes.
    if (type->width < 0 && width == 0) return fail(Format("type \"%s\" needs a width", &text));
    return true;
}

bool LoadSchemaText(const NString& text, NString* error) {
    NXmlDoc doc;
    NString why;
    // Messages are appended to *error rather than written over it.
    if (!doc.Parse(text, &why)) {
        if (error) error->Append(Format("Schema not readable as XML: %s", &why));
        return false;
    }
    Loader loader;
    if (!loader.Load(doc)) {
        if (error) error->Append(loader.error);
        return false;
    }
    // Databases are registered only after the whole schema has loaded; release hands each one from
    // its unique_ptr to NDB::Register.
    for (auto& db : loader.databases) NDB::Register(db.release());
    return true;
}

bool LoadSchemaFile(const NString& path, NString* error) {
    NString text, why;
    if (!ReadWholeFile(path, text, why)) {
        if (error) error->Append(why);
        return false;
    }
    if (!LoadSchemaText(text, error)) {
        // A load failure gets the path appended after a carriage return, while a read failure's
        // message already names the path.
        if (error) error->Append(Format("\rFile: %s", &path));
        return false;
    }
    return true;
}
