// The native file engine against SQLite on the same rows in one run:
// 100 000 rows (an id, two texts, a number, a date) inserted in one
// transaction, 100 000 random point reads by id, and range reads through an
// index on the number; and the size of the files each leaves behind.
//
// Usage: bench_native [repetitions [ours|sqlite|both [full|off]]]
//   (default 5, both sides, full: the native engine's durability full against
//   SQLite's synchronous=FULL; off: durability off against synchronous=OFF
//   with journal_mode=OFF)
// Prints one line per measurement: "<work> <side> <seconds>" and
// "size <side> <bytes>", for bench/native.sh.
//   bench_native growth [full|off]: inserts in one transaction of 100 000
//   and of 1 000 000 rows, ours ("growth <rows> <seconds>") and SQLite's
//   ("growth-sqlite <rows> <seconds>").

#include "base/NString.h"
#include "db/NDB.h"
#include "db/NDBEngine.h"
#include "db/NDataSet.h"
#include "db/NField.h"
#include "db/NQuery.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/Schema.h"
#include "db/Transaction.h"
#include "db/engines/Engines.h"
#include "xml/NXmlDoc.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The point reads draw ids from 1 to kRows and end the run if any id is not found, so the inserted
// rows must take exactly the ids 1..kRows, as auto_increment and SQLite's INTEGER PRIMARY KEY give
// them on an empty table.
constexpr int kRows = 100000;
constexpr int kReads = 100000;
// 200 ranges of about 500 rows each read roughly 100 000 rows per run, close to the number of
// point reads.
constexpr int kRanges = 200;      // range reads per run
constexpr int kRangeWidth = 5000; // of the number, 0..1 000 000: about 500 rows each

// The two tables have identical fields and indexes: customer is filled through the framework's
// transaction and copy through the engine directly, so both insert paths write the same layout and
// their file sizes can be compared; the SQLite table mirrors customer only.
const char* const kSchema = R"xml(<Schema><Database name="bench">
  <Table name="customer">
    <Field name="id" type="BIGINT" auto_increment="yes"/>
    <Field name="name" type="VARCHAR(40)"/>
    <Field name="city" type="VARCHAR(30)"/>
    <Field name="amount" type="INT"/>
    <Field name="since" type="DATE"/>
    <Index name="primary" unique="yes"><Segment field="id"/></Index>
    <Index name="by_amount"><Segment field="amount"/></Index>
  </Table>
  <Table name="copy">
    <Field name="id" type="BIGINT" auto_increment="yes"/>
    <Field name="name" type="VARCHAR(40)"/>
    <Field name="city" type="VARCHAR(30)"/>
    <Field name="amount" type="INT"/>
    <Field name="since" type="DATE"/>
    <Index name="primary" unique="yes"><Segment field="id"/></Index>
    <Index name="by_amount"><Segment field="amount"/></Index>
  </Table>
</Database></Schema>)xml";

// One generated record; since holds a "YYYY-MM-DD" text that both sides take as text.
struct Row {
    std::string name, city, since;
    int amount;
};

// The fixed seed 42 gives the same rows on every run and to both sides; the day stops at 28 so
// every month yields a valid date, years run 1990..2019, amounts 0..999 999, and row 5 gets a name
// such as "Customer 123456 of branch 5".
std::vector<Row> MakeRows() {
    static const char* const kCities[] = {"Oslo",    "Bergen",      "Trondheim",    "Stavanger", "Tromsø",
                                          "Drammen", "Fredrikstad", "Kristiansand", "Sandnes",   "Ålesund"};
    std::mt19937 random(42);
    std::vector<Row> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        Row& r = rows[static_cast<size_t>(i)];
        r.name = "Customer " + std::to_string(random() % 1000000) + " of branch " + std::to_string(i % 97);
        r.city = kCities[random() % 10];
        r.amount = static_cast<int>(random() % 1000000);
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1990 + static_cast<int>(random() % 30),
                      1 + static_cast<int>(random() % 12), 1 + static_cast<int>(random() % 28));
        r.since = date;
    }
    return rows;
}

// Wall time on the monotonic clock since a point taken just before the measured work.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A file that cannot be stat'ed counts as 0 bytes, so it adds nothing to a summed size instead of
// failing the run.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// mkdtemp replaces the XXXXXX in the string's own buffer, so the returned pattern is the created
// directory; each run gets a new one, and failure ends the program.
std::string TempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zil-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::exit(1);
    return pattern;
}

int64_t sink = 0; // printed at the end, so that reads are not optimised away
// Set once in main before anything is opened and read by both OpenOurs and OpenSqlite, so the two
// sides always run in matching modes.
bool durable = true; // full, else off

// Connects the schema's database "bench" in a new directory (in *dir).
NDB* OpenOurs(std::string* dir) {
    *dir = TempDirectory();
    // The schema text is loaded before NDB::Find("bench") looks up the database it declares; on
    // error the message is printed and the run ends.
    NString error;
    if (!LoadSchemaText(kSchema, &error)) {
        std::fprintf(stderr, "%s\n", error.Text());
        std::exit(1);
    }
    NDB* db = NDB::Find("bench");
    // The connection config names the engine type, the new directory and the durability taken from
    // durable.
    NXmlDoc config;
    config.Parse(NString(("<Config><Database id=\"bench\"><Type>Tavrosk</Type><Directory>" + *dir +
                          "</Directory><Durability>" + (durable ? "full" : "off") + "</Durability></Database></Config>")
                             .c_str()));
    if (!db->Connect(config, true, true)) std::exit(1);
    return db;
}

// --- ours ----------------------------------------------------------------------------------

void RunOurs(const std::vector<Row>& rows, const std::vector<int64_t>& ids, const std::vector<int>& starts, bool last) {
    // The data set lives on this stack frame, so it is made the default only for this run and
    // reset to nullptr before returning.
    NDataSet set("bench");
    NDataSet::SetDefault(&set);
    std::string dir;
    NDB* db = OpenOurs(&dir);
    // The casts follow the schema: the VARCHAR fields are read as sNField, the INT as lNField and
    // the DATE as dNField.
    NTable* t = db->Table("customer");
    auto* name = static_cast<sNField*>(t->Field("name"));
    auto* city = static_cast<sNField*>(t->Field("city"));
    auto* amount = static_cast<lNField*>(t->Field("amount"));
    auto* since = static_cast<dNField*>(t->Field("since"));

    // The timed span includes the begin and the commit, so the commit's cost in the chosen
    // durability mode is part of the insert time.
    auto start = std::chrono::steady_clock::now();
    BeginTransaction(t);
    // A single row from InsertNew is reused for every record: ClearRow empties it and Save writes
    // it, and id is left to auto_increment.
    NTableData* row = t->InsertNew();
    for (const Row& r : rows) {
        t->ClearRow(row);
        name->Set(NString(r.name), 0, row);
        city->Set(NString(r.city), 0, row);
        amount->Set(r.amount, 0, row);
        since->MySqlConvertFrom(NString(r.since), 0, row);
        t->Save(0, row);
    }
    // A failed commit ends the run, since the later reads would not find their ids.
    if (!CommitTransaction()) std::exit(1);
    // Seconds(start) is read only at the printf, so releasing the table's row data here is inside
    // the timed insert.
    t->DeleteTableData();
    std::printf("insert ours %.6f\n", Seconds(start));

    // The same rows through the engine's own transaction (lock, write each
    // row, unlock), without the framework's private copy of every row.
    NDBEngine* engine = db->Engine();
    NTable* copy = db->Table("copy");
    start = std::chrono::steady_clock::now();
    // The table is locked before the first row and unlocked after the last; the field lookups by
    // name inside the loop are counted in this time, unlike the framework loop, which looks its
    // fields up once.
    engine->LockTable(copy);
    NTableData scratch(copy);
    for (const Row& r : rows) {
        copy->ClearRow(&scratch);
        static_cast<sNField*>(copy->Field("name"))->Set(NString(r.name), 0, &scratch);
        static_cast<sNField*>(copy->Field("city"))->Set(NString(r.city), 0, &scratch);
        static_cast<lNField*>(copy->Field("amount"))->Set(r.amount, 0, &scratch);
        copy->Field("since")->MySqlConvertFrom(NString(r.since), 0, &scratch);
        if (!engine->UpdateInsert(&scratch)) std::exit(1);
    }
    // Unlocking ends the engine's transaction; its cost falls inside the timed span.
    engine->UnlockTables(true);
    std::printf("insert-engine ours %.6f\n", Seconds(start));

    NIndex* primary = t->Index("primary");
    start = std::chrono::steady_clock::now();
    for (int64_t id : ids) {
        // Each lookup must return exactly 1 and leaves the found row as the table's current row;
        // all four fields are added into sink so the reads are not dropped.
        if (engine->FindKey(primary, NKey::Int64(id), true, 0) != 1) std::exit(1);
        NTableData* row = t->CurrentRow();
        sink += name->Get(0, row).Length() + city->Get(0, row).Length() + amount->Get(0, row) + since->Get(0, row);
    }
    std::printf("point ours %.6f\n", Seconds(start));

    // The total of range rows is printed on the last repetition to compare with SQLite's count for
    // the same bounds.
    int64_t found = 0;
    start = std::chrono::steady_clock::now();
    for (int from : starts) {
        // A new query per range on the by_amount index; the lower bound goes into the row from
        // GetTableData(-2, true) and the upper into the one from -3, both inclusive like SQLite's
        // BETWEEN, so from = 1000 covers 1000..5999.
        NQuery query(t, t->Index("by_amount"));
        query.AddCriterion(amount, NQuery::kRangeFrom | NQuery::kRangeTo);
        amount->Set(from, 0, t->GetTableData(-2, true));
        amount->Set(from + kRangeWidth - 1, 0, t->GetTableData(-3, true));
        // Rows() gives the count of matches, and GetQueryResult(i) makes the i-th match the
        // current row; a failed fetch ends the run.
        const int64_t n = query.Rows();
        for (int64_t i = 0; i < n; ++i) {
            if (!query.GetQueryResult(i)) std::exit(1);
            NTableData* row = t->CurrentRow();
            sink += name->Get(0, row).Length() + city->Get(0, row).Length() + amount->Get(0, row) + since->Get(0, row);
        }
        found += n;
    }
    std::printf("range ours %.6f\n", Seconds(start));
    // Each run deletes its directory, so the sizes (data file plus index file per table) and the
    // row count are printed only from the last repetition.
    if (last) {
        std::printf("size ours %lld\n", static_cast<long long>(FileSize(dir + "/bench/customer.NDB") +
                                                               FileSize(dir + "/bench/customer.NDI")));
        std::printf("size-engine ours %lld\n",
                    static_cast<long long>(FileSize(dir + "/bench/copy.NDB") + FileSize(dir + "/bench/copy.NDI")));
        std::printf("rows ours %lld\n", static_cast<long long>(found));
    }
    // The registry is cleared so that the next repetition's OpenOurs can load the schema and
    // register "bench" again.
    db->Disconnect();
    NDB::UnregisterAll();
    NDataSet::SetDefault(nullptr);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// --- SQLite --------------------------------------------------------------------------------------

void Check(int rc, sqlite3* db) {
    // SQLITE_DONE and SQLITE_ROW are success results of sqlite3_step, so they pass along with
    // SQLITE_OK; any other code prints SQLite's message and ends the program.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

// A new database at path with the table and index of ours, in the mode.
sqlite3* OpenSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    // With off, the rollback journal is disabled as well as syncing, set against the native
    // engine's durability off.
    const char* mode = durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF";
    Check(sqlite3_exec(db, mode, nullptr, nullptr, nullptr), db);
    // INTEGER PRIMARY KEY makes id the rowid, so ids are assigned 1, 2, 3 … and point reads go
    // through the table's own b-tree; by_amount serves the range reads.
    Check(sqlite3_exec(db,
                       "CREATE TABLE customer (id INTEGER PRIMARY KEY, name VARCHAR(40), city VARCHAR(30), "
                       "amount INT, since DATE); CREATE INDEX by_amount ON customer (amount);",
                       nullptr, nullptr, nullptr),
          db);
    return db;
}

// Inserts n rows (the rows over again when n is larger) in one
// transaction; its time.
double InsertSqlite(sqlite3* db, const std::vector<Row>& rows, size_t n) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* insert = nullptr;
    // The statement is prepared once and reset between rows; preparing and finalizing are inside
    // the timed span.
    Check(sqlite3_prepare_v2(db, "INSERT INTO customer (name, city, amount, since) VALUES (?, ?, ?, ?)", -1, &insert,
                             nullptr),
          db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    for (size_t i = 0; i < n; ++i) {
        // rows must not be empty; for n = 1 000 000 and 100 000 rows each row is inserted ten
        // times.
        const Row& r = rows[i % rows.size()];
        // SQLITE_STATIC requires the bound text to outlive the step; the strings belong to rows,
        // which outlives the whole call.
        sqlite3_bind_text(insert, 1, r.name.c_str(), static_cast<int>(r.name.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, r.city.c_str(), static_cast<int>(r.city.size()), SQLITE_STATIC);
        sqlite3_bind_int(insert, 3, r.amount);
        sqlite3_bind_text(insert, 4, r.since.c_str(), static_cast<int>(r.since.size()), SQLITE_STATIC);
        Check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(insert);
    return Seconds(start);
}

void RunSqlite(const std::vector<Row>& rows, const std::vector<int64_t>& ids, const std::vector<int>& starts,
               bool last) {
    const std::string dir = TempDirectory();
    const std::string path = dir + "/bench.db";
    sqlite3* db = OpenSqlite(path);
    // The insert uses the same rows once each, timed by InsertSqlite.
    std::printf("insert sqlite %.6f\n", InsertSqlite(db, rows, rows.size()));

    // Columns 1..4 follow the select list (id at 0 is not read); the byte lengths and the amount
    // go into sink, and the texts are fetched so each string is produced, as the native side reads
    // its fields.
    const auto columns = [](sqlite3_stmt* s) {
        sink += sqlite3_column_bytes(s, 1) + sqlite3_column_bytes(s, 2) + sqlite3_column_int(s, 3) +
                sqlite3_column_bytes(s, 4);
        (void)sqlite3_column_text(s, 1);
        (void)sqlite3_column_text(s, 2);
        (void)sqlite3_column_text(s, 4);
    };
    // Any id without a row ends the run.
    sqlite3_stmt* point = nullptr;
    Check(
        sqlite3_prepare_v2(db, "SELECT id, name, city, amount, since FROM customer WHERE id = ?", -1, &point, nullptr),
        db);
    auto start = std::chrono::steady_clock::now();
    for (int64_t id : ids) {
        sqlite3_bind_int64(point, 1, id);
        if (sqlite3_step(point) != SQLITE_ROW) std::exit(1);
        columns(point);
        sqlite3_reset(point);
    }
    sqlite3_finalize(point);
    std::printf("point sqlite %.6f\n", Seconds(start));

    sqlite3_stmt* range = nullptr;
    // ORDER BY amount returns the rows in the order of the by_amount index, as the native query
    // does.
    Check(sqlite3_prepare_v2(db,
                             "SELECT id, name, city, amount, since FROM customer WHERE amount BETWEEN ? AND ? "
                             "ORDER BY amount",
                             -1, &range, nullptr),
          db);
    int64_t found = 0;
    start = std::chrono::steady_clock::now();
    for (int from : starts) {
        sqlite3_bind_int(range, 1, from);
        sqlite3_bind_int(range, 2, from + kRangeWidth - 1);
        // Each range steps until SQLITE_DONE, then is reset so the next bounds can be bound.
        while (sqlite3_step(range) == SQLITE_ROW) {
            columns(range);
            ++found;
        }
        sqlite3_reset(range);
    }
    sqlite3_finalize(range);
    std::printf("range sqlite %.6f\n", Seconds(start));
    sqlite3_close(db);
    // Only the main database file is measured.
    if (last) {
        std::printf("size sqlite %lld\n", static_cast<long long>(FileSize(path)));
        std::printf("rows sqlite %lld\n", static_cast<long long>(found));
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Inserts n rows in one transaction through the framework, as RunOurs does
// (a new row each time, at the current row); its time.
double InsertOurs(const std::vector<Row>& rows, size_t n) {
    NDataSet set("bench");
    NDataSet::SetDefault(&set);
    std::string dir;
    NDB* db = OpenOurs(&dir);
    NTable* t = db->Table("customer");
    const auto start = std::chrono::steady_clock::now();
    BeginTransaction(t);
    for (size_t i = 0; i < n; ++i) {
        const Row& r = rows[i % rows.size()];
        // Unlike RunOurs, a new row is taken from InsertNew for every record and each field is
        // looked up by name each time.
        NTableData* row = t->InsertNew();
        static_cast<sNField*>(t->Field("name"))->Set(NString(r.name), 0, row);
        static_cast<sNField*>(t->Field("city"))->Set(NString(r.city), 0, row);
        static_cast<lNField*>(t->Field("amount"))->Set(r.amount, 0, row);
        t->Field("since")->MySqlConvertFrom(NString(r.since), 0, row);
        t->Save(0, row);
    }
    if (!CommitTransaction()) std::exit(1);
    // The time is taken before DeleteTableData, so here releasing the row data is outside the
    // measurement.
    const double seconds = Seconds(start);
    t->DeleteTableData();
    db->Disconnect();
    NDB::UnregisterAll();
    NDataSet::SetDefault(nullptr);
    std::system(("rm -rf '" + dir + "'").c_str());
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    // Engines are registered before any OpenOurs connects a database of the engine type.
    RegisterDatabaseEngines();
    // The rows are made once and shared by every run and both sides.
    const std::vector<Row> rows = MakeRows();
    // In growth mode argv[2] selects the durability; for each size the native insert runs first,
    // then SQLite in its own new directory.
    if (argc > 1 && std::strcmp(argv[1], "growth") == 0) {
        durable = !(argc > 2 && std::strcmp(argv[2], "off") == 0);
        for (size_t n : {size_t{100000}, size_t{1000000}}) {
            std::printf("growth %zu %.6f\n", n, InsertOurs(rows, n));
            const std::string dir = TempDirectory();
            sqlite3* db = OpenSqlite(dir + "/bench.db");
            std::printf("growth-sqlite %zu %.6f\n", n, InsertSqlite(db, rows, n));
            sqlite3_close(db);
            std::system(("rm -rf '" + dir + "'").c_str());
        }
        return 0;
    }
    // A non-numeric count gives 0 from atoi and is raised to 1.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Any third argument other than "off", or none, keeps durability full.
    durable = !(argc > 3 && std::strcmp(argv[3], "off") == 0);
    // The seed 7 gives the same ids and range starts to every repetition and both sides.
    std::mt19937 random(7);
    std::vector<int64_t> ids(kReads);
    for (int64_t& id : ids) id = 1 + static_cast<int64_t>(random() % kRows);
    std::vector<int> starts(kRanges);
    // Starts run from 0 to 994 999, so from + kRangeWidth - 1 stays at most 999 999, inside the
    // amount range.
    for (int& s : starts) s = static_cast<int>(random() % (1000000 - kRangeWidth));
    std::printf("sqlite-version %s\n", sqlite3_libversion());
    // Interleaved, so that both sides see the same load.
    const char* only = argc > 2 ? argv[2] : ""; // "ours" or "sqlite": one side only
    // last is true only on the final repetition, so sizes and row counts are printed once.
    for (int r = 0; r < repetitions; ++r) {
        if (std::strcmp(only, "sqlite") != 0) RunOurs(rows, ids, starts, r + 1 == repetitions);
        if (std::strcmp(only, "ours") != 0) RunSqlite(rows, ids, starts, r + 1 == repetitions);
        // Flushing after each repetition sends its lines on at once when stdout is a pipe.
        std::fflush(stdout);
    }
    // The checksum goes to stderr, leaving stdout to the measurement lines.
    std::fprintf(stderr, "checksum %lld\n", static_cast<long long>(sink));
    return 0;
}
