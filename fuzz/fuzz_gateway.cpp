// libFuzzer target: the packets a MySQL client sends to the gateway. The
// input is cut into packets by their 4-byte headers (lengths clamped to
// what is left); the first is taken as the login packet, every other one is
// answered as a command against a small native database.
#include "base/Error.h"
#include "db/NDB.h"
#include "db/NDataSet.h"
#include "db/engines/Engines.h"
#include "db/engines/MySqlPacket.h"
#include "db/gateway/NMySqlGateway.h"
#include "db/gateway/SqlText.h"
#include "io/NFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The schema written beside the configuration: one table with an auto-increment key, a nullable
// date, a two-element array field, a computed decimal, and a unique and a non-unique index for the
// commands to run against.
const char* const kSchema = R"x(<Schema>
  <Database name="shop">
    <Table name="customer">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="name" type="VARCHAR(40)"/>
      <Field name="born" type="DATE" null="yes"/>
      <Field name="phone" type="VARCHAR(20)" array="2"/>
      <Field name="total" type="DECIMAL(10,2)" computed="yes"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_name"><Segment field="name"/></Index>
    </Table>
  </Database>
</Schema>)x";

NMySqlGateway* Gateway() {
    // The gateway is built once, on the first call; every later input reuses the same gateway,
    // data set and temporary directory.
    static NMySqlGateway* gateway = [] {
        char pattern[] = "/tmp/zil-fuzz-gateway-XXXXXX";
        // If mkdtemp fails, the files go straight into /tmp.
        const std::string dir = mkdtemp(pattern) ? pattern : "/tmp";
        WriteFileText((dir + "/schema.xml").c_str(), kSchema, false);
        // The Directory element points at the temporary directory, and the Schema element names
        // the file written just above, relative to it.
        const std::string config = "<Config><Database id=\"shop\"><Type>Tavrosk</Type><Directory>" + dir +
                                   "</Directory><Schema>schema.xml</Schema><Sql><Name id=\"shop\"/><Name id=\"s2\"/>"
                                   "</Sql></Database></Config>";
        WriteFileText((dir + "/config.xml").c_str(), config.c_str(), false);
        (void)std::system(("mkdir -p '" + dir + "/shop'").c_str());
        SetErrorLogDirectory((dir + "/").c_str());
        RegisterDatabaseEngines();
        auto* g = new NMySqlGateway((dir + "/config.xml").c_str());
        NString error;
        // A configuration that fails to load aborts the whole run.
        if (!g->LoadConfiguration(&error)) std::abort();
        // This is static so that the default data set outlives the lambda that registers it.
        static NDataSet rows("fuzz");
        NDataSet::SetDefault(&rows);
        return g;
    }();
    return gateway;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NMySqlGateway* gateway = Gateway();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    bool first = true;
    while (at + mysql::kHeaderSize <= input.size()) {
        // The first three header bytes form a little-endian length (05 00 00 gives 5); the fourth
        // header byte is not read.
        size_t length = static_cast<uint8_t>(input[at]) | (static_cast<uint8_t>(input[at + 1]) << 8) |
                        (static_cast<size_t>(static_cast<uint8_t>(input[at + 2])) << 16);
        at += mysql::kHeaderSize;
        // With 10 bytes left and a stated length of 0xFFFFFF, the payload is the last 10 bytes.
        if (length > input.size() - at) length = input.size() - at;
        const NString payload(input.substr(at, length));
        at += length;
        if (first) {
            gateway->TakeLogin(payload);
            first = false;
            continue;
        }
        // Once Answer returns false, the rest of the input is not sent as packets.
        if (!gateway->Answer(payload)) break;
    }
    // The statement helpers on the whole input too.
    const NString text(input);
    // These run whatever the packet loop did, even on inputs shorter than one header.
    const NString clean = gateway::CleanStatement(text);
    for (const gateway::SqlToken& token : gateway::Tokenize(clean)) {
        (void)gateway::Unquote(token.text);
        int64_t scaled = 0;
        (void)gateway::ScaleNumber(token.text, 2, scaled);
    }
    // Strings are read until the reader fails or reaches the end of the input.
    mysql::PayloadReader reader(input);
    while (reader.Ok() && !reader.AtEnd()) (void)reader.String();
    return 0;
}
