// The native engine against damage and a second process: a writer killed in
// the middle of its work, bytes flipped in data and index blocks, and two
// processes inserting into one table at once.

#include "FailingBlockFile.h"
#include "native_support.h"

#include "db/NQuery.h"

#include <csignal>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace native;

class NativeDamageTest : public NativeTest {
protected:
    // Runs work in a child process (a fork of this one, which lets go of the
    // parent's database first and connects on its own). The child's exit
    // code is work's result (0 = success).
    pid_t Fork(const std::function<int()>& work) {
        NDB::Find("store")->Disconnect();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            int code = 99;
            {
                NDB::Find("store")->Disconnect();
                NXmlDoc doc;
                if (doc.Parse(N(Config())) && NDB::Find("store")->Connect(doc)) code = work();
            }
            _exit(code);
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The table's rows by id, as their name.
    std::map<int64_t, std::string> Names(NTable* table) {
        std::map<int64_t, std::string> out;
        NQuery query(table);
        const int64_t n = query.Rows();
        for (int64_t i = 0; i < n; ++i)
            if (query.GetQueryResult(i, true)) out[table->CurrentRow()->Id()] = Get(table->CurrentRow(), "name");
        return out;
    }
    // Checks the table and repairs it as zil-tool ndb check does.
    void Repair(NTable* table, NDBTavrosk::Salvage* salvage = nullptr) {
        NDBTavrosk::Verification check;
        if (Engine()->Verify(table, check)) return;
        if (check.dataDamaged) ASSERT_TRUE(Engine()->Rebuild(table, true, salvage));
        else ASSERT_TRUE(Engine()->Reindex(table));
        NDBTavrosk::Verification again;
        EXPECT_TRUE(Engine()->Verify(table, again)) << (again.problems.empty() ? "" : S(again.problems.front()));
    }
    static std::string NameOf(int64_t n) { return "row " + std::to_string(n) + ":" + std::string(n % 30, 'x'); }
};

TEST_F(NativeDamageTest, AWriterKilledInTheMiddleLosesNoCommittedRow) {
    Store();
    for (int round = 0; round < 6; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // The writer commits batches of rows and reports every committed one.
        const pid_t pid = Fork([&] {
            close(pipeFds[0]);
            NTable* table = NDB::Find("store")->Table("customer");
            for (int64_t batch = 0;; ++batch) {
                BeginTransaction(table);
                std::vector<int64_t> ids;
                for (int i = 0; i < 100; ++i) {
                    NTableData* row = table->InsertNew();
                    const int64_t n = (round * 100000) + batch * 100 + i;
                    Put(row, "name", NameOf(n).c_str());
                    Put(row, "Sort", std::to_string(n).c_str());
                    if (!table->Save(0, row)) return 1;
                    ids.push_back(n);
                }
                if (!CommitTransaction()) return 2;
                for (int64_t n : ids)
                    if (write(pipeFds[1], &n, sizeof n) != sizeof n) return 3;
            }
        });
        close(pipeFds[1]);
        // Killed at a different moment each round, once it has committed.
        std::set<int64_t> committed;
        int64_t n;
        if (read(pipeFds[0], &n, sizeof n) == sizeof n) committed.insert(n);
        usleep(static_cast<useconds_t>(1000 + round * 3700));
        kill(pid, SIGKILL);
        while (read(pipeFds[0], &n, sizeof n) == sizeof n) committed.insert(n);
        close(pipeFds[0]);
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);

        Store();
        Repair(customer);
        std::set<std::string> names;
        for (const auto& [id, name] : Names(customer)) names.insert(name);
        for (int64_t c : committed) EXPECT_TRUE(names.count(NameOf(c))) << "lost committed row " << c;
        // Every row, committed or caught in the middle, reads whole.
        EXPECT_EQ(static_cast<int64_t>(names.size()), customer->Engine()->Rows(customer));
    }
}

TEST_F(NativeDamageTest, AWriteCutBetweenTheFilesIsFoundAndRepaired) {
    Store();
    for (int i = 0; i < 30; ++i) Insert(customer, {{"name", NameOf(i).c_str()}});
    // The data file gets its rows, the process dies before the index file.
    const pid_t pid = Fork([&] {
        NDB* db = NDB::Find("store");
        NTable* table = db->Table("customer");
        auto* engine = static_cast<NDBTavrosk*>(db->Engine());
        engine->LockTable(table);
        for (int i = 30; i < 40; ++i) {
            NTableData row(table);
            Put(&row, "name", NameOf(i).c_str());
            if (!engine->UpdateInsert(&row)) return 1;
        }
        NTableData* gone = Read(table, 3);
        if (!gone || !engine->Delete(gone)) return 2;
        // The data file and its header are written, the index file is not.
        NDBTavrosk::Table* t = engine->Open(table, nullptr);
        t->DataFile().Flush();
        raise(SIGKILL);
        return 3;
    });
    EXPECT_EQ(Wait(pid), 128 + SIGKILL);
    Store();
    NDBTavrosk::Verification check;
    EXPECT_FALSE(Engine()->Verify(customer, check));
    EXPECT_FALSE(check.dataDamaged);
    EXPECT_TRUE(check.indexDamaged);
    Repair(customer);
    const auto rows = Names(customer);
    EXPECT_EQ(rows.size(), 39u);
    EXPECT_FALSE(rows.count(3));
    EXPECT_EQ(rows.at(40), NameOf(39));
}

TEST_F(NativeDamageTest, FlippedBytesGiveMessagesNotCrashes) {
    Store();
    for (int i = 0; i < 60; ++i) Insert(customer, {{"name", NameOf(i).c_str()}, {"email", "e@x"}});
    NDB::Find("store")->Disconnect();
    const std::string ndb = Bytes("customer", ".NDB");
    const std::string ndi = Bytes("customer", ".NDI");
    Store();
    NDBTavrosk::Table* t = Engine()->Open(customer, nullptr);
    const int64_t record = t->FindId(10);
    NDBTavrosk::TableInfo info;
    ASSERT_TRUE(Engine()->Inspect(customer, info));
    const int64_t root = info.indexes[0].root;
    NDB::Find("store")->Disconnect();

    // Damage at a known place gives the described message.
    struct Case {
        const char* file;
        int64_t offset;
        uint8_t mask;
        const char* message;
    };
    const Case cases[] = {
        {".NDB", record, 0x01, "Bad signature in Data record"},
        {".NDB", record + 4, 0x07, "Data record has been deleted"}, // type 5 becomes 2
        {".NDB", record + 4, 0x06, "Wrong type in Data record"},    // type 5 becomes 3
        {".NDB", record + 4, 0x10, "First Data record not flagged as first"},
        {".NDI", root, 0x80, "Bad signature in Index record"},
        {".NDI", root + 4, 0x01, "Wrong type in Index record"},
    };
    for (const Case& c : cases) {
        std::string bytes = std::string(c.file) == ".NDB" ? ndb : ndi;
        bytes[static_cast<size_t>(c.offset)] = static_cast<char>(bytes[static_cast<size_t>(c.offset)] ^ c.mask);
        WriteBytes("customer", c.file, bytes);
        WriteBytes("customer", std::string(c.file) == ".NDB" ? ".NDI" : ".NDB",
                   std::string(c.file) == ".NDB" ? ndi : ndb);
        const size_t logged = logs.Log().size();
        Store();
        EXPECT_EQ(customer->Engine()->FindKey(customer->Index("primary"), NKey::Int64(10), true, 0), -1) << c.message;
        EXPECT_NE(logs.Log().find(c.message, logged), std::string::npos) << c.message;
        // The check finds the damage and the repair keeps every other row.
        NDBTavrosk::Verification check;
        EXPECT_FALSE(Engine()->Verify(customer, check)) << c.message;
        NDBTavrosk::Salvage salvage;
        Repair(customer, &salvage);
        const std::vector<NString>& lost = salvage.lost;
        const auto rows = Names(customer);
        EXPECT_GE(rows.size(), 59u) << c.message;
        for (const auto& [id, name] : rows) EXPECT_EQ(name, NameOf(id - 1)) << c.message;
        if (std::string(c.file) == ".NDB") {
            ASSERT_FALSE(lost.empty()) << c.message;
            EXPECT_NE(S(lost.front()).find(std::to_string(record)), std::string::npos) << S(lost.front());
        }
        NDB::Find("store")->Disconnect();
    }

    // Damage anywhere: every operation answers, none crashes.
    unsigned seed = 7;
    for (int round = 0; round < 150; ++round) {
        seed = seed * 1103515245u + 12345u;
        const bool data = round % 2 == 0;
        std::string bytes = data ? ndb : ndi;
        const size_t at = (seed >> 8) % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (seed % 8)));
        WriteBytes("customer", data ? ".NDB" : ".NDI", bytes);
        WriteBytes("customer", data ? ".NDI" : ".NDB", data ? ndi : ndb);
        NXmlDoc doc;
        ASSERT_TRUE(doc.Parse(N(Config())));
        NDB* db = NDB::Find("store");
        if (db->Connect(doc)) {
            for (int64_t id : {1, 30, 60})
                customer->Engine()->FindKey(customer->Index("primary"), NKey::Int64(id), false, 0);
            Range(customer, "by_name", NKey::Text("row 1%"), "name");
            Range(customer, "by_email", NKey::None(), "name");
            Names(customer);
            NDBTavrosk::Verification check;
            Engine()->Verify(customer, check);
            if (round % 10 == 0) {
                NDBTavrosk::Salvage salvage;
                Engine()->Rebuild(customer, true, &salvage);
            }
        }
        db->Disconnect();
    }
}

TEST_F(NativeDamageTest, ADamagedRowInTheMiddleOfARangeFailsTheWholeRead) {
    Store();
    for (int i = 0; i < 60; ++i) Insert(customer, {{"name", NameOf(i).c_str()}, {"email", "e@x"}});
    const int64_t record = Engine()->Open(customer, nullptr)->FindId(30);
    NDB::Find("store")->Disconnect();
    std::string bytes = Bytes("customer", ".NDB");
    bytes[static_cast<size_t>(record)] ^= 0x01; // its signature
    WriteBytes("customer", ".NDB", bytes);
    Store();
    const char* const message = "Bad signature in Data record";

    // Rows read while the query runs (a text condition), and rows read one
    // by one afterwards (the index alone answers a query without conditions).
    NQuery byText(customer);
    customer->Field("name")->MySqlConvertFrom("row %", 0, customer->GetTableData(-2, true));
    byText.AddCriterion(customer->Field("name"), NQuery::kExact);
    EXPECT_EQ(byText.Rows(), 0);
    EXPECT_TRUE(byText.Failed());
    EXPECT_EQ(S(byText.ErrorText()), message);

    NQuery all(customer);
    ASSERT_EQ(all.Rows(), 60);
    EXPECT_FALSE(all.Failed());
    int64_t loaded = 0;
    while (loaded < 60 && all.GetQueryResult(loaded, true)) ++loaded;
    EXPECT_EQ(loaded, 29);
    EXPECT_TRUE(all.Failed());
    EXPECT_EQ(S(all.ErrorText()), message);
    EXPECT_FALSE(all.GetQueryResult(40, true)); // nothing more from a failed query

    // A range read appends nothing; a single read fails rather than "not found".
    EXPECT_TRUE(Range(customer, "by_email", NKey::None(), "name").empty());
    EXPECT_EQ(customer->GetDataRows(), 0);
    EXPECT_EQ(customer->Engine()->FindKey(customer->Index("by_name"), NKey::Text("row 2%"), false, NDBEngine::kFindRange), -1);
    EXPECT_EQ(customer->Engine()->FindKey(customer->Index("primary"), NKey::Int64(30), false, 0), -1);
    EXPECT_EQ(customer->Engine()->FindKey(customer->Index("primary"), NKey::Int64(31), false, 0), 1);
}

TEST_F(NativeDamageTest, AWriteFailingAtAnyStepOfACommitFailsItAndLosesNoCommittedRow) {
    // Committed rows, and free blocks from committed deletes for the failing
    // commit to take.
    Store();
    std::map<int64_t, std::string> committed;
    for (int i = 0; i < 40; ++i) committed[Insert(customer, {{"name", NameOf(i).c_str()}, {"email", "e@x"}})] = NameOf(i);
    for (int64_t id : {5, 17, 33}) {
        ASSERT_TRUE(Remove(customer, id));
        committed.erase(id);
    }
    NDB::Find("store")->Disconnect();
    const std::string ndb = Bytes("customer", ".NDB"), ndi = Bytes("customer", ".NDI");

    // Five rows in one transaction, with the table's files under plan.
    const auto commit = [&](const std::shared_ptr<FailurePlan>& plan) {
        NDB::Find("store")->Disconnect();
        WriteBytes("customer", ".NDB", ndb);
        WriteBytes("customer", ".NDI", ndi);
        Store();
        Engine()->CloseUnlocked();
        Engine()->SetFileOpener(FailingBlockFile::Opener(plan));
        BeginTransaction(customer);
        for (int i = 100; i < 105; ++i) {
            NTableData* row = customer->InsertNew();
            Put(row, "name", NameOf(i).c_str());
            customer->Save(0, row);
        }
        return CommitTransaction();
    };
    auto counting = std::make_shared<FailurePlan>();
    ASSERT_TRUE(commit(counting));
    const int64_t writes = counting->changes;
    ASSERT_GE(writes, 6); // blocks, header and flush of each file

    for (FailurePlan::Failure failure : {FailurePlan::kShortWrite, FailurePlan::kEIO, FailurePlan::kENOSPC}) {
        for (int64_t n = 1; n <= writes; ++n) {
            const std::string what = "failure " + std::to_string(failure) + " at write " + std::to_string(n);
            auto plan = std::make_shared<FailurePlan>();
            plan->failAt = n;
            plan->failure = failure;
            EXPECT_FALSE(commit(plan)) << what;
            // The same process goes on with what is on disk.
            plan->failAt = -1;
            customer->Engine()->FindKey(customer->Index("primary"), NKey::Int64(1), false, 0);

            // Opened again, checked and repaired as zil-tool ndb check does:
            // every row committed before is there as it was.
            NDB::Find("store")->Disconnect();
            Store();
            Repair(customer);
            const auto rows = Names(customer);
            for (const auto& [id, name] : committed) {
                ASSERT_TRUE(rows.count(id)) << what << ": row " << id << " lost";
                EXPECT_EQ(rows.at(id), name) << what;
            }
        }
    }
}

TEST_F(NativeDamageTest, RowsACommitCutShortLeavesUnreadableAreCountedAndKeptAside) {
    // Rows updated by id grow into a second block: their first blocks are
    // rewritten in place and point to new blocks at the end of the file.
    // Rows 5, 7 and 9 are written out before those new blocks, row 3 after.
    // Without a journal (durability off) a failed write leaves them
    // unreadable; with one the commit is undone: nothing is lost, and either
    // all four rows are new or none is.
    Store();
    for (int i = 0; i < 10; ++i) Insert(customer, {{"name", NameOf(i).c_str()}});
    NDB::Find("store")->Disconnect();
    const std::string ndb = Bytes("customer", ".NDB"), ndi = Bytes("customer", ".NDI");
    const std::string grown = "+", notes(400, 'n');
    for (NativeJournal::Durability durability : {NativeJournal::Durability::kOff, NativeJournal::Durability::kFull}) {
        const auto commit = [&](const std::shared_ptr<FailurePlan>& plan) {
            NDB::Find("store")->Disconnect();
            WriteBytes("customer", ".NDB", ndb);
            WriteBytes("customer", ".NDI", ndi);
            std::remove(FilePath("customer", ".lost").c_str());
            Store();
            Engine()->CloseUnlocked();
            Engine()->SetFileOpener(FailingBlockFile::Opener(plan));
            Engine()->SetDurability(durability);
            BeginTransaction(customer);
            for (int64_t id : {3, 5, 7, 9})
                Change(customer, id, {{"name", (NameOf(id - 1) + grown).c_str()}, {"notes", notes.c_str()}});
            return CommitTransaction();
        };
        auto counting = std::make_shared<FailurePlan>();
        ASSERT_TRUE(commit(counting));
        const int64_t writes = counting->changes;

        // Whatever step fails: every row is either there (old or new) or counted
        // as lost and copied, with its id and name, to the side file.
        int64_t mostLost = 0;
        for (FailurePlan::Failure failure : {FailurePlan::kShortWrite, FailurePlan::kEIO}) {
            for (int64_t n = 1; n <= writes; ++n) {
                const std::string what = "failure " + std::to_string(failure) + " at write " + std::to_string(n);
                auto plan = std::make_shared<FailurePlan>();
                plan->failAt = n;
                plan->failure = failure;
                EXPECT_FALSE(commit(plan)) << what;
                NDB::Find("store")->Disconnect();
                Store();
                NDBTavrosk::Salvage salvage;
                Repair(customer, &salvage);
                const auto rows = Names(customer);
                EXPECT_EQ(static_cast<int64_t>(rows.size()) + salvage.rowsLost, 10) << what;
                int changed = 0;
                for (const auto& [id, name] : rows) changed += name.ends_with(grown);
                // (Only a failure of the very last flush, of the emptied journal, can
                // leave the commit in although it was reported as failed.)
                if (durability == NativeJournal::Durability::kFull) {
                    EXPECT_TRUE(changed == 0 || changed == 4) << what;
                }
                const std::string side = ReadFileText(FilePath("customer", ".lost"));
                for (int64_t id = 1; id <= 10; ++id) {
                    if (rows.count(id)) {
                        const std::string& name = rows.at(id);
                        EXPECT_TRUE(name == NameOf(id - 1) || name == NameOf(id - 1) + grown) << what << ": " << name;
                    } else {
                        EXPECT_NE(side.find("  id: " + std::to_string(id) + "\n  lock_version:"), std::string::npos)
                            << what << ": row " << id << " lost without a copy\n" << side;
                    }
                }
                if (salvage.rowsLost > 0) {
                    EXPECT_EQ(S(salvage.sideFile), FilePath("customer", ".lost")) << what;
                }
                mostLost = std::max(mostLost, salvage.rowsLost);
            }
        }
        // Off: rows 5, 7 and 9 reached the file, their new blocks did not.
        EXPECT_EQ(mostLost, durability == NativeJournal::Durability::kOff ? 3 : 0);
    }
}

TEST_F(NativeDamageTest, LinksThatGoAroundInCirclesEndWithinTheFile) {
    Store();
    for (int i = 0; i < 5; ++i) Insert(customer, {{"name", NameOf(i).c_str()}, {"notes", "short"}});
    // Row 3's notes grow: its record continues in a block at the end.
    ASSERT_TRUE(Change(customer, 3, {{"notes", std::string(400, 'n').c_str()}}));
    NDB::Find("store")->Disconnect();
    std::string bytes = Bytes("customer", ".NDB");
    const size_t last = bytes.size() - 448 / 32 * 32 - 32;
    size_t tail = 0;
    for (size_t at = 128; at < bytes.size();) {
        const auto flags = static_cast<uint8_t>(bytes[at + 4]);
        if ((flags & 0x07) == 5 && !(flags & 0x10)) tail = at;
        const int64_t size = At(bytes, at + 5, (flags & 0x40) ? 4 : 2);
        at += static_cast<size_t>(size > 0 ? size : 32);
    }
    ASSERT_GT(tail, 0u) << last;
    // The continuation block links to itself, and the header's end of used
    // space is 2^40 further.
    bytes[tail + 4] = static_cast<char>(bytes[tail + 4] & ~0x08);
    const size_t next = tail + ((bytes[tail + 4] & 0x20) ? 7 : 9);
    for (int k = 0; k < 8; ++k) bytes[next + static_cast<size_t>(k)] = static_cast<char>(tail >> (8 * k));
    bytes[15] = static_cast<char>(bytes[15] ^ 0x01);
    WriteBytes("customer", ".NDB", bytes);

    Store();
    EXPECT_EQ(customer->Engine()->FindKey(customer->Index("primary"), NKey::Int64(3), false, 0), -1);
    // Where the lost row cannot be copied to, nothing is replaced.
    ASSERT_EQ(mkdir(FilePath("customer", ".lost").c_str(), 0700), 0);
    NDBTavrosk::Salvage refused;
    EXPECT_FALSE(Engine()->Rebuild(customer, true, &refused));
    EXPECT_EQ(Bytes("customer", ".NDB"), bytes);
    ASSERT_EQ(rmdir(FilePath("customer", ".lost").c_str()), 0);
    NDBTavrosk::Salvage salvage;
    Repair(customer, &salvage);
    EXPECT_EQ(salvage.rowsLost, 1);
    const auto rows = Names(customer);
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows.count(3));
    EXPECT_NE(ReadFileText(FilePath("customer", ".lost")).find("  name: " + NameOf(2) + "\n"), std::string::npos);
}

TEST_F(NativeDamageTest, ADamagedIndexFileStillLetsTheFilesDeclareTheTable) {
    Store();
    for (int i = 0; i < 5; ++i) Insert(customer, {{"name", NameOf(i).c_str()}});
    NDBTavrosk::TableInfo info;
    ASSERT_TRUE(Engine()->Inspect(customer, info));
    const size_t directory = static_cast<size_t>(info.index.fields);
    NDB::Find("store")->Disconnect();
    const std::string ndi = Bytes("customer", ".NDI");
    const std::vector<std::string> all = {"primary", "by_name", "by_status", "per_status", "by_email"};
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        std::vector<std::string> indexes; // as declared afterwards
        const char* said;
    };
    const Case cases[] = {
        {"the header's mark", [](std::string& b) { b[1] = 'X'; }, all, "File header has the wrong mark"},
        {"the header's version", [](std::string& b) { b[4] = 9; }, all, "File header has an unknown version"},
        {"the directory's offset", [](std::string& b) { b[35] = static_cast<char>(b[35] ^ 0x10); }, all,
         "Wrong type in Index record"},
        {"the directory's block", [&](std::string& b) { b[directory] = static_cast<char>(b[directory] ^ 1); },
         {"primary"}, "Bad signature in Index record"},
        {"everything", [](std::string& b) { b.assign(b.size(), 'x'); }, {"primary"}, "File header has the wrong mark"},
        {"the whole file", [](std::string& b) { b.clear(); }, {"primary"}, "File header has the wrong mark"},
    };
    for (const Case& c : cases) {
        std::string bytes = ndi;
        c.damage(bytes);
        WriteBytes("customer", ".NDI", bytes);
        NDBTavrosk::Description d;
        NString error;
        ASSERT_TRUE(NDBTavrosk::DescribeFiles(N(FilePath("customer", "")), d, &error)) << c.what << ": " << S(error);
        EXPECT_EQ(S(d.indexDamage), "The index file " + FilePath("customer", ".NDI") + " is damaged: " + c.said)
            << c.what;
        std::vector<std::string> names;
        for (const auto& ix : d.indexes) names.push_back(S(ix.name));
        EXPECT_EQ(names, c.indexes) << c.what;
        EXPECT_EQ(d.directoryLost, c.indexes.size() == 1) << c.what;
        EXPECT_EQ(S(d.indexes.front().segments.front().field), "id") << c.what;
        EXPECT_EQ(d.fields.size(), 12u) << c.what;
    }
    // An intact index file is no damage.
    WriteBytes("customer", ".NDI", ndi);
    NDBTavrosk::Description d;
    ASSERT_TRUE(NDBTavrosk::DescribeFiles(N(FilePath("customer", "")), d));
    EXPECT_TRUE(d.indexDamage.IsEmpty());
    EXPECT_EQ(d.indexes.size(), all.size());
}

TEST_F(NativeDamageTest, TwoProcessesInsertingAtOnceLoseNothing) {
    Store();
    constexpr int kRows = 150;
    const auto writer = [&](const char* prefix) {
        return [=] {
            NTable* table = NDB::Find("store")->Table("customer");
            for (int i = 0; i < kRows; ++i) {
                NTableData* row = table->InsertNew();
                Put(row, "name", (std::string(prefix) + std::to_string(i)).c_str());
                if (!table->Save(0, row)) return 1; // its own transaction
            }
            return 0;
        };
    };
    const pid_t a = Fork(writer("a"));
    const pid_t b = Fork(writer("b"));
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
    Store();
    const auto rows = Names(customer);
    EXPECT_EQ(rows.size(), 2u * kRows);
    std::set<std::string> names;
    for (const auto& [id, name] : rows) names.insert(name);
    for (int i = 0; i < kRows; ++i) {
        EXPECT_TRUE(names.count("a" + std::to_string(i))) << i;
        EXPECT_TRUE(names.count("b" + std::to_string(i))) << i;
    }
    EXPECT_EQ(customer->Engine()->NextAutoIncrement(customer), 2 * kRows + 1);
    NDBTavrosk::Verification check;
    EXPECT_TRUE(Engine()->Verify(customer, check)) << (check.problems.empty() ? "" : S(check.problems.front()));
}

} // namespace
