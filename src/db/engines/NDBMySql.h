#pragma once
// NDBMySql: the engine of databases whose configuration Type is "MySQL".
//
// Every operation becomes SQL text sent to a MySQL (or MariaDB) server over
// the client side of the 4.0 protocol (db/engines/MySqlPacket.h). Every
// table of the framework is a server table of the same name whose first two
// columns are `id` and `lock_version`; element n > 0 of an array field is
// the column <field>_<n>. Encoded fields are stored with AES_ENCRYPT under
// the program's key and compressed fields with COMPRESS; both are read back
// decoded.
//
// Databases that name the same server share one connection (NMySqlServer,
// found through NDB::AttachServer); before each statement the connection
// is checked (and re-opened with a new login when it dropped) and the
// engine's database is selected on it when another database used it last.
//
// A table is opened on first use ("HANDLER `t` OPEN"). When it does not
// exist and the connect allowed creation, it is created with its `id` and
// `lock_version` columns and then checked (CheckTable), which adds the
// other columns and the indexes.
//
// Settings beside Server, Username and Password in the configuration
// element:
//   <ReadTimeout>45</ReadTimeout>       seconds an answer of the server may
//                                       take before the connection counts as
//                                       lost (default 45)
//   <CharacterSet>utf8mb4</CharacterSet> the connection's character set, set
//                                       with SET NAMES after every login, and
//                                       that of databases and tables the
//                                       engine creates (default utf8mb4: texts
//                                       are kept as UTF-8 whatever the
//                                       server's own default)
//
// Failures without a server error carry the numbers MySQL clients use:
// 2003 the server cannot be reached, 2006 the server has gone away (it
// could not be reached again), 2013 the connection was lost or an answer
// took longer than the read time-out.
//
// Choices made where the engine is free:
//   - a query orders its results by its order field, else by the segments
//     of its index, with an ORDER BY clause (no index hints);
//   - numeric column defaults are compared by value, other defaults by text;
//   - indexes on TEXT and BLOB columns use the first 255 bytes of them.

#include "base/NString.h"
#include "db/NDB.h"
#include "db/NDBEngine.h"
#include "db/engines/MySqlPacket.h"
#include "io/NFile.h"

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

class NField;
class NTableData;

// The shared connection to one MySQL server.
class NMySqlServer : public NDBServer, public NFileErrorSink {
public:
    explicit NMySqlServer(const NString& address);
    ~NMySqlServer() override;

    void Close() override;
    void FileError(const NString& message) override { lastSocketError = message; }

    NFile socket;
    MySqlChannel channel;
    bool loggedIn = false;
    bool broken = false;         // a read or write failed: re-open before the next statement
    NString user;                // the login, for re-opening
    NString password;
    NString database;            // selected on the connection, empty when none
    NString serverVersion;
    uint32_t threadId = 0;
    int32_t readTimeout = 450000; // 0.1 ms units: how long an answer may take
    NString characterSet;         // set on the connection after each login
    NString lastSocketError;
};

class NDBMySql : public NDBEngine {
public:
    // The key of AES_ENCRYPT and AES_DECRYPT for encoded fields.
    static constexpr const char* kEncodeKey = "Rb9-M4@c2Tq&";

    // The rows of one result set, as texts.
    class MySqlTabRes {
    public:
        struct Column {
            NString table;
            NString name;
            uint32_t length = 0;
            uint8_t type = 0;
            uint16_t flags = 0;
            uint8_t decimals = 0;
        };
        std::vector<Column> columns;
        std::vector<std::vector<NString>> values;
        std::vector<std::vector<bool>> nulls;

        int32_t Rows() const { return static_cast<int32_t>(values.size()); }
        // The column's position by name (case-insensitive), or -1.
        int32_t ColumnIndex(const NString& name) const;
        // The value, empty for NULL or out of range.
        NString Value(int32_t row, int32_t column) const;
        NString Value(int32_t row, const NString& column) const { return Value(row, ColumnIndex(column)); }
        bool IsNull(int32_t row, int32_t column) const;
    };

    explicit NDBMySql(NDB* db);
    ~NDBMySql() override;

    // --- the engine interface ----------------------------------------------------------
    void AppendErrorDetails(NString& message) override;
    uint16_t ErrorNumber() const override { return errorNumber_; }
    NString ErrorNumberText() const override { return errorText_; }
    void DumpDebugInfo() override;
    bool Connect(const NString& server, const NString& directory, const NString& user, const NString& password,
                 bool create, bool report) override;
    bool Connect(NXmlNode* config, bool report, bool create) override;
    void CheckConnection() override;
    bool OpenTable(NTable* table, int32_t createFlags) override;
    void DropDatabase() override;
    void RenameDatabase(const NString& newName) override;
    void LockTable(NTable* table) override;
    bool LockTables(const std::vector<NTable*>& tables, bool report) override;
    bool UnlockTables(bool report) override;
    bool CheckTable(NTable* table, int32_t flags) override;
    void CheckIndex(NTable* table) override;
    int64_t Rows(NTable* table) override;
    void SQLTest(const NString& text) override;
    int64_t NextAutoIncrement(NTable* table) override;
    int64_t GetVersion(NTable* table, NTableData* row) override;
    bool ReadCurrentData(NTable* table, NTableData* row, bool report) override;
    bool UpdateInsert(NTableData* row) override;
    bool Update(NTableData* row) override;
    bool Delete(NTableData* row) override;
    int64_t Query(NQuery* query) override;
    bool GetQueryResult(NQuery* query, int64_t n, bool report) override;
    int64_t FindKey(NIndex* index, const NKey& key, bool report, int32_t flags) override;

    // --- beyond the interface ------------------------------------------------------------
    // Sends one statement and reads its answer: an OK (affected rows and
    // insert id kept) or a result set (into rows when given, else dropped).
    // A server error is kept as the pending error and reported with
    // failMessage unless its number is acceptError; a lost connection is
    // reported with failMessage too. False on any failure.
    bool Execute(const NString& sql, const char* failMessage, MySqlTabRes* rows = nullptr, uint16_t acceptError = 0);
    uint64_t AffectedRows() const { return affectedRows_; }
    // The statements that changed the server's tables (CREATE TABLE and
    // ALTER TABLE), as run by OpenTable and the checks since the last call;
    // the list is emptied.
    std::vector<NString> TakeChanges() { return std::move(changes_); }
    uint64_t InsertId() const { return insertId_; }
    // The pending server error: its number (0 when none) and text.
    uint16_t PendingError() const { return errorNumber_; }
    const NString& PendingErrorText() const { return errorText_; }
    NMySqlServer* Server() const;

    // The password tokens of the login: MySQL 4.1 (20 bytes from the
    // 20-byte scramble) and MySQL 3.23 (8 characters from the first 8
    // scramble bytes; empty for an empty password).
    static NString Token41(const NString& scramble, const NString& password);
    static NString Token323(const NString& scramble, const NString& password);
    // The 3.23 hash of a password (two 31-bit numbers; blanks and tabs do
    // not count), and the 3.23 token made from it.
    static void HashPassword323(std::string_view text, uint32_t result[2]);
    static NString Token323FromHash(const NString& scramble, const uint32_t hashPass[2]);

    // A field element's column name: the field's name, "<field>_<n>" for
    // element n > 0.
    static NString ColumnName(const NField* field, int32_t element);
    // The column comment: ENUM/SET value descriptions ("A=Active,...") then
    // "[ENCODE]" or "[COMPRESS]".
    static NString ColumnComment(const NField* field);
    // The column definition after its name: type, default, NOT NULL,
    // AUTO_INCREMENT, COMMENT.
    static NString ColumnDefinition(const NField* field);
    // Wraps a server message at 70 characters, each line ended by CR.
    static NString WrapDetails(const NString& text);

private:
    bool Login(NMySqlServer* server, bool report);
    // Selects the database on the connection (command 2), creating it when
    // the server does not know it and create is set.
    bool Use(bool create, bool report);
    // Opens (and logs in on) the connection when it is not open.
    bool OpenConnection(NMySqlServer* server, bool report);
    bool Reconnect();
    // Makes the connection ready for a statement of this database.
    bool Ready(bool report);
    bool EnsureOpen(NTable* table);
    // Sends a command packet; retried once after re-connecting when the write fails.
    bool SendCommand(uint8_t command, const NString& argument, const char* failMessage);
    // Reads the answer of the command just sent.
    bool ReadAnswer(const NString& sql, const char* failMessage, MySqlTabRes* rows, uint16_t acceptError);
    void LostConnection(const NString& what, const char* failMessage, const NString& sql);

    // SELECT list of the table's stored columns (decoded) and the matching
    // (field, element) pairs; LoadRow converts one result row into a row.
    NString SelectList(NTable* table) const;
    void LoadRow(NTable* table, const MySqlTabRes& result, int32_t r, NTableData* row) const;
    // `SET` list of an insert or update.
    NString SetList(NTableData* row, bool skipId) const;
    // The value of a key item for comparing a column: a literal.
    static NString ColumnExpression(const NField* field, int32_t element);
    static NString WriteExpression(NField* field, int32_t element, NTableData* row);
    NString IdColumn(NTable* table) const;

    // Execute, and the statement is kept among the changes when it succeeds.
    bool Change(const NString& sql, const char* failMessage);
    bool ChangeEncoding(NTable* table, NField* field, int32_t element, bool wasEncoded, bool wasCompressed);

    bool create_ = false;
    int32_t readTimeout_;  // ReadTimeout, 0.1 ms units
    NString characterSet_; // CharacterSet
    bool tablesLocked_ = false;
    bool dumping_ = false;
    bool reconnecting_ = false;
    bool selecting_ = false; // a database is being created for Use
    uint16_t errorNumber_ = 0;
    NString errorText_;
    uint64_t affectedRows_ = 0;
    uint64_t insertId_ = 0;
    NFile* trafficDump_ = nullptr; // SQLTest's dump file while it runs
    std::set<NTable*> opened_;
    std::vector<NString> changes_;
};

// Registers the engine for the configuration Type "MySQL".
void RegisterMySqlEngine();
