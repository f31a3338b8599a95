#pragma once
// NMySqlGateway: one session of the gateway run mode.
//
// The gateway serves the framework's databases to one MySQL client over the
// server side of the MySQL protocol (protocol version 10; wire format in
// db/engines/MySqlPacket.h): as a 4.1 server to clients that announce 4.1
// in their login (unless the configuration pins 4.0), else exactly as a 4.0
// server. It either connects out to a router that relays the client
// (router=, port=), or takes a connection its listener accepted (listen=,
// see db/gateway/GatewayMain.cpp: one process per client). It greets with a
// random scramble (the fixed "58203147" when pinned to 4.0), accepts any
// user and password unless the configuration has accounts
// (db/gateway/GatewayAccounts.h: else 1045 "Access denied for user
// '<user>'" and the session ends), and answers a fixed set of statements (show databases,
// use, show tables, show fields/columns/describe, show index/keys, show
// create table, show table status, show variables, set, select of
// @@variables, DATABASE(), VERSION() and literals, select ...|count(*) from
// ... [where ...] [order by ...] [limit ...], delete from ... [where ...])
// by reading the tables through their engines; conditions in
// db/gateway/GatewayConditions.h.
//
// The databases offered are the configuration's Database elements of Type
// "Tavrosk" or "MySQL" whose Sql/Access is blank, under their Sql/Name
// aliases or, without aliases, under their own names
// (db/gateway/GatewayConfig.h). A database offered whose storage cannot be
// reached is answered with the engine's error (for MySQL: the server's, or
// 2003 when it cannot be reached), else 1030.
//
// Failures of a MySQL-type database's server reach the client with the
// server's own error number and text (1146, 1054, ...), or the numbers
// MySQL clients use when the connection fails (2006 gone, 2013 lost or
// answer too slow). delete answers the number of rows it deleted.
//
// Errors answered: 1064 "You have an error in your SQL syntax; ... near
// '<the part>' at line 1" (statements it cannot read; unknown ones are also
// written to the error log), 1047 "Unknown command", 1045 "Access denied
// error" (create and drop database), 1193 "Unknown system variable", 1046 "No database
// selected", 1049 "Unknown database '<name>'", 1054 "Unknown column
// '<column>' in table '<table>'", 1146 "Table '<database>.<table>' does not
// exist", 1020 with the transaction's message when
// a delete was refused because another user changed or deleted a row, 1205
// "Lock wait timeout exceeded" when a table stayed locked by another process
// for longer than the configured lock wait (LockWait, GatewayConfig.h), and
// 1030 "Got error from storage engine <reading|deleting from> '<table>':
// <the engine's message>" when a table's files cannot be read or written
// (to a 4.0 client no rows are sent then, never some of them; a 4.1 client
// gets the rows as they are read, so the error may end a result after some).
// The session goes on after each of these.

#include "base/NString.h"
#include "db/NDataSet.h"
#include "db/engines/MySqlPacket.h"
#include "db/gateway/GatewayAccounts.h"
#include "io/NFile.h"
#include "xml/NXmlDoc.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class NDB;
class NField;
class NQuery;
class NTable;

// One column of a select: a field element, or a computed field with the
// text between its parentheses.
struct NSqlColumn {
    NField* field = nullptr;
    int32_t element = 0;
    NString argument;
    NString label; // the column name the client sees
};

class NMySqlGateway : public NFileErrorSink {
public:
    // Time-outs in 0.1 ms units.
    static constexpr int32_t kConnectTimeout = 50000;   // 5 s to reach the router
    static constexpr int32_t kHandshakeTimeout = 50000; // 5 s for the login packet
    static constexpr int32_t kBodyTimeout = 10000;      // 1 s for a command's body
    static constexpr uint32_t kMaxCommand = 16u << 20;  // longest command accepted
    static constexpr size_t kStreamChunk = 64u << 10;    // rows sent once this much is collected

    explicit NMySqlGateway(const NString& configPath);
    ~NMySqlGateway() override;
    NMySqlGateway(const NMySqlGateway&) = delete;
    NMySqlGateway& operator=(const NMySqlGateway&) = delete;

    // Reads the configuration file and registers its databases
    // (db/gateway/GatewayConfig.h). False, with the reason, when the file
    // cannot be read or parsed or a database cannot be registered.
    bool LoadConfiguration(NString* error);
    NXmlDoc& Configuration() { return config_; }

    // Connects to the router (5 s connect time-out). False, with the reason.
    bool ConnectRouter(const NString& host, const NString& port, NString* error);
    // Listens on address:port (an empty address is 127.0.0.1, port 0 any
    // free port). False, with the reason.
    bool Listen(const NString& address, int32_t port, NString* error);
    int32_t ListenPort() const;
    // Waits (timeout, -1 without limit) for the first connection and stops
    // listening. False when none came.
    bool Accept(int32_t timeout, NString* error);
    // Waits (timeout) for the next connection and goes on listening; the new
    // channel, or null when none came.
    NFile* AcceptNext(int32_t timeout);
    // Closes the listening socket (in a session's own process, and at stop).
    void StopListening();
    // Serves a socket that is already connected (takes it).
    void Adopt(NFile* socket);

    // Every byte read and written goes to this file (see MySqlChannel::SetDump).
    bool SetDumpFile(const NString& path);

    // Greets, reads the login, and answers commands until the client quits
    // or the connection fails.
    void Serve();

    // The session's steps on payloads already read (tests and fuzzing):
    // takes a login packet, and answers one command packet (false when the
    // command ends the session). Without a connection the answers are dropped.
    void TakeLogin(const NString& payload);
    bool Answer(const NString& payload) {
        const bool goOn = Command(payload);
        channel_.Flush();
        return goOn;
    }

    // The current database name (empty when none is selected).
    const NString& CurrentDatabase() const { return currentName_; }

    void FileError(const NString& message) override { socketError_ = message; }

private:
    struct Value {
        NString text;
        bool null = false;
    };
    using Row = std::vector<Value>;
    struct Column {
        NString table;
        NString name;
        uint32_t length = 0;
        uint8_t type = mysql::kTypeVarString;
        uint16_t flags = 0;
        uint8_t decimals = 0;
    };

    bool Greet();
    bool ReadLogin();
    // Checks the login against the accounts (after a switch to the native
    // password method when the client used another); answers 1045 itself.
    bool LoggedIn();
    // One command packet; false when the session ends.
    bool Command(const NString& payload);
    void Statement(const NString& text);

    // --- answers ---
    void SendOk(uint64_t affectedRows = 0);
    void SendError(uint16_t code, const NString& message);
    void SendEndOfData();
    void SendResult(const std::vector<Column>& columns, const std::vector<Row>& rows, bool withRowCount);
    // The header and columns of a result (rowCount < 0: no count, which a
    // 4.1 client never gets); the rows and end-of-data follow.
    void StartResult(const std::vector<Column>& columns, int64_t rowCount);
    void SendSingleValue(const NString& name, const NString& value);
    void SendValues(const std::vector<NString>& names, const Row& row);
    void SendColumn(const Column& column, bool withDefault = false);
    void SendRow(const Row& row);

    // --- databases and tables ---
    // Selects the database offered under name; answers the error itself
    // (and returns null) when it cannot.
    NDB* SelectDatabase(NString name);
    // The offered databases and their names, in registration order.
    struct Offer {
        NDB* db;
        NString name;
    };
    std::vector<Offer> Offers();
    bool ConnectOffer(NDB* db, const NString& name, bool report);
    // [<database>.]<table>; answers the error itself when it fails.
    NTable* FindTable(const NString& qualified);
    // Answers 1054 itself when the name is unknown.
    bool FindColumn(NTable* table, const NString& name, NSqlColumn& column);
    static NString Label(const NField* field, int32_t element);

    // --- statements ---
    void ShowDatabases();
    void ShowTables(const NString& rest);
    void FieldList(const NString& table);
    void ShowFields(const NString& rest, bool full);
    void ShowIndex(const NString& rest);
    void ShowCreateTable(const NString& rest);
    void SelectOrDelete(const NString& text, bool deleting);
    // Hands the rows matching gives to send in the order of orders (column,
    // descending); false after an answered error.
    template <typename Matching, typename Send>
    bool SortedRows(NQuery& query, NTable* table, const std::vector<std::pair<NSqlColumn, bool>>& orders,
                    Matching& matching, Send& send);
    // An error of the server behind an engine (NDBEngine::ErrorNumber):
    // the server's own number and text; a failure of the connection to it
    // (client numbers 2003, 2006, 2013, ...) as 1429 "Unable to connect to
    // foreign data source: <text> (<number>)", 1430 for a lost connection.
    void SendServerError(uint16_t number, const NString& text);
    // Answers an engine failure: the error of the server behind the engine
    // when there is one (number, see SendServerError), 1205 for an expired
    // lock wait, else 1030 with the engine's message.
    void EngineError(NTable* table, NString message, bool deleting, uint16_t number = 0,
                     const NString& numberText = NString());
    void Unknown(const char* caption, const NString& text);
    // Statements connectors send at connect: SET, SHOW VARIABLES and a
    // select of variables and functions without a table.
    void Set(const NString& rest);
    void ShowVariables(const NString& rest);
    // Answers "select <items>" without FROM; false when an item is not one
    // it knows (then nothing was sent).
    bool SelectValues(const NString& rest);
    // The value of a session variable; false when unknown.
    bool Variable(NString name, NString& value) const;

    NString configPath_;
    NXmlDoc config_;
    std::unique_ptr<NFile> socket_;
    std::unique_ptr<NFile> listener_;
    std::unique_ptr<NFile> dump_;
    MySqlChannel channel_;
    NDataSet rows_{"gateway"};
    uint16_t serverStatus_ = 2;
    bool longFlag_ = false;     // client flag bit 2, kept
    NString loginDatabase_;     // named in the login packet
    NString loginUser_;
    NString loginToken_;        // the scrambled password
    NString loginMethod_;       // the password method a 4.1 client named
    bool withAccounts_ = false; // the configuration has Users
    std::vector<gateway::Account> accounts_;
    bool only40_ = false;       // Protocol 4.0 in the configuration
    bool protocol41_ = false;   // the client announced 4.1 and is answered so
    NString scramble_;          // the greeting's 20 random bytes (8 in 4.0 only)
    NString currentName_;       // the name the client selected
    NDB* current_ = nullptr;
    bool ended_ = false;
    NString socketError_;
};
