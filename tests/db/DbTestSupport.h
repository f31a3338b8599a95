#pragma once
// The fixture of the framework's tests: an empty database list, the test
// engine registered, a default data set, the error log in a scratch
// directory and the messages to the user captured.

#include "base/Format.h"
#include "db/MemoryEngine.h"
#include "db/NDB.h"
#include "db/NDataSet.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Schema.h"
#include "db/Transaction.h"
#include "support/TestSupport.h"
#include "xml/NXmlDoc.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// Customers and their orders. by_name orders customers by Sort within a
// name; by_customer finds the orders of the current customer by number.
inline const char* const kShopSchema = R"xml(<?xml version="1.0"?>
<Schema>
  <Database name="shop">
    <Table name="customer" caption="Customers">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="name" type="VARCHAR(40)"/>
      <Field name="Sort" type="INT"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_name"><Segment field="name"/><Segment field="Sort"/></Index>
    </Table>
    <Table name="order" caption="Orders">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="customer_id" type="BIGINT"/>
      <Field name="number" type="INT"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_customer"><Segment field="customer_id"/><Segment field="number"/></Index>
    </Table>
  </Database>
</Schema>
)xml";

inline const char* const kShopConfig = R"xml(<Config>
  <Database id="shop"><Type>Memory</Type></Database>
</Config>)xml";

class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryEngine::RegisterTypes();
        MemoryEngine::Reset();
        NDataSet::SetDefault(&rows);
        Messages().clear();
        SetDBMessageHook([](const NString& caption, const NString& text) {
            Messages().emplace_back(S(caption), S(text));
        });
    }
    void TearDown() override {
        Transaction().debug = false;
        ClearTransaction(false);
        NDB::UnregisterAll();
        MemoryEngine::Reset();
        NDataSet::SetDefault(nullptr);
        SetDBMessageHook(nullptr);
        SetDBStatusHook(nullptr);
    }

    // Messages shown to the user (caption, text).
    static std::vector<std::pair<std::string, std::string>>& Messages() {
        static std::vector<std::pair<std::string, std::string>> messages;
        return messages;
    }

    // Registers and connects the shop; customer and order are set.
    NDB* Shop() {
        NString error;
        EXPECT_TRUE(LoadSchemaText(kShopSchema, &error)) << S(error);
        EXPECT_TRUE(config.Parse(kShopConfig));
        NDB* db = NDB::Find("shop");
        EXPECT_TRUE(db && db->Connect(config));
        customer = db->Table("customer");
        order = db->Table("order");
        MemoryEngine::log.clear();
        return db;
    }

    // A stored row, written behind the framework's back.
    static void StoreRow(NTable* table, std::initializer_list<std::pair<const char*, const char*>> values) {
        NTableData row(table);
        for (const auto& [field, text] : values) table->Field(field)->MySqlConvertFrom(text, 0, &row);
        MemoryEngine::Store(&row);
    }

    // Reads the stored row with that id into the table's current row.
    static NTableData* Read(NTable* table, int64_t id) {
        if (table->Engine()->FindKey(table->Index("primary"), NKey::Int64(id), true, 0) != 1) return nullptr;
        return table->CurrentRow();
    }

    static std::string Get(NTableData* row, const char* field) {
        return S(row->Table()->Field(field)->TextForm(0, row));
    }
    static void Put(NTableData* row, const char* field, const char* text) {
        row->Table()->Field(field)->MySqlConvertFrom(text, 0, row);
    }

    ScratchLogDirectory logs;
    NDataSet rows{"test"};
    NXmlDoc config;
    NTable* customer = nullptr;
    NTable* order = nullptr;
};
