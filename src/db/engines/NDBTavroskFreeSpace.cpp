// NDBTavrosk::FreeSpace: the size classes of a native file's free blocks.

#include "db/engines/NDBTavroskFreeSpace.h"

#include "base/Format.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace native;


// Item 0 is the class count, followed by three numbers per class at 1+3i: size, first and last.
// With a count of 2, items 1 to 6 are read. A header without a free-space record gives no classes.
// The count is checked against the record's item count before the loop, so a bad count is reported
// instead of being read past.
bool NDBTavrosk::FreeSpace::Read(std::vector<Class>& classes) {
    classes.clear();
    if (file_.header.freeSpace == 0) return true;
    Data record(&table_, &file_, kTypeFreeSpace);
    if (!record.Read(file_.header.freeSpace)) return false;
    int64_t count;
    bool null;
    if (!record.GetNumber(0, count, null)) return false;
    if (count < 0 || count > record.ItemCount()) {
        table_.Report(Format("Field not found in %p record", file_.Kind()));
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        Class c{};
        if (!record.GetNumber(1 + 3 * i, c.size, null) || !record.GetNumber(2 + 3 * i, c.first, null) ||
            !record.GetNumber(3 + 3 * i, c.last, null))
            return false;
        classes.push_back(c);
    }
    return true;
}

// Classes are keyed by exact size, and a size with no class gets a new one with first and last set
// to zero. The block is rewritten whole: zeroed, then given its offset's signature, the free flags
// and its size. It is then chained at the tail of its class, so each chain is first in, first out,
// with Allocate taking from first.
bool NDBTavrosk::FreeSpace::Link(std::vector<Class>& classes, int64_t offset, int64_t size) {
    Class* c = nullptr;
    for (Class& k : classes)
        if (k.size == size) c = &k;
    if (!c) {
        classes.push_back({size, 0, 0});
        c = &classes.back();
    }
    // The block becomes a free block: 17-byte header, the rest zero.
    std::string block(static_cast<size_t>(size), '\0');
    StoreLE(reinterpret_cast<uint8_t*>(block.data()), SignatureOf(offset), 4);
    block[4] = static_cast<char>(kFreeBlockFlags);
    StoreLE(reinterpret_cast<uint8_t*>(block.data()) + 5, static_cast<uint64_t>(size), 4);
    if (!file_.WriteBlock(offset, std::move(block))) {
        table_.Report(Format("Error writing %p record\rFile: %s\r%p", file_.Kind(), &file_.Name(), std::strerror(errno)));
        return false;
    }
    if (c->last != 0) {
        uint8_t head[4];
        // The old tail's signature is checked before its next link is patched, so a stale last
        // offset fails instead of writing into another block.
        if (!file_.ReadAt(c->last, head, 4) || LoadLE(head, 4) != SignatureOf(c->last)) {
            table_.Report(Format("Bad signature in %p setting previous in delete", file_.Kind()));
            return false;
        }
        uint8_t link[8];
        StoreLE(link, static_cast<uint64_t>(offset), 8);
        if (!file_.Patch(c->last, c->size, c->last + kFreeNextOffset, link, 8)) {
            table_.Report(Format("Error writing %p record\rFile: %s", file_.Kind(), &file_.Name()));
            return false;
        }
    } else {
        c->first = offset;
    }
    c->last = offset;
    return true;
}

// The record stays in place when it is a single block and the encoded body fits its room, which is
// the block size minus its header. Otherwise its old blocks are freed into the classes and the
// record is written again at the end of the file.
bool NDBTavrosk::FreeSpace::Write(std::vector<Class>& classes) {
    const auto encode = [&] {
        std::string body;
        AppendNumber(body, static_cast<int64_t>(classes.size()));
        for (const Class& c : classes) {
            AppendNumber(body, c.size);
            AppendNumber(body, c.first);
            AppendNumber(body, c.last);
        }
        return body;
    };
    const auto largest = [&] {
        int64_t most = 0;
        for (const Class& c : classes) most = std::max(most, c.size);
        return most;
    };
    Data record(&table_, &file_, kTypeFreeSpace);
    std::string body = encode();
    if (file_.header.freeSpace != 0 && record.Read(file_.header.freeSpace)) {
        const Data::Record& b = record.blocks.front();
        const int64_t room = b.size - BlockHeaderSize(b.size > kNarrowLimit, false, false, file_.IsIndex());
        if (record.blocks.size() == 1 && static_cast<int64_t>(body.size()) <= room) {
            record.SetBody(body);
            if (record.Write() < 0) return false;
            file_.header.largestFree = largest();
            return true;
        }
        // Too small: the record moves to a larger block at the end and its
        // old block becomes free.
        for (const Data::Record& old : record.blocks)
            if (!Link(classes, old.offset, old.size)) return false;
        // Re-encoded because Link has just added the old blocks to the classes, and the new record
        // must list them.
        body = encode();
    }
    const int headerSize = BlockHeaderSize(false, false, false, file_.IsIndex());
    const int64_t granularity = file_.Granularity();
    // Twice the body plus header, at least 256, rounded up to the granularity, which leaves room
    // to grow in place. Example: a body of 150 with a 9-byte header gives 318, rounded to 320 at
    // granularity 16. Beyond kNarrowLimit the size is twice the body plus 64, rounded.
    int64_t size = std::max<int64_t>(256, 2 * (static_cast<int64_t>(body.size()) + headerSize));
    size = (size + granularity - 1) / granularity * granularity;
    if (size > kNarrowLimit)
        size = (static_cast<int64_t>(body.size()) * 2 + 64 + granularity - 1) / granularity * granularity;
    Data fresh(&table_, &file_, kTypeFreeSpace);
    Data::Record r;
    // The block comes from the end of the used space, never from the classes, so writing the
    // record cannot change the classes it stores.
    r.offset = file_.header.end;
    r.size = size;
    r.first = r.last = true;
    file_.header.end += size;
    fresh.blocks.push_back(r);
    fresh.SetBody(body);
    if (fresh.Write(false) < 0) return false;
    file_.header.freeSpace = r.offset;
    file_.header.largestFree = largest();
    return true;
}

// The block is the payload plus 9 (plus 13 past kNarrowLimit), plus 16 more in an index file,
// rounded up to the granularity. Example: a payload of 100 in a data file at granularity 16 gives
// 112. The smallest class at least that large is used, and size returns that class's size, which
// can exceed the request.
int64_t NDBTavrosk::FreeSpace::Allocate(int64_t payload, bool minimumBlock, int64_t& size) {
    const int64_t granularity = file_.Granularity();
    const auto round = [&](int64_t n) { return (n + granularity - 1) / granularity * granularity; };
    const int links = file_.IsIndex() ? 16 : 0;
    size = round(payload + 9 + links);
    if (size > kNarrowLimit) size = round(payload + 13 + links);
    if (minimumBlock) size = std::max<int64_t>(size, 256);

    // The header's largestFree lets the record be skipped when no free block could be large
    // enough.
    if (file_.header.largestFree >= size) {
        std::vector<Class> classes;
        if (!Read(classes)) return -1;
        int best = -1;
        for (size_t i = 0; i < classes.size(); ++i)
            if (classes[i].size >= size && (best < 0 || classes[i].size < classes[static_cast<size_t>(best)].size))
                best = static_cast<int>(i);
        if (best >= 0) {
            Class& c = classes[static_cast<size_t>(best)];
            const int64_t block = c.first;
            uint8_t head[kFreeBlockHeader];
            // The class's first block must lie within the used space, carry its offset's signature
            // and be marked free.
            if (block < kFirstBlock || block >= file_.header.end || !file_.ReadAt(block, head, sizeof head) ||
                LoadLE(head, 4) != SignatureOf(block)) {
                table_.Report(Format("Bad signature in %p record", file_.Kind()));
                return -1;
            }
            if ((head[4] & kFlagTypeMask) != kTypeFree) {
                table_.Report(Format("Record not deleted in %p", file_.Kind()));
                return -1;
            }
            const int64_t next = static_cast<int64_t>(LoadLE(head + kFreeNextOffset, 8));
            const bool nextValid =
                next >= kFirstBlock && next < file_.header.end && (next - kFirstBlock) % granularity == 0;
            if (next != 0 && !nextValid) table_.Report(Format("Bad link in %p record", file_.Kind()));
            size = c.size;
            // The class advances to the next block only if the link is valid and the block taken
            // was not the class's last. Otherwise the class is removed, so a bad link drops the
            // rest of its chain.
            if (next != 0 && nextValid && block != c.last) c.first = next;
            else classes.erase(classes.begin() + best);
            if (!Write(classes)) return -1;
            return block;
        }
        // The stored largest size was out of date.
        int64_t most = 0;
        for (const Class& c : classes) most = std::max(most, c.size);
        file_.header.largestFree = most;
    }
    const int64_t at = file_.header.end;
    file_.header.end += size;
    return at;
}

// Link writes and chains the block before Write stores the changed classes. The change counter is
// stepped only after all three steps succeed.
bool NDBTavrosk::FreeSpace::Free(int64_t offset, int64_t size) {
    std::vector<Class> classes;
    if (!Read(classes)) return false;
    if (!Link(classes, offset, size)) return false;
    if (!Write(classes)) return false;
    StepCounter(file_.header.changes);
    return true;
}
