// Building and reading trees, the null node, and the writer's layout.
#include "XmlTestSupport.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

TEST(XmlTree, ChildAndNextChildFollowTheRememberedSearch) {
    NXmlDoc doc;
    ASSERT_TRUE(doc.Parse("<a><b x=\"1\"/><c/><B>t</b> <C/><b>u</b></a>"));
    NXmlNode* a = doc.Root();
    NXmlNode* first = a->Child("b");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Str(first->Attribute("X")), "1");
    NXmlNode* second = a->NextChild(-1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Str(second->Text()), "t");
    EXPECT_EQ(Str(a->NextChild(-1)->Text()), "u");
    EXPECT_EQ(a->NextChild(-1), nullptr);
    EXPECT_EQ(a->NextChild(-1), nullptr);

    // Trailing blanks in the asked name do not count.
    EXPECT_EQ(a->Child("b  "), first);
    EXPECT_EQ(a->Child("nothing"), nullptr);
    EXPECT_EQ(a->NextChild(-1), nullptr);

    // NextChild(n) counts element children only and forgets the name, so
    // NextChild(-1) after it takes any element.
    EXPECT_EQ(Str(a->NextChild(1)->Name()), "c");
    EXPECT_EQ(Str(a->NextChild(-1)->Name()), "B");
    EXPECT_EQ(Str(a->NextChild(-1)->Name()), "C");
    EXPECT_EQ(a->NextChild(4)->Text(), "u");
    EXPECT_EQ(a->NextChild(5), nullptr);
    EXPECT_EQ(Str(a->NextChild(0)->Name()), "b");
    for (int32_t i = 0; i < 5; ++i) EXPECT_NE(a->NextChild(i), nullptr) << i;

    // Before any search NextChild(-1) starts at the first element.
    NXmlDoc other;
    ASSERT_TRUE(other.Parse("<r><x/><y/></r>"));
    EXPECT_EQ(Str(other.Root()->NextChild(-1)->Name()), "x");
    EXPECT_EQ(Str(other.Root()->NextChild(-1)->Name()), "y");
}

TEST(XmlTree, DeletingTheRememberedChildKeepsTheSearchGoing) {
    NXmlDoc doc;
    ASSERT_TRUE(doc.Parse("<a><b>1</b><b>2</b><b>3</b></a>"));
    NXmlNode* a = doc.Root();
    NXmlNode* second = a->Child("b") ? a->NextChild(-1) : nullptr;
    ASSERT_NE(second, nullptr);
    delete second;
    EXPECT_EQ(a->ChildCount(), 2);
    EXPECT_EQ(Str(a->NextChild(-1)->Text()), "3");
    EXPECT_EQ(Str(a->NextChild(1)->Text()), "3");
}

TEST(XmlTree, LookupChainsThroughMissingNodesGiveEmptyText) {
    NXmlDoc doc;
    ASSERT_TRUE(doc.Parse("<commands><cmd id=\"7\" kind=\"Win\"><sTitle>Hello</sTitle></cmd></commands>"));
    EXPECT_EQ(Str(doc.Find("CMD")->ChildText("stitle")), "Hello");
    EXPECT_EQ(Str(doc.FindWith("cmd", "KIND", "win")->Attribute("id")), "7");
    EXPECT_TRUE(doc.FindWith("cmd", "kind", "tab")->IsNull());
    EXPECT_TRUE(doc.Find("missing")->IsNull());
    EXPECT_EQ(Str(doc.Find("missing")->ChildOrNull("x")->ChildOrNull("y")->Attribute("z")), "");
    EXPECT_EQ(Str(doc.Find("missing")->ChildText("x")), "");
    EXPECT_EQ(doc.Find("missing")->Child("x"), nullptr);
    EXPECT_EQ(doc.Find("missing")->NextChild(-1), nullptr);
    EXPECT_EQ(doc.Find("missing")->NextChild(0), nullptr);
    EXPECT_EQ(NXmlNode::Null()->ChildCount(), 0);

    NXmlDoc empty;
    EXPECT_TRUE(empty.Find("x")->IsNull());
    EXPECT_TRUE(empty.FindWith("x", "y", "z")->IsNull());
}

TEST(XmlTree, TextJoinsTextAndCDataAndSetTextReplacesIt) {
    NXmlDoc doc;
    ASSERT_TRUE(doc.Parse("<a>x<![CDATA[<y>]]>z<b>in b</b></a>"));
    NXmlNode* a = doc.Root();
    EXPECT_EQ(Str(a->Text()), "x<y>z");
    a->SetText("new");
    EXPECT_EQ(Str(a->Text()), "new");
    EXPECT_EQ(Picture(a), "a{\"new\" C\"\" \"\" b{\"in b\"}}");

    NXmlNode* b = a->Child("b");
    NXmlNode* empty = b->AddNode(NXmlNode::kElement, "e");
    empty->SetText("given");
    EXPECT_EQ(Picture(empty), "e{\"given\"}");
}

TEST(XmlTree, BuildersAddNodesAttributesAndRoot) {
    NXmlDoc doc("1.0", "");
    NXmlNode* top = doc.DocumentNode();
    NXmlNode* root = top->AddNode(NXmlNode::kElement, "commands", "n", "1", 7);
    EXPECT_EQ(doc.Root(), root);
    EXPECT_EQ(doc.Current(), root);
    EXPECT_EQ(root->Marker(), 7);
    NXmlNode* second = top->AddNode(NXmlNode::kElement, "other");
    EXPECT_EQ(doc.Root(), root) << "a second top-level element does not replace the root";
    delete second;
    NXmlNode* text = root->AddText("t");
    EXPECT_EQ(doc.Current(), text);
    root->AddAttribute("n", "2");
    EXPECT_EQ(Str(root->Attribute("N")), "1") << "look-ups find the first of duplicates";
    EXPECT_EQ(Picture(doc), "?xml[version=1.0,encoding=] commands[n=1,n=2]{\"t\"}");

    NXmlNode* replaced = doc.SetRoot("events", "id", "x");
    EXPECT_EQ(doc.Root(), replaced);
    EXPECT_EQ(doc.Current(), nullptr) << "the current node went with the old root";
    EXPECT_EQ(Picture(doc), "?xml[version=1.0,encoding=] events[id=x]");

    doc.Clear();
    EXPECT_EQ(Picture(doc), "");
    EXPECT_EQ(doc.Root(), nullptr);
    EXPECT_EQ(Str(doc.DocumentNode()->Name()), "#document");
    EXPECT_EQ(doc.DocumentNode()->Kind(), NXmlNode::kDocument);
    EXPECT_EQ(Picture(NXmlDoc().DocumentNode()), "") << "no declaration without version and encoding";
}

// Fatal misuse: the message reaches the error log and the process ends with 1.
class XmlTreeFatal : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zil-xml-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        SetErrorLogDirectory(NString(dir_.c_str()));
    }
    void TearDown() override {
        std::remove((dir_ + "/NERROR.LOG").c_str());
        std::remove(dir_.c_str());
        SetErrorLogDirectory("");
    }
    std::string dir_;
};

TEST_F(XmlTreeFatal, AddingToANodeThatCannotHaveChildren) {
    NXmlDoc doc;
    NXmlNode* root = doc.SetRoot("a");
    NXmlNode* text = root->AddText("t");
    EXPECT_EXIT(text->AddNode(NXmlNode::kElement, "b"), ::testing::ExitedWithCode(1),
                "NXmlNode::AddNode\nAttempt to add node to a node that cannot have children");
    EXPECT_EXIT(doc.Find("none")->AddText("x"), ::testing::ExitedWithCode(1),
                "Attempt to add node to a node that cannot have children");
    EXPECT_EXIT(doc.Find("none")->AddAttribute("x", "y"), ::testing::ExitedWithCode(1), "null node");
}

struct Written {
    const char* why;
    std::string text; // parsed, then written
    std::string written;
};

const Written kWritten[] = {
    {"one text stays on one line", "<r><c k=\"&lt;\">t&amp;</c></r>", "<r>\n <c k=\"&lt;\">t&amp;</c>\n</r>\n"},
    {"empty elements", "<r><a x=\"1\" y=\"&lt;\"/><b></b></r>", "<r>\n <a x=\"1\" y=\"&lt;\" />\n <b />\n</r>\n"},
    {"indentation by depth", "<a><b><c><d/></c></b></a>", "<a>\n <b>\n  <c>\n   <d />\n  </c>\n </b>\n</a>\n"},
    {"declaration, comment, DOCTYPE", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE r><!--c&amp;--><r/>",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r>\n<!--c&amp;-->\n<r />\n"},
    {"text first, then an element", "<a>x <b/></a>", "<a>x <b />\n</a>\n"},
    {"CDATA is written as a section", "<a><![CDATA[<&>]]></a>", "<a><![CDATA[<&>]]></a>\n"},
    {"every special byte escaped", "<a>&lt;&gt;&amp;&apos;&quot;</a>", "<a>&lt;&gt;&amp;&apos;&quot;</a>\n"},
    {"blank text kept", "<a>  </a>", "<a>  </a>\n"},
};

TEST(XmlWrite, LayoutAndEscaping) {
    for (const Written& c : kWritten) {
        SCOPED_TRACE(c.why);
        NXmlDoc doc;
        ASSERT_TRUE(doc.Parse(NString(c.text)));
        const NString out = doc.Write();
        EXPECT_EQ(Str(out), c.written);
        // What the writer writes, the parser reads back to the same tree.
        NXmlDoc again;
        NString error;
        ASSERT_TRUE(again.Parse(out, &error)) << Str(error);
        EXPECT_EQ(Picture(again), Picture(doc));
    }
}

TEST(XmlWrite, QuoteInAttributeAndAmpersandInText) {
    NXmlDoc doc;
    NXmlNode* c = doc.SetRoot("r")->AddNode(NXmlNode::kElement, "c", "k", "\"");
    c->AddText("t&");
    const NString out = doc.Write();
    EXPECT_EQ(Str(out), "<r>\n <c k=\"&quot;\">t&amp;</c>\n</r>\n");
    NXmlDoc again;
    NString error;
    ASSERT_TRUE(again.Parse(out, &error)) << Str(error);
    EXPECT_EQ(Str(again.Root()->FirstChild()->Attribute("k")), "\"");
}

// Every byte of a node, length-prefixed, so that two trees dump alike only
// when they are alike.
void Dump(const NXmlNode* node, std::string& out) {
    auto put = [&](const NString& text) {
        out += std::to_string(text.Length()) + ':';
        out += std::string(text.View());
    };
    out += std::to_string(node->Kind());
    put(node->Name());
    out += '[';
    for (const NXmlAttrib* a : node->Attributes()) {
        put(a->Name());
        put(a->Value());
    }
    out += "]{";
    for (const NXmlNode* child : node->Children()) Dump(child, out);
    out += '}';
}

TEST(XmlWrite, EveryWrittenTreeReadsBack) {
    // Random trees of the shape the client writes (elements that hold either
    // one text or elements), with names, values and texts full of the bytes
    // that need escaping, quotes of both kinds, line ends and 8-bit bytes.
    std::mt19937 random(20261213);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::string nameBytes = "abcXYZ_.:-09\"'&<>\x80\xA9\xE9\xFF";
    const std::string valueBytes = nameBytes + " \r\n\t=/?!;#";
    auto text = [&](const std::string& bytes, int first, int most) {
        std::string out;
        for (int n = first + pick(most); n > 0; --n) out += bytes[static_cast<size_t>(pick(static_cast<int>(bytes.size())))];
        return NString(out);
    };
    // Names start with a letter: "?" and "!" would make other kinds of tags.
    auto name = [&] { return NString("n") + text(nameBytes, 0, 6); };
    auto fill = [&](auto& self, NXmlNode* element, int depth) -> void {
        for (int n = pick(4); n > 0; --n) element->AddAttribute(name(), text(valueBytes, 0, 12));
        if (depth < 4 && pick(3) > 0) {
            for (int n = pick(4); n > 0; --n) self(self, element->AddNode(NXmlNode::kElement, name()), depth + 1);
        } else if (pick(4) > 0) {
            element->AddText(text(valueBytes, 1, 16));
        }
    };
    for (int round = 0; round < 2000; ++round) {
        NXmlDoc doc("1.0", "ISO-8859-1");
        fill(fill, doc.SetRoot(name()), 1);
        const NString written = doc.Write();
        NXmlDoc again;
        NString error;
        ASSERT_TRUE(again.Parse(written, &error)) << Str(error) << "\n" << Str(written);
        std::string want, got;
        Dump(doc.DocumentNode(), want);
        Dump(again.DocumentNode(), got);
        ASSERT_EQ(got, want) << Str(written);
    }
}

TEST(XmlWrite, BuiltRequestDocument) {
    NXmlDoc doc("1.0", "ISO-8859-1");
    NXmlNode* events = doc.SetRoot("events");
    NXmlNode* event = events->AddNode(NXmlNode::kElement, "NWin.EventHandler", "id", "3.1w");
    event->AddNode(NXmlNode::kElement, "sText")->AddText("a < b ");
    event->AddNode(NXmlNode::kElement, "sBlank")->AddText(" ");
    event->AddNode(NXmlNode::kElement, "sEmpty");
    EXPECT_EQ(Str(doc.Write()),
              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
              "<events>\n"
              " <NWin.EventHandler id=\"3.1w\">\n"
              "  <sText>a &lt; b </sText>\n"
              "  <sBlank> </sBlank>\n"
              "  <sEmpty />\n"
              " </NWin.EventHandler>\n"
              "</events>\n");
}

} // namespace
