/*
 * Checks NString, a byte string whose copies share one buffer until one of them is edited. Tests
 * cover growth by repeated appends, sharing and detaching, and kept texts placed in room the
 * caller supplies. Comparison and field rules, number conversion in both directions, and the fatal
 * exit on lengths near the 32-bit limit are covered too. Most cases are tables, and each row is
 * checked with its inputs streamed into the failure message.
 */
#include "base/NString.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


TEST(NString, AppendsByteByByteAcrossGrowth) {
    NString s;
    std::string expect;
    // 300000 single-byte appends force the buffer through many growths.
    for (int i = 0; i < 300000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        s.Append(c);
        expect.push_back(c);
    }
    EXPECT_EQ(s.Length(), 300000);
    EXPECT_EQ(S(s), expect);
    // The text stays NUL-terminated just past its length.
    EXPECT_EQ(s.Text()[300000], '\0');
}

TEST(NString, TenStringsGrowingInTurnsStayCorrect) {
    std::vector<NString> strings(10);
    std::vector<std::string> expect(10);
    // Ten strings grow in alternation, so their reallocations interleave. Each piece is at most
    // four bytes, such as "996,", which fits piece with its NUL.
    for (int round = 0; round < 2000; ++round)
        for (int k = 0; k < 10; ++k) {
            char piece[8];
            int n = std::snprintf(piece, sizeof piece, "%d,", (round * 10 + k) % 997);
            strings[k].Append(piece, n);
            expect[k].append(piece, n);
        }
    for (int k = 0; k < 10; ++k) EXPECT_EQ(S(strings[k]), expect[k]) << k;
}

TEST(NString, CopiesShareUntilModified) {
    NString a("hello");
    NString b = a;
    // The copy only adds a sharer: the count is 2 and both handles point at one buffer.
    EXPECT_EQ(a.ShareCount(), 2);
    EXPECT_EQ(a.Text(), b.Text()); // one buffer
    b.Append(" world");
    EXPECT_EQ(S(a), "hello");
    EXPECT_EQ(S(b), "hello world");
    // The append gave b its own buffer, so a is again the only holder.
    EXPECT_EQ(a.ShareCount(), 1);

    NString c = a;
    // ReplaceChar and Delete also detach before editing, so a keeps "hello".
    c.ReplaceChar('l', 'L');
    c.Delete(0, 1);
    EXPECT_EQ(S(a), "hello");
    EXPECT_EQ(S(c), "eLLo");
}

TEST(NString, KeptTextsAreCopiedOutAndNeverFreed) {
    alignas(8) char room[64];
    ASSERT_LE(NString::KeptRoom(14), sizeof room);
    const char* bytes;
    {
        // KeptRoom(14) sizes the room for this 14-byte source. With the flag set as here, "&lt;"
        // becomes '<' and "&#65;" becomes 'A' while the text is copied in.
        NString kept = NString::Keep(room, "a &lt; b &#65;", true);
        bytes = kept.Text();
        EXPECT_TRUE(kept.IsKept());
        EXPECT_EQ(S(kept), "a < b A");
        // An alias reads the same room. Plain copy construction and assignment instead give a
        // non-kept text in its own buffer.
        NString alias = kept.Alias();
        EXPECT_EQ(alias.Text(), kept.Text()); // shares the room
        NString copy = kept;                  // its own buffer
        EXPECT_NE(copy.Text(), kept.Text());
        EXPECT_FALSE(copy.IsKept());
        alias.Append("!"); // detaches; the room stays as it was
        EXPECT_EQ(S(alias), "a < b A!");
        EXPECT_EQ(S(kept), "a < b A");
        NString assigned("x");
        assigned = kept;
        EXPECT_FALSE(assigned.IsKept());
        // Clearing the kept handle leaves the independent copy intact.
        kept.Clear();
        EXPECT_EQ(S(copy), "a < b A");
    }
    // No handle freed the room (the heap would have complained).
    EXPECT_EQ(std::string_view(bytes, 7), "a < b A");
}

TEST(NString, ManyCopiesNeverEndTheProcess) {
    NString cell("same cell text");
    // 301 handles share one text, yet ShareCount never passes 127, so copying this much cannot
    // overflow the count.
    std::vector<NString> rows(300, cell);
    for (const NString& r : rows) EXPECT_EQ(S(r), "same cell text");
    EXPECT_LE(cell.ShareCount(), 127);
    // Editing one row detaches only that row, so rows 199 and 200 diverge.
    rows[200].Append("!");
    EXPECT_EQ(S(rows[199]), "same cell text");
    EXPECT_EQ(S(rows[200]), "same cell text!");
}

TEST(NString, EmptyTextsOwnNothing) {
    // An empty text holds no buffer, so its share count is 0. Assigning it to a non-empty string
    // drops that string's buffer too.
    NString empty("");
    EXPECT_EQ(empty.ShareCount(), 0);
    NString a("abc");
    a = empty;
    EXPECT_EQ(a.ShareCount(), 0);
    EXPECT_STREQ(a.Text(), "");
    a.Append("x");
    // Clearing after an append returns to an empty text whose Text() is still a valid "".
    a.Clear();
    EXPECT_EQ(a.Length(), 0);
    EXPECT_STREQ(a.Text(), "");
    NString b(static_cast<const char*>(nullptr));
    EXPECT_EQ(b.Length(), 0);
}

TEST(NString, SelfAppendAndSelfInsert) {
    NString a("abc");
    // Appending a string to itself must read the source before growth can move it.
    a.Append(a);
    EXPECT_EQ(S(a), "abcabc");
    a.Append(a.Text() + 1, 2);
    EXPECT_EQ(S(a), "abcabcbc");
    // Inserts "bc", the bytes at offset 6 of "abcabcbc", at the front, giving "bcabcabcbc".
    a.Insert(0, a.Text() + 6, 2);
    EXPECT_EQ(S(a), "bcabcabcbc");
}

// Trailing spaces are ignored by both comparisons, but only CompareNoCase ignores case. That is
// why "abc" vs "ABC  " gives 0 and 1. A tab is not a trailing blank, so "a" sorts before "a\t".
// The == operator follows the no-case rule.
TEST(NString, ComparisonIgnoresCaseAndTrailingBlanks) {
    struct Case {
        const char* a;
        const char* b;
        int noCase;
        int exact;
    } cases[] = {
        {"abc", "ABC  ", 0, 1},
        {"abc", "abd", -1, -1},
        {"", "   ", 0, 0},
        {"\xE9", "A", -1, -1}, // bytes 0x80-0xFF order before ASCII
        {"abc ", "abcd", -1, -1},
        {"b", "a", 1, 1},
        {"a", "a\t", -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NString::CompareNoCase(c.a, c.b), c.noCase) << c.a << "|" << c.b;
        EXPECT_EQ(NString::Compare(c.a, c.b), c.exact) << c.a << "|" << c.b;
    }
    EXPECT_TRUE(NString("abc") == NString("ABC  "));
    EXPECT_TRUE(NString("abc") < NString("abd"));
    EXPECT_FALSE(NString("abc") == "abd");
}

TEST(NString, EditingOperations) {
    struct Case {
        const char* name;
        void (*op)(NString&);
        const char* input;
        const char* expect;
    } cases[] = {
        {"SetLength pad", [](NString& s) { s.SetLength(5, '.'); }, "ab", "ab..."},
        {"SetLength cut", [](NString& s) { s.SetLength(1); }, "abc", "a"},
        {"SetLength negative", [](NString& s) { s.SetLength(-1); }, "abc", "abc"},
        {"DeleteLeft clamp", [](NString& s) { s.DeleteLeft(10); }, "abc", ""},
        {"DeleteRight", [](NString& s) { s.DeleteRight(2); }, "abc", "a"},
        {"Delete middle", [](NString& s) { s.Delete(1, 1); }, "abc", "ac"},
        {"Delete past end", [](NString& s) { s.Delete(1, 99); }, "abc", "a"},
        {"Insert", [](NString& s) { s.Insert(1, "XY", 2); }, "abc", "aXYbc"},
        {"Insert beyond", [](NString& s) { s.Insert(4, "XY", 2); }, "abc", "abc"},
        {"Insert at end", [](NString& s) { s.Insert(3, "XY", 2); }, "abc", "abcXY"},
        {"TrimLeft only spaces", [](NString& s) { s.TrimLeft(); }, " \t a", "\t a"},
        {"TrimRight", [](NString& s) { s.TrimRight(); }, "a  ", "a"},
        {"Compact", [](NString& s) { s.Compact(); }, "  a   b  c ", "a b c"},
        {"TrimWhite", [](NString& s) { s.TrimLeftWhite(); s.TrimRightWhite(); }, "\r\n\t a b \r\n", "a b"},
        {"RemoveChar", [](NString& s) { s.RemoveChar('-'); }, "a-b--c", "abc"},
        {"Replace no case", [](NString& s) { s.Replace("ab", "x"); }, "ABcabAb", "xcxx"},
        {"Replace no overlap", [](NString& s) { s.Replace("aa", "b"); }, "aaa", "ba"},
        {"Replace empty old", [](NString& s) { s.Replace("", "x"); }, "abc", "abc"},
        {"AppendChars none", [](NString& s) { s.AppendChars(-2, 'x'); }, "a", "a"},
        {"AppendNumber", [](NString& s) { s.AppendNumber(-12); }, "n=", "n=-12"},
    };
    for (const Case& c : cases) {
        NString s(c.input);
        NString keep = s; // a sharer must never see the edit
        c.op(s);
        EXPECT_EQ(S(s), c.expect) << c.name;
        EXPECT_EQ(S(keep), c.input) << c.name;
    }
}

TEST(NString, Extraction) {
    NString abc("abc");
    // A start past the end or below zero yields an empty result.
    EXPECT_EQ(S(abc.Mid(5, -1)), "");
    EXPECT_EQ(S(abc.Mid(1)), "bc");
    EXPECT_EQ(S(abc.Mid(-1, 2)), "");
    EXPECT_EQ(S(abc.Left(10)), "abc");
    EXPECT_EQ(S(abc.Right(2)), "bc");
    EXPECT_EQ(S(abc.Right(-1)), "");
    // Between stops at the first ')' after the '('. The two-character constructor runs to the last
    // ')', giving "a)b". Without a '(' both give "".
    EXPECT_EQ(S(NString("x(a)b)c").Between('(', ')')), "a");
    EXPECT_EQ(S(NString("x(a)b)c", '(', ')')), "a)b");
    EXPECT_EQ(S(NString("no open)", '(', ')')), "");
    EXPECT_EQ(S(NString(3, '=')), "===");
}

TEST(NString, Fields) {
    struct Case {
        const char* text;
        char sep;
        int index;
        const char* field;
        int count;
    } cases[] = {
        {"a,\"b,c\",d", ',', 1, "b,c", 3},
        {"a,\"b,c\",d", ',', 2, "d", 3},
        {"  x   y", ' ', 1, "y", 2},
        {"  x   y", ' ', 0, "x", 2},
        {"x\t\ty", ' ', 0, "x\t\ty", 1}, // tabs only separate after a space
        {"a,,c", ',', 1, "", 3},
        {"a,b,", ',', 2, "", 3},
        {"a,b", ',', 5, "", 2},
        {"", ',', 0, "", 0},
        {"'it''s',x", ',', 0, "it''s", 2},
    };
    for (const Case& c : cases) {
        NString t(c.text);
        EXPECT_EQ(S(t.Field(c.sep, c.index)), c.field) << c.text << " #" << c.index;
        EXPECT_EQ(t.FieldCount(c.sep), c.count) << c.text;
    }
    NString q("a,\"b,c\",d");
    // The raw form keeps the quotes.
    EXPECT_EQ(S(q.FieldRaw(',', 1, true)), "\"b,c\"");
    NString inner("k=\"x,y\",z");
    // With the last flag true, a quote starting mid-field still groups "x,y". With false, the
    // comma inside splits it, giving k="x.
    EXPECT_EQ(S(inner.FieldRaw(',', 0, true, true)), "k=\"x,y\"");
    EXPECT_EQ(S(inner.FieldRaw(',', 0, true, false)), "k=\"x");
}

TEST(NString, DeleteField) {
    struct Case {
        const char* text;
        char sep;
        int index;
        const char* expect;
    } cases[] = {
        {"a,b,c", ',', 1, "a,c"},
        {"a,b,c", ',', 2, "a,b"},
        {"a,b,c", ',', 0, "b,c"},
        {"one  two   three", ' ', 1, "one  three"},
        {"one  two   three", ' ', 2, "one  two"},
        {"a,b", ',', 7, "a,b"},
    };
    for (const Case& c : cases) {
        NString t(c.text);
        t.DeleteField(c.sep, c.index);
        EXPECT_EQ(S(t), c.expect) << c.text << " #" << c.index;
    }
}

TEST(NString, SearchingAndTesting) {
    NString t("Hello, hello");
    int end = 0;
    // The match ignores case and starts from offset 1. The end receives the offset just past it: 7
    // + 5 = 12.
    EXPECT_EQ(t.FindText("HELLO", 1, -1, &end), 7);
    EXPECT_EQ(end, 12);
    // A bound of 4 leaves too little for the 5-byte text, so the leading "Hello" is missed.
    // Likewise 'o' at offset 4 falls outside the 4-byte bound.
    EXPECT_EQ(t.FindText("hello", 0, 4), -1);
    EXPECT_EQ(t.FindText(""), -1);
    EXPECT_EQ(t.Find('l'), 2);
    EXPECT_EQ(t.Find('l', 4), 9);
    EXPECT_EQ(t.Find('o', 0, 4), -1);
    EXPECT_EQ(t.CountChar('l'), 4);
    // Only the first 3 bytes are counted, and they hold one 'l', at offset 2.
    EXPECT_EQ(t.CountChar('l', 3), 1);
    EXPECT_TRUE(t.StartsWith("hEL"));
    // Only "hel", the first 3 bytes of "help", must match.
    EXPECT_TRUE(t.StartsWith("help", 3));
    EXPECT_FALSE(NString("he").StartsWith("hel"));
    EXPECT_TRUE(t.EndsWith("LLO"));
    EXPECT_TRUE(NString("").IsDigits());
    EXPECT_FALSE(NString("12a").IsDigits());
    EXPECT_TRUE(NString("   ").IsBlank());
    // Bytes 4 to 7 are 00 00 01 02, read most significant first as 0x102.
    EXPECT_EQ(NString("\x89PNG\x00\x00\x01\x02", 8).BigEndianAt(4, 4), 0x102u);
}

TEST(NString, NumbersToText) {
    struct Case {
        NString got;
        const char* expect;
    } cases[] = {
        {NString::FromInt(5, 2), "0.05"},
        {NString::FromInt(-5, 2), "-0.05"},
        {NString::FromInt(0, 0), "0"},
        {NString::FromInt(123456, 3), "123.456"},
        {NString::FromInt(INT32_MIN, 0), "-2147483648"},
        {NString::FromInt64(INT64_MIN, 2), "-92233720368547758.08"},
        {NString::FromInt64(5, 25), "0.0000000000000000000000005"}, // more zeros than digits
        {NString::FromInt64(-INT64_MAX, 28), "-0.0000000009223372036854775807"},
        {NString::FromDouble(1234.0, 2), "12.34"},
        {NString::FromDouble(2.5, 0), "3"},
        {NString::FromDouble(-2.5, 0), "-3"},
        {NString::FromDouble(1e12, 0), "1000000000000"},
        {NString::FromDouble(1e20, 0), "100000000000000000000"},
        {NString::Hex(255, 4), "00ff"},
        {NString::Hex(0, 0), "0"},
        {NString::Hex(-255, 0), "-ff"},
        {NString::Hex(0x12345, 2), "45"},
        {NString::Hex64(0x123456789abLL, 0), "123456789ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(c.got), c.expect);
}

TEST(NString, TextToNumbers) {
    struct Case {
        const char* text;
        int decimals;
        int64_t value;
        int end;
    } cases[] = {
        {"$1,234.5", 2, 123450, 8},
        {"12.345", 2, 1234, 6},
        {"7", 2, 700, 1},
        {"-", 0, 0, 1},
        {"12-", 0, -12, 3},
        {"- 1 2", 0, -12, 5},
        {"1.2.3", 2, 120, 3},
        {"42abc", 0, 42, 2},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        int end = -1;
        EXPECT_EQ(ToInt(c.text, 0, c.decimals, &end), c.value) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(ToInt64(c.text, 0, c.decimals), c.value) << c.text;
        EXPECT_DOUBLE_EQ(ToDouble(c.text, 0, c.decimals), static_cast<double>(c.value)) << c.text;
    }
    // The count argument limits the bytes read: 3 bytes of "123456" give 123. HexToInt likewise
    // reads "ff" of "ffff", and without a limit it stops at the 'g' of "1aFg".
    EXPECT_EQ(ToInt("123456", 3), 123); // count limits the bytes read
    EXPECT_EQ(ToInt64("9876543210", 0), 9876543210LL);
    EXPECT_EQ(HexToInt("1aFg"), 0x1afu);
    EXPECT_EQ(HexToInt("ffff", 2), 0xffu);
}

TEST(NString, AllocateHandsOutZeroedRoom) {
    NString s("ab");
    // The new bytes are appended to the string and arrive zeroed, and the returned pointer lets
    // the caller fill them in place.
    char* p = s.Allocate(3);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(s.Length(), 5);
    p[0] = 'c';
    p[1] = 'd';
    p[2] = 'e';
    EXPECT_EQ(S(s), "abcde");

    NString t;
    const int before = t.Length();
    // A negative size still grants at least one byte of room.
    t.Allocate(-1);
    EXPECT_GE(t.Length() - before, 1); // all the room there is, never none
    NString u;
    // Asking for nothing on an empty string allocates no buffer.
    EXPECT_STREQ(u.Allocate(0), "");
    EXPECT_EQ(u.ShareCount(), 0);
}

} // namespace

namespace {

TEST(NString, LengthBeyondTwoGigabytesIsFatalNotAnOverflow) {
    NString s("abc");
    // Growing a 3-byte string by INT32_MAX - 1 would pass the 32-bit length, so the process exits
    // with code 1 and a message instead of wrapping.
    EXPECT_EXIT(s.Allocate(INT32_MAX - 1), ::testing::ExitedWithCode(1), "NString length overflow");
    EXPECT_EXIT(s.AppendChars(INT32_MAX, 'x'), ::testing::ExitedWithCode(1), "NString length overflow");
}

} // namespace
