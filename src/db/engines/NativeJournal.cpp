/*
 * Keeps an undo journal, journal.NDJ in the database directory, so that a write transaction on the
 * table files can be rolled back or undone after a writer dies. Before a file's pending writes go
 * to disk, Save records the file's length at first sight and the old bytes of each pending range
 * below that length. Commit empties the journal and Rollback plays it back. Settle and Recover
 * play back a journal a dead writer left. The lock on the journal's byte 0 is taken in Save or
 * Settle and dropped by Release or Settle, so only one process uses the journal at a time.
 */
#include "db/engines/NativeJournal.h"

#include "base/Dates.h"
#include "base/Format.h"
#include "db/NDBEngine.h"
#include "db/engines/NativeBlockFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Held from the first Save of a transaction until Release, and by Settle while it plays back a
// leftover journal.
constexpr int64_t kLockByte = 0;
// The header is the 4-byte magic, a 4-byte version (1) and the transaction's 8-byte nonce.
constexpr size_t kHeaderBytes = 16;
constexpr size_t kRecordHead = 12; // length, check
const char kMagic[4] = {'.', 'N', 'D', 'J'};

// FNV-1a over the nonce's eight bytes and then the payload, so a record is valid only under the
// nonce in its own journal's header.
uint64_t Fnv(uint64_t nonce, const char* bytes, size_t count) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 8; ++i) h = (h ^ ((nonce >> (8 * i)) & 0xFF)) * 1099511628211ull;
    for (size_t i = 0; i < count; ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * 1099511628211ull;
    return h;
}

void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t Get(const char* in, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
    return v;
}

void PutName(std::string& out, const std::string& name) {
    Put(out, name.size(), 2);
    out += name;
}

// The file's name inside the database directory.
std::string BaseName(const NString& path) {
    const std::string_view v = path.View();
    const size_t slash = v.rfind('/');
    return std::string(slash == std::string_view::npos ? v : v.substr(slash + 1));
}

// The pause between tries in Acquire while another process holds the lock.
void Sleep2ms() {
    timespec ts{0, 2'000'000};
    nanosleep(&ts, nullptr);
}

// Makes a new directory entry durable (the journal, once created).
void SyncDirectory(const NString& directory) {
    const int fd = open(directory.Text(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

// Surrounding white space is ignored and an empty text means "full"; any other unknown word fails
// and leaves out unchanged.
bool NativeJournal::ParseDurability(const NString& text, Durability& out) {
    NString t = text;
    t.TrimLeftWhite();
    t.TrimRightWhite();
    if (t.IsEmpty() || t == "full") out = Durability::kFull;
    else if (t == "normal") out = Durability::kNormal;
    else if (t == "off") out = Durability::kOff;
    else return false;
    return true;
}

const char* NativeJournal::DurabilityName(Durability d) {
    return d == Durability::kFull ? "full" : d == Durability::kNormal ? "normal" : "off";
}

// A transaction still active at destruction is undone, and its error text is dropped.
NativeJournal::~NativeJournal() {
    if (active_) {
        NString ignored;
        Rollback(&ignored);
    }
}

// Any held lock is dropped and the journal closed, so the next Open works on the new directory.
void NativeJournal::Configure(const NString& directory, const BlockFileOpener* opener, Durability durability) {
    if (active_) Release();
    io_.reset();
    unavailable_ = false;
    directory_ = directory;
    opener_ = opener;
    durability_ = durability;
}

NString NativeJournal::Fail(const char* what, const NString& file) const {
    return Format("%p\rFile: %s\r%p", what, &file, std::strerror(errno));
}

// A read-only open first finds out whether the journal already exists. Without create, a missing
// journal is not an error: false with problem untouched, which Recover treats as nothing to do.
bool NativeJournal::Open(bool create, NString* problem) {
    if (io_) return true;
    if (!opener_ || !*opener_ || directory_.IsEmpty()) return false; // not connected
    const NString name = directory_ + "journal.NDJ";
    NString why;
    io_ = (*opener_)(name, BlockFile::Mode::kReadOnly, &why);
    const bool existed = io_ != nullptr;
    io_.reset();
    if (!existed && !create) return false;
    io_ = (*opener_)(name, BlockFile::Mode::kReadWrite, &why);
    if (!io_) {
        if (problem) *problem = Format("Could not open the journal\rFile: %s\r%s", &name, &why);
        return false;
    }
    // Only under full durability is the new directory entry synced, so the journal itself outlives
    // a crash.
    if (!existed && durability_ == Durability::kFull) {
        NString dir = directory_;
        if (dir.EndsWith("/")) dir.DeleteRight(1);
        SyncDirectory(dir);
    }
    return true;
}

// A failed open is remembered in unavailable_, so later looks skip the open and report not busy.
bool NativeJournal::Busy() {
    if (active_ || !Enabled()) return false;
    // Kept open from the first look on: one length per look, no path lookup.
    if (!io_ && (unavailable_ || !Open(true, nullptr))) {
        unavailable_ = true; // say, a directory this process cannot write to
        return false;
    }
    return io_->Length() > 0;
}

// A negative wait asks for a blocking lock and any failure is an error. Otherwise the lock is
// tried again every 2 ms until wait, in ElapsedCounter's units, has passed, then the table
// lock-timeout message is given.
bool NativeJournal::Acquire(int32_t wait, NString* problem) {
    const uint64_t start = ElapsedCounter();
    while (!io_->Lock(kLockByte, false, wait < 0)) {
        if (wait < 0 || (errno != EAGAIN && errno != EACCES)) {
            *problem = Fail("Error on file lock", directory_ + "journal.NDJ");
            return false;
        }
        if (ElapsedCounter() - start >= static_cast<uint64_t>(wait)) {
            *problem = NDBEngine::kLockWaitExpired; // as for the tables
            return false;
        }
        Sleep2ms();
    }
    return true;
}

void NativeJournal::Release() {
    if (io_) io_->Unlock(kLockByte);
    active_ = failed_ = false;
    oldLength_.clear();
    saved_.clear();
    end_ = 0;
}

// Returns true at once when the journal is empty or this object has a transaction of its own.
bool NativeJournal::Settle(int32_t wait, NString* problem) {
    if (!Busy()) return true;
    if (!Acquire(wait, problem)) return false;
    // Whoever held it is done: what is still in it belongs to a writer that died.
    const bool ok = io_->Length() <= 0 || PlayBack(problem);
    io_->Unlock(kLockByte);
    return ok;
}

// The record is a 4-byte payload length, the 8-byte check and the payload, written at end_. For
// example, an F payload for "A.NDB" is 1+2+5+8 = 16 bytes, so end_ grows by 28.
bool NativeJournal::Append(const std::string& payload, NString* problem) {
    std::string record;
    record.reserve(kRecordHead + payload.size());
    Put(record, payload.size(), 4);
    Put(record, Fnv(nonce_, payload.data(), payload.size()), 8);
    record += payload;
    if (!io_->WriteAt(end_, record.data(), record.size())) {
        *problem = Fail("Error writing the journal", directory_ + "journal.NDJ");
        return false;
    }
    end_ += static_cast<int64_t>(record.size());
    return true;
}

// The first call of a transaction takes the lock, undoes any leftover journal and writes a fresh
// header.
bool NativeJournal::Save(NativeBlockFile& f, int32_t wait, NString* problem) {
    if (!Enabled()) return true;
    if (!active_) {
        if (!Open(true, problem) || !Acquire(wait, problem)) return false;
        // A writer that died before us left its journal: that comes first.
        if (io_->Length() > 0 && !PlayBack(problem)) {
            io_->Unlock(kLockByte);
            return false;
        }
        // The generator is seeded once per process. The nonce changes with every transaction, and
        // the OR with 1 keeps it odd and never zero.
        static std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(ElapsedCounter())};
        nonce_ = random() | 1;
        std::string header(kMagic, 4);
        Put(header, 1, 4);
        Put(header, nonce_, 8);
        if (!io_->WriteAt(0, header.data(), header.size())) {
            *problem = Fail("Error writing the journal", directory_ + "journal.NDJ");
            io_->Unlock(kLockByte);
            return false;
        }
        end_ = kHeaderBytes;
        active_ = true;
    }
    // The file's length at its first Save in the transaction is journaled once; PlayBack truncates
    // to it.
    const std::string name = BaseName(f.Name());
    auto known = oldLength_.find(name);
    if (known == oldLength_.end()) {
        const int64_t length = f.DiskLength();
        std::string payload = "F";
        PutName(payload, name);
        Put(payload, static_cast<uint64_t>(length), 8);
        if (!Append(payload, problem)) return false;
        known = oldLength_.emplace(name, length).first;
    }
    const int64_t oldLength = known->second;
    bool ok = true;
    std::vector<char> bytes;
    // Ranges at or past the old length are skipped, since that truncation removes them. A range
    // that crosses it is clipped: with old length 1000, offset 960 and size 64, only 40 bytes are
    // saved. A range already in saved_ is not saved again, so the bytes kept are those from before
    // the transaction.
    f.ForEachPending([&](int64_t offset, int64_t size) {
        if (!ok || offset >= oldLength) return;
        size = std::min(size, oldLength - offset);
        if (!saved_.emplace(name, std::make_pair(offset, size)).second) return;
        bytes.resize(static_cast<size_t>(size));
        if (!f.ReadDisk(offset, bytes.data(), bytes.size())) {
            *problem = Fail("Error reading file", f.Name());
            ok = false;
            return;
        }
        std::string payload = "B";
        PutName(payload, name);
        Put(payload, static_cast<uint64_t>(offset), 8);
        payload.append(bytes.data(), bytes.size());
        ok = Append(payload, problem);
    });
    return ok;
}

// Under full durability the journal is flushed here, before the data files are written.
bool NativeJournal::Sync(NString* problem) {
    if (!active_ || durability_ != Durability::kFull) return true;
    if (io_->Flush()) return true;
    *problem = Fail("Error writing the journal", directory_ + "journal.NDJ");
    return false;
}

// Emptying the journal makes the transaction final: after it, PlayBack has nothing to undo.
bool NativeJournal::Commit(NString* problem) {
    if (!active_) return true;
    bool ok = io_->Truncate(0) && (durability_ != Durability::kFull || io_->Flush());
    if (!ok) *problem = Fail("Error emptying the journal", directory_ + "journal.NDJ");
    Release();
    return ok;
}

bool NativeJournal::Rollback(NString* problem) {
    if (!active_) return true;
    const bool ok = PlayBack(problem);
    Release();
    return ok;
}

// Parsing stops at the first record that fails a check, which drops a torn tail from a crash. The
// records before it are undone.
bool NativeJournal::PlayBack(NString* problem) {
    const int64_t length = io_->Length();
    std::string j(static_cast<size_t>(std::max<int64_t>(length, 0)), '\0');
    if (length < 0 || !io_->ReadAt(0, j.data(), j.size())) {
        *problem = Fail("Error reading the journal", directory_ + "journal.NDJ");
        return false;
    }
    // The valid records, in order.
    struct Record {
        char kind;
        std::string name;
        int64_t value;      // F: old length; B: offset
        size_t bytes, size; // B: where its bytes are in j
    };
    std::vector<Record> records;
    if (j.size() >= kHeaderBytes && std::memcmp(j.data(), kMagic, 4) == 0 && Get(j.data() + 4, 4) == 1) {
        const uint64_t nonce = Get(j.data() + 8, 8);
        size_t at = kHeaderBytes;
        while (at + kRecordHead <= j.size()) {
            const size_t n = Get(j.data() + at, 4);
            // A payload holds at least the kind byte and the 2-byte name length, and must fit in
            // what remains of the journal.
            if (n < 3 || n > j.size() - at - kRecordHead) break;
            const char* p = j.data() + at + kRecordHead;
            if (Get(j.data() + at + 4, 8) != Fnv(nonce, p, n)) break;
            const size_t nameLength = Get(p + 1, 2);
            if (3 + nameLength + 8 > n || (p[0] != 'F' && p[0] != 'B')) break;
            Record r{p[0], std::string(p + 3, nameLength), static_cast<int64_t>(Get(p + 3 + nameLength, 8)), 0, 0};
            // An F payload is exactly kind, name and 8-byte length. A B payload's remaining bytes
            // are the old contents.
            if (r.kind == 'F' && 3 + nameLength + 8 != n) break;
            r.bytes = at + kRecordHead + 3 + nameLength + 8;
            r.size = n - (3 + nameLength + 8);
            // Only a table file beside the journal is ever named.
            const bool tableFile = r.name.size() > 4 && r.name.find('/') == std::string::npos &&
                                   (r.name.ends_with(".NDB") || r.name.ends_with(".NDI"));
            if (!tableFile || r.value < 0) break;
            records.push_back(std::move(r));
            at += kRecordHead + n;
        }
    }
    // Each named file is opened once and kept open until the flushes below.
    std::map<std::string, std::unique_ptr<BlockFile>> files;
    auto file = [&](const std::string& name) -> BlockFile* {
        auto it = files.find(name);
        if (it != files.end()) return it->second.get();
        NString why;
        const NString path = directory_ + name.c_str();
        std::unique_ptr<BlockFile> f = (*opener_)(path, BlockFile::Mode::kReadWrite, &why);
        if (!f) *problem = Format("Could not open a file to roll back\rFile: %s\r%s", &path, &why);
        return f ? files.emplace(name, std::move(f)).first->second.get() : nullptr;
    };
    // Records are undone newest first. A file's F record comes before its B records, so old bytes
    // are restored before truncation removes what was appended.
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        BlockFile* f = file(r->name);
        if (!f) return false;
        if (r->kind == 'B' && !f->WriteAt(r->value, j.data() + r->bytes, r->size)) {
            *problem = Fail("Error rolling back", directory_ + r->name.c_str());
            return false;
        }
        if (r->kind == 'F' && f->Length() > r->value && !f->Truncate(r->value)) {
            *problem = Fail("Error rolling back", directory_ + r->name.c_str());
            return false;
        }
    }
    for (auto& [name, f] : files)
        if (!f->Flush()) {
            *problem = Fail("Error rolling back", directory_ + name.c_str());
            return false;
        }
    // The journal is emptied only after every file is flushed. If playback fails earlier, the
    // journal stays and a later Settle tries again.
    if (!io_->Truncate(0) || !io_->Flush()) {
        *problem = Fail("Error emptying the journal", directory_ + "journal.NDJ");
        return false;
    }
    return true;
}

// A journal is opened only if it exists. A leftover one is played back with a blocking wait under
// full durability.
bool NativeJournal::Recover(const NString& directory, const BlockFileOpener& opener, NString* problem) {
    NativeJournal journal;
    NString dir = directory;
    if (!dir.EndsWith("/")) dir.Append('/');
    journal.Configure(dir, &opener, Durability::kFull);
    return !journal.Open(false, problem) || journal.Settle(-1, problem);
}
