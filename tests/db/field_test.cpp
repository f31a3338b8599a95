// Field kinds: storage of elements and null flags, text forms, conversions
// from SQL text, ENUM and SET, SQL literals and types, comparison.

#include "DbTestSupport.h"

#include "base/Dates.h"

#include <cmath>
#include <functional>

namespace {

// Exercises the database field classes against rows of a table built fresh for each test. A
// fixture registers and binds a new one-table database on each call, and each test hands it fields
// allocated in its own case lists so they share one table and one NTableData row. Each case then
// sets, converts, compares or clears values and checks text forms, return values and the shared
// error log. Dec shifts a decimal count into the type flags, so Dec(2) gives a value stored as
// 12345 the text 123.45. Refused input is expected to leave the stored value untouched and to log
// a message naming both the table and the field.
constexpr uint32_t Dec(int decimals) { return static_cast<uint32_t>(decimals) << NField::kDecimalsShift; }

// The databases counter restarts for each test, so the first table a test builds belongs to
// "fields1", the name the log checks search for.
class FieldTest : public DbTest {
protected:
    // A bound table "t" (with an id field) of a new database holding fields.
    NTable* Table(std::vector<NField*> fields, uint32_t flags = 0) {
        // Each call names its database from the incremented counter, so a second call in the same
        // test gives "fields2", and registration does not meet a name already in use.
        auto* db = new NDB(Format("fields%l", ++databases));
        EXPECT_TRUE(NDB::Register(db));
        // kNoRelations is always added to the caller's flags, whatever they are.
        NTable* table = db->AddTable(new NTable("t", NString(), flags | NTable::kNoRelations));
        // An "id" field always comes first, so ClearRow and FieldAt loops also meet it before the
        // test's own fields.
        table->AddField(new wNField("id"));
        for (NField* field : fields) table->AddField(field);
        // Binding runs only after every field is added, and it is expected to succeed before any
        // row is made from the table.
        EXPECT_TRUE(db->Bind());
        return table;
    }
    int databases = 0;
};

// SQL and display text must agree except where a display decimal count differs from the stored
// one. With shown1, 12345 at two decimals is 123.45 in SQL, but one display decimal gives 123.4,
// not 123.5.
TEST_F(FieldTest, TextFormsFollowTypeCodeDecimalsAndZeroFill) {
    struct Case {
        NField* field;
        std::function<void(NField&, NTableData*)> set;
        const char* sql;
        const char* display;
    };
    // These factories build setters that cast to the concrete field kind and always write element
    // 0.
    auto l = [](int32_t v) { return [v](NField& f, NTableData* r) { static_cast<lNField&>(f).Set(v, 0, r); }; };
    auto w = [](int64_t v) { return [v](NField& f, NTableData* r) { static_cast<wNField&>(f).Set(v, 0, r); }; };
    auto d = [](double v) { return [v](NField& f, NTableData* r) { static_cast<fNField&>(f).Set(v, 0, r); }; };
    // A date is held as a day number and a timestamp as seconds, so both are computed once and
    // shared by several cases.
    const int32_t march9 = DayNumber(2024, 3, 9);
    const int64_t stamp = TimestampOf(2024, 3, 9, 13, 5, 7).seconds;
    // shown1 and shown3 are built apart from the list because their display decimals must be set
    // before the table binds them.
    auto* shown1 = new lNField("shown1", NField::kDecimal | Dec(2), 8);
    shown1->SetDisplayDecimals(1);
    auto* shown3 = new lNField("shown3", NField::kDecimal | Dec(2), 8);
    shown3->SetDisplayDecimals(3);
    // Worked cases: 3723 seconds is 01:02:03 and -5400 is -01:30:00. ZEROFILL width 6 pads 123.45
    // to 0123.45, counting digits but not the point. A DOUBLE with no decimals shows -2.5 as -3,
    // rounding the half away from zero. YEAR(2) shows 5 as 05.
    std::vector<Case> cases = {
        {new lNField("date0", NField::kDate), l(0), "0000-00-00", "0000-00-00"},
        {new lNField("date", NField::kDate), l(march9), "2024-03-09", "2024-03-09"},
        {new dNField("ddate", NField::kDate), [&](NField& f, NTableData* r) { static_cast<dNField&>(f).Set(march9, 0, r); },
         "2024-03-09", "2024-03-09"},
        {new lNField("time0", NField::kTime), l(0), "00:00:00", "00:00:00"},
        {new lNField("time", NField::kTime), l(3723), "01:02:03", "01:02:03"},
        {new lNField("negtime", NField::kTime), l(-5400), "-01:30:00", "-01:30:00"},
        {new lNField("year2", NField::kYear, 2), l(0), "00", "00"},
        {new lNField("year4", NField::kYear, 4), l(0), "0000", "0000"},
        {new lNField("year5", NField::kYear, 2), l(5), "05", "05"},
        {new wNField("dt0", NField::kDateTime), w(0), "0000-00-00 00:00:00", "0000-00-00 00:00:00"},
        {new wNField("dt", NField::kTimestamp), w(stamp), "2024-03-09 13:05:07", "2024-03-09 13:05:07"},
        {new tNField("tdt", NField::kDateTime), [&](NField& f, NTableData* r) { static_cast<tNField&>(f).Set(stamp, 0, r); },
         "2024-03-09 13:05:07", "2024-03-09 13:05:07"},
        {new lNField("money", NField::kDecimal | Dec(2), 8), l(12345), "123.45", "123.45"},
        {shown1, l(12345), "123.45", "123.4"},
        {shown3, l(-12345), "-123.45", "-123.450"},
        {new lNField("zf", NField::kInt | NField::kZeroFill, 6), l(42), "000042", "000042"},
        {new lNField("zfdec", NField::kDecimal | NField::kZeroFill | Dec(2), 6), l(12345), "0123.45", "0123.45"},
        {new wNField("zfw", NField::kBigInt | NField::kZeroFill, 8), w(42), "00000042", "00000042"},
        {new fNField("pi", NField::kFloat | Dec(2), 8), d(3.14159), "3.14", "3.14"},
        {new fNField("zfpi", NField::kFloat | NField::kZeroFill | Dec(2), 6), d(3.14159), "0003.14", "0003.14"},
        {new fNField("round", NField::kDouble, 6), d(-2.5), "-3", "-3"},
    };
    // All case fields go into one table, so a single row holds every value.
    std::vector<NField*> fields;
    for (const Case& c : cases) fields.push_back(c.field);
    NTable* table = Table(fields);
    NTableData row(table);
    for (const Case& c : cases) {
        // The field name is streamed so a failure shows which case broke.
        c.set(*c.field, &row);
        EXPECT_EQ(S(c.field->TextForm(0, &row)), c.sql) << S(c.field->Name());
        EXPECT_EQ(S(c.field->TextForm(0, &row, true)), c.display) << S(c.field->Name());
    }
}

// Each case converts SQL text into a fresh row. A refused value leaves the field's cleared form,
// and any expected message must appear in the shared log.
TEST_F(FieldTest, SqlTextConversionsAcceptExactLayoutsAndReportOthers) {
    struct Case {
        NField* field;
        const char* text;
        bool ok;
        const char* stored; // text form afterwards
        const char* message; // in the error log when refused
    };
    // Layouts are exact: a date needs two-digit month and day and a real calendar day, and a
    // datetime needs a space before a two-digit hour. A time, by contrast, accepts 1:2:3, but
    // 12:30 is refused. TINYINT takes -128 to 127, or 0 to 255 when unsigned. DECIMAL width 12
    // with 2 decimals allows 10 integer digits, and it takes 1.230 but not 1.234. A VARCHAR of
    // width 3 takes "abc  " because trailing blanks do not count, while TEXT ignores the width.
    std::vector<Case> cases = {
        {new lNField("d1", NField::kDate), "2024-03-09", true, "2024-03-09", ""},
        {new lNField("d2", NField::kDate), "2024-3-09", false, "0000-00-00",
         "Field has invalid NFIELD_DATE (2024-3-09) in lNField::MySqlConvertFrom()"},
        {new lNField("d3", NField::kDate), "2024/03/09", false, "0000-00-00", "NFIELD_DATE (2024/03/09)"},
        {new lNField("d4", NField::kDate), "2024-02-30", false, "0000-00-00", "NFIELD_DATE (2024-02-30)"},
        {new lNField("d5", NField::kDate), "0000-00-00", true, "0000-00-00", ""},
        {new dNField("d6"), "2024-12-31", true, "2024-12-31", ""},
        {new dNField("d7"), "2024-12-3", false, "0000-00-00",
         "Field has invalid NFIELD_DATE (2024-12-3) in dNField::MySqlConvertFrom()"},
        {new lNField("t1", NField::kTime), "-01:30:00", true, "-01:30:00", ""},
        {new lNField("t2", NField::kTime), "838:59:59", true, "838:59:59", ""},
        {new lNField("t3", NField::kTime), "12:30", false, "00:00:00",
         "Field has invalid NFIELD_TIME (12:30) in lNField::MySqlConvertFrom()"},
        {new wNField("w1", NField::kDateTime), "2024-03-09 13:05:07", true, "2024-03-09 13:05:07", ""},
        {new wNField("w2", NField::kDateTime), "2024-03-09T13:05:07", false, "0000-00-00 00:00:00",
         "Field has invalid NFIELD_DATE (2024-03-09T13:05:07) in wNField::MySqlConvertFrom()"},
        {new wNField("w3", NField::kTimestamp), "2024-03-09 1:05:07", false, "0000-00-00 00:00:00",
         "NFIELD_DATE (2024-03-09 1:05:07)"},
        {new tNField("w4"), "0000-00-00 00:00:00", true, "0000-00-00 00:00:00", ""},
        {new lNField("n1", NField::kDecimal | Dec(2), 8), "123.45", true, "123.45", ""},
        {new lNField("n2", NField::kDecimal | Dec(2), 8), "-0.5", true, "-0.50", ""},
        {new lNField("n3", NField::kDecimal | Dec(2), 8), "7", true, "7.00", ""},
        {new wNField("n4"), "-9000000000", true, "-9000000000", ""},
        {new fNField("n5", NField::kDouble | Dec(3), 10), "2.5e1", true, "25.000", ""},
        {new cNField("c1"), "x", true, "x", ""},
        {new cNField("c2"), "xyz", false, " ", "Field has invalid NFIELD_TEXT (xyz) in cNField::MySqlConvertFrom()"},
        {new sNField("s1", NField::kVarChar, 10), "it's", true, "it's", ""},
        // What does not fit the declared type is refused, never stored changed.
        {new lNField("t4", NField::kTime), "12:60:00", false, "00:00:00", "minutes and seconds below 60"},
        {new lNField("t5", NField::kTime), "-839:00:00", false, "00:00:00", "out of range (-838:59:59 to 838:59:59)"},
        {new lNField("t6", NField::kTime), "99999999:00:00", false, "00:00:00", "NFIELD_TIME (99999999:00:00)"},
        {new lNField("t7", NField::kTime), "1:2:3", true, "01:02:03", ""},
        {new lNField("i1", NField::kTinyInt, 4), "127", true, "127", ""},
        {new lNField("i2", NField::kTinyInt, 4), "128", false, "0",
         "Field has invalid NFIELD_NUMBER (128) in lNField::MySqlConvertFrom()\r\n\"128\" is out of range (-128 to "
         "127)"},
        {new lNField("i3", NField::kTinyInt, 4), "-129", false, "0", "(-129)"},
        {new lNField("i4", NField::kTinyInt | NField::kUnsigned, 4), "255", true, "255", ""},
        {new lNField("i5", NField::kTinyInt | NField::kUnsigned, 4), "-1", false, "0", "(0 to 255)"},
        {new lNField("i6", NField::kInt), "2147483648", false, "0", "(2147483648)"},
        {new wNField("i7", NField::kInt | NField::kUnsigned), "4294967295", true, "4294967295", ""},
        {new wNField("i8", NField::kInt | NField::kUnsigned), "4294967296", false, "0", "(4294967296)"},
        {new wNField("i9"), "9223372036854775807", true, "9223372036854775807", ""},
        {new wNField("i10"), "-9223372036854775808", true, "-9223372036854775808", ""},
        {new wNField("i11"), "9223372036854775808", false, "0", "(9223372036854775808)"},
        {new lNField("i12", NField::kInt), " +007 ", true, "7", ""},
        {new lNField("i13", NField::kInt), "1e3", true, "1000", ""},
        {new lNField("i14", NField::kInt), "12abc", false, "0", "\"12abc\" is not a number"},
        {new lNField("i15", NField::kInt), "1,000", false, "0", "(1,000)"},
        {new wNField("m1", NField::kDecimal | Dec(2), 12), "9999999999.99", true, "9999999999.99", ""},
        {new wNField("m2", NField::kDecimal | Dec(2), 12), "99999999999.99", false, "0.00",
         "is out of range (-9999999999.99 to 9999999999.99)"},
        {new wNField("m3", NField::kDecimal | Dec(2), 12), "1.230", true, "1.23", ""},
        {new wNField("m4", NField::kDecimal | Dec(2), 12), "1.234", false, "0.00", "has more than 2 decimals"},
        {new fNField("f1", NField::kDouble), "0.1", false, "0", "has decimals, the field keeps none"},
        {new fNField("f2", NField::kDouble), "nan", false, "0", "(nan)"},
        {new fNField("f3", NField::kDouble), "inf", false, "0", "(inf)"},
        {new fNField("f4", NField::kDouble), "1e300", false, "0", "(1e300)"},
        {new fNField("f5", NField::kDouble | Dec(3)), "1e16", false, "0.000", "(1e16)"},
        {new fNField("f6", NField::kDouble | Dec(3)), "-1e15", true, "-1000000000000000.000", ""},
        {new fNField("f7", NField::kDouble | Dec(2)), ".5", true, "0.50", ""},
        {new sNField("s2", NField::kVarChar, 3), "abcd", false, "", "\"abcd\" is longer than 3 bytes"},
        {new sNField("s3", NField::kVarChar, 3), "abc  ", true, "abc  ", ""},
        {new sNField("s4", NField::kText, 3), "abcd", true, "abcd", ""},
    };
    // Every case field is bound into one table first, since conversion writes into that table's
    // row.
    std::vector<NField*> fields;
    for (const Case& c : cases) fields.push_back(c.field);
    NTable* table = Table(fields);
    NTableData row(table);
    for (const Case& c : cases) {
        // Conversion targets element 0 only; its result must match the case's acceptance.
        EXPECT_EQ(c.field->MySqlConvertFrom(c.text, 0, &row), c.ok) << c.text;
        EXPECT_EQ(S(c.field->TextForm(0, &row)), c.stored) << c.text;
        // An empty message means only the result and stored text are checked. The log accumulates
        // across cases, so it is searched rather than compared.
        if (*c.message) {
            EXPECT_NE(logs.Log().find(c.message), std::string::npos) << c.message;
        }
    }
    // Every refusal names the table and the field.
    EXPECT_NE(logs.Log().find("NTable: fields1.t\r\nNField: d2\r\nField has invalid"), std::string::npos);
}

// numbers has three elements and texts has two, so indices 0 to 2 and 0 to 1 are valid.
TEST_F(FieldTest, ElementMinusOneSetsEveryElementAndOutOfRangeIsReported) {
    auto* numbers = new lNField("numbers", NField::kInt, 11, 3);
    auto* texts = new sNField("texts", NField::kVarChar, 10, 2);
    NTable* table = Table({numbers, texts});
    NTableData row(table);

    // Element -1 writes the value to every element at once.
    numbers->Set(7, -1, &row);
    EXPECT_EQ(numbers->Get(0, &row), 7);
    EXPECT_EQ(numbers->Get(1, &row), 7);
    EXPECT_EQ(numbers->Get(2, &row), 7);
    numbers->Set(9, 1, &row);
    // Reading the elements as digits gives 7, 9, 7, which is 797, so only element 1 changed.
    EXPECT_EQ(numbers->Get(0, &row) * 100 + numbers->Get(1, &row) * 10 + numbers->Get(2, &row), 797);
    texts->Set("ab", -1, &row);
    EXPECT_EQ(S(texts->Get(1, &row)), "ab");
    // Up to here every index was valid, so nothing has been logged.
    EXPECT_EQ(logs.Log(), "");

    // Index 3 is one past the last element, so the write is refused and logged.
    numbers->Set(1, 3, &row);
    // An invalid index still yields a readable pointer, whose value is 0.
    EXPECT_EQ(*numbers->GetPointer(-2, &row), 0);
    EXPECT_EQ(S(texts->GetReference(2, &row)), "");
    const std::string log = logs.Log();
    // Each log entry puts the table, the field and the message on separate lines, joined by CRLF.
    EXPECT_NE(log.find("NTable: fields1.t\r\nNField: numbers\r\nArray 3 out of range in lNField::Set()"),
              std::string::npos);
    EXPECT_NE(log.find("Array -2 out of range in lNField::GetPointer()"), std::string::npos);
    EXPECT_NE(log.find("NField: texts\r\nArray 2 out of range in sNField::GetReference()"), std::string::npos);
    // The rejected writes changed nothing.
    EXPECT_EQ(numbers->Get(2, &row), 7);
}

// Each field first gets an in-range value. Out-of-range setters must then return false, log the
// value and range, and keep that earlier value.
TEST_F(FieldTest, SettersRefuseValuesOutsideTheTypeAndKeepTheOldOne) {
    auto* tiny = new lNField("tiny", NField::kTinyInt, 4);
    auto* word = new lNField("word", NField::kInt);
    auto* money = new wNField("money", NField::kDecimal | Dec(2), 12);
    auto* real = new fNField("real", NField::kDouble | Dec(3));
    auto* name = new sNField("name", NField::kVarChar, 3);
    auto* secret = new sNField("secret", NField::kBlob | NField::kEncodedMarker, 3);
    NTable* table = Table({tiny, word, money, real, name, secret});
    NTableData row(table);
    // On money, which has two decimals, Set(5) is a raw scaled value and reads as 0.05. The double
    // real stays 5 and prints as 5.000.
    tiny->Set(5, 0, &row);
    word->Set(5, 0, &row);
    money->Set(5, 0, &row);
    real->Set(5, 0, &row);
    name->Set("old", 0, &row);
    secret->Set("old", 0, &row);
    EXPECT_EQ(logs.Log(), "");

    struct Case {
        std::function<bool()> set;
        const char* message;
    };
    // SetInt64 returns nothing, so its lambda supplies false. For money, 1000000000000 raw is
    // 10000000000.00, one integer digit too many. With three decimals, real is limited to
    // ±9223372036854775.807, so 1e16 is refused. The BLOB field, although encoded, still enforces
    // its width of 3.
    const Case cases[] = {
        {[&] { return tiny->Set(128, 0, &row); },
         "NField: tiny\r\nValue 128 is out of range (-128 to 127) in lNField::Set()"},
        {[&] { return tiny->Set(-129, 0, &row); }, "Value -129 is out of range (-128 to 127) in lNField::Set()"},
        // Checked before it is narrowed to 32 bits, where it would be 0.
        {[&] { word->SetInt64(int64_t{1} << 32, 0, &row); return false; },
         "Value 4294967296 is out of range (-2147483648 to 2147483647) in lNField::SetInt64()"},
        {[&] { return money->Set(1000000000000, 0, &row); },
         "Value 10000000000.00 is out of range (-9999999999.99 to 9999999999.99) in wNField::Set()"},
        {[&] { return real->Set(std::nan(""), 0, &row); }, "Value nan is out of range"},
        {[&] { return real->Set(-HUGE_VAL, 0, &row); }, "Value -inf is out of range"},
        {[&] { return real->Set(1e16, 0, &row); },
         "Value 10000000000000000 is out of range (-9223372036854775.808 to 9223372036854775.807) in fNField::Set()"},
        {[&] { return name->Set("abcd", 0, &row); }, "Text of 4 bytes is longer than the width 3 in sNField::Set()"},
        {[&] { return secret->Set("abcd", 0, &row); }, "NField: secret\r\nText of 4 bytes is longer than the width 3"},
    };
    for (const Case& c : cases) {
        // Each refused setter must both return false and leave its message in the log.
        EXPECT_FALSE(c.set()) << c.message;
        EXPECT_NE(logs.Log().find(c.message), std::string::npos) << c.message << "\n" << logs.Log();
    }
    // After all the refusals, every field still shows its first value: 0.05, 5.000, "old" for the
    // text kinds, and 5 otherwise.
    for (NField* f : std::vector<NField*>{tiny, word, money, real, name, secret})
        EXPECT_EQ(S(f->TextForm(0, &row)), f == money ? "0.05" : f == real ? "5.000" : f->Kind() == 's' ? "old" : "5")
            << S(f->Name());

    // Trailing blanks do not count; a double keeps its value until it is stored.
    EXPECT_TRUE(name->Set("abc   ", 0, &row));
    // 1.0005 reads back exactly even with three decimals, so rounding happens only when the value
    // is stored.
    EXPECT_TRUE(real->Set(1.0005, 0, &row));
    EXPECT_EQ(real->Get(0, &row), 1.0005);
    // Stored rows and search keys are taken as they are.
    {
        // While this RawAssignment object is alive, Set skips its range check. The braces end its
        // lifetime right after the write of 1000.
        NField::RawAssignment raw;
        EXPECT_TRUE(tiny->Set(1000, 0, &row));
    }
    // The raw write persists after the scope ends, even though a TINYINT could not normally hold
    // 1000.
    EXPECT_EQ(tiny->Get(0, &row), 1000);
}

// A null flag is set only when three conditions hold at once: the call asks for null, the field
// allows it, and the value is empty (0 or blank text).
TEST_F(FieldTest, NullFlagNeedsRequestPermissionAndEmptyValue) {
    auto* nullable = new lNField("nullable", NField::kInt | NField::kNullAllowed);
    auto* strict = new lNField("strict", NField::kInt);
    auto* text = new sNField("text", NField::kVarChar | NField::kNullAllowed, 10);
    auto* letter = new cNField("letter", NField::kChar | NField::kNullAllowed);
    NTable* table = Table({nullable, strict, text, letter});
    NTableData row(table);

    struct Case {
        std::function<void()> set;
        NField* field;
        bool null;
    };
    // In order: null is granted, then refused for the non-empty 5, then not requested. Next,
    // strict lacks kNullAllowed. Blank text with the request becomes null, and "x" does not.
    const Case cases[] = {
        {[&] { nullable->Set(0, 0, &row, true); }, nullable, true},
        {[&] { nullable->Set(5, 0, &row, true); }, nullable, false},
        {[&] { nullable->Set(0, 0, &row, false); }, nullable, false},
        {[&] { strict->Set(0, 0, &row, true); }, strict, false},
        {[&] { text->Set("   ", 0, &row, true); }, text, true},
        {[&] { text->Set("x", 0, &row, true); }, text, false},
        {[&] { letter->Set(0, 0, &row, true); }, letter, true},
    };
    // The case index is streamed to identify which case failed.
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].set();
        EXPECT_EQ(cases[i].field->IsNull(0, &row), cases[i].null) << i;
    }
    // An empty CHAR is stored as a space unless null is requested.
    letter->Set(0, 0, &row);
    // Without a null request, a 0 character is stored as a space.
    EXPECT_EQ(letter->Get(0, &row), ' ');
    letter->Set(0, 0, &row, true);
    // With a null request, the stored character stays 0.
    EXPECT_EQ(letter->Get(0, &row), 0);
}

// ENUM and SET definitions list comma-separated members, each optionally followed by "|" and a
// description. Input is matched against member values, never against descriptions.
TEST_F(FieldTest, EnumMembersMatchBeforeTheirDescription) {
    auto* status = new sNField("status", NField::kEnum);
    // The members are O, C and Cancelled; the text after each "|" is only a description.
    status->SetDefinition("O|Open order,C|Closed,Cancelled|Called off");
    // The default O is what empty input selects.
    status->SetDefault("O");
    auto* rights = new sNField("rights", NField::kSet);
    // The SET members are read, write and admin; write carries a description.
    rights->SetDefinition("read,write|may change,admin");
    NTable* table = Table({status, rights});
    NTableData row(table);

    struct Case {
        const char* input;
        const char* stored; // nullptr: refused
    };
    const Case cases[] = {
        {"C", "C"},           // exact, before its "|"
        {"o", "O"},           // without case
        {"Canc", "Cancelled"}, // a shorter value selects the value it starts
        {"", "O"},            // empty selects the default
        {"Open order", nullptr}, // a description is not a value
        {"X", nullptr},
    };
    // The field is reset to C before each case, so a refused input shows up as C still being
    // stored.
    for (const Case& c : cases) {
        status->Set("C", 0, &row);
        status->Set(c.input, 0, &row);
        EXPECT_EQ(S(status->Get(0, &row)), c.stored ? c.stored : "C") << c.input;
    }
    // Refusals are logged under sNField::Set with the rejected text.
    EXPECT_NE(logs.Log().find("String Open order is not an ENUM member in sNField::Set()"), std::string::npos);
    {
        // Inside this raw scope, membership is not checked, so any text is stored.
        sNField::RawAssignment raw;
        status->Set("anything", 0, &row);
    }
    EXPECT_EQ(S(status->Get(0, &row)), "anything");

    // For an ENUM the value is the member's position counting from 1, so C is 2 and cancelled (any
    // case) is 3. For a SET each member is a bit: read 1, write 2, admin 4. "read, admin" is 1 + 4
    // = 5, and an unknown member gives 0 and logs.
    EXPECT_EQ(status->TavroskGetValue("C"), 2);
    EXPECT_EQ(status->TavroskGetValue("cancelled"), 3);
    EXPECT_EQ(rights->TavroskGetValue("read, admin"), 5);
    EXPECT_EQ(rights->TavroskGetValue("write"), 2);
    EXPECT_EQ(rights->TavroskGetValue("delete"), 0);
    EXPECT_NE(logs.Log().find("Cannot find value (delete) in sNField::TavroskGetValue(NString)"), std::string::npos);
    // SqlType lists only the member values, quoted, and leaves out the descriptions.
    EXPECT_EQ(S(status->SqlType()), "ENUM('O','C','Cancelled')");
    EXPECT_EQ(S(rights->SqlType()), "SET('read','write','admin')");
}

// Text kinds are quoted with backslash escapes. A decimal is written unquoted and a date quoted,
// while a null field becomes NULL.
TEST_F(FieldTest, SqlLiteralsAreQuotedAndEscaped) {
    auto* text = new sNField("text", NField::kVarChar | NField::kNullAllowed, 40);
    auto* letter = new cNField("letter");
    auto* money = new lNField("money", NField::kDecimal | Dec(2), 8);
    auto* date = new dNField("date");
    NTable* table = Table({text, letter, money, date});
    NTableData row(table);

    // This NString has nine bytes with a NUL inside. The quote, double quote, backslash and NUL
    // are each escaped, the NUL as \0.
    text->Set(NString("a'b\"c\\d\0e", 9), 0, &row);
    EXPECT_EQ(S(text->SqlValue(0, &row)), "'a\\'b\\\"c\\\\d\\0e'");
    // Empty text with a null request on a nullable field gives the bare word NULL.
    text->Set("", 0, &row, true);
    EXPECT_EQ(S(text->SqlValue(0, &row)), "NULL");
    // A CHAR holding a space counts as empty and is written as ''.
    letter->Set(' ', 0, &row);
    EXPECT_EQ(S(letter->SqlValue(0, &row)), "''");
    letter->Set('q', 0, &row);
    EXPECT_EQ(S(letter->SqlValue(0, &row)), "'q'");
    // Raw -1999 with two decimals is written as -19.99, without quotes.
    money->Set(-1999, 0, &row);
    EXPECT_EQ(S(money->SqlValue(0, &row)), "-19.99");
    date->Set(DayNumber(2000, 1, 2), 0, &row);
    EXPECT_EQ(S(date->SqlValue(0, &row)), "'2000-01-02'");
}

TEST_F(FieldTest, SqlTypesFollowCodesWidthsAndMarkers) {
    struct Case {
        NField* field;
        const char* type;
    };
    // A kInt with decimals becomes DECIMAL. A decimal of width 0 gets DECIMAL(10,3), and FLOAT of
    // width 0 gets no parentheses. A cNField of width 0 still reports CHAR(1). The encoded marker
    // makes VARCHAR report BLOB, and compressed TEXT becomes LONGBLOB.
    std::vector<Case> cases = {
        {new lNField("a", NField::kInt, 11), "INT(11)"},
        {new lNField("b", NField::kInt | NField::kUnsigned, 10), "INT(10) UNSIGNED"},
        {new lNField("c", NField::kSmallInt | NField::kZeroFill | NField::kUnsigned, 5), "SMALLINT(5) UNSIGNED ZEROFILL"},
        {new lNField("d", NField::kInt | Dec(2), 9), "DECIMAL(9,2)"},
        {new wNField("e", NField::kDecimal | Dec(3), 0), "DECIMAL(10,3)"},
        {new fNField("f", NField::kDouble | Dec(4), 12), "DOUBLE(12,4)"},
        {new fNField("g", NField::kFloat, 0), "FLOAT"},
        {new lNField("h", NField::kYear, 4), "YEAR(4)"},
        {new tNField("i", NField::kTimestamp), "TIMESTAMP"},
        {new cNField("j", NField::kChar, 0), "CHAR(1)"},
        {new sNField("k", NField::kChar, 3), "CHAR(3)"},
        {new sNField("l", NField::kVarChar, 40), "VARCHAR(40)"},
        {new sNField("m", NField::kBinary, 2), "BINARY(2)"},
        {new sNField("n", NField::kVarBinary, 16), "VARBINARY(16)"},
        {new sNField("o", NField::kMediumText), "MEDIUMTEXT"},
        {new sNField("p", NField::kVarChar | NField::kEncodedMarker, 30), "BLOB"},
        {new sNField("q", NField::kText | NField::kCompressedMarker), "LONGBLOB"},
    };
    std::vector<NField*> fields;
    for (const Case& c : cases) fields.push_back(c.field);
    // Binding a table is required here even though only the fields are inspected.
    Table(fields);
    for (const Case& c : cases) EXPECT_EQ(S(c.field->SqlType()), c.type) << S(c.field->Name());
    // Storage codes are checked as fixed numbers for three entries: index 0 (INT), 8 (TIMESTAMP)
    // and 11 (VARCHAR).
    EXPECT_EQ(cases[0].field->StorageCode(), 17);
    EXPECT_EQ(cases[8].field->StorageCode(), 49);
    EXPECT_EQ(cases[11].field->StorageCode(), 1);

    // A table that mirrors an SQL table uses the SQL width and its own forms.
    auto* wide = new lNField("wide", NField::kInt | (7u << NField::kSqlWidthShift), 11);
    auto* fixed = new sNField("fixed", NField::kChar, 8);
    auto* varying = new sNField("varying", NField::kVarChar, 2);
    auto* real = new fNField("real", NField::kDouble | Dec(2), 10);
    // Under kMirrorSql, this own type text is returned verbatim in place of DOUBLE(10,2).
    real->SetOwnTypeText("double");
    Table({wide, fixed, varying, real}, NTable::kMirrorSql);
    EXPECT_EQ(S(wide->SqlType()), "INT(7)");
    EXPECT_EQ(S(fixed->SqlType()), "CHAR(8)");
    EXPECT_EQ(S(varying->SqlType()), "VARCHAR(2)");
    EXPECT_EQ(S(real->SqlType()), "double");
}

// CompareToField returns -1, 0 or 1. Texts compare ignoring case and trailing blanks, and fields
// of different storage give 0 and log.
TEST_F(FieldTest, CompareToFieldOrdersValuesOfOneKind) {
    auto* number = new wNField("number");
    auto* other = new wNField("other");
    auto* text = new sNField("text", NField::kVarChar, 10);
    auto* real = new fNField("real");
    NTable* table = Table({number, other, text, real});
    NTableData a(table), b(table);

    struct Case {
        int64_t x, y;
        int order;
    };
    // Two cases differ only above bit 31, namely 2^40 against 1 and 2^32+1 against 2^32, so the
    // order must come from all 64 bits.
    const Case numbers[] = {{1, 1, 0}, {1, 2, -1}, {2, 1, 1}, {-1, 1, -1}, {int64_t{1} << 40, 1, 1}, {(int64_t{1} << 32) + 1, int64_t{1} << 32, 1}};
    for (const Case& c : numbers) {
        number->Set(c.x, 0, &a);
        other->Set(c.y, 0, &b);
        EXPECT_EQ(number->CompareToField(&a, *other, &b), c.order) << c.x << " " << c.y;
    }
    // "Apple" and "apple  " compare equal: case and trailing blanks are ignored.
    text->Set("Apple", 0, &a);
    text->Set("apple  ", 0, &b);
    EXPECT_EQ(text->CompareToField(&a, *text, &b), 0);
    text->Set("pear", 0, &b);
    EXPECT_EQ(text->CompareToField(&a, *text, &b), -1);
    EXPECT_FALSE(text->Equals(0, &a, &b));

    // number is a wNField and real an fNField, so the comparison is refused and yields 0.
    EXPECT_EQ(number->CompareToField(&a, *real, &b), 0);
    EXPECT_NE(logs.Log().find("Storage types are different in CompareToField"), std::string::npos);

    // Equality of one element compares null flags unless only values count.
    number->Set(0, 0, &a);
    number->Set(0, 0, &b);
    // Only row a is flagged null, so the two rows differ solely in their flags.
    number->SetNull(0, &a, true);
    // Passing true compares values only, so the differing flags are ignored.
    EXPECT_TRUE(number->Equals(0, &a, &b, true));
    EXPECT_FALSE(number->Equals(0, &a, &b));
}

// The provider recomputes the value on each read, including the read behind TextForm.
TEST_F(FieldTest, ValueProviderIsAskedOnEveryRead) {
    auto* computed = new lNField("computed");
    computed->SetComputed(true);
    NTable* table = Table({computed});
    int calls = 0;
    // Each call writes element + 40 + calls. The first read gives 0 + 40 + 1 = 41, and TextForm's
    // read gives 42.
    computed->SetValueProvider([&](NField& field, int32_t element, NTableData& row) {
        ++calls;
        static_cast<lNField&>(field).Set(element + 40 + calls, element, &row);
    });
    NTableData row(table);
    EXPECT_EQ(computed->Get(0, &row), 41);
    EXPECT_EQ(S(computed->TextForm(0, &row)), "42");
    // A computed field has no stored item, so the table's single stored item is the id field.
    EXPECT_EQ(computed->Item(), -1); // not a stored item
    EXPECT_EQ(table->StoredItems(), 1);
}

// ClearRow must leave every buffer exactly as converting each field's default text would. This
// covers all kinds, with and without nulls, arrays, and empty and given defaults.
TEST_F(FieldTest, ClearingARowGivesEveryKindWhatItsDefaultConvertsTo) {
    // Every kind, nulls allowed or not, arrays, and defaults empty or set:
    // ClearRow must leave the buffers as converting each default does.
    const uint32_t null = NField::kNullAllowed;
    // The fourth constructor argument gives an element count, so cn, ln, fn, sn and dn are arrays.
    std::vector<NField*> fields = {
        new cNField("c"),          new cNField("cn", NField::kChar | null, 1, 2),
        new lNField("l"),          new lNField("ln", NField::kInt | null, 11, 3),
        new lNField("ld", NField::kDate), new wNField("w"),
        new wNField("wn", NField::kBigInt | null), new fNField("f"),
        new fNField("fn", NField::kDouble | null, 16, 2), new sNField("s", NField::kVarChar, 8),
        new sNField("sn", NField::kVarChar | null, 8, 3), new dNField("d"),
        new dNField("dn", NField::kDate | null, 10, 2), new tNField("t"),
        new tNField("tn", NField::kDateTime | null),
    };
    auto* given = new lNField("given", NField::kInt | null);
    given->SetDefault("42");
    auto* givenText = new sNField("given_text", NField::kVarChar, 8);
    givenText->SetDefault("abc");
    fields.push_back(given);
    fields.push_back(givenText);
    NTable* table = Table(fields);
    // Every buffer is filled with non-default junk, so any slot that ClearRow or conversion skips
    // shows up as a mismatch.
    const auto scribble = [](NTableData& row) {
        std::fill(row.fixed.begin(), row.fixed.end(), 0x5A);
        std::fill(row.nulls.begin(), row.nulls.end(), 2);
        std::fill(row.texts.begin(), row.texts.end(), NString("xyz"));
        std::fill(row.dates.begin(), row.dates.end(), 7);
        std::fill(row.times.begin(), row.times.end(), 9);
    };
    NTableData cleared(table), converted(table);
    scribble(cleared);
    scribble(converted);
    table->ClearRow(&cleared);
    // Each default, the id field's included, is converted into all elements (-1). Null is
    // requested only when the default is empty.
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
        NField* f = table->FieldAt(i);
        f->MySqlConvertFrom(f->Default(), -1, &converted, f->Default().IsEmpty());
    }
    EXPECT_EQ(cleared.fixed, converted.fixed);
    EXPECT_EQ(cleared.nulls, converted.nulls);
    EXPECT_EQ(cleared.texts, converted.texts);
    EXPECT_EQ(cleared.dates, converted.dates);
    EXPECT_EQ(cleared.times, converted.times);
    // The given default of 42 reaches the cleared row.
    EXPECT_EQ(given->GetInt64(0, &cleared), 42);
    // An empty default on a nullable field gives null even on the last element. On the
    // non-nullable s it does not.
    EXPECT_TRUE(static_cast<sNField*>(table->Field("sn"))->IsNull(2, &cleared));
    EXPECT_FALSE(static_cast<sNField*>(table->Field("s"))->IsNull(0, &cleared));
}

} // namespace
