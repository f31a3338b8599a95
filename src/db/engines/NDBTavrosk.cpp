// The native engine's operations: connecting, opening and locking tables,
// reading, writing and deleting rows, searches and queries.

#include "db/engines/NDBTavrosk.h"

#include "base/Dates.h"
#include "base/Format.h"
#include "db/NDB.h"
#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NQuery.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Transaction.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskSelect.h"
#include "db/engines/NDBTavroskTable.h"
#include "io/NDirectory.h"
#include "io/NFile.h"
#include "xml/NXmlNode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <time.h>

using namespace native;

namespace {

// The names of the operations that run once per row, made once.
const NString kNextAutoIncrement("Next Auto Increment"), kReadCurrentData("Read Current Data"), kFindKey("Find Key"),
    kGetQueryResult("Get Query Result"), kUpdateInsert("Update/Insert"), kDelete("Delete");

// Implements the native file engine's table operations on per-table data and index files kept in
// one directory per database. Tables are opened when first used and kept in tables_. Reads on an
// unlocked table go through ReadGuard, which takes the table's shared gate and refreshes its
// headers; writes require the table to be locked with LockTable or LockTables, which take a
// non-shared byte lock on the data file and first settle any half-finished commit from the
// journal. UnlockTables flushes each locked table and ends the commit, rolling back and forgetting
// cached data after any failure. Queries choose an index by how many leading segments the searches
// bound, and GetQueryResult reuses the record offsets found, with read-ahead, while the data
// file's change counter and stamp are unchanged.
bool IsDirectory(const NString& path) {
    struct stat st {};
    return stat(path.Text(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads outside a transaction hold the table's gate (shared) and see
// current headers; a locked table needs neither.
class ReadGuard {
public:
    // A locked table is read as it is and is usable only if its data is not marked bad. Otherwise
    // the shared gate is taken, released again by the destructor, and usability follows Refresh. A
    // null table or a refused gate leaves the guard false.
    explicit ReadGuard(NDBTavrosk::Table* t) : table_(t) {
        if (!t) return;
        if (t->Locked()) {
            ok_ = !t->DataBad();
            return;
        }
        if (!t->Gate(false)) return;
        gated_ = true;
        ok_ = t->Refresh();
    }
    ~ReadGuard() {
        if (gated_) table_->Ungate();
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    // False means the caller must not read the table.
    explicit operator bool() const { return ok_; }

private:
    NDBTavrosk::Table* table_;
    bool gated_ = false;
    bool ok_ = false;
};

// Where a query's results were found: each result's data record, valid as
// long as the data file has not changed since (its change counter and
// structure stamp), so that loading a result needs no search by id.
//
// Results are read ahead: the records of the next results are read under
// the gate of the first, as the file was then, and handed out without
// taking the gate again until this process changes the file. A range of
// rows costs one gate per batch instead of one per row.
struct QueryOffsets : NQueryEngineData {
    // The data file's change counter and structure stamp when the query ran; offsets are used only
    // while both still match the header.
    int64_t changes = 0;
    int64_t stamp = 0;
    std::vector<int64_t> offsets; // 0: not known

    static constexpr size_t kMostAhead = 64;            // records
    static constexpr size_t kMostAheadBytes = 1 << 20;  // and their bodies
    // The result number of the first read-ahead record: ahead[k] holds result aheadFrom + k.
    size_t aheadFrom = 0;
    std::vector<NDBTavrosk::Data> ahead;
    // The header's counters when ahead was filled; read-ahead records are handed out only while
    // both still match.
    int64_t aheadChanges = -1;
    int64_t aheadStamp = -1;
};

// Tests one search against a row in memory. A text equal search whose text holds % is a LIKE
// pattern; kEqual compares bytes exactly, while kEqualNoCase, kFrom and kTo compare without case,
// so text "abc" fails kFrom "ABD". Any other search compares the field's GetInt64 with the search
// number.
bool SearchHolds(const NQuerySearch& s, NTableData* row) {
    NField* f = s.field;
    if (s.null) return f->IsNull(s.element, row);
    if (s.kind == 's') {
        const NString text = f->TextForm(s.element, row);
        const bool equal = s.op == NQuerySearch::kEqual || s.op == NQuerySearch::kEqualNoCase;
        if (equal && s.text.Find('%') >= 0) return LikeMatch(text.View(), s.text.View());
        const int order = NString::CompareNoCase(text.View(), s.text.View());
        switch (s.op) {
        case NQuerySearch::kEqual: return text.SameBytes(s.text);
        case NQuerySearch::kEqualNoCase: return order == 0;
        case NQuerySearch::kFrom: return order >= 0;
        case NQuerySearch::kTo: return order <= 0;
        default: return false;
        }
    }
    const int64_t v = f->GetInt64(s.element, row);
    switch (s.op) {
    case NQuerySearch::kEqual:
    case NQuerySearch::kEqualNoCase: return v == s.number;
    case NQuerySearch::kFrom: return v >= s.number;
    case NQuerySearch::kTo: return v <= s.number;
    default: return false;
    }
}

// Sets a search's value into the scratch row's field, for building keys.
void SetSearchValue(const NQuerySearch& s, NTableData* row) {
    // Picks the setter by field kind: the text for 's', its first character for 'c', the real
    // number for 'f', and the integer otherwise; null is cleared so the key item holds the value.
    NField* f = s.field;
    NField::RawAssignment raw; // as it is: a value no row can hold finds nothing
    if (f->Kind() == 's') {
        static_cast<sNField*>(f)->Set(s.text, 0, row);
    } else if (f->Kind() == 'c') {
        static_cast<cNField*>(f)->Set(s.text[0], 0, row);
    } else if (f->Kind() == 'f') {
        static_cast<fNField*>(f)->Set(s.real, 0, row);
    } else {
        f->SetInt64(s.number, 0, row);
    }
    f->SetNull(0, row, false);
}

bool IsEnumField(const NField* f) {
    // Enum and set text fields are never used to bound an index scan.
    return f->Kind() == 's' && (f->TypeCode() == NField::kEnum || f->TypeCode() == NField::kSet);
}

// A search that can bound a scan of an index segment on field.
bool Bounds(const NQuerySearch& s, const NField* field) {
    // Only a search on element 0 that is not IS NULL, not on an enum or set field, and not a LIKE
    // pattern can narrow the scan; every search is still checked on each row by SearchHolds.
    if (s.field != field || s.element != 0 || s.null || IsEnumField(field)) return false;
    return !(s.kind == 's' && s.text.Find('%') >= 0);
}

bool IsEqualOp(int32_t op) { return op == NQuerySearch::kEqual || op == NQuerySearch::kEqualNoCase; }

// Item n of an encoded key.
std::string_view ItemOf(std::string_view key, int32_t n) {
    // Walks the key's items with ItemLength and returns item n; an item of length 0 or the end of
    // the key gives an empty view.
    const auto* p = reinterpret_cast<const uint8_t*>(key.data());
    size_t at = 0;
    for (int32_t i = 0; at < key.size(); ++i) {
        const size_t len = ItemLength(p + at, key.size() - at);
        if (len == 0) break;
        if (i == n) return key.substr(at, len);
        at += len;
    }
    return {};
}

void Pause(int milliseconds) {
    // Sleeps for the given milliseconds between lock attempts.
    timespec t{0, milliseconds * 1000000L};
    nanosleep(&t, nullptr);
}

} // namespace

namespace {
// The lock wait given to engines made afterwards; a negative value makes WaitForLock fail on the
// first refused attempt instead of retrying.
int32_t defaultLockWait = -1;
} // namespace

// Each engine keeps the default lock wait set at its creation; later calls to SetDefaultLockWait
// do not change it.
NDBTavrosk::NDBTavrosk(NDB* db) : NDBEngine(db), lockWait_(defaultLockWait), opener_(OpenBlockFile) {}

void NDBTavrosk::SetDefaultLockWait(int32_t timeout) { defaultLockWait = timeout; }

NDBTavrosk::~NDBTavrosk() {
    // Closes every table first, then commits or rolls back whatever journal is still active.
    tables_.clear();
    EndCommit();
}

void NDBTavrosk::Report(const NString& message) { Database()->Error(message); }

// Both parts end with '/', so table files are named by appending their names.
NString NDBTavrosk::DatabaseDirectory() const { return directory_ + Database()->Name() + "/"; }

// --- connecting ---------------------------------------------------------------------------

bool NDBTavrosk::CheckDirectories(bool create, bool report) {
    // An existing directory passes; a missing one fails with its message unless create is set, and
    // then must be made.
    const auto check = [&](const NString& path, const char* missing, const char* failed) {
        if (IsDirectory(path)) return true;
        if (!create) {
            if (report) Report(missing);
            return false;
        }
        if (!NewDirectory(path, false)) {
            if (report) Report(failed);
            return false;
        }
        return true;
    };
    NString dataDir = directory_;
    // directory_ ends with '/', cut off here for the test, except when it is the single character
    // '/'; "/data/" is tested as "/data".
    if (dataDir.Length() > 1) dataDir.DeleteRight(1);
    NString dbDir = DatabaseDirectory();
    dbDir.DeleteRight(1);
    if (!check(dataDir, "Data directory does not exist", "Could not create data directory")) return false;
    if (!check(dbDir, "Database directory does not exist", "Could not create database directory")) return false;
    // Set once both exist, so Open does not check the directories again.
    directoriesChecked_ = true;
    // The journal lives in the database directory, known only now.
    journal_.Configure(DatabaseDirectory(), &opener_, journal_.GetDurability());
    return true;
}

bool NDBTavrosk::Connect(const NString& server, const NString& directory, const NString& user, const NString& password,
                         bool create, bool report) {
    server_ = server;
    user_ = user;
    password_ = password;
    create_ = create;
    // A server name means network mode, which is refused.
    networkMode_ = !server.IsBlank();
    if (networkMode_) {
        if (report) Report("Tavrosk database network not supported");
        return false;
    }
    if (directory.IsBlank()) {
        // Never the file system's root by accident.
        if (report) Report("Data directory does not exist");
        return false;
    }
    directory_ = directory;
    // Backslashes become slashes and a trailing slash is added, so "C:\db" becomes "C:/db/".
    directory_.ReplaceChar('\\', '/');
    if (directory_.IsEmpty() || !(directory_.EndsWith("/"))) directory_.Append('/');
    return CheckDirectories(create, report);
}

bool NDBTavrosk::Connect(NXmlNode* config, bool report, bool create) {
    // The alternate settings take Server, Username and Password from their Alt forms; Directory
    // and Durability are the same for both.
    const bool alternate = Database()->UseAlternate();
    NString server = config->ChildText(alternate ? "AltServer" : "Server");
    server.TrimLeftWhite();
    server.TrimRightWhite();
    NString directory = config->ChildText("Directory");
    directory.TrimLeftWhite();
    directory.TrimRightWhite();
    // The configuration's setting, else the schema's.
    NString durability = config->ChildText("Durability");
    if (durability.IsBlank()) durability = Database()->Durability();
    NativeJournal::Durability d;
    if (!NativeJournal::ParseDurability(durability, d)) {
        if (report) Report(Format("Durability must be full, normal or off, not %s", &durability));
        return false;
    }
    journal_.Configure(NString(), &opener_, d); // the directory follows once it is checked
    return Connect(server, directory, config->ChildText(alternate ? "AltUsername" : "Username"),
                   config->ChildText(alternate ? "AltPassword" : "Password"), create, report);
}

// --- tables -------------------------------------------------------------------------------------

NDBTavrosk::Table* NDBTavrosk::Find(NTable* table) const {
    // A linear search by the framework table; each table is opened at most once.
    for (const auto& t : tables_)
        if (t->Framework() == table) return t.get();
    return nullptr;
}

// Returns the table already open, or opens its files and keeps it. While tables are locked, a
// caller that names its operation and reaches an unlocked table is reported, but still gets the
// table; a newly opened table is never locked, so it is always reported then.
NDBTavrosk::Table* NDBTavrosk::Open(NTable* table, const char* operation) {
    if (networkMode_) {
        Report("NDBTavrosk server not connected");
        return nullptr;
    }
    if (Table* t = Find(table)) {
        if (tablesLocked_ && !t->Locked() && operation) Report(Format("Table was not locked in %p", operation));
        return t;
    }
    // The directories are checked on the first open after connecting, dropping or renaming.
    if (!directoriesChecked_ && !CheckDirectories(create_, true)) return nullptr;
    auto t = std::make_unique<Table>(this, table);
    if (!t->OpenFiles()) return nullptr;
    tables_.push_back(std::move(t));
    Table* opened = tables_.back().get();
    if (tablesLocked_ && operation) Report(Format("Table was not locked in %p", operation));
    return opened;
}

bool NDBTavrosk::OpenTable(NTable* table, int32_t) {
    NDB::OperationScope scope(Database(), "Open Table", table);
    // The second argument is not used; a table is opened, or created when create was set, in the
    // same way.
    return Open(table, nullptr) != nullptr;
}

void NDBTavrosk::CloseUnlocked() {
    // Locked tables stay open so their locks and collected changes are kept.
    tables_.erase(std::remove_if(tables_.begin(), tables_.end(), [](const auto& t) { return !t->Locked(); }),
                  tables_.end());
}

void NDBTavrosk::CloseUnlockedQuiet() { CloseUnlocked(); }

void NDBTavrosk::DropDatabase() {
    // Closes every table and the journal, then deletes each described table's .NDB, .NDI and .NDR
    // files, the journal and last the directory itself; directoriesChecked_ is cleared so the next
    // Open checks the directories again.
    NDB::OperationScope scope(Database(), "Drop Database");
    tables_.clear();
    tablesLocked_ = false;
    const NString dir = DatabaseDirectory();
    journal_.Configure(NString(), &opener_, journal_.GetDurability()); // closed
    for (int32_t i = 0; i < Database()->TableCount(); ++i) {
        const NString name = dir + Database()->TableAt(i)->Name();
        for (const char* extension : {".NDB", ".NDI", ".NDR"})
            if (FileExists(name + extension)) DeleteFile(name + extension, false);
    }
    if (FileExists(dir + "journal.NDJ")) DeleteFile(dir + "journal.NDJ", false);
    NString path = dir;
    path.DeleteRight(1);
    DeleteDirectory(path, false);
    directoriesChecked_ = false;
}

void NDBTavrosk::RenameDatabase(const NString& newName) {
    // Closes every table and the journal so no file in the directory is held open while it is
    // renamed; the directories are checked again on the next Open.
    NDB::OperationScope scope(Database(), "Rename Database");
    tables_.clear();
    tablesLocked_ = false;
    journal_.Configure(NString(), &opener_, journal_.GetDurability()); // closed
    NString from = DatabaseDirectory();
    from.DeleteRight(1);
    if (!Rename(from, directory_ + newName, false)) Report(Format("Could not rename database directory\r%s", &from));
    directoriesChecked_ = false;
}

// --- locking ------------------------------------------------------------------------------------

bool NDBTavrosk::WaitForLock(Table* t, int64_t offset, bool shared, bool report) {
    // Retries every 2 ms while errno says the lock is held elsewhere (EAGAIN or EACCES), until
    // lockWait_ has passed on the elapsed counter; any other error, or a negative lockWait_, fails
    // at once. With lockWait_ 0, one refused attempt is followed by kLockWaitExpired.
    const uint64_t start = ElapsedCounter();
    while (!t->DataFile().Lock(offset, shared, lockWait_ < 0)) {
        if (lockWait_ < 0 || (errno != EAGAIN && errno != EACCES)) {
            if (report)
                t->Report(Format("Error on file lock\rFile: %s\r%p", &t->DataFile().Name(), std::strerror(errno)));
            return false;
        }
        if (ElapsedCounter() - start >= static_cast<uint64_t>(lockWait_)) {
            if (report) t->Report(kLockWaitExpired);
            return false;
        }
        Pause(2);
    }
    return true;
}

bool NDBTavrosk::LockByte(Table* t, bool report) {
    if (!WaitForLock(t, kLockByte, false, report)) return false;
    // A commit that died half-way is undone before anything is read.
    NString problem;
    if (journal_.Settle(lockWait_, &problem)) return true;
    if (report) t->Report(problem);
    // When settling fails, the byte lock is given back so the table is left unlocked.
    UnlockByte(t);
    return false;
}

void NDBTavrosk::UnlockByte(Table* t) { t->DataFile().Unlock(kLockByte); }

bool NDBTavrosk::LockOne(Table* t, bool report) {
    // An already locked table counts as locked; a Refresh failure after locking undoes the lock.
    if (t->Locked()) return true;
    if (!LockByte(t, report)) return false;
    t->SetLocked(true);
    if (!t->Refresh()) {
        UnlockOne(t);
        return false;
    }
    return true;
}

bool NDBTavrosk::UnlockOne(Table* t, bool write) {
    if (!t->Locked()) return true;
    // After a failed write nothing more is written: the commit is undone
    // (what this table collected is dropped, and its caches with it).
    write = write && !journal_.Failed();
    // ok is false when nothing is written as well as when Flush fails, so an unlock without
    // writing returns false.
    const bool ok = write && t->Flush();
    if (!write) t->Forget();
    t->SetLocked(false);
    UnlockByte(t);
    return ok;
}

bool NDBTavrosk::EndCommit() {
    // With no active journal there is no commit to end.
    if (!journal_.Active()) return true;
    NString problem;
    // A journal without a failure is committed; otherwise it is rolled back, every table's cached
    // data is forgotten, and false is returned even when the rollback succeeded.
    if (!journal_.Failed()) {
        if (journal_.Commit(&problem)) return true;
        Report(problem);
        return false;
    }
    if (!journal_.Rollback(&problem)) Report(problem);
    for (const auto& t : tables_) t->Forget();
    return false;
}

void NDBTavrosk::LockTable(NTable* table) {
    NDB::OperationScope scope(Database(), "Lock Table", table);
    // Only one set of locks at a time; tablesLocked_ is set only when the lock was taken.
    if (tablesLocked_) {
        Report("LockTable called when tables already locked");
        return;
    }
    Table* t = Open(table, nullptr);
    if (t && LockOne(t, true)) tablesLocked_ = true;
}

// Locks all given tables or none: tables of another database are skipped, and when one fails,
// those already locked are released. tablesLocked_ is set only if a table was locked, so an empty
// or foreign list returns true without entering the locked state.
bool NDBTavrosk::LockTables(const std::vector<NTable*>& tables, bool report) {
    NDB::OperationScope scope(Database(), "Lock Tables");
    if (tablesLocked_) {
        if (report) Report("LockTables called when tables already locked");
        return false;
    }
    std::vector<Table*> done;
    for (NTable* table : tables) {
        if (table->Database() != Database()) continue;
        Table* t = Open(table, nullptr);
        if (!t || !LockOne(t, report)) {
            for (Table* d : done) UnlockOne(d);
            return false;
        }
        done.push_back(t);
    }
    tablesLocked_ = !done.empty();
    return true;
}

bool NDBTavrosk::UnlockTables(bool report) {
    NDB::OperationScope scope(Database(), "Unlock Tables");
    bool any = false, ok = true;
    for (const auto& t : tables_)
        if (t->Locked()) {
            any = true;
            // Once one table fails to flush, ok is false and the remaining tables are unlocked
            // without writing, dropping their changes.
            if (!UnlockOne(t.get(), ok)) ok = false;
        }
    // Marks the journal failed so EndCommit rolls back instead of committing part of the changes.
    if (!ok && journal_.Active()) journal_.SetFailed();
    if (!EndCommit()) ok = false;
    // A call with nothing locked is reported and returns false, after any active commit has still
    // been ended.
    if (!any && !tablesLocked_) {
        if (report) Report("UnlockTable called when no tables locked");
        return false;
    }
    tablesLocked_ = false;
    return ok;
}

// --- counts -----------------------------------------------------------------------------------------

int64_t NDBTavrosk::Rows(NTable* table) {
    NDB::OperationScope scope(Database(), "Rows", table);
    Table* t = Open(table, "Rows");
    ReadGuard guard(t);
    // The row count comes from the refreshed header; 0 also when the table cannot be read.
    return guard ? t->DataFile().header.rows : 0;
}

int64_t NDBTavrosk::NextAutoIncrement(NTable* table) {
    NDB::OperationScope scope(Database(), kNextAutoIncrement, table);
    Table* t = Open(table, "Next Auto Increment");
    ReadGuard guard(t);
    // 0 when the table cannot be read.
    if (!guard) return 0;
    const int64_t highest = t->DataFile().header.highestId;
    // -1: the largest id is taken (say, given by hand), none is left.
    return highest < INT64_MAX ? highest + 1 : -1;
}

// --- reading rows -----------------------------------------------------------------------------------

int64_t NDBTavrosk::GetVersion(NTable* table, NTableData* row) {
    NDB::OperationScope scope(Database(), "Get Version", table);
    NField* version = table->VersionField();
    if (!version) return -1;
    Table* t = Open(table, "Get Version");
    ReadGuard guard(t);
    if (!guard) return -1;
    const int64_t at = t->FindId(row->Id());
    // FindId gives the data record's offset, 0 for no such id and a negative value on error; both
    // of the latter give -1.
    if (at <= 0) return -1;
    // The table's scratch row receives the stored values, so the caller's row is left unchanged.
    NTableData* stored = t->Scratch();
    if (!t->ReadRow(at, stored)) return -1;
    return version->GetInt64(0, stored);
}

bool NDBTavrosk::ReadCurrentData(NTable* table, NTableData* row, bool report) {
    NDB::OperationScope scope(Database(), kReadCurrentData, table);
    Table* t = Open(table, "Read Current Data");
    ReadGuard guard(t);
    if (!guard) return false;
    const int64_t at = t->FindId(row->Id());
    // Only a missing row is reported; a read error returns false without a report here.
    if (at <= 0) {
        if (at == 0 && report) Report("ReadCurrentData cannot read row");
        return false;
    }
    return t->ReadRow(at, row);
}

int64_t NDBTavrosk::FindKey(NIndex* index, const NKey& key, bool report, int32_t flags) {
    NTable* table = index->Table();
    NDB::OperationScope scope(Database(), kFindKey, table);
    bool pendingDeleted = false;
    // Pending transaction rows are asked first as in the MySQL engine, but a pending deletion only
    // changes the message: the file is still searched, skipping pending ids.
    if (flags == 0 && !table->Pending().empty()) {
        const int32_t pending = TransactionFindKey(index, key, false);
        if (pending == 1) return 1;
        pendingDeleted = pending == -1;
    }
    Table* t = Open(table, "Find Key");
    ReadGuard guard(t);
    if (!guard) return -1;
    BoundIndex* ix = t->IndexFor(index);
    if (!ix) return -1;
    NDBSelect select(t, ix);
    // A key that cannot be turned into a search fails with -1.
    if (!select.FromKey(key)) return -1;

    // A counting index keeps a count in each entry's pointer; the answer is their sum over the
    // key's range, so entries holding 3 and 4 give 7.
    if (ix->stored.counting) {
        // The leaves hold counts, not rows.
        int64_t total = 0;
        const bool ok = select.Scan([&](const BTree::EntryView& e) {
            total += e.pointer;
            return true;
        });
        return ok ? total : -1;
    }
    // A row that cannot be read fails the search: no part of a range, and
    // no "not found", stands for rows that are there.
    bool failed = false;
    if (flags & kFindRange) {
        NDataSet::NTableRows* rows = table->CurrentRows("FindKey");
        if (!rows) return -1;
        const int32_t first = rows->Count();
        std::unique_ptr<NTableData> row;
        const bool ok = select.Scan([&](const BTree::EntryView& e) {
            // A new row is made only after the previous one was handed to rows; a row that did not
            // match is reused for the next entry.
            if (!row) row = std::make_unique<NTableData>(table);
            if (!t->ReadRow(e.pointer, row.get())) {
                failed = true;
                return false;
            }
            if (select.RowMatches(row.get())) rows->Insert(rows->Count(), row.release());
            return true;
        });
        if (!ok || failed) {
            // Removes the rows this search appended, so a failed range leaves the list as it was.
            rows->Truncate(first);
            return -1;
        }
        return TransactionMerge(index, first, key);
    }

    // Rows pending in the transaction were decided above.
    const bool skipPending = flags == 0 && !table->Pending().empty();
    NTableData* row = t->Scratch();
    bool found = false;
    const bool ok = select.Scan([&](const BTree::EntryView& e) {
        if (!t->ReadRow(e.pointer, row)) {
            failed = true;
            return false;
        }
        if (!select.RowMatches(row)) return true;
        // A matching row whose id is pending is skipped, since the pending version was already
        // found not to match or deleted above.
        if (skipPending && table->FindPending(row->Id())) return true;
        found = true;
        // Returning false ends the scan at the first match.
        return false;
    });
    if (!ok || failed) return -1;
    if (found) {
        NTableData* current = table->CurrentRow();
        if (!current) return 0;
        // Values are copied from the scratch row, then the row is marked as stored and given the
        // table's current stamp.
        current->CopyValues(*row);
        current->isNew = 0;
        current->isDeleted = 0;
        current->stamp = table->Stamp();
        return 1;
    }
    if (report) {
        if (pendingDeleted)
            Report(Format("FindKey cannot find key\rTransactionFindKey reported the row deleted\rIndex: %s",
                          &index->Name()));
        else {
            const NString value = key.Describe();
            Report(Format("FindKey cannot find key\rValue: %s\rIndex: %s", &value, &index->Name()));
        }
    }
    return 0;
}

// Collects the matching ids into the query for later loading with GetQueryResult.
int64_t NDBTavrosk::Query(NQuery* query) { return Run(query, nullptr); }

// Hands each matching row to take instead of collecting it, stopping when take returns false; the
// result is the number of rows handed over.
int64_t NDBTavrosk::QueryEach(NQuery* query, const std::function<bool(NTableData*)>& take) {
    return Run(query, &take);
}

int64_t NDBTavrosk::Run(NQuery* query, const std::function<bool(NTableData*)>* each) {
    NTable* table = query->Table();
    NDB::OperationScope scope(Database(), "Query", table);
    Table* t = Open(table, "Query");
    ReadGuard guard(t);
    // The index directory must be bound before any index can be scanned.
    if (!guard || !t->BindDirectory(true)) return -1;
    const std::vector<NQuerySearch>& searches = query->Searches();

    // The index to scan.
    const auto usable = [](const BoundIndex& ix) {
        // Counting indexes hold counts, not rows, and indexes with NotNull or Null segments may
        // leave rows out, so neither can serve a query.
        if (ix.stored.counting) return false;
        for (const NIndex::Segment& segment : ix.index->Segments())
            if (segment.flags & (NIndex::kNotNull | NIndex::kNull)) return false;
        return true;
    };
    BoundIndex* chosen = nullptr;
    if (query->Index()) {
        chosen = t->IndexFor(query->Index());
        // A named counting index is not used; the choice falls back to scoring.
        if (chosen && chosen->stored.counting) chosen = nullptr;
    }
    if (!chosen) {
        // Each usable index scores 2 for each leading segment an equal search bounds, then 1 more
        // if the next one has a range bound, stopping at the first segment with neither. Searches
        // a=1 and b>=5 score 3 on index (a,b,c) and 1 on (b,a); best starts at -1, so the first
        // usable index is taken even at score 0.
        int best = -1;
        for (BoundIndex& ix : t->Indexes()) {
            if (!usable(ix)) continue;
            int score = 0;
            for (const NIndex::Segment& segment : ix.index->Segments()) {
                bool equal = false, range = false;
                for (const NQuerySearch& s : searches) {
                    if (!Bounds(s, segment.field)) continue;
                    if (IsEqualOp(s.op)) equal = true;
                    else range = true;
                }
                if (equal) {
                    score += 2;
                    continue;
                }
                if (range) score += 1;
                break;
            }
            if (score > best) {
                best = score;
                chosen = &ix;
            }
        }
    }

    // The matching rows, in the order of the index (or of the data file).
    struct Found {
        // The row copy is made only when the results are sorted by the order field afterwards.
        int64_t id;
        std::unique_ptr<NTableData> row;
        int64_t offset; // of its data record
    };
    std::vector<Found> found;
    // Set before each candidate is taken, so take records where that row's data record lies.
    int64_t offset = 0; // of the candidate's data record
    NTableData* row = t->Scratch();
    int64_t handed = 0;
    bool stopped = false;
    // False when each stopped the scan.
    const auto take = [&](NTableData* candidate) {
        // A row one search rejects returns true so the scan goes on. With each the row is handed
        // over and counted; otherwise its id and offset are kept, and for ordering a copy of its
        // values, as the scratch row is overwritten by the next read.
        for (const NQuerySearch& s : searches)
            if (!SearchHolds(s, candidate)) return true;
        if (each) {
            ++handed;
            stopped = !(*each)(candidate);
            return !stopped;
        }
        Found f{candidate->Id(), nullptr, offset};
        if (query->orderField) {
            f.row = std::make_unique<NTableData>(table);
            f.row->CopyValues(*candidate);
        }
        found.push_back(std::move(f));
        return true;
    };
    bool failed = false;
    if (chosen) {
        NDBSelect select(t, chosen);
        NTableData* values = t->Scratch2();
        const auto& segments = chosen->index->Segments();
        // One bound per segment, filled from the first segment onward while equal searches bound
        // them; the first segment without an equal bound may add a from, to or between bound and
        // ends the key, and later segments keep the default bound.
        select.segments.assign(segments.size(), NDBSelect::SearchData());
        for (size_t i = 0; i < segments.size(); ++i) {
            NDBSelect::SearchData& sd = select.segments[i];
            sd.field = segments[i].field;
            const NQuerySearch *equal = nullptr, *from = nullptr, *to = nullptr;
            for (const NQuerySearch& s : searches) {
                if (!Bounds(s, segments[i].field)) continue;
                if (IsEqualOp(s.op)) equal = &s;
                else if (s.op == NQuerySearch::kFrom) from = &s;
                else if (s.op == NQuerySearch::kTo) to = &s;
            }
            if (equal) {
                SetSearchValue(*equal, values);
                sd.mode = NDBSelect::SearchData::kEqual;
                t->AppendSegmentItem(*chosen, static_cast<int32_t>(i), values, sd.item, true);
                // An equal value fills both item and full.
                t->AppendSegmentItem(*chosen, static_cast<int32_t>(i), values, sd.full, false);
                continue;
            }
            if (from) {
                SetSearchValue(*from, values);
                t->AppendSegmentItem(*chosen, static_cast<int32_t>(i), values, sd.item, true);
            }
            if (to) {
                SetSearchValue(*to, values);
                t->AppendSegmentItem(*chosen, static_cast<int32_t>(i), values, sd.upper, true);
            }
            sd.mode = from && to ? NDBSelect::SearchData::kBetween
                      : from     ? NDBSelect::SearchData::kFrom
                      : to       ? NDBSelect::SearchData::kTo
                                 : NDBSelect::SearchData::kAny;
            break;
        }
        // When the key holds every value the searches look at (numbers of
        // the key's own segments) and the row's id, rows need not be read.
        int32_t idItem = -1;
        // The id is the last key item when the index appends it, or the first when the index
        // starts with the id field; otherwise keys cannot give the id.
        if (chosen->appendId) idItem = chosen->keyItems - 1;
        else if (chosen->index->SegmentCount() >= 1 && segments[0].field == table->IdField()) idItem = 0;
        std::vector<std::pair<const NQuerySearch*, int32_t>> onKey;
        // Ordering needs the row's values and each needs the row itself, so either forces rows to
        // be read.
        bool keyDecides = idItem >= 0 && !query->orderField && !each;
        for (const NQuerySearch& s : searches) {
            int32_t item = -1;
            for (size_t i = 0; i < segments.size(); ++i)
                if (segments[i].field == s.field && !chosen->text[i] && !IsEnumField(s.field))
                    item = static_cast<int32_t>(i);
            if (item < 0 || s.element != 0 || s.null || s.kind == 's') keyDecides = false;
            onKey.emplace_back(&s, item);
        }
        if (!select.Scan([&](const BTree::EntryView& e) {
            if (keyDecides) {
                for (const auto& [s, item] : onKey) {
                    int64_t v;
                    bool null;
                    const std::string_view bytes = ItemOf(e.key, item);
                    // The null flag read from the key is not used; only the number is compared.
                    ReadNumber(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), v, null);
                    // kEqual and kEqualNoCase both compare with ==.
                    const bool holds = s->op == NQuerySearch::kFrom ? v >= s->number
                                       : s->op == NQuerySearch::kTo ? v <= s->number
                                                                    : v == s->number;
                    if (!holds) return true;
                }
                int64_t id;
                bool null;
                const std::string_view bytes = ItemOf(e.key, idItem);
                ReadNumber(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), id, null);
                // The entry's pointer is the record offset, kept so GetQueryResult can read the
                // row without a search by id.
                found.push_back({id, nullptr, e.pointer});
                return true;
            }
            offset = e.pointer;
            if (!t->ReadRow(e.pointer, row)) {
                failed = true;
                return false;
            }
            return take(row);
        }) && !stopped)
            failed = true;
    } else {
        // Without a usable index every data record is decoded and tested, in data file order.
        const bool scanned = t->ScanData(
            [&](int64_t at, Data& record) {
                offset = at;
                if (!t->DecodeRow(record, row)) {
                    failed = true;
                    return false;
                }
                return take(row);
            },
            "Bad signature in Data record");
        if (!scanned) failed = true;
    }
    // Some rows are no answer: the query fails as a whole.
    if (failed) return -1;
    if (each) return handed;
    if (query->orderField) {
        NField* order = query->orderField;
        const int32_t element = query->orderElement;
        // A stable sort keeps the index order among rows with equal values.
        std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
            return order->CompareToField(a.row.get(), *order, b.row.get(), element, element) < 0;
        });
    }
    // The reverse comes after sorting, so rows with equal values also come in reversed order.
    if (query->descending) std::reverse(found.begin(), found.end());
    auto offsets = std::make_unique<QueryOffsets>();
    offsets->changes = t->DataFile().header.changes;
    offsets->stamp = t->DataFile().header.stamp;
    // The offset skips results first and the limit counts what is left: 30 rows with offset 10 and
    // limit 5 give results 10 to 14.
    for (size_t i = static_cast<size_t>(std::max<int64_t>(query->offset, 0)); i < found.size(); ++i) {
        if (query->limit >= 0 && static_cast<int64_t>(query->resultIds.size()) >= query->limit) break;
        query->resultIds.push_back(found[i].id);
        offsets->offsets.push_back(found[i].offset);
    }
    // Replaces whatever an earlier run of this query left.
    query->engineData = std::move(offsets);
    return static_cast<int64_t>(query->resultIds.size());
}

bool NDBTavrosk::GetQueryResult(NQuery* query, int64_t n, bool) {
    NTable* table = query->Table();
    NDB::OperationScope scope(Database(), kGetQueryResult, table);
    // A result number outside resultIds returns false without marking the query failed.
    if (n < 0 || n >= static_cast<int64_t>(query->resultIds.size())) return false;
    Table* t = Open(table, "Get Query Result");
    NTableData* current = table->CurrentRow();
    auto* known = dynamic_cast<QueryOffsets*>(query->engineData.get());
    const size_t i = static_cast<size_t>(n);
    // Read ahead with an earlier result, and this process has not changed
    // the file since.
    if (t && current && known && i >= known->aheadFrom && i < known->aheadFrom + known->ahead.size() &&
        known->aheadChanges == t->DataFile().header.changes && known->aheadStamp == t->DataFile().header.stamp) {
        // A record read ahead is decoded straight into the current row without taking the gate;
        // one that will not decode fails the query.
        if (t->DecodeRow(known->ahead[i - known->aheadFrom], current)) return true;
        query->Fail();
        return false;
    }
    ReadGuard guard(t);
    // Where the query found it, while the data file is as it was then;
    // else searched by id: a row deleted since the query ran is gone,
    // anything else is a failure.
    int64_t at = -1;
    bool found = false;
    if (guard) {
        const native::FileHeader& header = t->DataFile().header;
        found = known && i < known->offsets.size() && known->offsets[i] > 0 && known->changes == header.changes &&
                known->stamp == header.stamp;
        // An offset of 0 is unknown and falls back to a search by id, as does a file that changed
        // since the query ran.
        at = found ? known->offsets[i] : t->FindId(query->resultIds[i]);
    }
    // FindId found no row: the row was deleted since the query ran, which is not a failure of the
    // query.
    if (at == 0) return false;
    // With no current row nothing is read and false is returned below, without failing the query.
    if (at < 0 || (current && !t->ReadRow(at, current))) {
        query->Fail();
        return false;
    }
    // Reading ahead happens only when the stored offsets were valid. It stops after 64 records, at
    // 1 MiB of bodies (checked before each read, so the last record may pass it), at an unknown
    // offset or at a record that cannot be read.
    if (found && current) {
        // The next results, under the same gate.
        known->ahead.clear();
        known->aheadFrom = i + 1;
        known->aheadChanges = t->DataFile().header.changes;
        known->aheadStamp = t->DataFile().header.stamp;
        size_t bytes = 0;
        for (size_t j = i + 1; j < known->offsets.size() && known->ahead.size() < QueryOffsets::kMostAhead &&
                               bytes < QueryOffsets::kMostAheadBytes && known->offsets[j] > 0;
             ++j) {
            Data record(t, &t->DataFile(), kTypeData);
            if (!record.Read(known->offsets[j], false)) break;
            bytes += record.body.size();
            known->ahead.push_back(std::move(record));
        }
    }
    return current != nullptr;
}

// --- writing rows ---------------------------------------------------------------------------------

bool NDBTavrosk::UpdateInsert(NTableData* row) {
    NTable* table = row->Table();
    NDB::OperationScope scope(Database(), kUpdateInsert, table);
    Table* t = Open(table, nullptr);
    if (!t) return false;
    if (!t->Locked()) {
        Report("Table not locked on Insert/Update");
        return false;
    }
    // Writes need the table locked, its data sound and its index directory bound.
    if (t->DataBad() || !t->BindDirectory(true)) return false;
    int64_t id = row->Id();
    FileHeader& header = t->DataFile().header;
    // Id 0 takes highestId + 1 when the id field auto-increments, so highestId 41 gives 42;
    // without auto-increment, or with the largest id taken, the write is refused.
    if (id == 0) {
        NField* idField = table->IdField();
        if (!idField || !(idField->Type() & NField::kAutoIncrement)) {
            Report("Zero unique ID on Insert/Update");
            return false;
        }
        if (header.highestId == INT64_MAX) {
            Report("No unique ID left on Insert/Update");
            return false;
        }
        id = header.highestId + 1;
        idField->SetInt64(id, 0, row);
    }
    // An id above the highest one handed out is not stored yet.
    const int64_t existing = id > header.highestId ? 0 : t->FindId(id);
    if (existing < 0) return false;
    Data record(t, &t->DataFile(), kTypeData);
    NTableData* old = nullptr;
    if (existing > 0) {
        old = t->Scratch3();
        // The old row is decoded so IndexRow can replace its index entries.
        if (!record.Read(existing) || !t->DecodeRow(record, old)) return false;
    }
    record.SetBody(t->EncodeRow(row, true));
    int64_t at = existing;
    // An existing row's record is written again only when SetBody marked it modified; otherwise it
    // keeps its old offset.
    if (existing == 0 || record.modified) {
        at = record.Write();
        if (at < 0) return false;
    }
    // Ids given by hand raise highestId too, so later automatic ids never take them.
    if (id > header.highestId) header.highestId = id;
    if (existing == 0) StepCounter(header.rows);
    // Index entries are updated even if the flush fails below; the write succeeds only when both
    // do.
    const bool indexed = t->IndexRow(old, existing, row, at);
    return t->FlushIfLarge() && indexed;
}

// Update and insert are one operation here: a row whose id is not stored is inserted.
bool NDBTavrosk::Update(NTableData* row) { return UpdateInsert(row); }

bool NDBTavrosk::Delete(NTableData* row) {
    NTable* table = row->Table();
    NDB::OperationScope scope(Database(), kDelete, table);
    Table* t = Open(table, nullptr);
    if (!t) return false;
    if (!t->Locked()) {
        Report("Table not locked on Delete");
        return false;
    }
    // Deleting needs the same lock and sound data as writing, and a non-zero id.
    if (t->DataBad() || !t->BindDirectory(true)) return false;
    const int64_t id = row->Id();
    if (id == 0) {
        Report("Zero unique ID on Delete");
        return false;
    }
    const int64_t at = t->FindId(id);
    if (at < 0) return false;
    if (at == 0) {
        Report("Row not found on Delete");
        return false;
    }
    Data record(t, &t->DataFile(), kTypeData);
    NTableData* old = t->Scratch3();
    // The old row is decoded before the record is deleted, so IndexRow can remove its index
    // entries.
    if (!record.Read(at) || !t->DecodeRow(record, old)) return false;
    if (!record.Delete()) return false;
    StepCounter(t->DataFile().header.rows, -1);
    const bool indexed = t->IndexRow(old, at, nullptr, 0);
    return t->FlushIfLarge() && indexed;
}

// --- maintenance entry points -------------------------------------------------------------------

namespace {

// Locks a table for one maintenance operation unless it is locked already.
class MaintenanceLock {
public:
    // An existing lock is used without being owned; otherwise the table is locked for maintenance,
    // and only then does the destructor unlock it and end the commit.
    MaintenanceLock(NDBTavrosk* engine, NDBTavrosk::Table* t) : engine_(engine), table_(t) {
        if (!t) return;
        if (t->Locked()) {
            ok_ = true;
            return;
        }
        ok_ = engine->LockForMaintenance(t);
        mine_ = ok_;
    }
    ~MaintenanceLock() {
        if (mine_) engine_->UnlockForMaintenance(table_);
    }
    MaintenanceLock(const MaintenanceLock&) = delete;
    MaintenanceLock& operator=(const MaintenanceLock&) = delete;
    explicit operator bool() const { return ok_; }

private:
    NDBTavrosk* engine_;
    NDBTavrosk::Table* table_;
    bool ok_ = false;
    bool mine_ = false;
};

} // namespace

bool NDBTavrosk::LockForMaintenance(Table* t) {
    // A damaged header does not stand in the way of a repair.
    if (t->Locked()) return true;
    if (!LockByte(t, true)) return false;
    t->SetLocked(true);
    // Unlike LockOne, a failed Refresh keeps the lock, so a damaged table can still be worked on.
    t->Refresh();
    return true;
}

bool NDBTavrosk::UnlockForMaintenance(Table* t) {
    // The commit is ended even when unlocking fails; both must succeed.
    const bool ok = UnlockOne(t);
    return EndCommit() && ok;
}

bool NDBTavrosk::CheckTable(NTable* table, int32_t) {
    NDB::OperationScope scope(Database(), "Check Table", table);
    Table* t = Open(table, nullptr);
    MaintenanceLock lock(this, t);
    // The check runs only under the lock; a table that cannot be opened or locked fails.
    return lock && t->CheckStructure();
}

void NDBTavrosk::CheckIndex(NTable* table) {
    NDB::OperationScope scope(Database(), "Check Index", table);
    Table* t = Open(table, nullptr);
    MaintenanceLock lock(this, t);
    if (lock) t->CheckIndexes();
}

bool NDBTavrosk::Reindex(NTable* table) {
    NDB::OperationScope scope(Database(), "Reindex", table);
    Table* t = Open(table, nullptr);
    MaintenanceLock lock(this, t);
    return lock && t->Reindex(false);
}

bool NDBTavrosk::Rebuild(NTable* table, bool salvage, Salvage* report) {
    NDB::OperationScope scope(Database(), "Rebuild", table);
    Table* t = Open(table, nullptr);
    // When salvaging, a table whose files do not open normally is opened as damaged.
    if (!t && salvage) t = OpenDamaged(table);
    MaintenanceLock lock(this, t);
    return lock && t->RebuildData(salvage, report);
}

// Opening problems are collected into a list that is thrown away, so OpenFiles reports nothing;
// the table is kept whenever its data file is open, whatever became of the other files.
NDBTavrosk::Table* NDBTavrosk::OpenDamaged(NTable* table) {
    if (Table* t = Find(table)) return t;
    auto t = std::make_unique<Table>(this, table);
    std::vector<NString> ignored;
    t->Collect(&ignored);
    t->OpenFiles();
    t->Collect(nullptr);
    if (!t->DataFile().IsOpen()) return nullptr;
    tables_.push_back(std::move(t));
    return tables_.back().get();
}
