// The schema declaration: the documented example, refused schemas, type
// texts.

#include "DbTestSupport.h"

namespace {

class SchemaTest : public DbTest {};

TEST_F(SchemaTest, DocumentedExampleLoadsRegistersAndBinds) {
    NString error;
    // ZIL_SOURCE_DIR points the test at the same example file the documentation shows, a match
    // checked by ExampleInTheDocumentIsTheExampleFile.
    ASSERT_TRUE(LoadSchemaFile(ZIL_SOURCE_DIR "/docs/examples/schema.xml", &error)) << S(error);
    // The loaded databases are walked with First and Next, in declaration order: shop first, then
    // archive.
    ASSERT_EQ(NDB::Count(), 2);
    NDB* shop = NDB::First();
    NDB* archive = shop->Next();
    EXPECT_EQ(S(shop->Name()), "shop");
    EXPECT_EQ(shop->Flags(), NDB::kCloseAll);
    EXPECT_EQ(S(archive->Name()), "archive");
    EXPECT_EQ(archive->Flags(), NDB::kChild);
    EXPECT_EQ(S(archive->Alias()), "old_shop");
    EXPECT_EQ(shop->TableCount(), 5);

    NTable* customer = shop->Table("customer");
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(S(customer->Caption()), "Customers");
    struct FieldCase {
        const char* table;
        const char* field;
        char kind;
        int32_t code;
        int32_t width;
        int32_t decimals;
        int32_t count;
    };
    // Each case gives kind letter, type code, width, stored decimals and array count; phone is the
    // one field declared with three elements.
    const FieldCase fields[] = {
        {"customer", "id", 'w', NField::kBigInt, 19, 0, 1},
        {"customer", "name", 's', NField::kVarChar, 40, 0, 1},
        {"customer", "status", 's', NField::kEnum, 0, 0, 1},
        {"customer", "credit_limit", 'w', NField::kDecimal, 12, 2, 1},
        {"customer", "phone", 's', NField::kVarChar, 20, 0, 3},
        {"customer", "created", 't', NField::kDateTime, 19, 0, 1},
        {"customer", "birthday", 'd', NField::kDate, 10, 0, 1},
        {"customer", "Sort", 'l', NField::kInt, 11, 0, 1},
        {"product", "id", 'l', NField::kInt, 10, 0, 1},
        {"product", "code", 's', NField::kChar, 8, 0, 1},
        {"product", "grade", 'c', NField::kChar, 1, 0, 1},
        {"product", "price", 'w', NField::kDecimal, 10, 2, 1},
        {"product", "weight", 'f', NField::kDouble, 10, 3, 1},
        {"product", "stock", 'w', NField::kInt, 11, 0, 1},
        {"order", "delivery_time", 'l', NField::kTime, 8, 0, 1},
        {"order_line", "product_id", 'l', NField::kInt, 10, 0, 1},
    };
    for (const FieldCase& c : fields) {
        NField* f = shop->Table(c.table)->Field(c.field);
        ASSERT_NE(f, nullptr) << c.field;
        EXPECT_EQ(f->Kind(), c.kind) << c.field;
        EXPECT_EQ(f->TypeCode(), c.code) << c.field;
        EXPECT_EQ(f->Width(), c.width) << c.field;
        EXPECT_EQ(f->StoredDecimals(), c.decimals) << c.field;
        EXPECT_EQ(f->ArrayCount(), c.count) << c.field;
    }
    NField* status = customer->Field("status");
    EXPECT_EQ(S(status->Definition()), "A|Active,S|Suspended,X|Closed");
    EXPECT_EQ(S(customer->Field("rights")->Definition()), "order,invoice,credit|may buy on credit");
    // credit_limit is stored with two decimals but shown with none, so stored and display decimals
    // are kept apart.
    EXPECT_EQ(customer->Field("credit_limit")->DisplayDecimals(), 0);
    EXPECT_TRUE(customer->Field("email")->NullAllowed());
    // line_total belongs to order_line, where it is computed; customer has no field of that name.
    EXPECT_TRUE(customer->Field("line_total") == nullptr);
    EXPECT_TRUE(shop->Table("order_line")->Field("line_total")->IsComputed());
    EXPECT_TRUE(shop->Table("product")->Field("shelf")->IsZeroFill());
    EXPECT_TRUE(shop->Table("price_list")->Flags() & NTable::kNoStorage);

    NIndex* active = customer->Index("active_by_name");
    ASSERT_EQ(active->SegmentCount(), 2);
    // The first segment of active_by_name is the constant "A", not a field value, which is why its
    // text is checked on its own.
    EXPECT_EQ(active->Segments()[0].flags, NIndex::kConstant);
    EXPECT_EQ(S(active->Segments()[0].constant), "A");
    EXPECT_EQ(S(active->Text()), "active customers by name");
    EXPECT_EQ(customer->Index("by_email")->Segments()[0].flags, NIndex::kNotNull);
    EXPECT_EQ(customer->Index("without_email")->Segments()[0].flags, NIndex::kNull);
    EXPECT_EQ(customer->Index("without_email")->Segments()[1].flags, NIndex::kSkippable);
    EXPECT_EQ(shop->Table("order")->Index("per_day")->Flags(), NIndex::kCounting);
    EXPECT_EQ(customer->Index("primary")->Flags(), NIndex::kUnique);
    NTable* legacy = archive->Table("legacy");
    EXPECT_EQ(legacy->Flags(), NTable::kMirrorSql | NTable::kNamedElements);
    EXPECT_EQ(archive->Table("old_order")->Flags(), NTable::kNoRelations | NTable::kCompress);

    // Connected through the test engine, everything binds.
    ASSERT_TRUE(config.Parse(R"xml(<Config>
        <Database id="shop"><Type>Memory</Type></Database>
        <Database id="old_shop"><Type>Memory</Type></Database>
      </Config>)xml"));
    ASSERT_TRUE(shop->Connect(config));
    // Connecting archive fails with the flag false and succeeds with the other flag set.
    EXPECT_FALSE(archive->Connect(config, false));
    ASSERT_TRUE(archive->Connect(config, true, false, true));
    EXPECT_TRUE(customer->Field("card_number")->IsEncoded());
    EXPECT_TRUE(customer->Field("notes")->IsCompressed());
    // The encoded card_number field is typed BLOB, and the status field's ENUM type lists its
    // value codes in declaration order.
    EXPECT_EQ(S(customer->Field("card_number")->SqlType()), "BLOB");
    EXPECT_EQ(S(status->SqlType()), "ENUM('A','S','X')");
    EXPECT_EQ(S(customer->Field("lock_version")->SqlType()), "BIGINT(19) UNSIGNED");
    EXPECT_EQ(S(legacy->Field("amount")->SqlType()), "double");
    EXPECT_EQ(S(legacy->Field("id")->SqlType()), "INT(7)");
    EXPECT_EQ(shop->Table("order")->Field("customer_id")->RelationTable(), customer);
    EXPECT_EQ(customer->VersionField(), customer->Field("lock_version"));
    EXPECT_EQ(customer->SortField(), customer->Field("Sort"));

    // New rows start at the defaults.
    NTableData row(customer);
    EXPECT_EQ(S(status->TextForm(0, &row)), "A");
    EXPECT_EQ(S(customer->Field("credit_limit")->TextForm(0, &row)), "0.00");
    EXPECT_TRUE(customer->Field("email")->IsNull(0, &row));
    EXPECT_FALSE(customer->Field("name")->IsNull(0, &row));
    NTableData product(shop->Table("product"));
    EXPECT_EQ(S(shop->Table("product")->Field("grade")->TextForm(0, &product)), "B");
    // The empty log shows that loading, connecting and reading defaults wrote nothing.
    EXPECT_EQ(logs.Log(), "");
}

TEST_F(SchemaTest, RefusedSchemasRegisterNothingAndSayWhy) {
    struct Case {
        // Texts that start with "<Field" are wrapped as well, so the first one becomes database d,
        // table t, with only an id field.
        const char* schema; // a whole text when it starts with "<", else the fields of table t
        const char* message;
    };
    const Case cases[] = {
        {"<Schema><Database name=\"d\">", "Schema not readable as XML"},
        {"<Tables/>", "the root element must be <Schema>"},
        {"<Schema><Database><Table name=\"t\"/></Database></Schema>", "Database: name is missing"},
        {"<Schema><Database name=\"d\"/><Database name=\"D\"/></Schema>", "Database D: declared twice"},
        {"<Schema><Database name=\"d\" flags=\"12x\"/></Schema>", "flags is not a number: \"12x\""},
        {"<Schema><Database name=\"d\"><View/></Database></Schema>", "Database d: unknown element <View>"},
        {"<Field name=\"id\" type=\"INT\" nul=\"yes\"/>", "Database d, Table t, Field id: unknown attribute nul"},
        {"<Field name=\"id\" type=\"INTEGRAL\"/>", "unknown type \"INTEGRAL\""},
        {"<Field name=\"id\" type=\"INT\" code=\"4\"/>", "give either type or code"},
        {"<Field name=\"id\" code=\"28\"/>", "code must lie in 1..27"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"s\" type=\"VARCHAR\"/>", "type \"VARCHAR\" needs a width"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"s\" type=\"VARCHAR(9)\" kind=\"l\"/>",
         "Field s: kind l cannot hold type code 15"},
        {"<Field name=\"id\" type=\"INT\" kind=\"x\"/>", "kind must be one of c, l, w, f, s, d, t"},
        {"<Field name=\"id\" type=\"INT\" encoded=\"yes\"/>", "only text fields can be encoded or compressed"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"s\" type=\"TEXT\" encoded=\"yes\"/>",
         "an encoded field needs a width"},
        {"<Field name=\"id\" type=\"INT\" version=\"yes\" sort=\"yes\"/>", "cannot be stored in the type word"},
        {"<Field name=\"id\" type=\"INT\" unique=\"yes\" sort=\"yes\"/>", "cannot be stored in the type word"},
        {"<Field name=\"id\" type=\"INT\" auto_increment=\"yes\" unique=\"yes\" version=\"yes\"/>",
         "cannot be stored in the type word"},
        {"<Field name=\"id\" type=\"INT\" null=\"maybe\"/>", "null must be yes or no, not \"maybe\""},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"e\" type=\"ENUM\"/>", "ENUM and SET need values"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"e\" type=\"ENUM('a','b')\"/>",
         "declare ENUM and SET values with <Value> elements"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"e\" type=\"ENUM\"><Value name=\"a,b\"/></Field>",
         "names cannot hold"},
        {"<Field name=\"id\" type=\"INT\"><Value name=\"a\"/></Field>", "only ENUM and SET fields have values"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"e\" type=\"ENUM\" default=\"Z\"><Value name=\"a\"/></Field>",
         "default \"Z\" does not suit the type"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"d\" type=\"DATE\" default=\"2024-2-1\"/>",
         "default \"2024-2-1\" does not suit the type"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"n\" type=\"TINYINT\" default=\"300\"/>",
         "default \"300\" does not suit the type: it is out of range (-128 to 127)"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"ID\" type=\"INT\"/>", "Field ID: declared twice"},
        {"<Field name=\"key\" type=\"INT\"/>", "Table t: no unique id field"},
        {"<Field name=\"id\" type=\"INT\"/><Index name=\"i\"><Segment field=\"nope\"/></Index>",
         "Index i, Segment nope: no such field in the table"},
        {"<Field name=\"id\" type=\"INT\"/><Index name=\"i\"/>", "an index needs at least one segment"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"ghost_id\" type=\"INT\"/>",
         "Field ghost_id: no table ghost with a field id"},
        {"<Field name=\"id\" type=\"INT\"/><Field name=\"t_id\" type=\"BIGINT\"/>",
         "Field t_id: kind w differs from kind l of t.id"},
        {"<Field name=\"id\" type=\"INT UNSIGNED\"/><Field name=\"s\" type=\"TEXT ZEROFILL\"/>",
         "only numbers can be UNSIGNED or ZEROFILL"},
    };
    for (const Case& c : cases) {
        // A text starting with "<" is used whole unless it begins with "<Field"; so "<Tables/>"
        // stays as it is, while "<Field name=\"key\" .../>" gets the Schema, Database d and Table
        // t elements around it.
        const std::string text = c.schema[0] == '<' && std::string(c.schema).rfind("<Field", 0) != 0
                                     ? c.schema
                                     : std::string("<Schema><Database name=\"d\"><Table name=\"t\">") + c.schema +
                                           "</Table></Database></Schema>";
        NString error;
        EXPECT_FALSE(LoadSchemaText(N(text), &error)) << text;
        // Messages are matched as parts of the error text, which may carry more, such as the
        // "Database d, Table t" path before the field.
        EXPECT_NE(S(error).find(c.message), std::string::npos) << S(error) << "\n  expected: " << c.message;
        // Every refused schema leaves the registry empty, even when a database was declared before
        // the error.
        EXPECT_EQ(NDB::Count(), 0) << text;
    }

    // A name that is already registered refuses the whole file.
    ASSERT_TRUE(LoadSchemaText("<Schema><Database name=\"one\"/></Schema>"));
    NString error;
    // Database two comes before the clash with one but is not registered either, so the count
    // stays 1.
    EXPECT_FALSE(LoadSchemaText("<Schema><Database name=\"two\"/><Database name=\"one\"/></Schema>", &error));
    EXPECT_NE(S(error).find("Database one: already registered"), std::string::npos) << S(error);
    EXPECT_EQ(NDB::Count(), 1);
    // A relation may name a table registered earlier.
    EXPECT_TRUE(LoadSchemaText("<Schema><Database name=\"three\"><Table name=\"t\"><Field name=\"id\" type=\"INT\"/>"
                               "</Table></Database></Schema>"));
    // t_id resolves to table t of database three, and both id fields are INT, so the kinds agree,
    // unlike the refused BIGINT t_id case.
    EXPECT_TRUE(LoadSchemaText("<Schema><Database name=\"four\"><Table name=\"u\"><Field name=\"id\" type=\"INT\"/>"
                               "<Field name=\"t_id\" type=\"INT\"/></Table></Database></Schema>",
                               &error))
        << S(error);

    // A file that cannot be opened gives an error naming the path.
    EXPECT_FALSE(LoadSchemaFile("/nonexistent/schema.xml", &error));
    EXPECT_NE(S(error).find("cannot open /nonexistent/schema.xml"), std::string::npos);
}

TEST(SchemaDocument, ExampleInTheDocumentIsTheExampleFile) {
    const std::string doc = ReadFileText(ZIL_SOURCE_DIR "/docs/schema.md");
    const std::string file = ReadFileText(ZIL_SOURCE_DIR "/docs/examples/schema.xml");
    // The example is the first xml fence after the heading; start + 7 skips the seven characters
    // of the opening fence line, and the text up to the closing fence, last newline included, must
    // equal the file exactly.
    const size_t section = doc.find("## Complete example");
    ASSERT_NE(section, std::string::npos);
    const size_t start = doc.find("```xml\n", section);
    ASSERT_NE(start, std::string::npos);
    const size_t end = doc.find("```", start + 7);
    EXPECT_EQ(doc.substr(start + 7, end - start - 7), file);
}

TEST_F(SchemaTest, TypeTextsGiveCodeWidthDecimalsAndFlags) {
    struct Case {
        const char* text;
        int32_t code, width, decimals;
        uint32_t flags;
    };
    // Words are matched in any letter case, with spaces around them ignored. Types given without a
    // width take a default: INT 11, NUMERIC (read as DECIMAL) 10, CHAR 1, DATE 10, and 0 for
    // FLOAT, LONGTEXT, blobs and SET. A space after the comma in the decimals is accepted.
    const Case cases[] = {
        {"INT", NField::kInt, 11, 0, 0},
        {"int(5)", NField::kInt, 5, 0, 0},
        {" BIGINT(20) unsigned ", NField::kBigInt, 20, 0, NField::kUnsigned},
        {"SMALLINT(4) UNSIGNED ZEROFILL", NField::kSmallInt, 4, 0, NField::kUnsigned | NField::kZeroFill},
        {"DECIMAL(12, 2)", NField::kDecimal, 12, 2, 0},
        {"NUMERIC", NField::kDecimal, 10, 0, 0},
        {"DOUBLE(10,3)", NField::kDouble, 10, 3, 0},
        {"FLOAT", NField::kFloat, 0, 0, 0},
        {"DATE", NField::kDate, 10, 0, 0},
        {"DATETIME", NField::kDateTime, 19, 0, 0},
        {"TIMESTAMP", NField::kTimestamp, 19, 0, 0},
        {"TIME", NField::kTime, 8, 0, 0},
        {"YEAR(2)", NField::kYear, 2, 0, 0},
        {"CHAR", NField::kChar, 1, 0, 0},
        {"VARCHAR(255)", NField::kVarChar, 255, 0, 0},
        {"VARBINARY(16)", NField::kVarBinary, 16, 0, 0},
        {"LONGTEXT", NField::kLongText, 0, 0, 0},
        {"TINYBLOB", NField::kTinyBlob, 0, 0, 0},
        {"SET", NField::kSet, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t code, width, decimals;
        uint32_t flags;
        ASSERT_TRUE(ParseSqlType(c.text, code, width, decimals, flags)) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        EXPECT_EQ(width, c.width) << c.text;
        EXPECT_EQ(decimals, c.decimals) << c.text;
        EXPECT_EQ(flags, c.flags) << c.text;
    }
    // Each text is refused: empty, an unclosed or non-numeric width, three numbers, the SIGNED
    // word, 16 decimals in a width of 10, and VARCHAR without a width.
    for (const char* bad : {"", "INT(", "INT(x)", "DECIMAL(1,2,3)", "INT SIGNED", "DECIMAL(10,16)", "VARCHAR"}) {
        int32_t code, width, decimals;
        uint32_t flags;
        EXPECT_FALSE(ParseSqlType(bad, code, width, decimals, flags)) << bad;
    }
}

} // namespace
