// The native engine's files, records and free space: block I/O with the
// write buffer of locked tables, record reading and writing over chains of
// blocks, block allocation from the size classes of the free-space record.

#include "base/Format.h"
#include "db/NDB.h"
#include "db/NTable.h"
#include "db/engines/NDBTavrosk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace native;

namespace {
// No block is larger (a record that is, is a chain of blocks).
constexpr int64_t kLargestBlock = int64_t{1} << 30;
constexpr int64_t kLargestPayload = kLargestBlock - 64;
} // namespace

// --- NativeBlockFile ----------------------------------------------------------------------

bool NativeBlockFile::ReadAt(int64_t offset, void* bytes, size_t count) {
    auto* out = static_cast<uint8_t*>(bytes);
    size_t done = 0;
    if (offset < 0) {
        errno = EINVAL;
        return false;
    }
    while (done < count) {
        const ssize_t r = pread(file.Descriptor(), out + done, count - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    if (done < count) std::memset(out + done, 0, count - done);
    const int64_t end = offset + static_cast<int64_t>(count);
    if (!dirty.empty()) {
        auto it = dirty.upper_bound(offset);
        if (it != dirty.begin()) --it;
        for (; it != dirty.end() && it->first < end; ++it) {
            const int64_t s = it->first, e = s + static_cast<int64_t>(it->second.size());
            const int64_t from = std::max(s, offset), to = std::min(e, end);
            if (from < to)
                std::memcpy(out + (from - offset), it->second.data() + (from - s), static_cast<size_t>(to - from));
        }
    }
    if (!tail.empty()) {
        const int64_t from = std::max(tailStart, offset);
        const int64_t to = std::min(tailStart + static_cast<int64_t>(tail.size()), end);
        if (from < to)
            std::memcpy(out + (from - offset), tail.data() + (from - tailStart), static_cast<size_t>(to - from));
    }
    return true;
}

bool NativeBlockFile::WriteRaw(int64_t offset, const void* bytes, size_t count) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t w = pwrite(file.Descriptor(), in + done, count - done, static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool NativeBlockFile::WriteBlock(int64_t offset, std::string bytes) {
    if (!buffering) return WriteRaw(offset, bytes.data(), bytes.size());
    const int64_t tailEnd = tailStart + static_cast<int64_t>(tail.size());
    if (!tail.empty() && offset >= tailStart && offset + static_cast<int64_t>(bytes.size()) <= tailEnd) {
        std::memcpy(tail.data() + (offset - tailStart), bytes.data(), bytes.size());
        return true;
    }
    if (tail.empty() || offset == tailEnd) {
        // The next block behind the others: appended (an older copy of the
        // same block goes).
        if (auto old = dirty.find(offset); old != dirty.end()) {
            dirtyBytes -= old->second.size();
            dirty.erase(old);
        }
        if (tail.empty()) tailStart = offset;
        tail.append(bytes);
        dirtyBytes += bytes.size();
        return true;
    }
    auto it = dirty.find(offset);
    if (it != dirty.end()) {
        dirtyBytes -= it->second.size();
        dirtyBytes += bytes.size();
        it->second = std::move(bytes);
    } else {
        dirtyBytes += bytes.size();
        dirty.emplace(offset, std::move(bytes));
    }
    return true;
}

bool NativeBlockFile::Patch(int64_t blockOffset, int64_t blockSize, int64_t at, const void* bytes, size_t count) {
    if (!buffering) return WriteRaw(at, bytes, count);
    if (!tail.empty() && at >= tailStart &&
        at + static_cast<int64_t>(count) <= tailStart + static_cast<int64_t>(tail.size())) {
        std::memcpy(tail.data() + (at - tailStart), bytes, count);
        return true;
    }
    auto it = dirty.find(blockOffset);
    if (it == dirty.end()) {
        std::string block(static_cast<size_t>(blockSize), '\0');
        if (!ReadAt(blockOffset, block.data(), block.size())) return false;
        dirtyBytes += block.size();
        it = dirty.emplace(blockOffset, std::move(block)).first;
    }
    const int64_t from = at - blockOffset;
    if (from < 0 || from + static_cast<int64_t>(count) > static_cast<int64_t>(it->second.size())) return false;
    std::memcpy(it->second.data() + from, bytes, count);
    return true;
}

bool NativeBlockFile::LoadHeader(NString& problem) {
    uint8_t bytes[kHeaderSize] = {};
    const size_t n = index ? kHeaderSize : kDataHeaderBytes;
    if (!ReadAt(0, bytes, n)) {
        problem = Format("Error reading %p file header\rFile: %s\r%p", Kind(), &file.Name(), std::strerror(errno));
        return false;
    }
    std::memcpy(onDisk, bytes, sizeof onDisk);
    FileHeader h;
    const char* why = nullptr;
    if (!h.Load(bytes, n, index, &why)) {
        problem = Format("%p\rFile: %s", why, &file.Name());
        return false;
    }
    header = h;
    return true;
}

bool NativeBlockFile::HeaderUnchanged(bool& unchanged) {
    uint8_t bytes[kHeaderSize] = {};
    const size_t n = index ? kHeaderSize : kDataHeaderBytes;
    if (!ReadAt(0, bytes, n)) return false;
    unchanged = std::memcmp(bytes, onDisk, n) == 0;
    return true;
}

bool NativeBlockFile::WriteHeader() {
    uint8_t bytes[kHeaderSize];
    header.Store(bytes);
    const size_t n = index ? kHeaderSize : kDataHeaderBytes;
    if (std::memcmp(bytes, onDisk, n) == 0) return true;
    if (!WriteRaw(0, bytes, n)) return false;
    std::memcpy(onDisk, bytes, n);
    return true;
}

bool NativeBlockFile::Flush() {
    // Neighbouring blocks go out in one write.
    std::string run;
    int64_t runStart = -1;
    bool ok = true;
    for (auto& [offset, bytes] : dirty) {
        if (runStart >= 0 && runStart + static_cast<int64_t>(run.size()) == offset && run.size() < (1u << 22)) {
            run.append(bytes);
            continue;
        }
        if (runStart >= 0 && !WriteRaw(runStart, run.data(), run.size())) ok = false;
        runStart = offset;
        run = bytes;
    }
    if (runStart >= 0 && !WriteRaw(runStart, run.data(), run.size())) ok = false;
    if (!tail.empty() && !WriteRaw(tailStart, tail.data(), tail.size())) ok = false;
    Discard();
    if (!WriteHeader()) ok = false;
    return ok;
}

int64_t NativeBlockFile::DiskLength() {
    struct stat st {};
    if (fstat(file.Descriptor(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// --- Data: reading -----------------------------------------------------------------------

NDBTavrosk::Data::Data(Table* t, NativeBlockFile* f, int type)
    : table(t), file(f), inIndex(f->index), expectedType(type), recordType(type) {}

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
    const int64_t limit = file->header.end;
    const auto fail = [&](FormatString<const char*> message) {
        if (report) table->Report(Format(message, kind));
        return false;
    };
    const auto badSignatureAt = [&]() {
        if (expectedType == 0) {
            badSignature = true;
            return false;
        }
        return fail("Bad signature in %p record");
    };

    int64_t at = offset;
    const int64_t maxBlocks = (limit - kFirstBlock) / granularity + 1;
    uint8_t head[1024];
    while (true) {
        if (at < kFirstBlock || at >= limit || (at - kFirstBlock) % granularity != 0) {
            if (blocks.empty()) return badSignatureAt();
            return fail("Bad link in %p record");
        }
        const size_t want = static_cast<size_t>(std::min<int64_t>(inIndex ? 1024 : 256, limit - at));
        if (!file->ReadAt(at, head, want)) return fail("Error reading %p record");
        BlockHeader h;
        const bool parsed = ParseBlockHeader(head, want, inIndex, h);
        if (h.signature != SignatureOf(at) || want < 5) return badSignatureAt();
        const int type = h.Type();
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
        if (!parsed || h.size % granularity != 0 || h.size > kLargestBlock || at + h.size > limit)
            return fail("Bad block size in %p record");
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
        const size_t payload = static_cast<size_t>(h.used - h.headerSize);
        const size_t inHead = want > static_cast<size_t>(h.headerSize) ? want - static_cast<size_t>(h.headerSize) : 0;
        const size_t from = body.size();
        body.resize(from + payload);
        const size_t direct = std::min(payload, inHead);
        std::memcpy(body.data() + from, head + h.headerSize, direct);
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
        if (blocks.empty() || at == contiguousEnd) contiguousEnd = at + h.size;
        blocks.push_back(r);
        if (h.Deflated()) deflated = true;
        // Index nodes link their neighbours, not further blocks.
        if (inIndex && type == kTypeNode) break;
        if (h.Last() || h.next == 0) break;
        if (static_cast<int64_t>(blocks.size()) >= maxBlocks) return fail("Bad link in %p record");
        at = h.next;
    }
    if (deflated) {
        NString packed(body.data(), static_cast<int>(body.size())), plain;
        if (!packed.Inflate(plain)) return fail("Bad compressed %p record");
        body.assign(plain.Text(), static_cast<size_t>(plain.Length()));
    }
    return true;
}

// --- Data: items ---------------------------------------------------------------------------

int32_t NDBTavrosk::Data::ItemCount() {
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
    text = NString(view);
    return true;
}

void NDBTavrosk::Data::Replace(int32_t item, const std::string& bytes) {
    // Empty items up to the one addressed.
    int32_t have = ItemCount();
    if (item >= have) {
        size_t valid = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(body.data());
        for (int32_t i = 0; i < have; ++i) valid += ItemLength(p + valid, body.size() - valid);
        body.resize(valid);
        for (; have < item; ++have) body.push_back(0);
        body.append(bytes);
        cursorLength = 0;
        modified = true;
        return;
    }
    Locate(item, false);
    if (cursorLength == bytes.size() && body.compare(cursorOffset, cursorLength, bytes) == 0) return;
    body.replace(cursorOffset, cursorLength, bytes);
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
    if (newBody != body || blocks.empty()) modified = true;
    body = std::move(newBody);
    cursorLength = 0;
}

// --- Data: writing -------------------------------------------------------------------------

int64_t NDBTavrosk::Data::Write(bool singleBlock, bool minimumBlock) {
    const char* kind = file->Kind();
    if (!table->locked) {
        table->Report("Table not locked on write");
        return -1;
    }
    // Data rows of compressed tables are stored deflated when that is shorter.
    std::string stored;
    bool packed = false;
    if (!inIndex && recordType == kTypeData && (table->table->Flags() & NTable::kCompress) && !body.empty()) {
        NString plain(body.data(), static_cast<int>(body.size())), deflatedText;
        if (plain.Deflate(deflatedText) && deflatedText.Length() < plain.Length()) {
            stored.assign(deflatedText.Text(), static_cast<size_t>(deflatedText.Length()));
            packed = true;
        }
    }
    const std::string& bytes = packed ? stored : body;
    const int64_t granularity = file->Granularity();
    if (singleBlock && static_cast<int64_t>(bytes.size()) > granularity - BlockHeaderSize(false, false, false, inIndex))
        return -1;
    if (blocks.empty()) {
        int64_t size = 0;
        const int64_t at =
            table->Allocate(*file, std::min<int64_t>(static_cast<int64_t>(bytes.size()), kLargestPayload), minimumBlock, size);
        if (at <= 0) return -1;
        Record r;
        r.offset = at;
        r.size = size;
        r.first = r.last = true;
        blocks.push_back(r);
    }

    // Lay the bytes out over the blocks, adding blocks as needed.
    struct Part {
        size_t bytes;
        bool full;
    };
    std::vector<Part> parts;
    size_t remaining = bytes.size();
    size_t used = 0;
    for (size_t i = 0;; ++i) {
        if (i >= blocks.size()) {
            if (singleBlock) {
                table->Report(Format("Attempt to write multiple %p records", kind));
                return -1;
            }
            int64_t size = 0;
            const int64_t at =
                table->Allocate(*file, std::min<int64_t>(static_cast<int64_t>(remaining), kLargestPayload), false, size);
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
        if (static_cast<int64_t>(remaining) <= usedLast || static_cast<int64_t>(remaining) == fullLast) {
            parts.push_back({remaining, static_cast<int64_t>(remaining) == fullLast});
            used = i + 1;
            break;
        }
        if (b.last && i + 1 < blocks.size()) {
            table->Report(Format("Last record not last on %p write", kind));
            return -1;
        }
        b.last = false;
        const int64_t fullNext = b.size - BlockHeaderSize(b.wide, true, true, inIndex);
        const int64_t usedNext = b.size - BlockHeaderSize(b.wide, false, true, inIndex);
        if (static_cast<int64_t>(remaining) >= fullNext) {
            parts.push_back({static_cast<size_t>(fullNext), true});
            remaining -= static_cast<size_t>(fullNext);
        } else {
            parts.push_back({static_cast<size_t>(usedNext), false});
            remaining -= static_cast<size_t>(usedNext);
        }
    }
    // Blocks the shorter body no longer needs.
    std::vector<Record> surplus(blocks.begin() + static_cast<std::ptrdiff_t>(used), blocks.end());
    blocks.resize(used);

    size_t at = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        Record& b = blocks[i];
        b.first = i == 0;
        b.last = i + 1 == blocks.size();
        b.full = parts[i].full;
        uint8_t flags = static_cast<uint8_t>(recordType & kFlagTypeMask);
        if (packed) flags |= kFlagDeflated;
        if (b.wide) flags |= kFlagWide;
        if (b.full) flags |= kFlagFull;
        if (b.first) flags |= kFlagFirst;
        if (b.last) flags |= kFlagLast;
        const int headerSize = BlockHeaderSize(b.wide, b.full, !b.last, inIndex);
        int64_t next = b.last ? 0 : blocks[i + 1].offset;
        int64_t prev = 0;
        if (inIndex && recordType == kTypeNode) {
            next = b.next;
            prev = b.previous;
        } else {
            b.next = next;
        }
        std::string block;
        block.reserve(static_cast<size_t>(b.size));
        AppendBlockHeader(block, SignatureOf(b.offset), flags, b.size,
                          headerSize + static_cast<int64_t>(parts[i].bytes), next, prev, inIndex);
        if (static_cast<int>(block.size()) != headerSize) {
            table->Report(Format("Bad header size in %p write", kind));
            return -1;
        }
        block.append(bytes, at, parts[i].bytes);
        at += parts[i].bytes;
        block.resize(static_cast<size_t>(b.size), '\0');
        if (!file->WriteBlock(b.offset, std::move(block))) {
            table->Report(
                Format("Error writing %p record\rFile: %s\r%p", kind, &file->file.Name(), std::strerror(errno)));
            return -1;
        }
    }
    if (!surplus.empty()) {
        std::vector<Table::FreeClass> classes;
        if (!table->ReadFreeSpace(*file, classes)) return -1;
        for (const Record& r : surplus)
            if (!table->LinkFree(*file, classes, r.offset, r.size)) return -1;
        if (!table->WriteFreeSpace(*file, classes)) return -1;
    }
    deflated = packed;
    firstOffset = blocks.front().offset;
    contiguousEnd = firstOffset + blocks.front().size;
    for (size_t i = 1; i < blocks.size() && blocks[i].offset == contiguousEnd; ++i) contiguousEnd += blocks[i].size;
    modified = false;
    ++file->header.changes;
    return firstOffset;
}

bool NDBTavrosk::Data::Delete() {
    if (!table->locked) {
        table->Report(Format("Table not locked on %p delete", file->Kind()));
        return false;
    }
    std::vector<Table::FreeClass> classes;
    if (!table->ReadFreeSpace(*file, classes)) return false;
    for (const Record& r : blocks)
        if (!table->LinkFree(*file, classes, r.offset, r.size)) return false;
    if (!table->WriteFreeSpace(*file, classes)) return false;
    blocks.clear();
    ++file->header.changes;
    return true;
}

// --- free space ----------------------------------------------------------------------------

bool NDBTavrosk::Table::ReadFreeSpace(NativeBlockFile& f, std::vector<FreeClass>& classes) {
    classes.clear();
    if (f.header.freeSpace == 0) return true;
    Data record(this, &f, kTypeFreeSpace);
    if (!record.Read(f.header.freeSpace)) return false;
    int64_t count;
    bool null;
    if (!record.GetNumber(0, count, null)) return false;
    if (count < 0 || count > record.ItemCount()) {
        Report(Format("Field not found in %p record", f.Kind()));
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        FreeClass c{};
        if (!record.GetNumber(1 + 3 * i, c.size, null) || !record.GetNumber(2 + 3 * i, c.first, null) ||
            !record.GetNumber(3 + 3 * i, c.last, null))
            return false;
        classes.push_back(c);
    }
    return true;
}

bool NDBTavrosk::Table::LinkFree(NativeBlockFile& f, std::vector<FreeClass>& classes, int64_t offset, int64_t size) {
    FreeClass* c = nullptr;
    for (FreeClass& k : classes)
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
    if (!f.WriteBlock(offset, std::move(block))) {
        Report(Format("Error writing %p record\rFile: %s\r%p", f.Kind(), &f.file.Name(), std::strerror(errno)));
        return false;
    }
    if (c->last != 0) {
        uint8_t head[4];
        if (!f.ReadAt(c->last, head, 4) || LoadLE(head, 4) != SignatureOf(c->last)) {
            Report(Format("Bad signature in %p setting previous in delete", f.Kind()));
            return false;
        }
        uint8_t link[8];
        StoreLE(link, static_cast<uint64_t>(offset), 8);
        if (!f.Patch(c->last, c->size, c->last + kFreeNextOffset, link, 8)) {
            Report(Format("Error writing %p record\rFile: %s", f.Kind(), &f.file.Name()));
            return false;
        }
    } else {
        c->first = offset;
    }
    c->last = offset;
    return true;
}

bool NDBTavrosk::Table::WriteFreeSpace(NativeBlockFile& f, std::vector<FreeClass>& classes) {
    const auto encode = [&] {
        std::string body;
        AppendNumber(body, static_cast<int64_t>(classes.size()));
        for (const FreeClass& c : classes) {
            AppendNumber(body, c.size);
            AppendNumber(body, c.first);
            AppendNumber(body, c.last);
        }
        return body;
    };
    const auto largest = [&] {
        int64_t most = 0;
        for (const FreeClass& c : classes) most = std::max(most, c.size);
        return most;
    };
    Data record(this, &f, kTypeFreeSpace);
    std::string body = encode();
    if (f.header.freeSpace != 0 && record.Read(f.header.freeSpace)) {
        const Data::Record& b = record.blocks.front();
        const int64_t room = b.size - BlockHeaderSize(b.size > kNarrowLimit, false, false, f.index);
        if (record.blocks.size() == 1 && static_cast<int64_t>(body.size()) <= room) {
            record.SetBody(body);
            if (record.Write() < 0) return false;
            f.header.largestFree = largest();
            return true;
        }
        // Too small: the record moves to a larger block at the end and its
        // old block becomes free.
        for (const Data::Record& old : record.blocks)
            if (!LinkFree(f, classes, old.offset, old.size)) return false;
        body = encode();
    }
    const int headerSize = BlockHeaderSize(false, false, false, f.index);
    const int64_t granularity = f.Granularity();
    int64_t size = std::max<int64_t>(256, 2 * (static_cast<int64_t>(body.size()) + headerSize));
    size = (size + granularity - 1) / granularity * granularity;
    if (size > kNarrowLimit)
        size = (static_cast<int64_t>(body.size()) * 2 + 64 + granularity - 1) / granularity * granularity;
    Data fresh(this, &f, kTypeFreeSpace);
    Data::Record r;
    r.offset = f.header.end;
    r.size = size;
    r.first = r.last = true;
    f.header.end += size;
    fresh.blocks.push_back(r);
    fresh.SetBody(body);
    if (fresh.Write(false) < 0) return false;
    f.header.freeSpace = r.offset;
    f.header.largestFree = largest();
    return true;
}

int64_t NDBTavrosk::Table::Allocate(NativeBlockFile& f, int64_t payload, bool minimumBlock, int64_t& size) {
    const int64_t granularity = f.Granularity();
    const auto round = [&](int64_t n) { return (n + granularity - 1) / granularity * granularity; };
    const int links = f.index ? 16 : 0;
    size = round(payload + 9 + links);
    if (size > kNarrowLimit) size = round(payload + 13 + links);
    if (minimumBlock) size = std::max<int64_t>(size, 256);

    if (f.header.largestFree >= size) {
        std::vector<FreeClass> classes;
        if (!ReadFreeSpace(f, classes)) return -1;
        int best = -1;
        for (size_t i = 0; i < classes.size(); ++i)
            if (classes[i].size >= size && (best < 0 || classes[i].size < classes[static_cast<size_t>(best)].size))
                best = static_cast<int>(i);
        if (best >= 0) {
            FreeClass& c = classes[static_cast<size_t>(best)];
            const int64_t block = c.first;
            uint8_t head[kFreeBlockHeader];
            if (block < kFirstBlock || block >= f.header.end || !f.ReadAt(block, head, sizeof head) ||
                LoadLE(head, 4) != SignatureOf(block)) {
                Report(Format("Bad signature in %p record", f.Kind()));
                return -1;
            }
            if ((head[4] & kFlagTypeMask) != kTypeFree) {
                Report(Format("Record not deleted in %p", f.Kind()));
                return -1;
            }
            const int64_t next = static_cast<int64_t>(LoadLE(head + kFreeNextOffset, 8));
            const bool nextValid =
                next >= kFirstBlock && next < f.header.end && (next - kFirstBlock) % granularity == 0;
            if (next != 0 && !nextValid) Report(Format("Bad link in %p record", f.Kind()));
            size = c.size;
            if (next != 0 && nextValid && block != c.last) c.first = next;
            else classes.erase(classes.begin() + best);
            if (!WriteFreeSpace(f, classes)) return -1;
            return block;
        }
        // The stored largest size was out of date.
        int64_t most = 0;
        for (const FreeClass& c : classes) most = std::max(most, c.size);
        f.header.largestFree = most;
    }
    const int64_t at = f.header.end;
    f.header.end += size;
    return at;
}

bool NDBTavrosk::Table::FreeBlock(NativeBlockFile& f, int64_t offset, int64_t size) {
    std::vector<FreeClass> classes;
    if (!ReadFreeSpace(f, classes)) return false;
    if (!LinkFree(f, classes, offset, size)) return false;
    if (!WriteFreeSpace(f, classes)) return false;
    ++f.header.changes;
    return true;
}
