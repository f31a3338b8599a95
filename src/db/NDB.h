#pragma once
// NDB: a database, the unit that is connected to storage, and the
// process-wide list of registered databases.
//
// A database owns its tables, picks its engine from its configuration
// element, connects through it, binds its tables on the first successful
// connect (and, for engines that ask for it, checks each table once), and
// composes every error report of the framework:
//
//   [first error of the current chain CR CR]
//   [operation name CR]
//   "NTable: <database>.<table>" CR  or  "NDatabase: <database>" CR
//   ["Server: <server>" CR]
//   message CR
//   [engine details]
//
// The report is written to the error log (NERROR.LOG) and standard error,
// or passed to the hook a program sets (SetDBErrorHook), and the call
// returns: a framework error never ends the process. The
// first report of a chain, made while connected, is kept as the chain's
// first error while the engine dumps its debug information, so that reports
// raised by the dump carry the original cause; the chain ends when that
// report returns.

#include "base/NObject.h"
#include "base/NString.h"

#include <cstdint>
#include <memory>

class NDB;
class NDBEngine;
class NTable;
class NXmlDoc;
class NXmlNode;

// A connection to a database server, shared by the databases that name the
// same server address. Engines that talk to servers derive from it.
class NDBServer : public NObject {
public:
    explicit NDBServer(const NString& address) : address_(address) {}
    const NString& Address() const { return address_; }
    int32_t Users() const { return users_; }
    NDB* LastDatabase() const { return lastDatabase_; }
    void SetLastDatabase(NDB* db) { lastDatabase_ = db; }
    // Closes the connection (it may be opened again).
    virtual void Close() {}

private:
    friend class NDB;
    NString address_;
    int32_t users_ = 0;
    NDB* lastDatabase_ = nullptr;
};

class NDB : public NObject {
public:
    // Database flags.
    static constexpr uint32_t kCloseAll = 0x1; // closed by CloseAll without its flag
    static constexpr uint32_t kChild = 0x2;    // connected only on explicit request

    NDB(const NString& name, uint32_t flags = 0);
    ~NDB() override;
    NDB(const NDB&) = delete;
    NDB& operator=(const NDB&) = delete;

    // --- the process-wide list ---------------------------------------------
    // Appends the database to the list (which owns it). A name that is
    // already registered is refused (false; the database is not taken).
    static bool Register(NDB* db);
    // Unlinks the database from the list and hands it back.
    static std::unique_ptr<NDB> Unregister(NDB* db);
    // Disconnects and deletes every registered database.
    static void UnregisterAll();
    static NDB* First();
    NDB* Next() const;
    static int32_t Count();
    // By name (case-insensitive), or null.
    static NDB* Find(const NString& name);
    // A table of that name in any registered database (the first in
    // registration order), or null.
    static NTable* FindTable(const NString& name);
    bool IsRegistered() const { return List() != nullptr; }

    // --- description --------------------------------------------------------
    const NString& Name() const { return name_; }
    // The name under which the configuration element is found (blank: the
    // name).
    const NString& Alias() const { return alias_; }
    void SetAlias(const NString& alias) { alias_ = alias; }
    uint32_t Flags() const { return flags_; }
    void SetFlags(uint32_t flags) { flags_ = flags; }
    // Engines read AltServer, AltUsername, AltPassword instead.
    bool UseAlternate() const { return useAlternate_; }
    void SetUseAlternate(bool on) { useAlternate_ = on; }
    // The schema's durability for engines that write files (full, normal or
    // off; empty: the configuration's, else the engine's default).
    const NString& Durability() const { return durability_; }
    void SetDurability(const NString& text) { durability_ = text; }
    const NString& User() const { return user_; }
    const NString& Password() const { return password_; }
    void SetLogin(const NString& user, const NString& password) {
        user_ = user;
        password_ = password;
    }

    // Tables in order. AddTable takes ownership.
    NTable* AddTable(NTable* table);
    int32_t TableCount() const;
    NTable* TableAt(int32_t i) const;
    NTable* Table(const NString& name) const;
    // Moves every table of this database to the end of target's list.
    void MoveTablesTo(NDB* target);

    // --- connection -------------------------------------------------------------
    // Connects from the configuration document: its root's Database element
    // whose id is the alias (or the name), falling back to the names cut at
    // their last "_". True when connected and bound. A child database needs
    // explicit.
    bool Connect(NXmlDoc& config, bool report = true, bool create = false, bool explicitRequest = false);
    // Sets the alias and connects; already connected under the same alias
    // returns true at once, under another alias disconnects first.
    bool ConnectAs(const NString& alias, NXmlDoc& config, bool report = true, bool create = false,
                   bool explicitRequest = false);
    // Releases the server, destroys the engine; without keepRows also drops
    // every table's rows and cached query.
    void Disconnect(bool keepRows = false);
    bool IsConnected() const { return connected_; }
    bool IsBound() const { return bound_; }
    bool IsChecked() const { return checked_; }
    NDBEngine* Engine() const { return engine_.get(); }
    // Binds every table (once). Errors disconnect.
    bool Bind();

    // The server connection for the address, shared with other databases of
    // the same address; create makes it when none exists. The previous one
    // is released.
    NDBServer* AttachServer(const NString& address, NDBServer* (*create)(const NString& address));
    NDBServer* Server() const { return server_; }
    void ReleaseServer();

    // Closes the server connections and unlocked tables of every registered
    // database (only those with kCloseAll unless all), reporting errors; the
    // quiet variant reports nothing.
    static void CloseAll(bool all);
    static void CloseAllQuiet(bool all);

    // --- error report -------------------------------------------------------
    // Composes the report (see the header comment), logs it and returns.
    void Error(const NString& message, bool engineDetail = false);
    // The same with table as the current table for this report.
    void ErrorFor(NTable* table, const NString& message, bool engineDetail = false);
    // The last composed report of this database, and the message it was
    // composed around (what the reporter said, without the context lines).
    const NString& LastError() const { return lastError_; }
    const NString& LastMessage() const { return lastMessage_; }
    // The engine's error number and text behind the last report (0 and
    // empty when it had none; NDBEngine::ErrorNumber).
    uint16_t LastErrorNumber() const { return lastErrorNumber_; }
    const NString& LastErrorNumberText() const { return lastErrorNumberText_; }
    // The operation named in reports while it runs, and the current table.
    const NString& Operation() const { return operation_; }
    void SetOperation(const NString& name) { operation_ = name; }
    NTable* CurrentTable() const { return currentTable_; }
    void SetCurrentTable(NTable* table) { currentTable_ = table; }

    // Sets the operation name and current table for its lifetime.
    class OperationScope {
    public:
        OperationScope(NDB* db, const NString& name, NTable* table = nullptr);
        ~OperationScope();
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

    private:
        NDB* db_;
        NString previousName_;
        NTable* previousTable_;
    };

private:
    NString name_;
    NString alias_;
    uint32_t flags_;
    bool useAlternate_ = false;
    NString durability_;
    NString user_;
    NString password_;
    NListOf<NTable> tables_;
    std::unique_ptr<NDBEngine> engine_;
    NDBServer* server_ = nullptr;
    bool connected_ = false;
    bool checked_ = false;
    bool bound_ = false;
    NString operation_;
    NTable* currentTable_ = nullptr;
    NString lastError_;
    NString lastMessage_;
    uint16_t lastErrorNumber_ = 0;
    NString lastErrorNumberText_;
};

// --- messages to the user ------------------------------------------------------
// Debug texts, the commit's error text and status texts are shown through
// hooks that a user interface may set; without one, messages go to the
// error log and standard error, and status texts are dropped.
using NDBMessageHook = void (*)(const NString& caption, const NString& text);
using NDBStatusHook = void (*)(const NString& text);
void SetDBMessageHook(NDBMessageHook hook);
void SetDBStatusHook(NDBStatusHook hook);
void ShowDBMessage(const NString& caption, const NString& text);
void ShowDBStatus(const NString& text);

// --- error reports -----------------------------------------------------------------
// Every error report of the framework (databases, tables, fields) ends in
// ReportDBError: the hook when one is set, otherwise LogError (NERROR.LOG
// and standard error). A program that tells its user about failures itself,
// such as a command-line tool, sets a hook; null restores the default.
using NDBErrorHook = void (*)(const NString& report);
void SetDBErrorHook(NDBErrorHook hook);
void ReportDBError(const NString& report);
