#pragma once
// NativeJournal: the rollback journal of a native database, the file
// journal.NDJ in the database directory. Before a commit overwrites a block of
// a table file, the block's original bytes (and the file's original length)
// go into the journal; once every file of the commit is written and flushed
// the journal is emptied, and that is the moment the commit happens. A
// journal found with contents while nobody holds its lock was left by a
// writer that died: it is played back (the original bytes written back, the
// files cut to their old lengths) before anything reads the tables.
//
// Layout (docs/native-format.md): a 16-byte header (".NDJ", version 1, a
// random number of this commit), then records of [4-byte length][8-byte
// check][payload]; the check is FNV-1a over the random number and the
// payload, so that a torn record ends the journal. Payloads: 'F' name, old
// length (the file's length before the commit); 'B' name, offset, original
// bytes. Records are played back last to first, so that the first copy of a
// block saved twice wins.
//
// Byte 0 of the journal is its lock: a committing writer holds it
// exclusively from its first saved block to the empty journal; a process
// that finds the journal not empty takes it (waiting while a live writer
// commits) and plays back what it still finds.

#include "base/NString.h"
#include "db/engines/BlockFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

class NativeBlockFile;

class NativeJournal {
public:
    enum class Durability {
        kFull,   // journal flushed before the files are written, files flushed before it is emptied, flushed empty
        kNormal, // journal written but not flushed; the files flushed at the end of the commit
        kOff,    // no journal, no flush
    };
    // "full", "normal" or "off" (any case); false for anything else.
    static bool ParseDurability(const NString& text, Durability& out);
    static const char* DurabilityName(Durability d);

    NativeJournal() = default;
    ~NativeJournal();
    NativeJournal(const NativeJournal&) = delete;
    NativeJournal& operator=(const NativeJournal&) = delete;

    // The database directory (ending in "/"), how its files are opened, and
    // the durability. Closes a journal that was open.
    void Configure(const NString& directory, const BlockFileOpener* opener, Durability durability);
    Durability GetDurability() const { return durability_; }
    bool Enabled() const { return durability_ != Durability::kOff; }
    // This process is in the middle of a commit (it holds the journal).
    bool Active() const { return active_; }
    // Something went wrong while this commit wrote its files: it must be
    // rolled back rather than committed.
    bool Failed() const { return failed_; }
    void SetFailed() { failed_ = true; }

    // Another commit is in progress or was left unfinished (the journal is
    // not empty and not ours). Cheap: one length of an open file.
    bool Busy();
    // Waits for the journal (at most wait, in 0.1 ms units; -1 no limit)
    // and plays back what a dead writer left. False with *problem.
    bool Settle(int32_t wait, NString* problem);

    // Saves the original bytes of everything f is about to write, and its
    // old length. Takes the journal first. False with *problem.
    bool Save(NativeBlockFile& f, int32_t wait, NString* problem);
    // Makes the saved bytes durable (full durability) before the files are
    // overwritten.
    bool Sync(NString* problem);
    // The commit point: empties the journal (flushed in full durability)
    // and releases it.
    bool Commit(NString* problem);
    // Plays the journal back now (after a failed write) and releases it.
    bool Rollback(NString* problem);

    // For tools: plays back a journal left in the database directory
    // (nothing when there is none). False with *problem.
    static bool Recover(const NString& directory, const BlockFileOpener& opener, NString* problem);

private:
    bool Open(bool create, NString* problem);
    bool Acquire(int32_t wait, NString* problem);
    void Release();
    // Writes the journal's saved bytes back into the files and empties it.
    bool PlayBack(NString* problem);
    bool Append(const std::string& payload, NString* problem);
    NString Fail(const char* what, const NString& file) const;

    NString directory_;
    const BlockFileOpener* opener_ = nullptr;
    Durability durability_ = Durability::kFull;
    std::unique_ptr<BlockFile> io_;
    bool active_ = false;
    bool failed_ = false;
    bool unavailable_ = false; // the journal could not be opened for a look
    uint64_t nonce_ = 0;
    int64_t end_ = 0; // where the next record goes
    // Per file of this commit: its old length, and the pieces saved.
    std::map<std::string, int64_t> oldLength_;
    std::set<std::pair<std::string, std::pair<int64_t, int64_t>>> saved_;
};
