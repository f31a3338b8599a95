// The XML parser: accepted syntax, the trees it builds and its messages.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A document that must fail: why feeds SCOPED_TRACE, and message is the exact text Parse must add
// to the error string.
struct Failing {
    const char* why;
    std::string text;
    std::string message;
};

// Every parse error, with the smallest document that shows it.
const Failing kFailing[] = {
    {"byte before the first tag", "x<a/>", "Document not starting with <"},
    {"lone start tag", "<a>", "Not all nodes have been closed"},
    {"inner element left open", "<a><b></a>", "Name not same as element on close: b & a"},
    {"end tag of another element", "<a></b>", "Name not same as element on close: a & b"},
    {"only blanks", " \t\r\n ", "No root node"},
    {"nothing at all", "", "No root node"},
    {"only a declaration", "<?xml version=\"1.0\"?>", "No root node"},
    {"greater-than sign in text", "<a>x>y</a>", "XML format error"},
    {"greater-than sign after the root", "<a/>>", "XML format error"},
    {"text after a child element", "<a><b/>x</a>", "Text found outside node: x"},
    {"text after a comment", "<a><!--c--> x </a>", "Text found outside node: x"},
    {"text before the root", "<?xml version=\"1.0\"?> hi <a/>", "Text found outside node: hi"},
    {"text after the root", "<a/>\n tail \n", "Text found outside node: tail"},
    {"escaped text outside", "<a><b/>&lt;</a>", "Text found outside node: <"},
    {"unquoted attribute value", "<a x=1/>", "Bad attribute on element: <a x=1/>"},
    {"attribute without value", "<a x/>", "Bad attribute on element: <a x/>"},
    {"attribute with nothing after =", "<a x=></a>", "Bad attribute on element: <a x=>"},
    {"message shows the tag unescaped", "<a x=&quot;1/>", "Bad attribute on element: <a x=\"1/>"},
    {"less-than sign inside a tag", "<a <b/></a>", "< found inside <>"},
    {"end tag at the document level", "<a/></a>", "Closed document node"},
    {"CDATA outside the root", "<![CDATA[x]]><a/>", "Too many node closes"},
    {"CDATA after the root", "<a/><![CDATA[x]]>", "Too many node closes"},
    {"PI without a name", "<? x?><a/>", "No name for prcessing instruction"},
    {"PI attribute without =", "<?xml version?><a/>", "Bad attribute for prcessing instruction: <?xml version?>"},
    {"end tag without a name", "<a></ a>", "No name for element"},
    {"empty end tag", "<a></>", "No name for element"},
    {"bytes after the end tag's name", "<a></a b>", "Name is whitespace for element"},
    {"start tag without a name", "<a>< b/></a>", "Element has no name"},
    {"empty tag", "<a><></a>", "Element has no name"},
    // The end of the text comes inside a token.
    {"tag that never ends", "<a/><b x=\"1\"", "Not all nodes have been closed"},
    {"quoted value that never ends", "<a x=\">", "Not all nodes have been closed"},
    {"value in apostrophes that never ends", "<a x='1/>", "Not all nodes have been closed"},
    {"comment that never ends", "<a/><!-- x ->", "Not all nodes have been closed"},
    {"comment closed by its own opener", "<a/><!-->", "Not all nodes have been closed"},
    {"CDATA that never ends", "<a><![CDATA[x]]</a>", "Not all nodes have been closed"},
    {"nested CDATA closed once", "<a><![CDATA[<![CDATA[x]]></a>", "Not all nodes have been closed"},
    {"JSON-looking but XML", " x{", "Document not starting with <"},
};

// The error starts as earlier\r and must end up as that plus the message, so Parse appends to what
// the caller passed rather than replacing it. After any failure the tree is empty: there is no
// root, no child under the document node, and Write returns an empty string. That empty string
// means even the declaration given to the constructor is gone.
TEST(XmlParse, FailuresGiveExactMessagesAndEmptyTree) {
    for (const Failing& c : kFailing) {
        SCOPED_TRACE(c.why);
        NXmlDoc doc("1.0", "UTF-8");
        // Text already in the error string; the expected value keeps it, carriage return included,
        // in front of the message.
        NString error("earlier\r");
        EXPECT_FALSE(doc.Parse(NString(c.text), &error));
        EXPECT_EQ(Str(error), "earlier\r" + c.message);
        EXPECT_EQ(doc.Root(), nullptr);
        EXPECT_EQ(doc.DocumentNode()->ChildCount(), 0);
        EXPECT_EQ(Str(doc.Write()), "");
    }
}

// A document that must parse, with the Picture of the tree it gives. The document node shows only
// its children, separated by spaces, with no name or braces around them.
struct Parsed {
    const char* why;
    std::string text;
    std::string picture;
};

// Read in order, the cases show the reader's rules. A text counts as the element's own only when
// no child follows it: blanks before a child vanish and text before one is trimmed, so <a> x
// <b/></a> gives a{"x" b}. An attribute value runs to a matching quote that is followed by a blank
// or the tag's end. In <a x="1"y="2"/> the quote after 1 is followed by y, so it does not end the
// value, and x becomes 1"y="2. At the top level a later root or DOCTYPE replaces the earlier one.
const Parsed kParsed[] = {
    {"names compare without case", "<a><b x=\"1\"/><B>t</b></a>", "a{b[x=1] B{\"t\"}}"},
    {"own text keeps its blanks", "<a>  x  </a>", "a{\"  x  \"}"},
    {"own blanks are a text", "<a>  </a>", "a{\"  \"}"},
    {"blanks before a child are no text", "<a>\n  <b/>\n</a>\n", "a{b}"},
    {"text before a child is trimmed", "<a> x <b/></a>", "a{\"x\" b}"},
    {"CDATA keeps its bytes", "<a><![CDATA[x<y]]></a>", "a{C\"x<y\"}"},
    {"CDATA nests", "<a><![CDATA[x<![CDATA[y]]>z]]></a>", "a{C\"x<![CDATA[y]]>z\"}"},
    {"CDATA holds entities unread", "<a><![CDATA[&lt;]]></a>", "a{C\"&lt;\"}"},
    {"text after CDATA is the element's own", "<a><![CDATA[x]]> y </a>", "a{C\"x\" \" y \"}"},
    {"text after CDATA before a child is trimmed", "<a><![CDATA[x]]> y <b/></a>", "a{C\"x\" \"y\" b}"},
    {"escaped CDATA markers are dropped", "<a>&lt;![CDATA[q]]&gt;</a>", "a{\"q\"}"},
    {"entities and references", "<a>&lt;&#65;&#x42;&AMP;&nbsp;&bogus;</a>", "a{\"<AB& &bogus;\"}"},
    {"second root replaces the first", "<a/><b/>", "b"},
    {"byte-order mark", "\xEF\xBB\xBF  <a/>", "a"},
    {"SOAP envelope is transparent",
     "<soap:Envelope><soap:Body><r/></soap:Body></soap:Envelope>", "r"},
    {"other SOAP prefixes, any case",
     "<SOAPENV:Envelope><Soap-Env:Body x='1'><r>t</r></Soap-Env:Body></SOAPENV:Envelope>", "r{\"t\"}"},
    {"SOAP element inside an element keeps its text", "<a><soap:Body>x</soap:Body></a>", "a{\"x\"}"},
    {"declaration read leniently", "<?xml version=1.0 encoding='UTF-8'?><a/>", "?xml[version=1.0,encoding=UTF-8] a"},
    {"PI without attributes", "<?go?><a/>", "?go a"},
    {"attribute syntax", "<a x = \"1\"  y='2'\tz=\"\"/>", "a[x=1,y=2,z=]"},
    {"attributes over several lines", "<a\n  x=\"1\"\r\n  y=\"2\"\n/>", "a[x=1,y=2]"},
    {"blanks inside an attribute name are dropped", "<a x y=\"1\"/>", "a[xy=1]"},
    {"duplicate attributes kept", "<a x=\"1\" x=\"2\"/>", "a[x=1,x=2]"},
    {"quoted greater-than sign in a tag", "<a x=\"a>b<c\"/>", "a[x=a>b<c]"},
    {"escaped quotes pair up in a value", "<a x=\"say &quot;hi&quot; now\"/>", "a[x=say \"hi\" now]"},
    {"single quotes around double quotes", "<a x='\"1\"'/>", "a[x=\"1\"]"},
    {"a quote before a non-blank pairs up", "<a x=\"1\"y=\"2\"/>", "a[x=1\"y=\"2]"},
    {"value ends at its quote before a blank", "<a x=\"a\"b\" y\"/>", "a[x=a\"b\" y]"},
    // Quotes written as references are bytes of the value; a quote of the
    // other kind needs no pair.
    {"escaped quote does not end the value", "<a x=\"a &quot; b\" y=\"1\"/>", "a[x=a \" b,y=1]"},
    {"a value that is one escaped quote", "<r><c k=\"&quot;\">t&amp;</c></r>", "r{c[k=\"]{\"t&\"}}"},
    {"apostrophe in a value", "<a sText=\"Customer's order\" b=\"it&apos;s\"/>",
     "a[sText=Customer's order,b=it's]"},
    {"lone quotes of the other kind", "<a x='say \"hi' y=\"'\" z='&apos;&quot;'/>", "a[x=say \"hi,y=',z='\"]"},
    {"markup inside apostrophes", "<a x='<b>' y=\"1\">t</a>", "a[x=<b>,y=1]{\"t\"}"},
    {"apostrophe in a name", "<a'b c'=\"1\">t</a'b>", "a'b[c'=1]{\"t\"}"},
    {"escaped quotes in a declaration", "<?xml v=\"&quot;\" w=&apos;?><a/>", "?xml[v=\",w='] a"},
    {"escaped name and value", "<a&#33; x=\"&lt;&amp;\"/>", "a![x=<&]"},
    {"end tag with trailing blanks", "<a></a \n>", "a"},
    {"self-closing with blanks", "<a / >", "a"},
    {"comments", "<!-- top --><a><!-- in &amp; --></a>", "!\" top \" a{!\" in & \"}"},
    {"empty comment", "<a><!----></a>", "a{!\"\"}"},
    {"comment with markup inside", "<a><!-- <b> \"x --></a>", "a{!\" <b> \"x \"}"},
    {"DOCTYPE, later one replaces", "<!DOCTYPE a><!DOCTYPE b [x]><a/>", "D\"b [x]\" a"},
    {"NOTATION and ENTITY", "<a><!NOTATION n SYSTEM \"x\"><!ENTITY e \"v\"></a>",
     "a{N\"n SYSTEM \"x\"\" E\"e \"v\"\"}"},
    {"bytes 0x80-0xFF and controls are plain bytes", "<a\xC3\xA9 x=\"\x01\xFF\">\xE2\x82\xAC\x7F</a\xC3\xA9>",
     "a\xC3\xA9[x=\x01\xFF]{\"\xE2\x82\xAC\x7F\"}"},
    {"a NUL byte in a text", std::string("<a>x\0y</a>", 10), std::string("a{\"x\0y\"}", 8)},
};

// Each case parses on a fresh document. A successful parse must leave the error string untouched,
// and the whole tree is checked through its picture in one expectation.
TEST(XmlParse, BuildsTheTree) {
    for (const Parsed& c : kParsed) {
        SCOPED_TRACE(c.why);
        NXmlDoc doc;
        NString error;
        // ASSERT stops the case when parsing fails and prints the message, because the picture of
        // an empty tree would say little.
        ASSERT_TRUE(doc.Parse(NString(c.text), &error)) << Str(error);
        EXPECT_EQ(Picture(doc), c.picture);
        EXPECT_TRUE(error.IsEmpty());
    }
}

// Of the two top-level elements, the later one becomes the root. The DOCTYPE is reached both
// through Doctype() and as a sibling of the root in the picture.
TEST(XmlParse, RootDoctypeAndReplacedTree) {
    NXmlDoc doc("1.0", "UTF-8");
    ASSERT_TRUE(doc.Parse("<!DOCTYPE x><a/><b><c/></b>"));
    ASSERT_NE(doc.Root(), nullptr);
    EXPECT_EQ(Str(doc.Root()->Name()), "b");
    ASSERT_NE(doc.Doctype(), nullptr);
    EXPECT_EQ(Str(doc.Doctype()->Name()), "x");
    // The declaration of the constructed document went with the old tree.
    EXPECT_EQ(Picture(doc), "D\"x\" b{c}");
    // The parsed root is linked back both to the document node, as its parent, and to the NXmlDoc
    // that holds it.
    EXPECT_EQ(doc.Root()->Parent(), doc.DocumentNode());
    EXPECT_EQ(doc.Root()->Document(), &doc);

    // A failed parse leaves the document empty; a good one works after it.
    EXPECT_FALSE(doc.Parse("<a>"));
    // A failed parse clears the DOCTYPE as well as the root, so Doctype() no longer returns the
    // one from the earlier tree. The next parse on the same object then succeeds.
    EXPECT_EQ(doc.Doctype(), nullptr);
    EXPECT_TRUE(doc.Parse("<a/>"));
    EXPECT_EQ(Picture(doc), "a");
}

// nested(d) opens d elements named e and closes them innermost first, so nested(2) is
// <e><e></e></e>. Exactly kMaxDepth levels are accepted, and one more is refused with the message
// naming 1000 levels.
TEST(XmlParse, NestingDepthIsLimited) {
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<e>";
        for (int i = 0; i < depth; ++i) text += "</e>";
        return NString(text);
    };
    NXmlDoc doc;
    NString error;
    EXPECT_TRUE(doc.Parse(nested(NXmlDoc::kMaxDepth), &error)) << Str(error);
    EXPECT_FALSE(doc.Parse(nested(NXmlDoc::kMaxDepth + 1), &error));
    EXPECT_EQ(Str(error), "Document nested deeper than 1000 levels");
    // Self-closing elements and transparent SOAP tags do not count.
    std::string flat = "<soap:Envelope><soap:Body>";
    for (int i = 1; i < NXmlDoc::kMaxDepth; ++i) flat += "<e>";
    // The innermost element is self-closing, so it adds no level of its own.
    flat += "<e/>";
    // The end tags close the open elements innermost first, each name matching its start tag,
    // before the SOAP end tags.
    for (int i = 1; i < NXmlDoc::kMaxDepth; ++i) flat += "</e>";
    flat += "</soap:Body></soap:Envelope>";
    EXPECT_TRUE(doc.Parse(NString(flat)));
}

} // namespace
