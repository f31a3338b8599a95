#pragma once
// NativeBlockFile: one file of a native table (.NDB, .NDI or .NDR) as the
// engine works with it: the file (a BlockFile), its header (the working copy
// and the bytes last read from or written to disk) and, while the table is
// locked, the blocks written since the last flush, kept in memory.
//
// Writing out (Flush) stops at the first write that fails: the header is
// written only behind all of the blocks, so that a failed flush leaves the
// header on disk describing the file as it was. After a failed flush (or
// Abandon) the file refuses block writes until buffering ends: what was
// written afterwards would rest on blocks that never reached the disk.

#include "base/NString.h"
#include "db/engines/BlockFile.h"
#include "db/engines/NativeFormat.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class NativeBlockFile {
public:
    NativeBlockFile(const NString& name, bool index) : name_(name), index_(index) {}

    // Opens the file through opener. False with the reason in *problem.
    bool Open(const BlockFileOpener& opener, BlockFile::Mode mode, NString* problem);
    void Close() {
        Discard();
        io_.reset();
    }
    bool IsOpen() const { return io_ != nullptr; }
    const NString& Name() const { return name_; }
    bool IsIndex() const { return index_; }
    const char* Kind() const { return index_ ? "Index" : "Data"; }
    int32_t Granularity() const { return index_ ? native::kIndexGranularity : native::kDataGranularity; }

    native::FileHeader header; // the working copy

    // Bytes at offset, written blocks included; bytes past the end of the
    // file read as zero. False on a read error (errno kept).
    bool ReadAt(int64_t offset, void* bytes, size_t count);
    // Writes a whole block (collected while buffering: the bytes are copied).
    bool WriteBlock(int64_t offset, std::string_view bytes);
    // Writes count bytes at `at` inside the block at blockOffset of
    // blockSize bytes.
    bool Patch(int64_t blockOffset, int64_t blockSize, int64_t at, const void* bytes, size_t count);

    // Reads the header from disk into the working copy. False, with the
    // reason, when it cannot be read or is not a header of this kind.
    bool LoadHeader(NString& problem);
    // Whether the header on disk still equals the bytes last read or written.
    bool HeaderUnchanged(bool& unchanged);
    // Whether the working header differs from the one on disk.
    bool HeaderChanged() const;
    // Writes the collected blocks in offset order, then the header if it
    // changed, then makes the file durable; stops at the first failure
    // (errno kept). The collected blocks are dropped either way.
    bool Flush();

    // Collects block writes in memory until Flush (while the table is
    // locked). Ending it ends a refusal after a failure.
    void SetBuffering(bool on) {
        buffering_ = on;
        if (!on) failed_ = false;
    }
    // Drops the collected blocks and refuses further writes (see above).
    void Abandon() {
        Discard();
        failed_ = buffering_;
    }
    void Discard() {
        dirty_.clear();
        tail_.clear();
        dirtyBytes_ = 0;
    }
    bool Dirty() const { return !dirty_.empty() || !tail_.empty(); }
    size_t DirtyBytes() const { return dirtyBytes_; }
    // The file's length on disk (0 when it cannot be had).
    int64_t DiskLength();
    // Where the file's bytes end: its length on disk, or the end of the
    // blocks collected behind it. No block of the file lies beyond, whatever
    // a (damaged) header says; walks along links are bounded by it.
    int64_t Extent();
    // Empties the file on disk and forgets what was collected and read.
    bool Empty();
    // Makes this file a byte copy of other (flushed), and durable.
    bool CopyFrom(NativeBlockFile& other);

    // The bytes on disk, without what was collected.
    bool ReadDisk(int64_t offset, void* bytes, size_t count) {
        if (io_) return io_->ReadAt(offset, bytes, count);
        errno = EBADF;
        return false;
    }
    // Each piece of the file (offset, bytes) that Flush would write now.
    template <class Visit> void ForEachPending(Visit visit) const {
        for (const auto& [offset, bytes] : dirty_) visit(offset, static_cast<int64_t>(bytes.size()));
        if (!tail_.empty()) visit(tailStart_, static_cast<int64_t>(tail_.size()));
        if (HeaderChanged()) visit(int64_t{0}, static_cast<int64_t>(HeaderBytes()));
    }
    // Whether Flush makes the file durable (fdatasync) behind its writes.
    void SetSync(bool on) { sync_ = on; }

    bool Lock(int64_t offset, bool shared, bool wait) { return io_ && io_->Lock(offset, shared, wait); }
    bool Unlock(int64_t offset) { return io_ && io_->Unlock(offset); }

private:
    bool WriteRaw(int64_t offset, const void* bytes, size_t count);
    size_t HeaderBytes() const { return index_ ? native::kHeaderSize : native::kDataHeaderBytes; }

    NString name_;
    bool index_;
    std::unique_ptr<BlockFile> io_;
    uint8_t onDisk_[native::kHeaderSize] = {}; // the header bytes last read or written
    bool buffering_ = false;
    bool sync_ = true;
    bool failed_ = false; // writes refused until buffering ends
    std::map<int64_t, std::string> dirty_; // whole blocks by offset
    int64_t tailStart_ = 0;                // blocks written one behind the other
    std::string tail_;                     // (new blocks at the end) at tailStart_
    size_t dirtyBytes_ = 0;
};
