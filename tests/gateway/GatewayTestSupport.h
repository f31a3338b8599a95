/*
 * Builds the shop database on disk, starts the gateway program on it, and talks to that program as
 * MySQL clients do. ShopFiles writes the schema and config into a scratch directory and fills the
 * native files through the engine. It then unregisters everything, so that only the gateway
 * process holds the data. Gateway::Start takes ShopFiles::Config() and learns the port the program
 * chose, which NodeRun and RawClient then connect to. The row tables feed both the native fill and
 * ShopSql, so row ids follow vector order in both the gateway and MariaDB.
 */
#pragma once
// What the gateway tests share: a native database with a few rows made in
// a scratch directory, the gateway program started on it, a raw MySQL
// packet client for byte-exact checks, and the npm client (node + the npm
// package mysql, installed into tests/gateway/node by scripts/setup.sh).

#include "base/NString.h"
#include "db/NDB.h"
#include "db/NDataSet.h"
#include "db/NField.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Schema.h"
#include "db/Transaction.h"
#include "db/engines/Engines.h"
#include "db/engines/MySqlPacket.h"
#include "peers/PeerProcess.h"
#include "support/TestSupport.h"
#include "xml/NXmlDoc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace gw {

// Both paths come from the ZIL_SOURCE_DIR and ZIL_BINARY_DIR macros, which the build must define
// for this header to compile.
inline std::string NodeDir() { return std::string(ZIL_SOURCE_DIR) + "/tests/gateway/node"; }
inline std::string Program() { return std::string(ZIL_BINARY_DIR) + "/zilclient"; }

// node with the npm package mysql, which scripts/setup.sh installs into
// tests/gateway/node (npm install --prefix tests/gateway/node).
inline constexpr const char* kNodeClientMissing =
    "node with the npm package mysql (npm install --prefix tests/gateway/node)";
// Tests call this before NodeRun and skip with kNodeClientMissing when it is false.
inline bool NodeClientReady() {
    // The check runs once per test process and is then cached. It needs node somewhere on PATH and
    // a readable package.json of the mysql package under NodeDir().
    static const bool ready = !peers::OnPath("node").empty() &&
                              access((NodeDir() + "/node_modules/mysql/package.json").c_str(), R_OK) == 0;
    return ready;
}

// The shop: customers with an array field, a nullable date and a decimal,
// and their orders. The same rows are loaded into MariaDB by the
// differential test (kShopSql).
inline const char* const kShopSchema = R"x(<Schema>
  <Database name="shop">
    <Table name="customer" caption="Customers">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="name" type="VARCHAR(40)"/>
      <Field name="city" type="VARCHAR(40)"/>
      <Field name="credit" type="DECIMAL(12,2)"/>
      <Field name="born" type="DATE" null="yes"/>
      <Field name="phone" type="VARCHAR(20)" array="2"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_name"><Segment field="name"/></Index>
    </Table>
    <Table name="order" caption="Orders">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="customer_id" type="BIGINT"/>
      <Field name="number" type="INT"/>
      <Field name="ordered" type="DATETIME"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_customer"><Segment field="customer_id"/><Segment field="number"/></Index>
    </Table>
    <Table name="note" caption="Notes">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="lock_version" type="BIGINT"/>
      <Field name="body" type="VARCHAR(60)"/>
      <Field name="amount" type="DECIMAL(8,3)" null="yes"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
    </Table>
  </Database>
</Schema>)x";

struct CustomerRow {
    // Each field is text in MySQL form, as passed to MySqlConvertFrom and pasted into ShopSql. A
    // null born means a NULL date, and an empty phone text means an empty array element.
    const char *name, *city, *credit, *born, *phone0, *phone1;
};
// The position in this list fixes the auto-increment id: Anna is 1, Bert 2, Cleo 3, Dag 4 and Eva
// 5. OrderRow::customer and the tests' id filters rely on that.
inline const std::vector<CustomerRow>& Customers() {
    static const std::vector<CustomerRow> rows = {
        {"Anna", "Oslo", "12.50", "1990-03-09", "555-1", "555-2"},
        {"Bert", "Bergen", "0.00", nullptr, "556-1", ""},
        {"Cleo", "Oslo", "-3.75", "1985-12-31", "", ""},
        {"Dag", "Tromso", "100.00", "2001-01-01", "557-1", "557-9"},
        {"Eva", "Bergen", "7.05", nullptr, "", "558-2"},
    };
    return rows;
}
struct OrderRow {
    // customer is a 1-based position in Customers(), so 4 means Dag. number counts that customer's
    // orders.
    int customer, number;
    const char* ordered;
};
// Order ids are 1 to 6 in this order, so Dag's orders are ids 4, 5 and 6.
inline const std::vector<OrderRow>& Orders() {
    static const std::vector<OrderRow> rows = {
        {1, 1, "2024-01-05 10:00:00"}, {1, 2, "2024-02-01 09:30:00"}, {2, 1, "2024-01-20 17:45:10"},
        {4, 1, "2023-12-24 23:59:59"}, {4, 2, "2024-03-01 00:00:00"}, {4, 3, "2024-03-02 12:00:00"},
    };
    return rows;
}

// Notes: texts with quotes, backslashes and bytes 0x80-0xFF (UTF-8), and
// nullable decimals.
struct NoteRow {
    // A null amount stands for SQL NULL, which is different from the row whose amount is "0".
    const char *body, *amount;
};
inline const std::vector<NoteRow>& Notes() {
    static const std::vector<NoteRow> rows = {
        {"it's", "1.5"}, {"back\\slash", nullptr}, {"caf\xC3\xA9 \xC3\xBF", "-0.001"}, {"", "0"}, {"say \"hi\"", "12345.678"},
    };
    return rows;
}

// The same schema and rows as SQL for MariaDB.
inline std::string ShopSql(const std::string& database) {
    // The script creates and selects the database, then builds the three tables. The two-element
    // phone array appears as the columns phone and phone_1.
    std::string sql = "CREATE DATABASE " + database + "; USE " + database + ";" +
                      "CREATE TABLE customer (id BIGINT(20) NOT NULL AUTO_INCREMENT, lock_version BIGINT(20) NOT NULL, "
                      "name VARCHAR(40) NOT NULL, city VARCHAR(40) NOT NULL, credit DECIMAL(12,2) NOT NULL, born DATE "
                      "NULL, phone VARCHAR(20) NOT NULL, phone_1 VARCHAR(20) NOT NULL, PRIMARY KEY (id), KEY by_name "
                      "(name));"
                      "CREATE TABLE `order` (id BIGINT(20) NOT NULL AUTO_INCREMENT, lock_version BIGINT(20) NOT NULL, "
                      "customer_id BIGINT(20) NOT NULL, number INT(11) NOT NULL, ordered DATETIME NOT NULL, PRIMARY "
                      "KEY (id), KEY by_customer (customer_id, number));"
                      "CREATE TABLE note (id BIGINT(20) NOT NULL AUTO_INCREMENT, lock_version BIGINT(20) NOT NULL, "
                      "body VARCHAR(60) NOT NULL, amount DECIMAL(8,3) NULL, PRIMARY KEY (id)) DEFAULT CHARSET=utf8mb4;";
    for (const NoteRow& note : Notes()) {
        std::string body;
        // A quote or backslash is prefixed with a backslash, so it's becomes it\'s and back\slash
        // becomes back\\slash. Other bytes, including the UTF-8 ones, pass unchanged.
        for (const char* c = note.body; *c; ++c) body += (*c == '\'' || *c == '\\' ? "\\" : "") + std::string(1, *c);
        // Notes are inserted first here, but every table has its own auto-increment, so ids still
        // match the native fill.
        sql += "INSERT INTO note SET lock_version=1, body='" + body + "', amount=" + (note.amount ? note.amount : "NULL") + ";";
    }
    for (const CustomerRow& c : Customers())
        sql += std::string("INSERT INTO customer SET lock_version=1, name='") + c.name + "', city='" + c.city +
               "', credit=" + c.credit + ", born=" + (c.born ? std::string("'") + c.born + "'" : "NULL") +
               ", phone='" + c.phone0 + "', phone_1='" + c.phone1 + "';";
    for (const OrderRow& o : Orders())
        sql += "INSERT INTO `order` SET lock_version=1, customer_id=" + std::to_string(o.customer) +
               ", number=" + std::to_string(o.number) + ", ordered='" + o.ordered + "';";
    return sql;
}

// A scratch directory with schema.xml, config.xml and the native files of
// the shop holding the rows above. Nothing stays registered in this process.
class ShopFiles {
public:
    // sqlPart goes inside the shop Database element, and extraConfig goes after it as a direct
    // child of Config. The tests pass settings such as LockWait or MaxConnections this way.
    explicit ShopFiles(const std::string& extraConfig = std::string(), const std::string& sqlPart = std::string()) {
        peers::WriteFile(dir / "schema.xml", kShopSchema);
        // The data directory is an absolute path under the scratch directory. The schema file is
        // named relative to it, which is why schema.xml is written beside config.xml.
        config = "<Config>\n  <Database id=\"shop\"><Type>Tavrosk</Type><Directory>" + dir.Path() +
                 "/data</Directory><Schema>schema.xml</Schema>" + sqlPart + "</Database>\n" + extraConfig +
                 "</Config>\n";
        peers::WriteFile(dir / "config.xml", config);
        (void)std::system(("mkdir -p '" + dir.Path() + "/data/shop'").c_str());
        // Fill runs only after config.xml and data/shop exist, because it connects through the
        // same config text.
        Fill();
    }
    // This returns the path of config.xml, which is what the gateway's MySQL= argument takes. The
    // config member holds the text itself.
    std::string Config() const { return dir / "config.xml"; }

    ScratchDirectory dir;
    std::string config;
    // This becomes true only when the schema loaded, the database connected and every row saved.
    // Tests assert it before starting the gateway.
    bool filled = false;

private:
    // The fill works in this process through the engine itself, so the files hold exactly what the
    // gateway will later read.
    void Fill() {
        RegisterDatabaseEngines();
        NDataSet rows("fill");
        // The local dataset is the default only while Fill runs, and it is reset at the end before
        // rows is destroyed.
        NDataSet::SetDefault(&rows);
        NString error;
        if (!LoadSchemaText(kShopSchema, &error)) return;
        NXmlDoc doc;
        doc.Parse(N(config));
        NDB* db = NDB::Find("shop");
        // If shop is not found or cannot connect, no rows are written and filled stays false.
        if (db && db->Connect(doc, true, true)) {
            NTable* customer = db->Table("customer");
            NTable* order = db->Table("order");
            bool ok = true;
            for (const CustomerRow& c : Customers()) {
                NTableData* row = customer->InsertNew();
                customer->Field("name")->MySqlConvertFrom(c.name, 0, row);
                customer->Field("city")->MySqlConvertFrom(c.city, 0, row);
                customer->Field("credit")->MySqlConvertFrom(c.credit, 0, row);
                // A missing date is passed as empty text, with true as the last argument.
                customer->Field("born")->MySqlConvertFrom(c.born ? c.born : "", 0, row, c.born == nullptr);
                customer->Field("phone")->MySqlConvertFrom(c.phone0, 0, row);
                // The second call writes the same field at index 1, which is phone's second array
                // element.
                customer->Field("phone")->MySqlConvertFrom(c.phone1, 1, row);
                // Once one save fails, && skips the saves that follow, though rows are still
                // created and converted.
                ok = ok && customer->Save(0, row);
            }
            for (const OrderRow& o : Orders()) {
                NTableData* row = order->InsertNew();
                order->Field("customer_id")->SetInt64(o.customer, 0, row);
                order->Field("number")->SetInt64(o.number, 0, row);
                order->Field("ordered")->MySqlConvertFrom(o.ordered, 0, row);
                ok = ok && order->Save(0, row);
            }
            NTable* note = db->Table("note");
            for (const NoteRow& n : Notes()) {
                NTableData* row = note->InsertNew();
                note->Field("body")->MySqlConvertFrom(n.body, 0, row);
                note->Field("amount")->MySqlConvertFrom(n.amount ? n.amount : "", 0, row, n.amount == nullptr);
                ok = ok && note->Save(0, row);
            }
            filled = ok;
        }
        // The transaction is cleared before the databases are unregistered. Afterwards no handle
        // to the files stays open in the test process when the gateway opens them.
        ClearTransaction(false);
        NDB::UnregisterAll();
        NDataSet::SetDefault(nullptr);
    }
};

// The gateway program listening on a loopback port of its own choice.
class Gateway {
public:
    // Returns false when the spawn fails, when the first output line is not a listening line, or
    // when the port parses to 0 or less. The reason goes to stderr.
    bool Start(const std::string& config, const std::vector<std::string>& extra = {}) {
        // With listen=0 the program picks the port itself, so parallel tests do not compete for a
        // fixed port.
        std::vector<std::string> argv = {program, "MySQL=" + config, "listen=0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!process.Start(argv, false)) {
            std::fprintf(stderr, "gateway did not start: spawn failed\n");
            return false;
        }
        const std::string line = process.ReadLine(10000);
        const size_t colon = line.rfind(':');
        if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
            int status = 0;
            // WNOHANG reports the exit status or signal without blocking, so a program that died
            // at start shows why.
            const pid_t r = waitpid(process.Pid(), &status, WNOHANG);
            std::fprintf(stderr, "gateway did not start: line '%s', wait %d, status %d, signal %d\n", line.c_str(),
                         static_cast<int>(r), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                         WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return false;
        }
        port = std::atoi(line.c_str() + colon + 1);
        if (port <= 0) std::fprintf(stderr, "gateway did not start: line '%s'\n", line.c_str());
        return port > 0;
    }
    // Waits (bounded) for the program to end; its exit code, or -1.
    int Wait(int timeoutMs = 10000) {
        // Polls every 10 ms until the deadline, so a program that never exits costs at most
        // timeoutMs plus one step.
        const long long end = peers::NowMs() + timeoutMs;
        int status = 0;
        while (process.Pid() > 0 && peers::NowMs() < end) {
            const pid_t r = waitpid(process.Pid(), &status, WNOHANG);
            // Exit by a signal also returns -1, the same as a timeout.
            if (r == process.Pid()) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            usleep(10000);
        }
        return -1;
    }
    // Asks the program to stop (SIGTERM) and waits for it; its exit code, or -1.
    int Stop(int timeoutMs = 15000) {
        // Without a running pid no signal is sent, and Wait returns -1 right away.
        if (process.Pid() > 0) kill(process.Pid(), SIGTERM);
        return Wait(timeoutMs);
    }
    std::string program = Program(); // the program writes its NERROR.LOG beside it
    peers::Process process;
    // This stays 0 until Start has parsed a positive port.
    int port = 0;
};

// The lines of a file.
inline std::vector<std::string> Lines(const std::string& text) {
    // Splits on '\n' and keeps empty lines in the middle. A final piece without a newline is kept
    // only when it is not empty, so "a\n\nb" gives {"a", "", "b"} and "a\n" gives {"a"}.
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Runs statements through the npm client (package mysql or mysql2); one
// JSON line per statement.
inline std::vector<std::string> NodeRun(int port, const std::vector<std::string>& statements,
                                        const std::string& database = std::string(),
                                        const std::string& package = "mysql") {
    // The statements travel in a file as a JSON array, so no statement text passes through the
    // shell.
    ScratchDirectory scratch;
    std::string json = "[";
    for (size_t i = 0; i < statements.size(); ++i) json += (i ? "," : "") + peers::Json(statements[i]);
    json += "]";
    peers::WriteFile(scratch / "statements.json", json);
    const std::string out = scratch / "out.txt";
    // The database argument is unquoted and may be empty. timeout 60 bounds a client that hangs.
    const std::string command = "cd '" + NodeDir() + "' && MYSQL_PACKAGE=" + package + " timeout 60 node client.js 127.0.0.1 " +
                                std::to_string(port) + " '" + (scratch / "statements.json") + "' " + database +
                                " > '" + out + "' 2>&1";
    (void)std::system(command.c_str());
    return Lines(peers::ReadFile(out));
}

// A MySQL client at the packet level, for byte-exact checks and hostile input.
class RawClient {
public:
    ~RawClient() { Close(); }
    // Connects only to 127.0.0.1. A refused connection returns false, and fd_ keeps the socket
    // until Close.
    bool Connect(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close() {
        // Safe to call twice, since fd_ is reset to -1. The destructor and the tests' retry loops
        // call it.
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool SendBytes(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed send instead of SIGPIPE
        // ending the test. A partial send also counts as a failure.
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Writes the 4-byte header: a 3-byte little-endian length, then the sequence. A 300-byte
    // payload, for example, gets the bytes 0x2C 0x01 0x00 before the sequence.
    bool SendPacket(const std::string& payload, int sequence) {
        std::string packet;
        packet += static_cast<char>(payload.size() & 0xFF);
        packet += static_cast<char>((payload.size() >> 8) & 0xFF);
        packet += static_cast<char>((payload.size() >> 16) & 0xFF);
        packet += static_cast<char>(sequence);
        return SendBytes(packet + payload);
    }
    // A command packet (sequence 0).
    bool Command(char command, const std::string& argument = std::string()) {
        // The first payload byte is the command, followed by its argument, such as the SQL text
        // for command 3.
        return SendPacket(std::string(1, command) + argument, 0);
    }
    // The next packet's payload; false on timeout or end of connection.
    bool Read(std::string& payload, int* sequence = nullptr, int timeoutMs = 5000) {
        std::string header;
        if (!ReadExact(header, 4, timeoutMs)) return false;
        // The length is decoded little-endian from the first three header bytes. The fourth byte
        // is the sequence, returned through sequence when asked for.
        const size_t length = static_cast<unsigned char>(header[0]) | (static_cast<unsigned char>(header[1]) << 8) |
                              (static_cast<size_t>(static_cast<unsigned char>(header[2])) << 16);
        if (sequence) *sequence = static_cast<unsigned char>(header[3]);
        // A zero length gives an empty payload at once. The timeout applies to the header and the
        // payload separately, so one read can take up to twice timeoutMs.
        return ReadExact(payload, length, timeoutMs);
    }
    // True when the gateway closed the connection within the time.
    bool ClosedWithin(int timeoutMs) {
        const long long end = peers::NowMs() + timeoutMs;
        char c;
        while (peers::NowMs() < end) {
            pollfd p {fd_, POLLIN, 0};
            // Polls in 50 ms slices. Any bytes that arrive are read and dropped, so a pending
            // error packet does not count as closed.
            if (poll(&p, 1, 50) > 0) {
                const ssize_t n = recv(fd_, &c, 1, 0);
                // An orderly close (0) or an error (negative) both count as closed.
                if (n <= 0) return true;
            }
        }
        return false;
    }
    // Greeting, login as any user, the OK.
    bool Login(std::string* greeting = nullptr) {
        std::string hello, ok;
        if (!Read(hello)) return false;
        if (greeting) *greeting = hello;
        // Logs in as user anyone with the text whatever, both null-terminated after the fixed
        // leading bytes. The packet is sent with sequence 1, as the reply to the greeting.
        std::string login = std::string("\x05\x24\0\0\0", 5) + "anyone" + std::string(1, '\0') + "whatever" +
                            std::string(1, '\0');
        // Success needs an OK packet, whose first payload byte is 0.
        return SendPacket(login, 1) && Read(ok) && !ok.empty() && ok[0] == 0;
    }
    // The error number of an error packet, 0 for OK, -1 for anything else.
    static int Code(const std::string& payload) {
        if (payload.empty()) return -1;
        if (payload[0] == 0) return 0;
        // Anything other than OK must start with 0xFF and hold two code bytes.
        if (static_cast<unsigned char>(payload[0]) != 0xFF || payload.size() < 3) return -1;
        // The code is little-endian, so the bytes 0x10 0x04 give 0x0410, which is 1040.
        return static_cast<unsigned char>(payload[1]) | (static_cast<unsigned char>(payload[2]) << 8);
    }

private:
    // Reads exactly count bytes before the shared deadline, or returns false.
    bool ReadExact(std::string& out, size_t count, int timeoutMs) {
        out.clear();
        const long long end = peers::NowMs() + timeoutMs;
        while (out.size() < count) {
            const long long left = end - peers::NowMs();
            if (left <= 0) return false;
            pollfd p {fd_, POLLIN, 0};
            // A poll timeout or error goes back to the deadline check rather than failing at once.
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char block[4096];
            // Each recv is capped at the bytes still missing, so a read never takes bytes of the
            // following packet.
            const ssize_t n = recv(fd_, block, std::min(sizeof block, count - out.size()), 0);
            if (n <= 0) return false;
            out.append(block, static_cast<size_t>(n));
        }
        return true;
    }
    // -1 means not connected, and Close checks it before closing.
    int fd_ = -1;
};

} // namespace gw
