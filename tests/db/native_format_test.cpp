// The native file format's building blocks: items, block headers, the file
// header and the order of keys.

#include "db/engines/NativeFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace native;
using namespace std::string_literals;

namespace {

// Each byte becomes two uppercase hex digits with a space between bytes, so "\x01\xAB" gives "01
// AB" and an empty string gives an empty string; the expected encodings in the tests are written
// in this form.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Encodes one number item into a fresh string, so each case sees only its own bytes and the whole
// string's size is the item's length.
std::string Number(int64_t v, bool null = false) {
    std::string out;
    AppendNumber(out, v, null);
    return out;
}

// Encodes one text item into a fresh string; for a non-null text the result is the length head
// followed by the text's own bytes.
std::string Text(const std::string& t, bool null = false) {
    std::string out;
    AppendText(out, t, null);
    return out;
}

// Only views the string's bytes, so the pointer is valid only while that string lives and is
// unchanged.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(NativeFormat, NumbersTakeTheFewestBytes) {
    struct Case {
        int64_t value;
        bool null;
        const char* bytes;
    };
    const Case cases[] = {
        {0, false, "00"},
        {31, false, "1F"},
        {32, false, "41 20"},
        {-1, false, "81"},
        {-31, false, "9F"},
        {-32, false, "C1 20"},
        {255, false, "41 FF"},
        {256, false, "42 00 01"},
        {0, true, "80"},
        {INT64_MAX, false, "48 FF FF FF FF FF FF FF 7F"},
        {INT64_MIN, false, "C8 00 00 00 00 00 00 00 80"},
    };
    for (const Case& c : cases) {
        const std::string bytes = Number(c.value, c.null);
        EXPECT_EQ(Hex(bytes), c.bytes) << c.value;
        // A null item counts as one byte whatever value it carries, so NumberLength is only
        // compared with the encoded size for non-null cases.
        EXPECT_EQ(NumberLength(c.value), c.null ? 1u : bytes.size());
        int64_t back;
        bool null;
        // ReadNumber returns how many bytes it consumed, which must be the whole item, with
        // nothing left over or read beyond it.
        EXPECT_EQ(ReadNumber(U(bytes), bytes.size(), back, null), bytes.size());
        EXPECT_EQ(null, c.null);
        // A null item reads back as 0, not as the value it was written with.
        EXPECT_EQ(back, c.null ? 0 : c.value);
    }
}

TEST(NativeFormat, TextsCarryTheirLength) {
    struct Case {
        std::string text;
        bool null;
        std::string head; // the bytes before the text
    };
    const Case cases[] = {
        {"", false, "00"},
        {"", true, "80"},
        {"a", false, "41"},
        {std::string(31, 'x'), false, "5F"},
        {std::string(32, 'x'), false, "61 20"},
        {std::string(300, 'x'), false, "62 2C 01"},
        {std::string("\0\x80", 2), false, "42"},
    };
    for (const Case& c : cases) {
        const std::string bytes = Text(c.text, c.null);
        // A null text writes no text bytes, so the whole item is head; for 300 'x's the item is
        // 303 bytes and the head is 3.
        const size_t head = bytes.size() - (c.null ? 0 : c.text.size());
        EXPECT_EQ(Hex(bytes.substr(0, head)), c.head) << c.text.size();
        std::string_view back;
        bool null;
        EXPECT_EQ(ReadText(U(bytes), bytes.size(), back, null, nullptr), bytes.size());
        EXPECT_EQ(std::string(back), c.null ? "" : c.text);
        EXPECT_EQ(null, c.null);
    }
}

TEST(NativeFormat, DamagedItemsNeverReadPastTheirBuffer) {
    // Cut short: the item's length runs past the bytes at hand.
    for (const std::string& item : {Text(std::string(40, 'y')), Number(1 << 20), Text("abc")}) {
        // Every shorter prefix, including n = 0, must be refused with 0 by all three readers.
        for (size_t n = 0; n < item.size(); ++n) {
            EXPECT_EQ(ItemLength(U(item), n), 0u) << n;
            int64_t v;
            bool null;
            std::string_view t;
            EXPECT_EQ(ReadNumber(U(item), n, v, null), 0u);
            EXPECT_EQ(ReadText(U(item), n, t, null, nullptr), 0u);
        }
    }
    // A length field of nine bytes, a negative text and a huge length.
    for (const std::string& bad : {std::string("\x69") + std::string(9, '\1'), std::string("\xE1\x01x"),
                                   std::string("\x68\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF")})
        EXPECT_EQ(ItemLength(U(bad), bad.size()), 0u);
    // A number where a text belongs reads as its digits, and a long text
    // where a number belongs as the number it spells (short texts and numbers
    // share their forms).
    std::string scratch;
    std::string_view t;
    bool null;
    const std::string number = Number(-1234);
    // Unlike the other ReadText calls, this one gets a scratch string, and the check expects the
    // number's digits back as text.
    ReadText(U(number), number.size(), t, null, &scratch);
    EXPECT_EQ(std::string(t), "-1234");
    int64_t v;
    // One minus sign, 31 zeros and "56" make 34 characters, a long text, and the leading zeros
    // must not change the value -56.
    const std::string text = Text("-" + std::string(31, '0') + "56");
    ReadNumber(U(text), text.size(), v, null);
    EXPECT_EQ(v, -56);
}

TEST(NativeFormat, BlockHeadersFollowTheirFlags) {
    EXPECT_EQ(BlockHeaderSize(false, false, false, false), 9); // last data block
    EXPECT_EQ(BlockHeaderSize(false, false, true, false), 17); // with a next field
    EXPECT_EQ(BlockHeaderSize(false, true, false, false), 7);  // full
    EXPECT_EQ(BlockHeaderSize(true, false, true, false), 21);  // wide
    EXPECT_EQ(BlockHeaderSize(false, false, false, true), 25); // index block
    EXPECT_EQ(32 - BlockHeaderSize(false, false, false, false), 23);
    EXPECT_EQ(1024 - BlockHeaderSize(false, false, false, true), 999);

    std::string block;
    AppendBlockHeader(block, 0x12345678, kTypeData | kFlagFirst, 64, 40, 4096, 0, false);
    // Multi-byte fields are little-endian: 0x12345678 appears as 78 56 34 12, 64 as 40 00, 40 as
    // 28 00, and 4096 as 00 10 followed by zeros.
    EXPECT_EQ(Hex(block), "78 56 34 12 15 40 00 28 00 00 10 00 00 00 00 00 00");
    BlockHeader h;
    ASSERT_TRUE(ParseBlockHeader(U(block), block.size(), false, h));
    EXPECT_EQ(h.signature, 0x12345678u);
    EXPECT_EQ(h.Type(), kTypeData);
    EXPECT_TRUE(h.First());
    EXPECT_FALSE(h.Last());
    EXPECT_EQ(h.size, 64);
    EXPECT_EQ(h.used, 40);
    EXPECT_EQ(h.next, 4096);
    // A non-zero next field gives the 17-byte header that BlockHeaderSize reports above for the
    // flag combination with a next field.
    EXPECT_EQ(h.headerSize, 17);

    // A free block: 17 bytes whatever the flags would say.
    std::string free = "\x80\0\0\0\x7A\x40\0\0\0\0\x01\0\0\0\0\0\0"s;
    ASSERT_TRUE(ParseBlockHeader(U(free), free.size(), false, h));
    EXPECT_EQ(h.Type(), kTypeFree);
    EXPECT_EQ(h.size, 64);
    EXPECT_EQ(h.next, 256);
    // Sizes that contradict each other are refused.
    block.clear();
    // A used count of 40 larger than the block size of 32 makes the parse fail.
    AppendBlockHeader(block, 0, kTypeData | kFlagFirst | kFlagLast, 32, 40, 0, 0, false);
    EXPECT_FALSE(ParseBlockHeader(U(block), block.size(), false, h));
}

TEST(NativeFormat, FileHeaderLayout) {
    FileHeader h = FileHeader::New(false, 3);
    h.end = 4096;
    h.rows = 5;
    h.highestId = 9;
    uint8_t bytes[kHeaderSize];
    h.Store(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), ".NDB");
    EXPECT_EQ(LoadLE(bytes + 4, 2), 1u);
    EXPECT_EQ(LoadLE(bytes + 6, 2), 32u);
    EXPECT_EQ(LoadLE(bytes + 8, 2), 128u);
    EXPECT_EQ(LoadLE(bytes + 10, 8), 4096u);
    EXPECT_EQ(LoadLE(bytes + 58, 8), 9u);
    EXPECT_EQ(LoadLE(bytes + 66, 8), 5u);
    EXPECT_EQ(LoadLE(bytes + 74, 8), 3u);
    // Every byte from offset 82 up to kHeaderSize must be zero.
    for (int i = 82; i < kHeaderSize; ++i) EXPECT_EQ(bytes[i], 0) << i;
    FileHeader back;
    const char* why = nullptr;
    EXPECT_TRUE(back.Load(bytes, kDataHeaderBytes, false, &why));
    EXPECT_EQ(back.end, 4096);
    // The same bytes are refused when loaded as an index header.
    EXPECT_FALSE(back.Load(bytes, kHeaderSize, true, &why)); // not an index file
    // Setting the low byte of end turns 4096 (0x1000) into 4225 (0x1081).
    bytes[10] = 0x81;                                        // an end off the block grid
    EXPECT_FALSE(back.Load(bytes, kDataHeaderBytes, false, &why));
    // 2^62 + 128 is refused, while exactly 2^62 on the following lines is accepted.
    StoreLE(bytes + 10, (uint64_t{1} << 62) + 128, 8); // an end no file can grow from
    EXPECT_FALSE(back.Load(bytes, kDataHeaderBytes, false, &why));
    StoreLE(bytes + 10, uint64_t{1} << 62, 8);
    EXPECT_TRUE(back.Load(bytes, kDataHeaderBytes, false, &why));

    // Counters read from a header may hold anything: they wrap.
    int64_t counter = std::numeric_limits<int64_t>::max();
    // With the default step, the maximum wraps to the minimum instead of overflowing; a step of -1
    // wraps it back.
    StepCounter(counter);
    EXPECT_EQ(counter, std::numeric_limits<int64_t>::min());
    StepCounter(counter, -1);
    EXPECT_EQ(counter, std::numeric_limits<int64_t>::max());
}

TEST(NativeFormat, KeyTextsOrderWithoutCaseAsIfPadded) {
    // Case is ignored and trailing spaces do not count, so "abc" equals "ABC  ".
    EXPECT_EQ(CompareKeyText("abc", "ABC  "), 0);
    EXPECT_LT(CompareKeyText("abc", "abd"), 0);
    EXPECT_LT(CompareKeyText("ab", "abc"), 0);
    // The shorter text is compared as if padded with spaces, and a space (0x20) is greater than
    // 0x01.
    EXPECT_GT(CompareKeyText("a", std::string("a\x01", 2)), 0); // padding is a space
    // As a signed char, 0xE9 is negative and so sorts before 'a'.
    EXPECT_LT(CompareKeyText("\xE9", "a"), 0);                  // bytes are signed
    EXPECT_TRUE(KeyTextStartsWith("Annabel", "ANN"));
    // A text shorter than the prefix never starts with it.
    EXPECT_FALSE(KeyTextStartsWith("An", "Ann"));

    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"Annabel", "ann%", true}, {"Hanna", "%nn%", true}, {"Bert", "%t", true},   {"Bert  ", "%t", true},
        {"Bert", "%x%", false},    {"abc", "a%c", true},    {"abc", "a%b", false},  {"", "%", true},
        {"aXbXc", "a%b%c", true},  {"abc", "abc", true},    {"abcd", "abc", false},
    };
    // The cases cover a leading %, a trailing %, several % in one pattern, a lone % against an
    // empty text, and trailing spaces on the text, which still match "%t".
    for (const Case& c : cases) EXPECT_EQ(LikeMatch(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
}

} // namespace
