// The JSON reader, reached through NXmlDoc::Parse.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One reader case: why goes to SCOPED_TRACE so a failed expectation names its case, and ok decides
// whether expected is compared with Picture(doc) or with the error text.
struct JsonCase {
    const char* why;
    std::string text;
    bool ok;
    std::string expected; // the tree's picture, or the message
};

// The reader puts the outer object under an element named root, makes each member a child element
// and each scalar value a text child. Unquoted null in any case gives an empty text, while
// brackets, numbers and booleans stay as bytes, so {"a":[1]} gives root{a{"[1]"}}. An empty object
// gives plain root, because Picture drops empty braces. A failing case expects its message in
// full, not a prefix.
const JsonCase kJson[] = {
    {"scalar and object members", "{\"a\":\"1\",\"b\":{\"c\":null}}", true, "root{a{\"1\"} b{c{\"\"}}}"},
    {"blanks in unquoted values are dropped", "{\"n\": 12 34 }", true, "root{n{\"1234\"}}"},
    {"brackets are value bytes", "{\"a\":[1]}", true, "root{a{\"[1]\"}}"},
    {"empty object", "{}", true, "root"},
    {"null in any case; quoted null stays", "{\"a\":\"null\",\"b\":NuLL,\"c\":\" x \"}", true,
     "root{a{\"null\"} b{\"\"} c{\" x \"}}"},
    {"members after an object member", "{\"a\":{\"c\":1},\"d\":2, \"e\":{}}", true, "root{a{c{\"1\"}} d{\"2\"} e}"},
    {"numbers and booleans as text", "{\"t\":true,\"x\":-1.5e3}", true, "root{t{\"true\"} x{\"-1.5e3\"}}"},
    {"byte-order mark and blanks first", "\xEF\xBB\xBF \r\n\t{\"a\":1}\n", true, "root{a{\"1\"}}"},
    {"names may hold any byte", "{\"x y<&\":1}", true, "root{x y<&{\"1\"}}"},
    {"trailing comma", "{\"a\":1,}", true, "root{a{\"1\"}}"},
    {"quoted and unquoted parts join", "{\"a\":\"x\"y}", true, "root{a{\"xy\"}}"},
    {"empty quoted value before an object", "{\"a\":\"\"{\"b\":1}}", true, "root{a{b{\"1\"}}}"},

    {"array of two", "{\"a\":[1,2]}", false, "Unexpected character received: 2"},
    {"backslash does not escape", "{\"a\":\"x\\\"y\"}", false, "Not all nodes have been closed"},
    {"unclosed object", "{\"a\":1", false, "Not all nodes have been closed"},
    {"unclosed inner object", "{\"a\":{\"b\":1}", false, "Not all nodes have been closed"},
    {"second colon", "{\"a\"::1}", false, "Received : when not requiring name"},
    {"object after a value", "{\"a\":1{}}", false, "Received { not after node"},
    {"object without a member name", "{{}}", false, "Received { not after node"},
    {"object member with an empty name", "{:{}}", false, "Node has no name"},
    {"scalar member with an empty name", "{:1}", false, "Text node has no name"},
    {"comma after a name", "{\"a\",}", false, "Received , when not requiring data"},
    {"close after a name", "{\"a\"}", false, "Received } when not requiring data"},
    {"unquoted name", "{a:1}", false, "Unexpected character received: a"},
    {"byte after an inner close", "{\"a\":{}x}", false, "Unexpected character received after }: x"},
    {"byte after the root", "{} x", false, "Unexpected character received after }: x"},
    {"second close after the root", "{}}", false, "Unexpected character received after }: }"},
};

// Every case runs on a fresh document and error string, so none sees what an earlier one left. On
// failure the reader must also leave no root and no child under the document node.
TEST(JsonRead, TreesAndMessages) {
    for (const JsonCase& c : kJson) {
        SCOPED_TRACE(c.why);
        NXmlDoc doc;
        NString error;
        const bool ok = doc.Parse(NString(c.text), &error);
        // ASSERT rather than EXPECT: a wrong outcome would compare a picture with a message, so
        // the case stops here and prints the error.
        ASSERT_EQ(ok, c.ok) << Str(error);
        if (ok) {
            EXPECT_EQ(Picture(doc), c.expected);
            EXPECT_EQ(Str(doc.Root()->Name()), "root");
        } else {
            EXPECT_EQ(Str(error), c.expected);
            EXPECT_EQ(doc.Root(), nullptr);
            EXPECT_EQ(doc.DocumentNode()->ChildCount(), 0);
        }
    }
}

// A JSON tree is an ordinary element tree. Find matches USER to user without regard to case,
// ChildText reads a member's text, and Write gives XML indented by one space per level with &
// escaped as &amp;.
TEST(JsonRead, LookupsAndWriterWorkOnTheTree) {
    NXmlDoc doc;
    ASSERT_TRUE(doc.Parse("{\"user\":{\"name\":\"Ann & Bob\",\"age\":41},\"ok\":true}"));
    EXPECT_EQ(Str(doc.Find("USER")->ChildText("name")), "Ann & Bob");
    EXPECT_EQ(Str(doc.Find("ok")->Text()), "true");
    EXPECT_EQ(Str(doc.Write()),
              "<root>\n <user>\n  <name>Ann &amp; Bob</name>\n  <age>41</age>\n </user>\n <ok>true</ok>\n</root>\n");
}

// nested(d) opens one outer object and d - 1 members named a, then closes all d, so nested(3) is
// {"a":{"a":{}}}. Both parses share one error string, so the exact match at the end also shows
// that the successful parse added nothing to it.
TEST(JsonRead, NestingDepthIsLimited) {
    auto nested = [](int depth) {
        std::string text = "{";
        for (int i = 1; i < depth; ++i) text += "\"a\":{";
        text += std::string(static_cast<size_t>(depth), '}');
        return NString(text);
    };
    NXmlDoc doc;
    NString error;
    EXPECT_TRUE(doc.Parse(nested(NXmlDoc::kMaxDepth), &error)) << Str(error);
    EXPECT_FALSE(doc.Parse(nested(NXmlDoc::kMaxDepth + 1), &error));
    EXPECT_EQ(Str(error), "Document nested deeper than 1000 levels");
}

} // namespace
