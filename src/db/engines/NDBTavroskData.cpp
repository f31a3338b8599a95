// The native engine's records: reading and writing a record over its chain
// of blocks, and the items of its body.

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NTable.h"
#include "db/engines/NDBTavroskFreeSpace.h"
#include "db/engines/NDBTavroskRecord.h"
#include "db/engines/NDBTavroskTable.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace native;

namespace {
// No block is larger (a record that is, is a chain of blocks).
constexpr int64_t kLargestBlock = int64_t{1} << 30;
// Cap on the size Write asks FreeSpace to allocate for one block; a longer body gets further
// blocks from Write's loop.
constexpr int64_t kLargestPayload = kLargestBlock - 64;
// Blocks of one record read before its chain is held against the file's size.
constexpr size_t kBlocksBeforeBound = 16;
} // namespace

// --- Data: reading -----------------------------------------------------------------------

NDBTavrosk::Data::Data(Table* t, NativeBlockFile* f, int type)
    : table(t), file(f), inIndex(f->IsIndex()), expectedType(type), recordType(type) {}

// Rebuilds this object from the chain starting at offset: each block is checked, its payload is
// appended to body and its links are kept in blocks. All cursor and flag state is reset first, so
// a failed read leaves no stale body behind. With expectedType 0 any type is accepted, and a
// missing signature only sets badSignature. Every other failure returns false, and is reported
// only when report is set.
bool NDBTavrosk::Data::Read(int64_t offset, bool report) {
    const char* kind = file->Kind();
    body.clear();
    blocks.clear();
    cursorLength = 0;
    badSignature = false;
    deflated = false;
    modified = false;
    firstOffset = offset;
    const int64_t granularity = file->Granularity();
    int64_t limit = file->header.end;
    // Formats the message with the file's kind, reports it only when asked, and always yields
    // false so each check can simply return it.
    const auto fail = [&](FormatString<const char*> message) {
        if (report) table->Report(Format(message, kind));
        return false;
    };
    // A bad signature on a probe (expectedType 0) is not an error: badSignature lets the caller
    // tell "no record here" from a damaged record, and nothing is reported.
    const auto badSignatureAt = [&]() {
        if (expectedType == 0) {
            badSignature = true;
            return false;
        }
        return fail("Bad signature in %p record");
    };

    int64_t at = offset;
    // Most blocks the used space could hold. For example, 4096 bytes past kFirstBlock with
    // granularity 256 gives 17, so a chain longer than that must contain a loop.
    int64_t maxBlocks = (limit - kFirstBlock) / granularity + 1;
    // The header's end of used space may be damaged: a long chain or a large
    // block is held against the file's own size (found once, when needed).
    bool bounded = false;
    // Runs at most once. It shrinks limit to the file's real extent and recomputes maxBlocks from
    // it.
    const auto bound = [&] {
        if (bounded) return;
        bounded = true;
        limit = std::min(limit, file->Extent());
        maxBlocks = (limit - kFirstBlock) / granularity + 1;
    };
    // Sized for the largest first read (1024 bytes in index files).
    uint8_t head[1024];
    while (true) {
        // Long chains are checked against the real file size, not only the header's end.
        if (blocks.size() >= kBlocksBeforeBound) bound();
        // A link must lie in [kFirstBlock, limit) and on a block boundary. A bad first offset
        // counts as a bad signature; a bad later offset is a broken link.
        if (at < kFirstBlock || at >= limit || (at - kFirstBlock) % granularity != 0) {
            if (blocks.empty()) return badSignatureAt();
            return fail("Bad link in %p record");
        }
        // One read fetches the header and, for small blocks, the whole payload. It is shortened
        // near limit so it never reads past the used space.
        const size_t want = static_cast<size_t>(std::min<int64_t>(inIndex ? 1024 : 256, limit - at));
        if (!file->ReadAt(at, head, want)) return fail("Error reading %p record");
        BlockHeader h;
        const bool parsed = ParseBlockHeader(head, want, inIndex, h);
        // The signature ties a block to its own offset, so a stale link to a moved block fails
        // here. A read under 5 bytes cannot hold a header.
        if (h.signature != SignatureOf(at) || want < 5) return badSignatureAt();
        const int type = h.Type();
        // The first block fixes recordType; every later block must share it and must not be
        // flagged first.
        if (blocks.empty()) {
            if (expectedType != 0 && type != expectedType)
                return type == kTypeFree ? fail("%p record has been deleted") : fail("Wrong type in %p record");
            recordType = type;
            if (!h.First()) {
                if (expectedType == 0) {
                    badSignature = true;
                    return false;
                }
                return fail("First %p record not flagged as first");
            }
        } else {
            if (type != recordType) return fail("Wrong type in %p record");
            if (h.First()) return fail("Overflow %p record flagged as first");
        }
        // A size above kNarrowLimit could exceed a damaged header end, so the file's real size is
        // fetched before the check below.
        if (h.size > kNarrowLimit) bound();
        if (!parsed || h.size % granularity != 0 || h.size > kLargestBlock || at + h.size > limit)
            return fail("Bad block size in %p record");
        // A free block is returned as a single complete record with an empty body; its chain is
        // not followed.
        if (type == kTypeFree) {
            // A free block has no body.
            Record r;
            r.offset = at;
            r.size = h.size;
            r.next = h.next;
            r.first = r.last = r.full = r.wide = true;
            blocks.push_back(r);
            contiguousEnd = at + h.size;
            return true;
        }
        // used counts the header too, so the payload is used minus headerSize.
        const size_t payload = static_cast<size_t>(h.used - h.headerSize);
        // Payload bytes already in head. Example: want 256 and headerSize 16 give 240.
        const size_t inHead = want > static_cast<size_t>(h.headerSize) ? want - static_cast<size_t>(h.headerSize) : 0;
        const size_t from = body.size();
        body.resize(from + payload);
        const size_t direct = std::min(payload, inHead);
        std::memcpy(body.data() + from, head + h.headerSize, direct);
        // Only the rest is read. With used 300, the payload is 284; 240 bytes come from head and
        // 44 are read from at + 16 + 240.
        if (payload > direct && !file->ReadAt(at + h.headerSize + static_cast<int64_t>(direct),
                                              body.data() + from + direct, payload - direct))
            return fail("Error reading %p record");
        Record r;
        r.offset = at;
        r.size = h.size;
        r.next = h.next;
        r.previous = h.prev;
        r.wide = h.Wide();
        r.full = h.Full();
        r.first = h.First();
        r.last = h.Last();
        // contiguousEnd grows only while each block starts where the previous one ended.
        if (blocks.empty() || at == contiguousEnd) contiguousEnd = at + h.size;
        blocks.push_back(r);
        if (h.Deflated()) deflated = true;
        // Index nodes link their neighbours, not further blocks.
        if (inIndex && type == kTypeNode) break;
        if (h.Last() || h.next == 0) break;
        // Guards against cyclic chains: once more blocks than the space can hold have been read,
        // the link is treated as bad.
        if (static_cast<int64_t>(blocks.size()) >= maxBlocks) return fail("Bad link in %p record");
        at = h.next;
    }
    // Deflation covers the whole stored body, so inflating waits until every block has been
    // appended.
    if (deflated) {
        NString packed(body.data(), static_cast<int>(body.size())), plain;
        if (!packed.Inflate(plain)) return fail("Bad compressed %p record");
        body.assign(plain.Text(), static_cast<size_t>(plain.Length()));
    }
    return true;
}

// --- Data: items ---------------------------------------------------------------------------

int32_t NDBTavrosk::Data::ItemCount() {
    // Counts items by stepping over each item's length. A zero length (undecodable or truncated
    // bytes) stops the count, so trailing garbage is not counted.
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    size_t at = 0;
    int32_t n = 0;
    while (at < body.size()) {
        const size_t len = ItemLength(p + at, body.size() - at);
        if (len == 0) return n;
        at += len;
        ++n;
    }
    return n;
}

// Keeps a cursor on the last item found, so forward lookups continue from it: Locate(5) then
// Locate(7) scans only two items. The cursor goes back to item 0 when the cursor is invalid or the
// item lies behind it.
bool NDBTavrosk::Data::Locate(int32_t item, bool report) {
    const auto* p = reinterpret_cast<const uint8_t*>(body.data());
    if (cursorLength == 0 || item < cursorItem) {
        cursorItem = 0;
        cursorOffset = 0;
        cursorLength = 0;
    }
    size_t at = cursorOffset;
    int32_t n = cursorItem;
    while (true) {
        // Running off the end is treated like a zero-length item: not found.
        const size_t len = at < body.size() ? ItemLength(p + at, body.size() - at) : 0;
        if (len == 0) {
            if (report) table->Report(Format("Field not found in %p record", file->Kind()));
            cursorLength = 0;
            return false;
        }
        if (n == item) {
            cursorItem = n;
            cursorOffset = at;
            cursorLength = len;
            return true;
        }
        at += len;
        ++n;
    }
}

bool NDBTavrosk::Data::GetNumber(int32_t item, int64_t& value, bool& null, bool report) {
    // The outputs are cleared first, so a missing item leaves value 0 and null false.
    value = 0;
    null = false;
    if (!Locate(item, report)) return false;
    ReadNumber(reinterpret_cast<const uint8_t*>(body.data()) + cursorOffset, cursorLength, value, null);
    return true;
}

bool NDBTavrosk::Data::GetText(int32_t item, NString& text, bool& null, bool report) {
    text.Clear();
    null = false;
    if (!Locate(item, report)) return false;
    std::string_view view;
    std::string scratch;
    ReadText(reinterpret_cast<const uint8_t*>(body.data()) + cursorOffset, cursorLength, view, null, &scratch);
    // The NString is built while scratch, which ReadText was given, is still in scope.
    text = NString(view);
    return true;
}

// Rewrites one item in place. Addressing past the end pads the gap with empty items and appends
// there. Any change sets modified.
void NDBTavrosk::Data::Replace(int32_t item, const std::string& bytes) {
    // Empty items up to the one addressed.
    int32_t have = ItemCount();
    if (item >= have) {
        size_t valid = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(body.data());
        // Sums the lengths of the decodable items, so the resize below drops any undecodable tail
        // before appending.
        for (int32_t i = 0; i < have; ++i) valid += ItemLength(p + valid, body.size() - valid);
        body.resize(valid);
        // One zero byte per missing item. For example, with 2 items and item 4 addressed, items 2
        // and 3 become zero bytes and bytes becomes item 4.
        for (; have < item; ++have) body.push_back(0);
        body.append(bytes);
        // The body moved under the cursor, so the cursor is invalidated.
        cursorLength = 0;
        modified = true;
        return;
    }
    Locate(item, false);
    // Identical bytes leave body and modified untouched, so an unchanged record is not rewritten.
    if (cursorLength == bytes.size() && body.compare(cursorOffset, cursorLength, bytes) == 0) return;
    body.replace(cursorOffset, cursorLength, bytes);
    // The cursor still points at this item; only its length changes.
    cursorLength = bytes.size();
    modified = true;
}

void NDBTavrosk::Data::SetNumber(int32_t item, int64_t value, bool null) {
    std::string bytes;
    AppendNumber(bytes, value, null);
    Replace(item, bytes);
}

void NDBTavrosk::Data::SetText(int32_t item, std::string_view text, bool null) {
    std::string bytes;
    AppendText(bytes, text, null);
    Replace(item, bytes);
}

void NDBTavrosk::Data::SetBody(std::string newBody) {
    // A record with no blocks is marked modified even if the body is unchanged, so a new empty
    // record still gets written.
    if (newBody != body || blocks.empty()) modified = true;
    body = std::move(newBody);
    cursorLength = 0;
}

// --- Data: writing -------------------------------------------------------------------------

int64_t NDBTavrosk::Data::Write(bool singleBlock, bool minimumBlock) {
    const char* kind = file->Kind();
    if (!table->Locked()) {
        table->Report("Table not locked on write");
        return -1;
    }
    // Data rows of compressed tables are stored deflated when that is shorter.
    std::string stored;
    bool packed = false;
    // Only data records outside index files in tables with the compress flag are deflated, and
    // only when deflating makes the body shorter.
    if (!inIndex && recordType == kTypeData && (table->Framework()->Flags() & NTable::kCompress) && !body.empty()) {
        NString plain(body.data(), static_cast<int>(body.size())), deflatedText;
        if (plain.Deflate(deflatedText) && deflatedText.Length() < plain.Length()) {
            stored.assign(deflatedText.Text(), static_cast<size_t>(deflatedText.Length()));
            packed = true;
        }
    }
    const std::string& bytes = packed ? stored : body;
    const int64_t granularity = file->Granularity();
    // A single block must fit the body under the smallest header (narrow, not full, no next link).
    if (singleBlock && static_cast<int64_t>(bytes.size()) > granularity - BlockHeaderSize(false, false, false, inIndex))
        return -1;
    // A new record gets its first block sized for the body, capped at kLargestPayload;
    // minimumBlock is passed through to the allocator.
    if (blocks.empty()) {
        int64_t size = 0;
        const int64_t at =
            FreeSpace(*table, *file).Allocate(std::min<int64_t>(static_cast<int64_t>(bytes.size()), kLargestPayload), minimumBlock, size);
        if (at <= 0) return -1;
        Record r;
        r.offset = at;
        r.size = size;
        r.first = r.last = true;
        blocks.push_back(r);
    }

    // Lay the bytes out over the blocks, adding blocks as needed.
    size_t remaining = bytes.size();
    size_t used = 0;
    // Each pass either ends the chain at this block or fills it and carries the rest on. Blocks
    // are allocated only when the existing list runs out.
    for (size_t i = 0;; ++i) {
        if (i >= blocks.size()) {
            if (singleBlock) {
                table->Report(Format("Attempt to write multiple %p records", kind));
                return -1;
            }
            int64_t size = 0;
            const int64_t at =
                FreeSpace(*table, *file).Allocate(std::min<int64_t>(static_cast<int64_t>(remaining), kLargestPayload), false, size);
            if (at <= 0) return -1;
            Record r;
            r.offset = at;
            r.size = size;
            r.last = true;
            blocks.push_back(r);
        }
        Record& b = blocks[i];
        b.wide = b.size > kNarrowLimit;
        const int64_t usedLast = b.size - BlockHeaderSize(b.wide, false, false, inIndex);
        const int64_t fullLast = b.size - BlockHeaderSize(b.wide, true, false, inIndex);
        // The rest fits here as the last block when it fits under the plain header, or when it
        // exactly fills the space left by the full header; in the latter case the block is marked
        // full.
        if (static_cast<int64_t>(remaining) <= usedLast || static_cast<int64_t>(remaining) == fullLast) {
            b.payload = static_cast<int64_t>(remaining);
            b.full = static_cast<int64_t>(remaining) == fullLast;
            used = i + 1;
            break;
        }
        // An existing block flagged last while more blocks follow means the block list is
        // inconsistent, so the write is refused.
        if (b.last && i + 1 < blocks.size()) {
            table->Report(Format("Last record not last on %p write", kind));
            return -1;
        }
        b.last = false;
        const int64_t fullNext = b.size - BlockHeaderSize(b.wide, true, true, inIndex);
        const int64_t usedNext = b.size - BlockHeaderSize(b.wide, false, true, inIndex);
        // A non-last block carries a next link. It is filled with the full-header capacity when
        // enough bytes remain, otherwise with the plain capacity.
        b.full = static_cast<int64_t>(remaining) >= fullNext;
        b.payload = b.full ? fullNext : usedNext;
        remaining -= static_cast<size_t>(b.payload);
    }
    // Blocks the shorter body no longer needs.
    std::vector<Record> surplus(blocks.begin() + static_cast<std::ptrdiff_t>(used), blocks.end());
    blocks.resize(used);

    size_t at = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        Record& b = blocks[i];
        b.first = i == 0;
        b.last = i + 1 == blocks.size();
        uint8_t flags = static_cast<uint8_t>(recordType & kFlagTypeMask);
        if (packed) flags |= kFlagDeflated;
        if (b.wide) flags |= kFlagWide;
        if (b.full) flags |= kFlagFull;
        if (b.first) flags |= kFlagFirst;
        if (b.last) flags |= kFlagLast;
        const int headerSize = BlockHeaderSize(b.wide, b.full, !b.last, inIndex);
        int64_t next = b.last ? 0 : blocks[i + 1].offset;
        int64_t prev = 0;
        // Index nodes keep their own sibling links; every other record links each block to the
        // next one in blocks.
        if (inIndex && recordType == kTypeNode) {
            next = b.next;
            prev = b.previous;
        } else {
            b.next = next;
        }
        std::string& block = table->BlockBuffer();
        block.clear();
        AppendBlockHeader(block, SignatureOf(b.offset), flags, b.size, headerSize + b.payload, next, prev, inIndex);
        // The written header must match the size the payload layout assumed, or every payload
        // offset would be wrong.
        if (static_cast<int>(block.size()) != headerSize) {
            table->Report(Format("Bad header size in %p write", kind));
            return -1;
        }
        block.append(bytes, at, static_cast<size_t>(b.payload));
        at += static_cast<size_t>(b.payload);
        // Padded with zeros to the block's full size.
        block.resize(static_cast<size_t>(b.size), '\0');
        if (!file->WriteBlock(b.offset, block)) {
            table->Report(
                Format("Error writing %p record\rFile: %s\r%p", kind, &file->Name(), std::strerror(errno)));
            return -1;
        }
    }
    if (!surplus.empty()) {
        FreeSpace space(*table, *file);
        std::vector<FreeSpace::Class> classes;
        if (!space.Read(classes)) return -1;
        for (const Record& r : surplus)
            if (!space.Link(classes, r.offset, r.size)) return -1;
        if (!space.Write(classes)) return -1;
    }
    deflated = packed;
    firstOffset = blocks.front().offset;
    contiguousEnd = firstOffset + blocks.front().size;
    // Recomputes contiguousEnd the same way Read does, so the object matches a fresh read.
    for (size_t i = 1; i < blocks.size() && blocks[i].offset == contiguousEnd; ++i) contiguousEnd += blocks[i].size;
    modified = false;
    StepCounter(file->header.changes);
    return firstOffset;
}

// Returns every block to the free space. blocks is cleared only after the free list has been
// written, so a failure leaves the object unchanged.
bool NDBTavrosk::Data::Delete() {
    if (!table->Locked()) {
        table->Report(Format("Table not locked on %p delete", file->Kind()));
        return false;
    }
    FreeSpace space(*table, *file);
    std::vector<FreeSpace::Class> classes;
    if (!space.Read(classes)) return false;
    for (const Record& r : blocks)
        if (!space.Link(classes, r.offset, r.size)) return false;
    if (!space.Write(classes)) return false;
    blocks.clear();
    StepCounter(file->header.changes);
    return true;
}
