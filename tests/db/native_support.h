#pragma once
// The fixture of the native engine's tests: a scratch data directory, the
// engines registered, a schema loaded and connected with the native engine,
// and helpers to write rows through transactions and to look at the files'
// bytes.

#include "DbTestSupport.h"
#include "db/engines/Engines.h"
#include "db/engines/NDBTavrosk.h"
#include "db/engines/NDBTavroskFreeSpace.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"
#include "db/engines/NativeFormat.h"
#include "io/NFile.h"

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

// A shop with most field kinds: texts with and without width, an ENUM, a
// money amount, a date, a date-time, an encoded text, an array; indexes by
// name (case-insensitive texts), by status and date, a counting index and
// one that leaves out rows without e-mail.
inline const char* const kNativeSchema = R"xml(<?xml version="1.0"?>
<Schema>
  <Database name="store">
    <Table name="customer" caption="Customers">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="name" type="VARCHAR(40)"/>
      <Field name="email" type="VARCHAR(80)" null="yes"/>
      <Field name="status" type="ENUM" default="A">
        <Value name="A" description="Active"/><Value name="S"/><Value name="X"/>
      </Field>
      <Field name="credit" type="DECIMAL(12,2)"/>
      <Field name="born" type="DATE" null="yes"/>
      <Field name="seen" type="DATETIME"/>
      <Field name="card" type="VARCHAR(20)" encoded="yes" null="yes"/>
      <Field name="notes" type="TEXT" null="yes"/>
      <Field name="phone" type="VARCHAR(12)" array="2"/>
      <Field name="Sort" type="INT"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_name"><Segment field="name"/><Segment field="Sort"/></Index>
      <Index name="by_status"><Segment field="status"/><Segment field="born"/></Index>
      <Index name="per_status" counting="yes"><Segment field="status"/></Index>
      <Index name="by_email"><Segment field="email" notnull="yes"/></Index>
    </Table>
    <Table name="note" caption="Notes" compress="yes">
      <Field name="id" type="BIGINT" unique="yes"/>
      <Field name="text" type="MEDIUMTEXT"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
    </Table>
  </Database>
</Schema>
)xml";

class NativeTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        RegisterDatabaseEngines();
        dataDir = data.Path() + "/";
    }

    // The configuration naming the scratch data directory.
    std::string Config() const {
        return "<Config><Database id=\"store\"><Type>Tavrosk</Type><Directory>" + dataDir +
               "</Directory></Database></Config>";
    }

    // Registers the schema (once) and connects (creating the directories).
    NDB* Store(const char* schema = kNativeSchema) {
        NString error;
        if (!NDB::Find("store")) {
            EXPECT_TRUE(LoadSchemaText(schema, &error)) << S(error);
        }
        EXPECT_TRUE(config.Parse(N(Config())));
        NDB* db = NDB::Find("store");
        EXPECT_TRUE(db && db->Connect(config, true, true));
        customer = db->Table("customer");
        note = db->Table("note");
        return db;
    }
    NDBTavrosk* Engine(NDB* db = nullptr) {
        if (!db) db = NDB::Find("store");
        return static_cast<NDBTavrosk*>(db->Engine());
    }

    // Saves a new row of table with the given text values in one transaction;
    // its id.
    static int64_t Insert(NTable* table, std::initializer_list<std::pair<const char*, const char*>> values) {
        NTableData* row = table->InsertNew();
        for (const auto& [field, text] : values) table->Field(field)->MySqlConvertFrom(text, 0, row, *text == 0);
        EXPECT_TRUE(table->Save(0, row));
        return row->Id();
    }

    // Changes fields of the stored row with that id.
    static bool Change(NTable* table, int64_t id, std::initializer_list<std::pair<const char*, const char*>> values) {
        NTableData* row = Read(table, id);
        if (!row) return false;
        for (const auto& [field, text] : values) table->Field(field)->MySqlConvertFrom(text, 0, row, *text == 0);
        return table->Save(0, row);
    }

    static bool Remove(NTable* table, int64_t id) {
        NTableData* row = Read(table, id);
        return row && table->Delete(0, row);
    }

    // The rows found by a range read on index with key, as "field" values.
    static std::vector<std::string> Range(NTable* table, const char* index, const NKey& key, const char* field) {
        table->DeleteTableData();
        const int64_t n = table->Engine()->FindKey(table->Index(index), key, false, NDBEngine::kFindRange);
        std::vector<std::string> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(Get(table->GetTableData(i), field));
        return out;
    }

    std::string FilePath(const char* table, const char* extension) const {
        return dataDir + "store/" + table + extension;
    }
    std::string Bytes(const char* table, const char* extension) const {
        return ReadFileText(FilePath(table, extension));
    }
    void WriteBytes(const char* table, const char* extension, const std::string& bytes) const {
        std::ofstream out(FilePath(table, extension), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    static int64_t At(const std::string& bytes, size_t offset, int width = 8) {
        return static_cast<int64_t>(native::LoadLE(reinterpret_cast<const uint8_t*>(bytes.data()) + offset, width));
    }

    ScratchDirectory data;
    std::string dataDir;
    NTable* note = nullptr;
};
