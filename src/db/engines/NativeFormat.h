#pragma once
// The native database file format, shared by every reader and writer of
// .NDB (data), .NDI (index) and .NDR (data file under reconstruction) files:
// the file header, the block headers, the item encoding of record bodies and
// the order of index keys. docs/native-format.md describes the same format
// byte by byte for readers without this code.
//
// All integers are little-endian. Nothing here touches a file: the functions
// work on byte buffers and never read outside the bounds they are given, so
// they are safe on damaged or hostile bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace native {

// --- file header (128 bytes at offset 0) ------------------------------------------
constexpr int kHeaderSize = 128;
// Writers lock this byte of the data file for a whole transaction. The data
// header is read and written as its first 127 bytes so that a locked byte is
// never touched.
constexpr int64_t kLockByte = 127;
// Readers hold a shared lock on this byte of the data file for one read
// operation, and a writer an exclusive one while it writes its changes out,
// so that a read never sees half of a write.
constexpr int64_t kGateByte = 126;
constexpr int kDataHeaderBytes = 127;

constexpr int kOffMagic = 0;       // ".NDB" or ".NDI"
constexpr int kOffVersion = 4;     // 2 bytes, 1
constexpr int kOffGranularity = 6; // 2 bytes: 32 (.NDB) or 1024 (.NDI)
constexpr int kOffFirstBlock = 8;  // 2 bytes, 128
constexpr int kOffEnd = 10;        // end of the used space: where the next block is allocated
constexpr int kOffFreeSpace = 18;  // the free-space record, 0 if none
constexpr int kOffNames = 26;      // .NDB: the names record
constexpr int kOffFields = 34;     // .NDB: the fields record; .NDI: the index directory
constexpr int kOffLargestFree = 42;
constexpr int kOffChanges = 50;   // +1 after every record write and delete
constexpr int kOffHighestId = 58; // .NDB: highest unique id handed out
constexpr int kOffRows = 66;      // .NDB: number of rows
constexpr int kOffStamp = 74;     // structure stamp (+1 at every rebuild / reindex)

constexpr int kVersion = 1;
constexpr int kDataGranularity = 32;
constexpr int kIndexGranularity = 1024;
constexpr int64_t kFirstBlock = 128;

struct FileHeader {
    bool index = false;
    int32_t version = kVersion;
    int32_t granularity = kDataGranularity;
    int32_t firstBlock = kFirstBlock;
    int64_t end = kFirstBlock;
    int64_t freeSpace = 0;
    int64_t names = 0;
    int64_t fields = 0; // the index directory in an index file
    int64_t largestFree = 0;
    int64_t changes = 0;
    int64_t highestId = 0;
    int64_t rows = 0;
    int64_t stamp = 0;

    // The header of a new file.
    static FileHeader New(bool index, int64_t stamp);
    // Writes the 128 header bytes (unused bytes zero).
    void Store(uint8_t* bytes) const;
    // Reads a header from n bytes (127 or 128). False, with the reason, when
    // the bytes are not a header of that kind of file.
    bool Load(const uint8_t* bytes, size_t n, bool index, const char** problem);
};

// --- blocks ---------------------------------------------------------------------------
// Record types (flag bits 0-2).
constexpr int kTypeFreeSpace = 1;
constexpr int kTypeFree = 2;
constexpr int kTypeNames = 3;  // .NDI: the index directory
constexpr int kTypeFields = 4; // .NDI: a segment list
constexpr int kTypeData = 5;   // .NDI: an index node
constexpr int kTypeDirectory = 3;
constexpr int kTypeSegments = 4;
constexpr int kTypeNode = 5;

// Flag bits.
constexpr uint8_t kFlagTypeMask = 0x07;
constexpr uint8_t kFlagLast = 0x08; // data file: no next field
constexpr uint8_t kFlagFirst = 0x10;
constexpr uint8_t kFlagFull = 0x20;     // no used field: the block is used to its end
constexpr uint8_t kFlagWide = 0x40;     // 4-byte size fields
constexpr uint8_t kFlagDeflated = 0x80; // the record body is a zlib stream
constexpr uint8_t kFreeBlockFlags = 0x7A;
constexpr int kFreeBlockHeader = 17;     // signature, flags, 4-byte size, 8-byte next
constexpr int kFreeNextOffset = 9;       // the next field of a free block
constexpr int64_t kNarrowLimit = 0xFFFF; // larger blocks use wide sizes

struct BlockHeader {
    uint32_t signature = 0;
    uint8_t flags = 0;
    int64_t size = 0;
    int64_t used = 0; // = size when full
    int64_t next = 0; // data file: next block; index file: next node (or next block)
    int64_t prev = 0; // index file: previous node
    int headerSize = 0;

    int Type() const { return flags & kFlagTypeMask; }
    bool Last() const { return flags & kFlagLast; }
    bool First() const { return flags & kFlagFirst; }
    bool Full() const { return flags & kFlagFull; }
    bool Wide() const { return flags & kFlagWide; }
    bool Deflated() const { return flags & kFlagDeflated; }
};

// The low 32 bits of a block's offset, which its first four bytes repeat.
inline uint32_t SignatureOf(int64_t offset) { return static_cast<uint32_t>(offset); }
// Header bytes of a block: 4 + 1 + size (+ used unless full) (+ 8 next in a
// data block that is not last) (+ 16 neighbour links in every index block).
int BlockHeaderSize(bool wide, bool full, bool hasNext, bool index);
// Parses the header at p (n bytes available). False when the bytes are too
// few or the sizes contradict each other; the signature is not checked.
bool ParseBlockHeader(const uint8_t* p, size_t n, bool index, BlockHeader& header);
// Appends a block header (not for free blocks).
void AppendBlockHeader(std::string& out, uint32_t signature, uint8_t flags, int64_t size, int64_t used, int64_t next,
                       int64_t prev, bool index);

// --- items ----------------------------------------------------------------------------
// A record body is a sequence of items; each starts with a byte F.
//   Numbers: 0x80 null; bit 7 the sign; bit 6 clear: magnitude F & 0x1F;
//            bit 6 set: F & 0x1F bytes (1..8) of magnitude follow.
//   Texts:   0x80 null; 0x00 empty; 0x40 | L (L 1..31) then L bytes;
//            0x60 | n, an n-byte length L, then L bytes.
constexpr uint8_t kNullItem = 0x80;

void AppendNumber(std::string& out, int64_t value, bool null = false);
void AppendText(std::string& out, std::string_view text, bool null = false);
// Bytes the item at p takes (0 when it runs past n or is malformed).
size_t ItemLength(const uint8_t* p, size_t n);
// Reads the item at p as a number / a text. A text-shaped item read as a
// number gives the number its text spells, a number-shaped item read as a
// text gives its decimal text, so that damaged records never fail to read.
// Both return the item's length, 0 when it runs past n.
size_t ReadNumber(const uint8_t* p, size_t n, int64_t& value, bool& null);
size_t ReadText(const uint8_t* p, size_t n, std::string_view& text, bool& null, std::string* scratch);
// Bytes AppendNumber would write.
size_t NumberLength(int64_t value);

// --- key order ------------------------------------------------------------------------
// Index keys are compared item by item: null before every value, numbers as
// signed 64-bit values, texts without regard to ASCII case as if the shorter
// were padded with spaces (so "abc" equals "ABC  "), bytes as signed values.
int CompareKeyText(std::string_view a, std::string_view b);
// A character of a key text as that order sees it (ASCII upper case, signed).
inline signed char KeyTextChar(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return static_cast<signed char>(c);
}
// Whether text starts with prefix in that order's terms (case ignored).
bool KeyTextStartsWith(std::string_view text, std::string_view prefix);
// The pattern match of searches: "%" stands for any run of bytes, case is
// ignored and trailing blanks of the text do not count.
bool LikeMatch(std::string_view text, std::string_view pattern);

// Moves a counter of a file's header (which a damaged file may set to any
// value) by step, wrapping around instead of overflowing.
inline void StepCounter(int64_t& counter, int64_t step = 1) {
    counter = static_cast<int64_t>(static_cast<uint64_t>(counter) + static_cast<uint64_t>(step));
}

// --- little-endian helpers ----------------------------------------------------------
inline uint64_t LoadLE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline void StoreLE(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AppendLE(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

} // namespace native
