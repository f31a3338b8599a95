#include "base/Error.h"
#include "base/NString.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;



struct Case {
    std::string input;
    std::string expected;
};

TEST(XmlEscape, EachByteMapsToItsEntityOrItself) {
    const std::vector<Case> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"a<b&\"c\"", "a&lt;b&amp;&quot;c&quot;"},
        {"'>'", "&apos;&gt;&apos;"},
        {"\t\x01\x7f\x80\xff\n"s, "\t\x01\x7f\x80\xff\n"s},
        {"x\0y"s, "x\0y"s},
        {"&amp;", "&amp;amp;"},
    };
    for (const Case& c : cases) {
        NString target;
        target.XmlEscape(N(c.input));
        EXPECT_EQ(S(target), c.expected) << c.input;
    }
}

TEST(XmlEscape, AppendsToTargetAndAcceptsItself) {
    NString target("pre:");
    target.XmlEscape("<x>");
    EXPECT_EQ(S(target), "pre:&lt;x&gt;");

    NString self("a&b");
    NString other = self; // shares the buffer
    self.XmlEscape(self);
    EXPECT_EQ(S(self), "a&ba&amp;b");
    EXPECT_EQ(S(other), "a&b");
}

TEST(XmlUnescape, DecodesEntitiesAndReferences) {
    const std::vector<Case> cases = {
        {"&LT;", "<"},
        {"&lt;&gt;&Gt;", "<>>"},
        {"&amp;&AMP;", "&&"},
        {"&apos;&quot;&nbsp;", "'\" "},
        {"&#65;", "A"},
        {"&#x42;", "B"},
        {"&#X4a;", "J"},
        {"&#x;z", "\0z"s},         // no hex digits: NUL
        {"&#321;", "A"},           // modulo 256
        {"&#x141;", "A"},
        {"&#6 5;", "A"},           // bytes between digits are skipped
        {"&#66", "B"},             // no ";": the rest of the text
        {"&#x41", "A"},
        {"&unknown;", "&unknown;"},
        {"a&b", "a&b"},
        {"&lt", "&lt"},            // too short for any entity
        {"&am", "&am"},
        {"&#", "&#"},
        {"x&amp;lt;y", "x&lt;y"},  // one pass only
        {"\x80&lt;\xff"s, "\x80<\xff"s},
        {"", ""},
    };
    for (const Case& c : cases) {
        NString text = N(c.input);
        NString shared = text;
        text.XmlUnescape();
        EXPECT_EQ(S(text), c.expected) << c.input;
        EXPECT_EQ(S(shared), c.input) << "a sharing copy must not change";
    }
}

TEST(XmlUnescape, ReversesXmlEscapeOfEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    NString escaped;
    escaped.XmlEscape(N(all));
    escaped.XmlUnescape();
    EXPECT_EQ(S(escaped), all);
}

TEST(ToCr, ConvertsLineEndsToSingleCr) {
    const std::vector<Case> cases = {
        {"a\r\nb", "a\rb"},
        {"a\rb", "a\rb"},          // no LF anywhere: CRs stay
        {"a\nb\n", "a\rb\r"},
        {"a\rb\nc", "ab\rc"},      // with an LF, lone CRs go too
        {"\r\r\n", "\r"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const NString source = N(c.input);
        EXPECT_EQ(S(source.ToCr()), c.expected) << c.input;
        EXPECT_EQ(S(source), c.input);
    }
}

TEST(WordWrap, BreaksAfterTheLastSpaceInAWideText) {
    std::string text(300, 'x');
    text[100] = ' ';
    const std::string expected = text.substr(0, 101) + "\r\n" + text.substr(101, 120) + "\r\n" + text.substr(221);
    EXPECT_EQ(S(N(text).WordWrap(120)), expected);
}

TEST(WordWrap, Cases) {
    struct WrapCase {
        std::string input;
        int width;
        std::string expected;
    };
    const std::vector<WrapCase> cases = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        // A CR in the window ends the line there; an LF after it is dropped.
        {"aaaaa\rbbbbbbb", 10, "aaaaa\rbbbbbbb"},
        {"aaaaa\r\nbbbbbbbbbbbbbbb", 10, "aaaaa\rbbbbbbbbbb\r\nbbbbb"},
        {"a\rb\rccccccccccc", 10, "a\rb\rcccccccccc\r\nc"},
        // A CR right after the window: the line keeps it and its LF.
        {"aaaaaaaaaa\r\nbbbbb", 10, "aaaaaaaaaa\r\nbbbbb"},
        {"aaaaaaaaaa\rbbbbb", 10, "aaaaaaaaaa\rbbbbb"},
        // A space right after the window: the window is the line; spaces skipped.
        {"aaaaaaaaaa   bbbbb", 10, "aaaaaaaaaa\r\nbbbbb"},
        // Inside a word: after the last space, else cut at the width.
        {"aaaa bbbbbbbbb", 10, "aaaa \r\nbbbbbbbbb"},
        {"aaaa  bb bbbbbbbb", 10, "aaaa  bb \r\nbbbbbbbb"},
        {"abcdefghijklmnopqrstuvwxy", 10, "abcdefghij\r\nklmnopqrst\r\nuvwxy"},
        // A text that begins with an LF gets CR alone after broken lines.
        {"\naaaa bbbbbbbbb", 10, "\naaaa \rbbbbbbbbb"},
        {"abc def", 1, "a\r\nb\r\nc\r\nd\r\ne\r\nf"},
        {"anything at all", 0, "anything at all"},
        {"", 5, ""},
    };
    for (const WrapCase& c : cases) EXPECT_EQ(S(N(c.input).WordWrap(c.width)), c.expected) << c.input << " / " << c.width;
}

TEST(Unquote, RemovesQuotesAndResolvesEscapes) {
    const std::vector<Case> cases = {
        {"\"abc\"", "abc"},
        {"'abc'", "abc"},
        {"\"abc'", "\"abc'"},      // different quotes stay
        {"\"", "\""},
        {"\"\"", ""},
        {"''", ""},
        {"`x`", "`x`"},
        {"a\\\"b", "a\"b"},
        {"'it\\'s'", "it's"},
        {"a\\0b", "a\0b"s},
        {"a\\\\b", "a\\b"},
        {"a\\nb", "anb"},          // the byte after a backslash is literal
        {"ab\\", "ab\\"},          // a final backslash has nothing to escape
        {"\"ab\\\"", "ab\\"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(S(N(c.input).Unquote()), c.expected) << c.input;
}

// --- compression --------------------------------------------------------------

std::string Sample(size_t size, bool binary) {
    std::string s;
    s.reserve(size);
    std::mt19937 random(static_cast<unsigned>(size));
    const char* words[] = {"order ", "line ", "12.50 ", "<item/> ", "\r\n", "customer "};
    while (s.size() < size) {
        if (binary) s.push_back(static_cast<char>(random() & 0xFF));
        else s.append(words[random() % 6]);
    }
    s.resize(size);
    return s;
}

// Decompresses with zlib directly: proves the output is a plain zlib stream.
std::string ZlibUncompress(const NString& data, size_t size) {
    std::string out(size + 1, '\0');
    uLongf length = static_cast<uLongf>(out.size());
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.Text()),
                        static_cast<uLong>(data.Length()));
    if (rc != Z_OK) return "zlib error " + std::to_string(rc);
    out.resize(length);
    return out;
}

TEST(Compression, InflateOfDeflateGivesTheTextBack) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{99999}, size_t{100000}, size_t{350000}}) {
        for (bool binary : {false, true}) {
            const std::string text = Sample(size, binary);
            NString packed("old content");
            ASSERT_TRUE(N(text).Deflate(packed)) << size;
            ASSERT_GE(packed.Length(), 2);
            EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78) << "zlib header, default level";
            EXPECT_EQ(ZlibUncompress(packed, size), text) << size;
            NString unpacked("old content");
            ASSERT_TRUE(packed.Inflate(unpacked)) << size;
            EXPECT_EQ(unpacked.Length(), static_cast<int>(size));
            EXPECT_TRUE(S(unpacked) == text) << size << (binary ? " binary" : " text");
        }
    }
}

TEST(Compression, InflatesStreamsMadeByZlib) {
    // A stream whose output far exceeds one 99999-byte chunk.
    const std::string text = Sample(1200000, false);
    std::string packed(compressBound(text.size()), '\0');
    uLongf length = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
                        text.size(), 9),
              Z_OK);
    packed.resize(length);
    NString out;
    ASSERT_TRUE(N(packed).Inflate(out));
    EXPECT_TRUE(S(out) == text);
}

// Streams of every window size, levels, a high ratio (the output outgrows a
// first guess of its size several times) and bytes after the stream: each
// gives the text back, whichever way it is inflated.
TEST(Compression, InflatesEveryKindOfZlibStream) {
    const std::string text = Sample(300000, false);
    const std::string zeros(5 << 20, '\0');
    auto pack = [](const std::string& in, int level, int windowBits) {
        z_stream zs{};
        EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string out(deflateBound(&zs, in.size()), '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    };
    const struct {
        const std::string* text;
        int level;
        int windowBits;
        std::string after;
    } cases[] = {
        {&text, 6, 9, ""}, {&text, 6, 12, ""}, {&text, 1, 15, ""}, {&text, 9, 15, ""},
        {&text, 6, 15, "trailing bytes"}, {&zeros, 6, 15, ""}, {&zeros, 9, 10, ""},
    };
    for (const auto& c : cases) {
        NString out("previous");
        ASSERT_TRUE(N(pack(*c.text, c.level, c.windowBits) + c.after).Inflate(out)) << c.level << " " << c.windowBits;
        EXPECT_TRUE(S(out) == *c.text) << c.level << " " << c.windowBits << " " << c.after;
    }
}

TEST(Compression, ResultMayBeTheSourceItself) {
    const std::string text = Sample(5000, false);
    NString s = N(text);
    NString shared = s;
    ASSERT_TRUE(s.Deflate(s));
    EXPECT_LT(s.Length(), 5000);
    ASSERT_TRUE(s.Inflate(s));
    EXPECT_TRUE(S(s) == text);
    EXPECT_TRUE(S(shared) == text);
}

TEST(Compression, InflateOfGarbageGivesEmptyAndFalse) {
    std::string needsDictionary = "\x78\xbb"s; // header with the preset-dictionary flag
    needsDictionary += "\x00\x00\x00\x01 rest"s;
    const std::vector<std::string> garbage = {
        "hello world, this is not compressed",
        "\x78\x9c\xff\xff\xff\xff\xff\xff\xff"s, // valid header, invalid block
        needsDictionary,
        std::string(5000, '\xA5'),
    };
    for (const std::string& g : garbage) {
        NString out("previous");
        EXPECT_FALSE(N(g).Inflate(out)) << g;
        EXPECT_TRUE(out.IsEmpty()) << g;
    }
}

TEST(Compression, InflateStopsAtItsLimit) {
    const std::string text = Sample(100000, false);
    NString packed;
    ASSERT_TRUE(N(text).Deflate(packed));
    // A zip bomb: 20 MB of zeros in about 20 KB.
    NString bomb;
    ASSERT_TRUE(N(std::string(20 << 20, '\0')).Deflate(bomb));
    ASSERT_LT(bomb.Length(), 100000);
    NString garbage("not a zlib stream");
    const struct {
        const NString* source;
        int64_t limit;
        bool inflates;
        bool tooLong;
    } cases[] = {
        {&packed, 0, true, false},      // no limit
        {&packed, 100000, true, false}, // exactly the limit
        {&packed, 99999, false, true},
        {&packed, 1, false, true},
        {&bomb, 1 << 20, false, true},
        {&garbage, 1 << 20, false, false},
    };
    for (const auto& c : cases) {
        NString out("previous");
        bool tooLong = !c.tooLong;
        EXPECT_EQ(c.source->Inflate(out, false, c.limit, &tooLong), c.inflates) << c.limit;
        EXPECT_EQ(tooLong, c.tooLong) << c.limit;
        EXPECT_TRUE(c.inflates ? S(out) == text : out.IsEmpty()) << c.limit;
    }
}

TEST(Compression, StreamCutShortYieldsWhatItHolds) {
    const std::string text = Sample(300000, false);
    NString packed;
    ASSERT_TRUE(N(text).Deflate(packed));
    for (int keep : {packed.Length() * 3 / 4, packed.Length() / 2, 2}) {
        NString out;
        EXPECT_TRUE(packed.Left(keep).Inflate(out)) << keep;
        EXPECT_LT(out.Length(), static_cast<int>(text.size())) << keep;
        EXPECT_EQ(S(out), text.substr(0, static_cast<size_t>(out.Length()))) << keep;
    }
    NString nearlyAll;
    ASSERT_TRUE(packed.Left(packed.Length() - 4).Inflate(nearlyAll)); // only the checksum missing
    EXPECT_TRUE(S(nearlyAll) == text);
}

TEST(CompressionDeathTest, FatalFailureEndsTheProcessWithTheZlibError) {
    const NString garbage("hello world, this is not compressed");
    ScratchLogDirectory log;
    EXPECT_EXIT(
        {
            NString out;
            garbage.Inflate(out, true);
        },
        ::testing::ExitedWithCode(1), "NString::Inflate error from inflate\nError# -3");
}

TEST(EncodingsDeathTest, ResultBeyondTheLongestTextIsFatal) {
    ScratchLogDirectory log;
    EXPECT_EXIT(
        {
            const NString quotes(358000000, '"'); // six bytes each once escaped: over 2 GiB
            NString target;
            target.XmlEscape(quotes);
        },
        ::testing::ExitedWithCode(1), "NString::XmlEscape result too long");
}

// A stream that inflates beyond the longest string (2 GiB) fails cleanly
// instead of wrapping lengths or exhausting memory. The bomb is one block of
// a MiB of zeros repeated: after a full flush deflate emits the same bytes for
// the same input.
TEST(Compression, InflateBeyondTheLongestTextFails) {
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
    const std::string zeros(1 << 20, '\0');
    auto next = [&] {
        std::string out(64 << 10, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
        out.resize(out.size() - zs.avail_out);
        return out;
    };
    std::string bomb = next(); // with the zlib header
    const std::string block = next();
    ASSERT_EQ(next(), block);
    deflateEnd(&zs);
    for (int i = 1; i < 2100; ++i) bomb += block; // 2100 MiB once inflated

    NString out("previous");
    EXPECT_FALSE(N(bomb).Inflate(out));
    EXPECT_TRUE(out.IsEmpty());
}

} // namespace
