// Makes the data of the gateway benchmark in a directory: schema.xml and
// config.xml for the gateway, the native files of the database "bench" with
// <rows> rows in its table "item", and mariadb.sql with the same rows.
// Usage: bench_gateway_fill <directory> <rows>
#include "base/Format.h"
#include "db/NDB.h"
#include "db/NDataSet.h"
#include "db/NField.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Schema.h"
#include "db/Transaction.h"
#include "db/engines/Engines.h"
#include "io/NFile.h"
#include "xml/NXmlDoc.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Written to schema.xml and also loaded into this process with LoadSchemaText, so the table filled
// below has the same fields the file declares; id is auto_increment, which is why no row sets it.
const char* const kSchema = R"x(<Schema>
  <Database name="bench">
    <Table name="item">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="name" type="VARCHAR(40)"/>
      <Field name="price" type="DECIMAL(10,2)"/>
      <Field name="qty" type="INT"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
    </Table>
  </Database>
</Schema>
)x";

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_gateway_fill <directory> <rows>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int rows = std::atoi(argv[2]);
    // The same config text is written to config.xml and parsed into doc for Connect, so both point
    // the database id "bench" at <dir>/data.
    const std::string config = "<Config><Database id=\"bench\"><Type>Tavrosk</Type><Directory>" + dir +
                               "/data</Directory><Schema>schema.xml</Schema></Database></Config>\n";
    if (!WriteFileText((dir + "/schema.xml").c_str(), kSchema, false) ||
        !WriteFileText((dir + "/config.xml").c_str(), config.c_str(), false))
        return 1;
    (void)std::system(("mkdir -p '" + dir + "/data/bench'").c_str());

    RegisterDatabaseEngines();
    NDataSet set("fill");
    NDataSet::SetDefault(&set);
    NString error;
    NXmlDoc doc;
    // NDB::Find returns null when the loaded schema declares no database "bench"; that case and a
    // failed Connect end with exit code 1.
    if (!LoadSchemaText(kSchema, &error) || !doc.Parse(config.c_str())) return 1;
    NDB* db = NDB::Find("bench");
    if (!db || !db->Connect(doc, true, true)) return 1;
    NTable* item = db->Table("item");
    std::string sql = "CREATE DATABASE bench; USE bench; CREATE TABLE item (id BIGINT(20) NOT NULL AUTO_INCREMENT, "
                      "lock_version BIGINT(20) NOT NULL, name VARCHAR(40) NOT NULL, price DECIMAL(10,2) NOT NULL, "
                      "qty INT(11) NOT NULL, PRIMARY KEY (id));\nSTART TRANSACTION;\n";
    // A rows value of 0, a negative one or a non-number leaves no rows but still writes both SQL
    // wrappers; for i = 1234 the row is name "item 1234", price "234.34", qty 13.
    for (int i = 1; i <= rows; ++i) {
        const NString name = Format("item %l", i);
        const NString price = Format("%l.%(0)2l", i % 1000, i % 100);
        NTableData* row = item->InsertNew();
        item->Field("name")->MySqlConvertFrom(name, 0, row);
        item->Field("price")->MySqlConvertFrom(price, 0, row);
        item->Field("qty")->SetInt64(i % 37, 0, row);
        // A failed Save returns 1 before the SQL file is written and without Disconnect.
        if (!item->Save(0, row)) return 1;
        sql += std::string("INSERT INTO item SET lock_version=1, name='") + name.Text() + "', price=" + price.Text() +
               ", qty=" + std::to_string(i % 37) + ";\n";
        // The row is given back after each save, so the next InsertNew starts from a new one.
        item->DeleteTableData();
    }
    sql += "COMMIT;\n";
    db->Disconnect();
    return WriteFileText((dir + "/mariadb.sql").c_str(), sql.c_str(), false) ? 0 : 1;
}
