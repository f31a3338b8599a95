/*
 * Encodes and decodes the on-disk pieces of the native format: the fixed file header, the headers
 * of data, index and free blocks, the items records are made of, and the text order and pattern
 * matching used on keys. Each item starts with one flag byte: 0x80 is a number's sign, 0x40 marks
 * a longer form and, within it, 0x20 a text with a counted length, and the low five bits hold a
 * small value, a byte count or a length. A zero number and an empty text share one form, and a
 * long number has the shape of a short text, which is why ReadNumber and ReadText accept the other
 * kind.
 */
#include "db/engines/NativeFormat.h"

#include <cstring>

namespace native {

// --- file header -------------------------------------------------------------------------

FileHeader FileHeader::New(bool index, int64_t stamp) {
    FileHeader h;
    h.index = index;
    h.granularity = index ? kIndexGranularity : kDataGranularity;
    h.stamp = stamp;
    return h;
}

void FileHeader::Store(uint8_t* b) const {
    // The buffer is cleared to the full kHeaderSize, so bytes no field covers are zero and
    // HeaderChanged comparisons stay stable.
    std::memset(b, 0, kHeaderSize);
    std::memcpy(b + kOffMagic, index ? ".NDI" : ".NDB", 4);
    StoreLE(b + kOffVersion, static_cast<uint64_t>(version), 2);
    StoreLE(b + kOffGranularity, static_cast<uint64_t>(granularity), 2);
    StoreLE(b + kOffFirstBlock, static_cast<uint64_t>(firstBlock), 2);
    StoreLE(b + kOffEnd, static_cast<uint64_t>(end), 8);
    StoreLE(b + kOffFreeSpace, static_cast<uint64_t>(freeSpace), 8);
    StoreLE(b + kOffNames, static_cast<uint64_t>(names), 8);
    StoreLE(b + kOffFields, static_cast<uint64_t>(fields), 8);
    StoreLE(b + kOffLargestFree, static_cast<uint64_t>(largestFree), 8);
    StoreLE(b + kOffChanges, static_cast<uint64_t>(changes), 8);
    StoreLE(b + kOffHighestId, static_cast<uint64_t>(highestId), 8);
    StoreLE(b + kOffRows, static_cast<uint64_t>(rows), 8);
    StoreLE(b + kOffStamp, static_cast<uint64_t>(stamp), 8);
}

bool FileHeader::Load(const uint8_t* b, size_t n, bool isIndex, const char** problem) {
    const auto fail = [&](const char* why) {
        if (problem) *problem = why;
        return false;
    };
    // Only kDataHeaderBytes are required; an index header is read with more bytes than that, but
    // the check here is the same for both kinds.
    if (n < static_cast<size_t>(kDataHeaderBytes)) return fail("File header is too short");
    if (std::memcmp(b, isIndex ? ".NDI" : ".NDB", 4) != 0) return fail("File header has the wrong mark");
    // The fields are filled before the checks below, so on failure the object holds a partly
    // loaded header; callers that care load into a local copy.
    index = isIndex;
    version = static_cast<int32_t>(LoadLE(b + kOffVersion, 2));
    granularity = static_cast<int32_t>(LoadLE(b + kOffGranularity, 2));
    firstBlock = static_cast<int32_t>(LoadLE(b + kOffFirstBlock, 2));
    end = static_cast<int64_t>(LoadLE(b + kOffEnd, 8));
    freeSpace = static_cast<int64_t>(LoadLE(b + kOffFreeSpace, 8));
    names = static_cast<int64_t>(LoadLE(b + kOffNames, 8));
    fields = static_cast<int64_t>(LoadLE(b + kOffFields, 8));
    largestFree = static_cast<int64_t>(LoadLE(b + kOffLargestFree, 8));
    changes = static_cast<int64_t>(LoadLE(b + kOffChanges, 8));
    highestId = static_cast<int64_t>(LoadLE(b + kOffHighestId, 8));
    rows = static_cast<int64_t>(LoadLE(b + kOffRows, 8));
    stamp = static_cast<int64_t>(LoadLE(b + kOffStamp, 8));
    if (version != kVersion) return fail("File header has an unknown version");
    if (granularity != (isIndex ? kIndexGranularity : kDataGranularity))
        return fail("File header has a bad granularity");
    if (firstBlock != kFirstBlock) return fail("File header has a bad first block");
    // Far below what an offset can hold, so that the file can grow from there.
    if (end < kFirstBlock || end > (int64_t{1} << 62) || (end - kFirstBlock) % granularity != 0)
        return fail("File header has a bad end of used space");
    return true;
}

// --- blocks ----------------------------------------------------------------------------------

int BlockHeaderSize(bool wide, bool full, bool hasNext, bool index) {
    const int sizeField = wide ? 4 : 2;
    // Signature (4), flags (1), size, and used unless the block is full; e.g. a narrow, not full
    // data block with a next link takes 4 + 1 + 2 + 2 + 8 = 17 bytes.
    int h = 4 + 1 + sizeField + (full ? 0 : sizeField);
    // Index blocks always carry next and prev links; data blocks carry a next link only when they
    // are not the last of their chain.
    if (index) h += 16;
    else if (hasNext) h += 8;
    return h;
}

bool ParseBlockHeader(const uint8_t* p, size_t n, bool index, BlockHeader& h) {
    h = BlockHeader();
    if (n < 5) return false;
    h.signature = static_cast<uint32_t>(LoadLE(p, 4));
    h.flags = p[4];
    // Free blocks have their own fixed layout: a four-byte size and a next link at
    // kFreeNextOffset, whatever the wide flag says.
    if (h.Type() == kTypeFree) {
        if (n < static_cast<size_t>(kFreeBlockHeader)) return false;
        h.size = static_cast<int64_t>(LoadLE(p + 5, 4));
        h.used = h.size;
        h.next = static_cast<int64_t>(LoadLE(p + kFreeNextOffset, 8));
        h.headerSize = kFreeBlockHeader;
        return h.size >= kFreeBlockHeader;
    }
    const int sizeField = h.Wide() ? 4 : 2;
    const int headerSize = BlockHeaderSize(h.Wide(), h.Full(), !h.Last(), index);
    if (n < static_cast<size_t>(headerSize)) return false;
    size_t at = 5;
    h.size = static_cast<int64_t>(LoadLE(p + at, sizeField));
    at += static_cast<size_t>(sizeField);
    if (h.Full()) {
        h.used = h.size;
    } else {
        h.used = static_cast<int64_t>(LoadLE(p + at, sizeField));
        at += static_cast<size_t>(sizeField);
    }
    if (index) {
        h.next = static_cast<int64_t>(LoadLE(p + at, 8));
        h.prev = static_cast<int64_t>(LoadLE(p + at + 8, 8));
        at += 16;
    } else if (!h.Last()) {
        h.next = static_cast<int64_t>(LoadLE(p + at, 8));
        at += 8;
    }
    h.headerSize = static_cast<int>(at);
    // Rejects blocks smaller than their own header, or whose used part is below the header or
    // larger than the block.
    return h.size >= headerSize && h.used >= headerSize && h.used <= h.size;
}

void AppendBlockHeader(std::string& out, uint32_t signature, uint8_t flags, int64_t size, int64_t used, int64_t next,
                       int64_t prev, bool index) {
    const int sizeField = (flags & kFlagWide) ? 4 : 2;
    AppendLE(out, signature, 4);
    out.push_back(static_cast<char>(flags));
    AppendLE(out, static_cast<uint64_t>(size), sizeField);
    // A full block stores no used field, and ParseBlockHeader then takes used as equal to size.
    if (!(flags & kFlagFull)) AppendLE(out, static_cast<uint64_t>(used), sizeField);
    if (index) {
        AppendLE(out, static_cast<uint64_t>(next), 8);
        AppendLE(out, static_cast<uint64_t>(prev), 8);
    } else if (!(flags & kFlagLast)) {
        AppendLE(out, static_cast<uint64_t>(next), 8);
    }
}

// --- items -----------------------------------------------------------------------------------

namespace {

// Bytes needed for v's significant bits, at least one: e.g. 300 has 9 bits and needs (9 + 7) / 8 =
// 2 bytes.
int BytesFor(uint64_t v) { return v == 0 ? 1 : (64 - __builtin_clzll(v) + 7) / 8; }

} // namespace

size_t NumberLength(int64_t value) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Must agree with what AppendNumber writes: 300 gives 1 + 2 = 3, -5 gives 1.
    return magnitude < 32 ? 1 : 1 + static_cast<size_t>(BytesFor(magnitude));
}

void AppendNumber(std::string& out, int64_t value, bool null) {
    if (null) {
        out.push_back(static_cast<char>(kNullItem));
        return;
    }
    const uint8_t sign = value < 0 ? 0x80 : 0x00;
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    if (magnitude < 32) {
        // Small magnitudes fit in the flag byte: -5 becomes 0x85, and 0 becomes 0x00, the same
        // byte as an empty text.
        out.push_back(static_cast<char>(sign | magnitude));
        return;
    }
    const int n = BytesFor(magnitude);
    // The item goes out through one 8-byte store (and a ninth byte), so
    // that copying it does not wait on eight single-byte stores.
    const uint64_t low = static_cast<uint64_t>(sign | 0x40 | n) | (magnitude << 8);
    char item[9];
    for (int i = 0; i < 8; ++i) item[i] = static_cast<char>(low >> (8 * i));
    // When n is 8 the low word only held magnitude bytes 0 to 6, so the top byte goes into the
    // ninth byte.
    item[8] = static_cast<char>(magnitude >> 56);
    out.append(item, static_cast<size_t>(n) + 1);
}

void AppendText(std::string& out, std::string_view text, bool null) {
    if (null) {
        out.push_back(static_cast<char>(kNullItem));
        return;
    }
    const size_t length = text.size();
    if (length == 0) {
        out.push_back(0);
        return;
    }
    if (length < 32) {
        // Short texts hold their length in the flag byte: "abc" becomes 0x43 followed by the three
        // bytes.
        out.push_back(static_cast<char>(0x40 | length));
    } else {
        const int n = BytesFor(length);
        // Longer texts give the width of the length, then the length: a 40-byte text starts 0x61
        // 0x28.
        out.push_back(static_cast<char>(0x60 | n));
        AppendLE(out, length, n);
    }
    out.append(text);
}

size_t ItemLength(const uint8_t* p, size_t n) {
    if (n == 0) return 0;
    const uint8_t f = p[0];
    // Small numbers (bit 0x40 clear) and the null item are a single byte.
    if (f == kNullItem || !(f & 0x40)) return 1;
    if (!(f & 0x20)) {
        // A long number or a short text: a flag byte followed by the count of bytes in its low
        // bits. The result is 0 when they run past n.
        const size_t count = f & 0x1F;
        return 1 + count <= n ? 1 + count : 0;
    }
    // A text with a counted length.
    if (f & 0x80) return 0;
    const size_t lengthBytes = f & 0x1F;
    if (lengthBytes < 1 || lengthBytes > 8 || 1 + lengthBytes > n) return 0;
    const uint64_t length = LoadLE(p + 1, static_cast<int>(lengthBytes));
    // A length that runs past the n available bytes makes the item unreadable (0) rather than
    // reading beyond the buffer.
    if (length > n - 1 - lengthBytes) return 0;
    return 1 + lengthBytes + static_cast<size_t>(length);
}

size_t ReadNumber(const uint8_t* p, size_t n, int64_t& value, bool& null) {
    value = 0;
    null = false;
    const size_t length = ItemLength(p, n);
    if (length == 0) return 0;
    const uint8_t f = p[0];
    if (f == kNullItem) {
        null = true;
        return length;
    }
    if ((f & 0x60) == 0x60) {
        // A text where a number was expected: the number it spells.
        std::string_view text;
        bool textNull;
        ReadText(p, n, text, textNull, nullptr);
        uint64_t v = 0;
        bool negative = false;
        // Only digits and '-' are taken and any other character is skipped, so "1-2" reads as -12.
        for (char c : text) {
            if (c == '-') negative = true;
            else if (c >= '0' && c <= '9') v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        value = static_cast<int64_t>(negative ? 0 - v : v);
        return length;
    }
    uint64_t magnitude;
    if (f & 0x40) {
        const int count = f & 0x1F;
        // A short text read as a number gives its bytes little endian; texts longer than 8 bytes
        // read as 0.
        magnitude = count <= 8 ? LoadLE(p + 1, count) : 0;
    } else {
        magnitude = f & 0x1F;
    }
    value = static_cast<int64_t>((f & 0x80) ? 0 - magnitude : magnitude);
    return length;
}

size_t ReadText(const uint8_t* p, size_t n, std::string_view& text, bool& null, std::string* scratch) {
    text = std::string_view();
    null = false;
    const size_t length = ItemLength(p, n);
    if (length == 0) return 0;
    const uint8_t f = p[0];
    if (f == kNullItem) {
        null = true;
    } else if ((f & 0x60) == 0x60) {
        const size_t lengthBytes = f & 0x1F;
        // The text starts behind the flag byte and the length bytes.
        text = std::string_view(reinterpret_cast<const char*>(p) + 1 + lengthBytes, length - 1 - lengthBytes);
    } else if ((f & 0xE0) == 0x40) {
        // Only flag bytes 0x41 to 0x5F come here: short texts and positive long numbers, whose
        // bytes are returned as they are.
        text = std::string_view(reinterpret_cast<const char*>(p) + 1, length - 1);
    } else if (f != 0 && scratch) {
        // A number where a text was expected: its decimal text.
        int64_t value;
        bool numberNull;
        // Reached for small numbers and negative long numbers; flag byte 0 stays an empty text,
        // and without scratch the text stays empty.
        ReadNumber(p, n, value, numberNull);
        *scratch = std::to_string(value);
        text = *scratch;
    }
    return length;
}

// --- key order -------------------------------------------------------------------------------

int CompareKeyText(std::string_view a, std::string_view b) {
    // The shorter text is padded with spaces, so "ab" and "ab  " compare equal; characters are
    // compared through KeyTextChar as signed values.
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const signed char x = i < a.size() ? KeyTextChar(a[i]) : ' ';
        const signed char y = i < b.size() ? KeyTextChar(b[i]) : ' ';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool KeyTextStartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        // Only spaces may pad the text out to the prefix.
        for (size_t i = text.size(); i < prefix.size(); ++i)
            if (prefix[i] != ' ') return false;
        // E.g. text "ab" starts with "ab " but not with "abc".
        return CompareKeyText(text, prefix.substr(0, text.size())) == 0;
    }
    return CompareKeyText(text.substr(0, prefix.size()), prefix) == 0;
}

bool LikeMatch(std::string_view text, std::string_view pattern) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
    // Iterative matching with back-tracking to the last "%".
    size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        // '%' is the only wildcard; it records where it stood and the text position it may later
        // take more of.
        if (p < pattern.size() && pattern[p] == '%') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && KeyTextChar(pattern[p]) == KeyTextChar(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch after a '%', the '%' takes one more character and matching resumes
            // behind it: for "a%d" against "abcd" the '%' grows over "b" and "c" until "d"
            // matches.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '%') ++p;
    return p == pattern.size();
}

} // namespace native
