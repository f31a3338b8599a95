// Commits of the native engine against crashes: power cuts simulated under
// the engine's files (only what was flushed survives, plus any part of what
// was not), and a writer process killed at random moments. Each transaction
// adds an order with five lines in a second table and marks the previous
// order done; after every crash each transaction is there whole or not at
// all, none that had returned is missing, and the check finds nothing.
//
// ZIL_POWER_CUTS and ZIL_KILLS set how many (10000 and 200 by default);
// ZIL_DURABILITY runs them with another durability (off and normal must fail
// some of them: that shows they find what they are there for).

#include "FailingBlockFile.h"
#include "native_support.h"

#include "db/NQuery.h"
#include "db/Transaction.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kOrderSchema = R"xml(<?xml version="1.0"?>
<Schema>
  <Database name="store">
    <Table name="orders">
      <Field name="id" type="BIGINT" unique="yes"/>
      <Field name="note" type="VARCHAR(200)"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
    </Table>
    <Table name="line">
      <Field name="id" type="BIGINT" auto_increment="yes"/>
      <Field name="order_no" type="BIGINT"/>
      <Field name="text" type="VARCHAR(80)"/>
      <Index name="primary" unique="yes"><Segment field="id"/></Index>
      <Index name="by_order"><Segment field="order_no"/></Index>
    </Table>
  </Database>
</Schema>
)xml";

// The durability the crash tests run with: full unless ZIL_DURABILITY says.
const char* TestedDurability() {
    const char* v = std::getenv("ZIL_DURABILITY");
    return v && *v ? v : "full";
}

int64_t Setting(const char* name, int64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoll(v) : fallback;
}

// Files in memory whose every change is logged, so that a power cut can be
// placed after any of them.
struct Disk {
    struct Op {
        int file;
        char kind; // c(reate), w(rite), t(runcate), f(lush)
        int64_t offset;
        std::string bytes;
    };
    std::map<std::string, int> ids;
    std::vector<std::string> files;
    std::vector<Op> log;
    bool logging = true;

    void Log(Op op) {
        if (logging) log.push_back(std::move(op));
    }
    int Create(const std::string& name) {
        auto [it, added] = ids.emplace(name, static_cast<int>(files.size()));
        if (added) {
            files.emplace_back();
            Log({it->second, 'c', 0, {}});
        }
        return it->second;
    }
};

class DiskFile : public BlockFile {
public:
    DiskFile(Disk* disk, int id) : disk_(disk), id_(id) {}
    bool ReadAt(int64_t offset, void* bytes, size_t count) override {
        const std::string& f = disk_->files[id_];
        auto* out = static_cast<char*>(bytes);
        for (size_t i = 0; i < count; ++i) {
            const size_t at = static_cast<size_t>(offset) + i;
            out[i] = at < f.size() ? f[at] : 0;
        }
        return true;
    }
    bool WriteAt(int64_t offset, const void* bytes, size_t count) override {
        std::string& f = disk_->files[id_];
        if (f.size() < static_cast<size_t>(offset) + count) f.resize(static_cast<size_t>(offset) + count);
        std::memcpy(f.data() + offset, bytes, count);
        disk_->Log({id_, 'w', offset, std::string(static_cast<const char*>(bytes), count)});
        return true;
    }
    bool Flush() override {
        disk_->Log({id_, 'f', 0, {}});
        return true;
    }
    int64_t Length() override { return static_cast<int64_t>(disk_->files[id_].size()); }
    bool Truncate(int64_t length) override {
        disk_->files[id_].resize(static_cast<size_t>(length));
        disk_->Log({id_, 't', length, {}});
        return true;
    }
    bool Lock(int64_t, bool, bool) override { return true; }
    bool Unlock(int64_t) override { return true; }

private:
    Disk* disk_;
    int id_;
};

BlockFileOpener OpenerOf(Disk* disk) {
    return [disk](const NString& name, BlockFile::Mode mode, NString* error) -> std::unique_ptr<BlockFile> {
        const std::string n = S(name);
        if (mode == BlockFile::Mode::kReadOnly && !disk->ids.count(n)) {
            if (error) *error = "No such file";
            return nullptr;
        }
        const int id = disk->Create(n);
        auto file = std::make_unique<DiskFile>(disk, id);
        if (mode == BlockFile::Mode::kReplace) file->Truncate(0);
        return file;
    };
}

// Real files whose changes all fail once a table's data file has had its
// first write: a commit stopped there, its journal whole, the data file
// half-written, and the undoing in this process failing too.
class CutAfterFirstTableWrite : public BlockFile {
public:
    CutAfterFirstTableWrite(std::unique_ptr<BlockFile> real, std::shared_ptr<bool> cut, bool table)
        : real_(std::move(real)), cut_(std::move(cut)), table_(table) {}
    bool ReadAt(int64_t offset, void* bytes, size_t count) override { return real_->ReadAt(offset, bytes, count); }
    bool WriteAt(int64_t offset, const void* bytes, size_t count) override {
        if (*cut_) return errno = EIO, false;
        *cut_ = table_;
        return real_->WriteAt(offset, bytes, count);
    }
    bool Flush() override { return *cut_ ? (errno = EIO, false) : real_->Flush(); }
    int64_t Length() override { return real_->Length(); }
    bool Truncate(int64_t length) override { return *cut_ ? (errno = EIO, false) : real_->Truncate(length); }
    bool Lock(int64_t offset, bool shared, bool wait) override { return real_->Lock(offset, shared, wait); }
    bool Unlock(int64_t offset) override { return real_->Unlock(offset); }

private:
    std::unique_ptr<BlockFile> real_;
    std::shared_ptr<bool> cut_;
    bool table_;
};

class NativeCrashTest : public NativeTest {
protected:
    NDB* Orders(const char* durability = "full") {
        NString error;
        if (!NDB::Find("store")) {
            EXPECT_TRUE(LoadSchemaText(kOrderSchema, &error)) << S(error);
        }
        const std::string text = "<Config><Database id=\"store\"><Type>Tavrosk</Type><Directory>" + dataDir +
                                 "</Directory><Durability>" + durability + "</Durability></Database></Config>";
        EXPECT_TRUE(config.Parse(N(text)));
        NDB* db = NDB::Find("store");
        EXPECT_TRUE(db->Connect(config, true, true));
        orders = db->Table("orders");
        line = db->Table("line");
        return db;
    }

    // Transaction n: order n with five lines, order n-1 marked done.
    bool Commit(int64_t n) {
        BeginTransaction();
        LockTransactionTables(true, {orders, line});
        if (n > 1) {
            NTableData* previous = Read(orders, n - 1);
            if (!previous) {
                ClearTransaction(false);
                return false;
            }
            Put(previous, "note", ("done " + std::string(static_cast<size_t>(n % 50), 'd')).c_str());
            orders->Save(0, previous);
        }
        NTableData* order = orders->InsertNew();
        Put(order, "id", std::to_string(n).c_str());
        Put(order, "note", "open");
        orders->Save(0, order);
        for (int i = 0; i < 5; ++i) {
            NTableData* row = line->InsertNew();
            Put(row, "order_no", std::to_string(n).c_str());
            Put(row, "text", ("line " + std::to_string(i) + " of " + std::to_string(n)).c_str());
            line->Save(0, row);
        }
        return CommitTransaction();
    }

    // Checks the database after a crash: the check finds nothing, the
    // orders are 1..m with m >= committed, each with its five lines, all
    // but the last done. m, or -1 after a failure (described in *why).
    int64_t Consistent(int64_t committed, std::string* why, bool verify = true) {
        for (NTable* t : verify ? std::vector<NTable*>{orders, line} : std::vector<NTable*>{}) {
            NDBTavrosk::Verification check;
            if (!Engine()->Verify(t, check)) {
                *why = "check of " + S(t->Name()) + ": " + (check.problems.empty() ? "" : S(check.problems[0]));
                return -1;
            }
        }
        std::map<int64_t, std::string> notes;
        NQuery o(orders);
        for (int64_t i = 0, n = o.Rows(); i < n; ++i)
            if (o.GetQueryResult(i, true)) notes[orders->CurrentRow()->Id()] = Get(orders->CurrentRow(), "note");
        std::map<int64_t, int> lines;
        NQuery l(line);
        for (int64_t i = 0, n = l.Rows(); i < n; ++i)
            if (l.GetQueryResult(i, true)) ++lines[std::atoll(Get(line->CurrentRow(), "order_no").c_str())];
        const int64_t m = static_cast<int64_t>(notes.size());
        if (m < committed)
            *why = "committed transaction lost: " + std::to_string(m) + " of " + std::to_string(committed);
        else if (m && notes.rbegin()->first != m) *why = "orders are not 1.." + std::to_string(m);
        else if (lines.size() != notes.size()) *why = "lines of " + std::to_string(lines.size()) + " orders";
        for (const auto& [id, note] : notes) {
            if (!why->empty()) break;
            if (lines[id] != 5) *why = "order " + std::to_string(id) + " has " + std::to_string(lines[id]) + " lines";
            else if ((id < m) != (note.rfind("done", 0) == 0)) *why = "order " + std::to_string(id) + " note " + note;
        }
        return why->empty() ? m : -1;
    }

    NTable* orders = nullptr;
    NTable* line = nullptr;
};

TEST_F(NativeCrashTest, EveryPowerCutKeepsWholeTransactionsAndAllThatReturned) {
    Orders(TestedDurability());
    Disk disk;
    Engine()->CloseUnlocked();
    Engine()->SetFileOpener(OpenerOf(&disk));
    // The run: every change logged, and where each commit had returned.
    std::vector<size_t> returned;
    for (int64_t n = 1; n <= 12; ++n) {
        ASSERT_TRUE(Commit(n)) << n;
        returned.push_back(disk.log.size());
    }
    const int64_t cuts = Setting("ZIL_POWER_CUTS", 10000);
    std::mt19937_64 random(24);
    std::vector<size_t> at(static_cast<size_t>(cuts));
    for (size_t& k : at) k = random() % (disk.log.size() + 1);
    std::sort(at.begin(), at.end());

    // Sweeping the log: per file what was flushed, and the changes since.
    std::vector<std::string> flushed(disk.files.size());
    std::vector<std::vector<size_t>> unflushed(disk.files.size());
    std::vector<bool> exists(disk.files.size());
    std::vector<std::string> content(disk.files.size());
    size_t done = 0;
    int64_t checked = 0, lastSeen = 0;
    for (size_t k : at) {
        for (; done < k; ++done) {
            const Disk::Op& op = disk.log[done];
            std::string& f = content[op.file];
            if (op.kind == 'c') exists[op.file] = true;
            if (op.kind == 'w') {
                if (f.size() < static_cast<size_t>(op.offset) + op.bytes.size())
                    f.resize(static_cast<size_t>(op.offset) + op.bytes.size());
                f.replace(static_cast<size_t>(op.offset), op.bytes.size(), op.bytes);
            }
            if (op.kind == 't') f.resize(static_cast<size_t>(op.offset));
            if (op.kind == 'f') {
                flushed[op.file] = f;
                unflushed[op.file].clear();
            } else if (op.kind != 'c') {
                unflushed[op.file].push_back(done);
            }
        }
        // The disk after the cut: flushed bytes, and each later change kept,
        // lost, or (a write) torn.
        Disk after;
        after.logging = false;
        for (const auto& [name, id] : disk.ids) {
            if (!exists[id]) continue;
            std::string f = flushed[id];
            for (size_t i : unflushed[id]) {
                const Disk::Op& op = disk.log[i];
                const uint64_t dice = random() % 8;
                if (dice < 4) continue;
                if (op.kind == 't') {
                    f.resize(static_cast<size_t>(op.offset));
                    continue;
                }
                const size_t n = dice == 4 ? random() % (op.bytes.size() + 1) : op.bytes.size();
                if (f.size() < static_cast<size_t>(op.offset) + n) f.resize(static_cast<size_t>(op.offset) + n);
                f.replace(static_cast<size_t>(op.offset), n, op.bytes, 0, n);
            }
            after.files.push_back(std::move(f));
            after.ids[name] = static_cast<int>(after.files.size()) - 1;
        }
        Engine()->CloseUnlocked();
        Engine()->SetFileOpener(OpenerOf(&after));
        const int64_t committed = std::upper_bound(returned.begin(), returned.end(), k) - returned.begin();
        std::string why;
        const int64_t m = Consistent(committed, &why);
        ASSERT_GE(m, 0) << "cut after change " << k << " of " << disk.log.size() << ": " << why;
        ASSERT_LE(m, committed + 1);
        lastSeen = std::max(lastSeen, m);
        ++checked;
    }
    Engine()->CloseUnlocked();
    std::printf("power cuts: %lld over %zu changes of 12 transactions, none broken, none lost\n",
                static_cast<long long>(checked), disk.log.size());
    EXPECT_EQ(lastSeen, 12);
}

TEST_F(NativeCrashTest, AWriterKilledAtRandomKeepsWholeTransactionsAndAllThatReturned) {
    const char* durability = TestedDurability();
    Orders(durability);
    const int64_t kills = Setting("ZIL_KILLS", 200);
    std::mt19937_64 random(1000);
    int64_t m = 0, transactions = 0, halfWritten = 0;
    for (int64_t round = 0; round < kills; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        NDB::Find("store")->Disconnect();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipeFds[0]);
            Orders(durability);
            for (int64_t n = m + 1;; ++n) {
                if (!Commit(n)) _exit(2);
                if (write(pipeFds[1], &n, sizeof n) != sizeof n) _exit(3);
            }
        }
        close(pipeFds[1]);
        // Killed once it has committed, at a random moment of what follows.
        int64_t n, returned = m;
        if (read(pipeFds[0], &n, sizeof n) == sizeof n) returned = n;
        usleep(static_cast<useconds_t>(random() % 20000));
        kill(pid, SIGKILL);
        while (read(pipeFds[0], &n, sizeof n) == sizeof n) returned = n;
        close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);

        // A journal with contents: the kill came in the middle of a commit.
        struct stat journal {};
        if (stat((dataDir + "store/journal.NDJ").c_str(), &journal) == 0 && journal.st_size > 0) ++halfWritten;
        Orders(durability);
        std::string why;
        const int64_t now = Consistent(returned, &why);
        ASSERT_GE(now, 0) << "kill " << round << ": " << why;
        ASSERT_LE(now, returned + 1);
        transactions += now - m;
        m = now;
    }
    std::printf("killed writers: %lld kills (%lld in the middle of a commit, undone), %lld transactions checked, none "
                "broken, none lost\n",
                static_cast<long long>(kills), static_cast<long long>(halfWritten),
                static_cast<long long>(transactions));
}

TEST_F(NativeCrashTest, AReaderInAnotherProcessSeesEachCommitWholeOrNotAtAll) {
    Orders();
    NDB::Find("store")->Disconnect();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::fflush(nullptr);
    const int64_t commits = 300;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        Orders();
        for (int64_t n = 1; n <= commits; ++n) {
            if (!Commit(n)) _exit(2);
            if (write(pipeFds[1], &n, sizeof n) != sizeof n) _exit(3);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    Orders();
    // Reads with both tables locked, as the framework's readers take them,
    // while the writer commits: the orders and lines of every commit that had
    // returned, and nothing of one half made. (Without the locks the reader
    // sees the lines of an order that is not there yet.)
    int64_t returned = 0, reads = 0, between = 0, n;
    bool writing = true;
    while (writing) {
        while (read(pipeFds[0], &n, sizeof n) == sizeof n) returned = n;
        writing = waitpid(pid, nullptr, WNOHANG) == 0;
        BeginTransaction();
        ASSERT_TRUE(LockTransactionTables(true, {orders, line}));
        std::string why;
        const int64_t m = Consistent(returned, &why, false);
        ClearTransaction(false);
        ASSERT_GE(m, 0) << "read " << reads << ": " << why;
        if (m > 0 && m < commits) ++between;
        ++reads;
    }
    close(pipeFds[0]);
    std::string why;
    EXPECT_EQ(Consistent(commits, &why), commits) << why;
    // Reads came between the commits, not only before or after them all.
    EXPECT_GT(between, 0);
    std::printf("a reader beside a writer: %lld reads (%lld of them between its first and last commit) over %lld "
                "commits, each whole\n",
                static_cast<long long>(reads), static_cast<long long>(between), static_cast<long long>(commits));
}

TEST_F(NativeCrashTest, AWriteFailingAtAnyChangeOfACommitOverTwoTablesUndoesItWhole) {
    const char* durability = TestedDurability();
    Orders(durability);
    ASSERT_TRUE(Commit(1));
    auto counting = std::make_shared<FailurePlan>();
    Engine()->CloseUnlocked();
    Engine()->SetFileOpener(FailingBlockFile::Opener(counting));
    ASSERT_TRUE(Commit(2));
    int64_t m = 2;
    for (int64_t n = 1; n <= counting->changes; ++n) {
        // The disk fails from the nth change on (the undoing in this process
        // too); once it works again the next opener undoes the commit.
        auto plan = std::make_shared<FailurePlan>();
        plan->failAt = n;
        plan->failure = static_cast<FailurePlan::Failure>(n % 3);
        Engine()->CloseUnlocked();
        Engine()->SetFileOpener(FailingBlockFile::Opener(plan));
        const bool committed = Commit(m + 1);
        plan->failAt = -1;
        NDB::Find("store")->Disconnect();
        Orders(durability);
        std::string why;
        const int64_t now = Consistent(committed ? m + 1 : m, &why);
        ASSERT_GE(now, 0) << "failure at change " << n << ": " << why;
        m = now;
    }
}

TEST_F(NativeCrashTest, TheToolPlaysALeftJournalBackAndEveryModeReadsTheOthersFiles) {
    // Written without a journal, read and written with one.
    Orders("off");
    ASSERT_TRUE(Commit(1));
    ASSERT_TRUE(Commit(2));
    NDB::Find("store")->Disconnect();
    Orders("full");
    std::string why;
    ASSERT_EQ(Consistent(2, &why), 2) << why;

    // Transaction 3 stops after the first write of a data file.
    auto cut = std::make_shared<bool>(false);
    Engine()->CloseUnlocked();
    Engine()->SetFileOpener([cut](const NString& name, BlockFile::Mode mode, NString* error) {
        std::unique_ptr<BlockFile> real = OpenBlockFile(name, mode, error);
        if (!real) return real;
        return std::unique_ptr<BlockFile>(std::make_unique<CutAfterFirstTableWrite>(std::move(real), cut,
                                                                                    name.View().ends_with(".NDB")));
    });
    EXPECT_FALSE(Commit(3));
    ASSERT_TRUE(*cut);
    NDB::Find("store")->Disconnect();
    const std::string journal = dataDir + "store/journal.NDJ";
    struct stat st {};
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);

    // zil-tool puts the files back before it looks at them.
    const std::string tool = std::string(ZIL_BINARY_DIR) + "/zil-tool";
    const int status = std::system(("'" + tool + "' ndb check '" + dataDir + "store' >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(stat(journal.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);

    // Read without a journal: the two transactions, not the third.
    Orders("off");
    EXPECT_EQ(Consistent(2, &why), 2) << why;
}

} // namespace
