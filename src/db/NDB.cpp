/*
 * Keeps the process-wide list of databases and the shared server connections, and drives each
 * database through connect, bind, disconnect and error reporting. Connect finds the configuration
 * element and picks an engine factory by the element's Type text. The engine then connects, the
 * tables are bound, and on the first connect the tables may be checked. Disconnect destroys the
 * engine and releases the server, which is deleted when its user count reaches zero. Error
 * composes each report and uses the file-level firstError to carry a chain's first report through
 * the engine's debug dump, while messages, status texts and errors go out through settable hooks.
 */
#include "db/NDB.h"

#include "base/Error.h"
#include "base/Format.h"
#include "db/NDBEngine.h"
#include "db/NDataSet.h"
#include "db/NTable.h"
#include "xml/NXmlDoc.h"

#include <algorithm>
#include <vector>

namespace {

// Never destroyed: tables and data sets may still refer to each other while
// the process ends.
NListOf<NDB>& Databases() {
    static auto* list = new NListOf<NDB>(true);
    return *list;
}

// Entries are shared by address; ReleaseServer removes and deletes an entry when its user count
// falls to zero.
std::vector<NDBServer*>& Servers() {
    static auto* servers = new std::vector<NDBServer*>;
    return *servers;
}

// The first report of the current error chain, while the engine dumps its
// debug information.
NString firstError;

// A null hook selects the fallback in the functions below: logging for messages and errors,
// nothing for status texts.
NDBMessageHook messageHook = nullptr;
NDBStatusHook statusHook = nullptr;
NDBErrorHook errorHook = nullptr;

// Added once, by the first successful Register; it ignores kCloseAll and uses the quiet variants.
void CloseAllBeforeFatal() { NDB::CloseAllQuiet(true); }

} // namespace

NDB::NDB(const NString& name, uint32_t flags) : name_(name), flags_(flags), tables_(true) {}

// Disconnect(true) keeps the rows, so the data sets are not walked here; clearing the owning list
// then deletes the tables.
NDB::~NDB() {
    Disconnect(true);
    tables_.Clear();
}

// --- the process-wide list --------------------------------------------------------

bool NDB::Register(NDB* db) {
    // Each refused case leaves ownership with the caller: null, a database already in some list,
    // or a name already registered.
    if (!db || db->IsRegistered() || Find(db->Name())) return false;
    static bool cleanupAdded = false;
    if (!cleanupAdded) {
        AddFatalCleanup(CloseAllBeforeFatal, true);
        cleanupAdded = true;
    }
    Databases().Append(db);
    return true;
}

std::unique_ptr<NDB> NDB::Unregister(NDB* db) {
    // Only a database linked into this list is taken out; the returned pointer hands ownership
    // back, so the list no longer deletes it.
    if (!db || db->List() != &Databases()) return nullptr;
    Databases().Remove(db);
    return std::unique_ptr<NDB>(db);
}

void NDB::UnregisterAll() { Databases().Clear(); }

NDB* NDB::First() { return Databases().Head(); }

// A database in another list, or in none, has no successor here.
NDB* NDB::Next() const { return List() == &Databases() ? static_cast<NDB*>(NObject::Next()) : nullptr; }

int32_t NDB::Count() { return Databases().Count(); }

// Linear scan in registration order; at most one match exists because Register refuses a name
// already registered.
NDB* NDB::Find(const NString& name) {
    for (NDB* db : Databases())
        if (db->Name() == name) return db;
    return nullptr;
}

NTable* NDB::FindTable(const NString& name) {
    for (NDB* db : Databases())
        if (NTable* table = db->Table(name)) return table;
    return nullptr;
}

// --- tables ------------------------------------------------------------------------------

NTable* NDB::AddTable(NTable* table) {
    // Sets the table's back pointer but does not bind; MoveTablesTo binds separately.
    table->db_ = this;
    tables_.Append(table);
    return table;
}

int32_t NDB::TableCount() const { return tables_.Count(); }

NTable* NDB::TableAt(int32_t i) const { return const_cast<NListOf<NTable>&>(tables_).At(i); }

NTable* NDB::Table(const NString& name) const {
    for (NTable* table : tables_)
        if (table->Name() == name) return table;
    return nullptr;
}

void NDB::MoveTablesTo(NDB* target) {
    if (!target || target == this) return;
    // Always takes the head, so the loop ends when the list is empty, and the tables keep their
    // order at the end of target's list.
    while (NTable* table = tables_.Head()) {
        tables_.Remove(table);
        target->AddTable(table);
        // A table joining a bound target is bound at once, so the target's tables match its bound_
        // state.
        if (target->bound_ && !table->IsBound()) table->Bind();
    }
}

// --- connection ------------------------------------------------------------------------

bool NDB::Connect(NXmlDoc& config, bool report, bool create, bool explicitRequest) {
    // A child database connects only when the caller passes explicitRequest; the scope names the
    // operation in the report and restores the old name on return.
    if ((flags_ & kChild) && !explicitRequest) {
        OperationScope scope(this, "Database server connect");
        if (report) Error("Non-child connect attempt");
        return false;
    }
    // An already connected database returns true without reading the configuration; otherwise any
    // leftover engine or server is released and rows are dropped first.
    if (connected_) return true;
    Disconnect(false);
    operation_ = "Database server connect";

    // The element of the alias (or name), else of the name cut at its last "_".
    NString id = alias_.IsBlank() ? name_ : alias_;
    NXmlNode* element = nullptr;
    NXmlNode* root = config.Root();
    // Example: id "Main_a_b" tries "Main_a_b", then "Main_a", then "Main". The loop stops on a
    // match, when no "_" remains after the first character (cut <= 0), or at once when there is no
    // root.
    while (root) {
        element = root->ChildWith("Database", "id", id);
        int cut = id.Length() - 1;
        while (cut >= 0 && id[cut] != '_') --cut;
        if (element || cut <= 0) break;
        id = id.Left(cut);
    }
    // Without a match the null node is used, so the lookups below always have a node to read.
    if (!element) element = NXmlNode::Null();

    const NString type = element->ChildText("Type");
    bool checkOnConnect = false;
    // checkOnConnect is written only for a registered type and stays false otherwise.
    NDBEngine::Factory factory = NDBEngine::FactoryFor(type, &checkOnConnect);
    bool ok = false;
    if (!factory) {
        if (report) Error(Format("Engine not supported %s", &type));
    } else {
        engine_.reset(factory(this));
        if (engine_ && engine_->Connect(element, report, create)) {
            connected_ = true;
            // connected_ is set before Bind because Bind's failure path calls Disconnect, which
            // clears it again.
            ok = Bind();
            // Disconnect never resets checked_, so only the first successful connect checks the
            // tables; later reconnects skip the check.
            if (ok && checkOnConnect && !checked_) {
                for (NTable* table : tables_) {
                    if (table->Flags() & NTable::kNoStorage) continue;
                    ShowDBStatus(Format("Checking: %s", &table->Name()));
                    engine_->CheckTable(table, 0);
                }
                checked_ = true;
            }
        } else {
            if (report) Error("Failed to connect to database");
            // Drops a partly made engine and any server it attached, along with the rows.
            Disconnect(false);
        }
    }
    // Cleared on success and on failure; ok is true only when the engine connected and every table
    // bound.
    operation_.Clear();
    return ok;
}

bool NDB::ConnectAs(const NString& alias, NXmlDoc& config, bool report, bool create, bool explicitRequest) {
    if (connected_) {
        // The same alias while connected changes nothing; a different alias disconnects, dropping
        // rows, before connecting under the new one.
        if (alias_ == alias) return true;
        Disconnect(false);
    }
    alias_ = alias;
    return Connect(config, report, create, explicitRequest);
}

void NDB::Disconnect(bool keepRows) {
    // The engine goes first, then this database's reference to the shared server.
    engine_.reset();
    ReleaseServer();
    connected_ = false;
    if (keepRows) return;
    for (NTable* table : tables_) {
        // Every data set forgets the table's rows, the cached query is cleared and both engine
        // cache slots return to -1, so nothing read through the old engine is reused.
        for (NDataSet* set : NDataSet::All()) set->Forget(table);
        table->SetCurrentQuery(nullptr);
        table->engineCache[0] = table->engineCache[1] = -1;
    }
}

bool NDB::Bind() {
    for (NTable* table : tables_) {
        // Bound tables are skipped, so Bind can run again after tables are added.
        if (table->IsBound()) continue;
        // The first failing table disconnects the database; tables bound before it stay bound.
        if (!table->Bind()) {
            Disconnect(false);
            bound_ = false;
            return false;
        }
    }
    bound_ = true;
    return true;
}

NDBServer* NDB::AttachServer(const NString& address, NDBServer* (*create)(const NString& address)) {
    // Released first: re-attaching to the same address while no other database uses it closes and
    // deletes the server, and create then makes a new one.
    ReleaseServer();
    NDBServer* server = nullptr;
    for (NDBServer* s : Servers())
        if (s->Address() == address) server = s;
    if (!server && create) {
        server = create(address);
        if (server) Servers().push_back(server);
    }
    if (!server) return nullptr;
    // Each attached database counts as one user; lastDatabase_ records the most recent one.
    ++server->users_;
    server->lastDatabase_ = this;
    server_ = server;
    return server;
}

void NDB::ReleaseServer() {
    NDBServer* server = server_;
    // Cleared first, so a repeated call finds nothing to release.
    server_ = nullptr;
    if (!server) return;
    if (server->lastDatabase_ == this) server->lastDatabase_ = nullptr;
    // Example: two databases on one address give users_ 2; the first release leaves 1 and returns,
    // the second reaches 0, removes the entry, closes and deletes the server.
    if (--server->users_ > 0) return;
    auto& servers = Servers();
    servers.erase(std::remove(servers.begin(), servers.end(), server), servers.end());
    server->Close();
    delete server;
}

void NDB::CloseAll(bool all) {
    for (NDB* db : Databases()) {
        // Without all, only databases flagged kCloseAll are touched; nothing is disconnected, so
        // engines and servers stay attached.
        if (!all && !(db->flags_ & kCloseAll)) continue;
        if (db->server_) db->server_->Close();
        if (db->engine_) db->engine_->CloseUnlocked();
    }
}

void NDB::CloseAllQuiet(bool all) {
    for (NDB* db : Databases()) {
        if (!all && !(db->flags_ & kCloseAll)) continue;
        if (db->server_) db->server_->Close();
        if (db->engine_) db->engine_->CloseUnlockedQuiet();
    }
}

// --- error report ------------------------------------------------------------------

void NDB::Error(const NString& message, bool engineDetail) {
    NString text;
    // A report raised during a chain's debug dump starts with that chain's first report.
    if (!firstError.IsEmpty()) {
        text.Append(firstError);
        text.Append('\r');
    }
    if (!operation_.IsEmpty()) {
        text.Append(operation_);
        text.Append('\r');
    }
    if (currentTable_) text.Append(Format("NTable: %s.%s\r", &name_, &currentTable_->Name()));
    else text.Append(Format("NDatabase: %s\r", &name_));
    if (server_) text.Append(Format("Server: %s\r", &server_->Address()));
    text.Append(message);
    // CR is added only when the text does not already end in one, so a message that ends in CR
    // gets no second one.
    if (!text.EndsWith("\r")) text.Append('\r');
    if (engineDetail && engine_) engine_->AppendErrorDetails(text);

    // Taken before the dump, which runs statements of its own.
    const uint16_t number = engine_ ? engine_->ErrorNumber() : 0;
    const NString numberText = number ? engine_->ErrorNumberText() : NString();
    // A chain starts only for a connected database with an engine and only when no chain runs;
    // reports raised by DumpDebugInfo find firstError set and do not dump again.
    const bool chainStart = firstError.IsEmpty() && engine_ && connected_;
    if (chainStart) {
        firstError = text;
        engine_->DumpDebugInfo();
    }
    ReportDBError(text);
    lastError_ = text;
    lastMessage_ = message;
    lastErrorNumber_ = number;
    lastErrorNumberText_ = numberText;
    // Only the report that started the chain clears it, so firstError lasts exactly as long as the
    // dump.
    if (chainStart) firstError.Clear();
}

void NDB::ErrorFor(NTable* table, const NString& message, bool engineDetail) {
    // The caller's current table is restored after this one report.
    NTable* previous = currentTable_;
    currentTable_ = table;
    Error(message, engineDetail);
    currentTable_ = previous;
}

NDB::OperationScope::OperationScope(NDB* db, const NString& name, NTable* table)
    : db_(db), previousName_(db->operation_), previousTable_(db->currentTable_) {
    db->operation_ = name;
    if (table) db->currentTable_ = table;
}

NDB::OperationScope::~OperationScope() {
    db_->operation_ = previousName_;
    db_->currentTable_ = previousTable_;
}

// --- messages to the user ------------------------------------------------------------

void SetDBMessageHook(NDBMessageHook hook) { messageHook = hook; }

void SetDBErrorHook(NDBErrorHook hook) { errorHook = hook; }

void ReportDBError(const NString& report) {
    // A set hook replaces logging entirely.
    if (errorHook) errorHook(report);
    else LogError(report);
}

void SetDBStatusHook(NDBStatusHook hook) { statusHook = hook; }

void ShowDBMessage(const NString& caption, const NString& text) {
    if (messageHook) {
        messageHook(caption, text);
        return;
    }
    // Caption and text are joined by CR; an empty caption logs the text alone.
    LogError(caption.IsEmpty() ? text : caption + "\r" + text);
}

void ShowDBStatus(const NString& text) {
    // Without a hook the text is dropped.
    if (statusHook) statusHook(text);
}
