/*
 * Implements the buffered file layer of a native table: reads merge the disk bytes with blocks
 * collected in memory, while writes go straight to the file or, while buffering, are collected,
 * and Flush moves the collected blocks and then the header to disk. Collected writes live in two
 * places, a map of separate blocks by offset and one contiguous tail of blocks appended behind
 * each other, and ReadAt, Extent and Flush consult both. onDisk_ holds the header bytes last read
 * or written, the reference that HeaderChanged and HeaderUnchanged compare against.
 */
#include "db/engines/NativeBlockFile.h"

#include "base/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace native;

bool NativeBlockFile::Open(const BlockFileOpener& opener, BlockFile::Mode mode, NString* problem) {
    // Dropping collected blocks and zeroing onDisk_ keeps a previously opened file's state from
    // leaking into the new file's reads and header comparisons.
    Discard();
    std::memset(onDisk_, 0, sizeof onDisk_);
    io_ = opener(name_, mode, problem);
    return io_ != nullptr;
}

bool NativeBlockFile::ReadAt(int64_t offset, void* bytes, size_t count) {
    if (!io_) {
        errno = EBADF;
        return false;
    }
    auto* out = static_cast<uint8_t*>(bytes);
    if (!io_->ReadAt(offset, out, count)) return false;
    const int64_t end = offset + static_cast<int64_t>(count);
    if (!dirty_.empty()) {
        // upper_bound then one step back finds the last block starting at or before offset, since
        // a block that starts earlier can still reach into the requested range.
        auto it = dirty_.upper_bound(offset);
        if (it != dirty_.begin()) --it;
        for (; it != dirty_.end() && it->first < end; ++it) {
            const int64_t s = it->first, e = s + static_cast<int64_t>(it->second.size());
            const int64_t from = std::max(s, offset), to = std::min(e, end);
            if (from < to)
                std::memcpy(out + (from - offset), it->second.data() + (from - s), static_cast<size_t>(to - from));
        }
    }
    // The tail is overlaid last, so where it and a map entry cover the same bytes the tail's copy
    // is what the caller sees.
    if (!tail_.empty()) {
        const int64_t from = std::max(tailStart_, offset);
        const int64_t to = std::min(tailStart_ + static_cast<int64_t>(tail_.size()), end);
        if (from < to)
            std::memcpy(out + (from - offset), tail_.data() + (from - tailStart_), static_cast<size_t>(to - from));
    }
    return true;
}

bool NativeBlockFile::WriteRaw(int64_t offset, const void* bytes, size_t count) {
    if (!io_) {
        errno = EBADF;
        return false;
    }
    return io_->WriteAt(offset, bytes, count);
}

bool NativeBlockFile::WriteBlock(int64_t offset, std::string_view bytes) {
    if (failed_) {
        errno = EIO;
        return false;
    }
    // Unbuffered writes go to disk at once and bypass both collections.
    if (!buffering_) return WriteRaw(offset, bytes.data(), bytes.size());
    const int64_t tailEnd = tailStart_ + static_cast<int64_t>(tail_.size());
    // Example: with a tail of 1024 bytes at 4096, a 256-byte write at 4608 lands here and
    // overwrites the tail in place; one at 5120 is appended below; one at 8192 goes to the map.
    if (!tail_.empty() && offset >= tailStart_ && offset + static_cast<int64_t>(bytes.size()) <= tailEnd) {
        std::memcpy(tail_.data() + (offset - tailStart_), bytes.data(), bytes.size());
        return true;
    }
    if (tail_.empty() || offset == tailEnd) {
        // The next block behind the others: appended (an older copy of the
        // same block goes).
        if (auto old = dirty_.find(offset); old != dirty_.end()) {
            // The map's copy is removed so that the tail holds the only copy and dirtyBytes_
            // counts the block once.
            dirtyBytes_ -= old->second.size();
            dirty_.erase(old);
        }
        if (tail_.empty()) tailStart_ = offset;
        tail_.append(bytes);
        dirtyBytes_ += bytes.size();
        return true;
    }
    auto it = dirty_.find(offset);
    if (it != dirty_.end()) {
        dirtyBytes_ -= it->second.size();
        dirtyBytes_ += bytes.size();
        it->second.assign(bytes);
    } else {
        dirtyBytes_ += bytes.size();
        dirty_.emplace(offset, std::string(bytes));
    }
    return true;
}

bool NativeBlockFile::Patch(int64_t blockOffset, int64_t blockSize, int64_t at, const void* bytes, size_t count) {
    if (failed_) {
        errno = EIO;
        return false;
    }
    // Unbuffered, the patch needs no surrounding block and is written at its own position.
    if (!buffering_) return WriteRaw(at, bytes, count);
    if (!tail_.empty() && at >= tailStart_ &&
        at + static_cast<int64_t>(count) <= tailStart_ + static_cast<int64_t>(tail_.size())) {
        std::memcpy(tail_.data() + (at - tailStart_), bytes, count);
        return true;
    }
    auto it = dirty_.find(blockOffset);
    if (it == dirty_.end()) {
        // The whole block is read through ReadAt, so it already carries any earlier collected
        // writes before the patch is applied to it.
        std::string block(static_cast<size_t>(blockSize), '\0');
        if (!ReadAt(blockOffset, block.data(), block.size())) return false;
        dirtyBytes_ += block.size();
        it = dirty_.emplace(blockOffset, std::move(block)).first;
    }
    const int64_t from = at - blockOffset;
    if (from < 0 || from + static_cast<int64_t>(count) > static_cast<int64_t>(it->second.size())) return false;
    std::memcpy(it->second.data() + from, bytes, count);
    return true;
}

bool NativeBlockFile::LoadHeader(NString& problem) {
    uint8_t bytes[kHeaderSize] = {};
    const size_t n = HeaderBytes();
    if (!ReadAt(0, bytes, n)) {
        problem = Format("Error reading %p file header\rFile: %s\r%p", Kind(), &name_, std::strerror(errno));
        return false;
    }
    // onDisk_ takes the raw bytes before validation, so even a header that fails to parse becomes
    // the reference for HeaderUnchanged.
    std::memcpy(onDisk_, bytes, sizeof onDisk_);
    FileHeader h;
    const char* why = nullptr;
    if (!h.Load(bytes, n, index_, &why)) {
        problem = Format("%p\rFile: %s", why, &name_);
        return false;
    }
    // The working header is replaced only on success; on failure it keeps its previous contents
    // although h was partly filled.
    header = h;
    return true;
}

bool NativeBlockFile::HeaderUnchanged(bool& unchanged) {
    uint8_t bytes[kHeaderSize] = {};
    const size_t n = HeaderBytes();
    if (!ReadAt(0, bytes, n)) return false;
    // The return value reports only whether the read worked; the comparison result comes back
    // through unchanged.
    unchanged = std::memcmp(bytes, onDisk_, n) == 0;
    return true;
}

bool NativeBlockFile::HeaderChanged() const {
    uint8_t bytes[kHeaderSize];
    header.Store(bytes);
    return std::memcmp(bytes, onDisk_, HeaderBytes()) != 0;
}

bool NativeBlockFile::Flush() {
    if (failed_) {
        Discard();
        errno = EIO;
        return false;
    }
    // Taken before Discard clears the collections, so the sync below still knows whether anything
    // was written.
    const bool changed = Dirty() || HeaderChanged();
    // Neighbouring blocks go out in one write.
    std::string run;
    int64_t runStart = -1;
    bool ok = true;
    for (auto& [offset, bytes] : dirty_) {
        // A block that starts exactly where the run ends joins it, e.g. blocks of 512 bytes at
        // 4096 and 4608 go out as one write at 4096; the size check comes before the append, so a
        // run may pass 4 MiB by one block.
        if (runStart >= 0 && runStart + static_cast<int64_t>(run.size()) == offset && run.size() < (1u << 22)) {
            run.append(bytes);
            continue;
        }
        if (runStart >= 0 && !WriteRaw(runStart, run.data(), run.size())) {
            ok = false;
            break;
        }
        runStart = offset;
        run = bytes;
    }
    if (ok && runStart >= 0) ok = WriteRaw(runStart, run.data(), run.size());
    if (ok && !tail_.empty()) ok = WriteRaw(tailStart_, tail_.data(), tail_.size());
    // The collected blocks are dropped whether or not the writes succeeded.
    Discard();
    // The header follows the blocks and is skipped after any failed block write.
    if (ok && HeaderChanged()) {
        uint8_t bytes[kHeaderSize];
        header.Store(bytes);
        ok = WriteRaw(0, bytes, HeaderBytes());
        if (ok) std::memcpy(onDisk_, bytes, HeaderBytes());
    }
    if (ok && changed && sync_) ok = io_->Flush();
    // A failure refuses later block writes only while buffering, until SetBuffering(false).
    if (!ok) failed_ = buffering_;
    return ok;
}

int64_t NativeBlockFile::DiskLength() {
    const int64_t length = io_ ? io_->Length() : -1;
    // A missing file or an error from the length query both count as length 0.
    return length < 0 ? 0 : length;
}

int64_t NativeBlockFile::Extent() {
    int64_t end = DiskLength();
    if (!tail_.empty()) end = std::max(end, tailStart_ + static_cast<int64_t>(tail_.size()));
    if (!dirty_.empty()) {
        // The map is ordered by offset, so its last entry is the block starting highest.
        const auto& last = *dirty_.rbegin();
        end = std::max(end, last.first + static_cast<int64_t>(last.second.size()));
    }
    return end;
}

bool NativeBlockFile::Empty() {
    Discard();
    // With onDisk_ zeroed, whatever header is set up next compares as changed and is written by
    // the next Flush.
    std::memset(onDisk_, 0, sizeof onDisk_);
    if (!io_) {
        errno = EBADF;
        return false;
    }
    return io_->Truncate(0);
}

bool NativeBlockFile::CopyFrom(NativeBlockFile& other) {
    if (!Empty()) return false;
    std::string chunk(1 << 20, '\0');
    // Only the source's length on disk is copied, although ReadAt would overlay any blocks it
    // still collects.
    const int64_t length = other.DiskLength();
    for (int64_t from = 0; from < length; from += static_cast<int64_t>(chunk.size())) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), length - from));
        // WriteRaw writes straight to the file, ignoring this file's buffering and refusal state.
        if (!other.ReadAt(from, chunk.data(), n) || !WriteRaw(from, chunk.data(), n)) return false;
    }
    return io_->Flush();
}
