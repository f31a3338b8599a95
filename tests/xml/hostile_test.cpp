// Hostile input: huge nesting, huge texts, tokens that never end, every byte
// value anywhere. Nothing may crash, hang or exhaust the stack.
#include "XmlTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Runs work on a thread with a small stack, so that any walk that recursed
// once per level of a deep tree would overflow it.
void OnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(XmlHostile, MillionLevelsDeepAreRefused) {
    const int levels = 1000000;
    std::string xml;
    xml.reserve(levels * 7);
    for (int i = 0; i < levels; ++i) xml += "<a>";
    for (int i = 0; i < levels; ++i) xml += "</a>";
    std::string json;
    json.reserve(levels * 5);
    json += "{";
    for (int i = 1; i < levels; ++i) json += "\"a\":{";
    json.append(levels, '}');
    OnSmallStack([&] {
        NXmlDoc doc;
        NString error;
        EXPECT_FALSE(doc.Parse(NString(xml), &error));
        EXPECT_EQ(Str(error), "Document nested deeper than 1000 levels");
        error.Clear();
        EXPECT_FALSE(doc.Parse(NString(json), &error));
        EXPECT_EQ(Str(error), "Document nested deeper than 1000 levels");
    });
}

TEST(XmlHostile, DeepTreesAreWrittenAndDeletedWithoutRecursion) {
    OnSmallStack([] {
        // A tree a million levels deep, built by hand, deleted with its document.
        auto doc = std::make_unique<NXmlDoc>();
        NXmlNode* node = doc->SetRoot("a");
        for (int i = 1; i < 1000000; ++i) node = node->AddNode(NXmlNode::kElement, "a", "i", "1");
        node->AddText("deep");
        doc.reset();

        // Writing walks along the links; 3000 levels make 9 MB of indentation.
        NXmlDoc written;
        node = written.SetRoot("a");
        for (int i = 1; i < 3000; ++i) node = node->AddNode(NXmlNode::kElement, "a");
        const NString out = written.Write();
        // Depth d (1-based) is indented by d - 1: 2999 elements with a start and an
        // end tag, the deepest one empty.
        EXPECT_EQ(out.Length(), 2999 * (4 + 5) + 2 * (2998 * 2999 / 2) + 2999 + 6);
        EXPECT_TRUE(out.EndsWith("</a>\n"));
        // Deleting a deep subtree leaves the rest of the tree intact.
        NXmlNode* second = written.Root()->FirstChild();
        delete second;
        EXPECT_EQ(Str(written.Write()), "<a />\n");
    });
}

TEST(XmlHostile, HundredMegabyteText) {
    // Every byte value except the three that end a text or start a reference.
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != '<' && b != '>' && b != '&') bytes += static_cast<char>(b);
    const size_t size = 100u << 20;
    std::string text;
    text.reserve(size + 16);
    text += "<a>";
    while (text.size() < size + 3) text += bytes;
    const size_t textSize = text.size() - 3;
    text += "</a>";

    NXmlDoc doc;
    NString error;
    ASSERT_TRUE(doc.Parse(NString(text), &error)) << Str(error);
    const NString got = doc.Root()->Text();
    ASSERT_EQ(static_cast<size_t>(got.Length()), textSize);
    EXPECT_TRUE(got.View() == std::string_view(text).substr(3, textSize));
    // The writer escapes the two quotes of each round of bytes.
    const size_t rounds = textSize / bytes.size();
    EXPECT_EQ(static_cast<size_t>(doc.Write().Length()), textSize + rounds * (5 + 5) + 3 + 5);
}

TEST(XmlHostile, TokensThatNeverEnd) {
    const std::string filler(10u << 20, 'x');
    const std::string cases[] = {
        "<a" + filler,
        "<a x=\"" + filler + ">",
        "<a>" + filler,
        "<a><!--" + filler + "->",
        "<a><![CDATA[" + filler + "]]",
        "<a><![CDATA[" + std::string(1u << 20, '<') + "![CDATA[",
        "<?xml " + filler,
        "{\"a\":\"" + filler,
    };
    for (const std::string& text : cases) {
        NXmlDoc doc;
        NString error;
        EXPECT_FALSE(doc.Parse(NString(text), &error));
        EXPECT_EQ(Str(error), "Not all nodes have been closed") << text.substr(0, 20);
    }
}

// Each known message; a failing parse must end with one of them.
bool IsKnownMessage(const std::string& message) {
    static const char* const kPrefixes[] = {
        "Document not starting with <", "Not all nodes have been closed", "Name not same as element on close: ",
        "No root node", "XML format error", "Text found outside node: ", "Bad attribute on element: ",
        "< found inside <>", "Closed document node", "Too many node closes", "No name for prcessing instruction",
        "Bad attribute for prcessing instruction: ", "No name for element", "Name is whitespace for element",
        "Element has no name", "Document nested deeper than 1000 levels", "Received : when not requiring name",
        "Received { not after node", "Node has no name", "Text node has no name", "Received ",
        "Unexpected character received after }: ", "Unexpected character received: ",
    };
    for (const char* prefix : kPrefixes)
        if (message.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(XmlHostile, EveryByteAnywhere) {
    const std::string templates[] = {
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE d><soap:Body><a x=\"1\" y='2'><!-- c --><b>t&amp;u</b>"
        "<![CDATA[z]]><c/></a></soap:Body>",
        "{\"a\":\"1\",\"b\":{\"c\":null},\"d\":[1]}",
    };
    int parsed = 0, failed = 0;
    for (const std::string& base : templates) {
        for (size_t at = 0; at <= base.size(); ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string inserted = base;
                inserted.insert(at, 1, static_cast<char>(b));
                std::string replaced = base;
                if (at < base.size()) replaced[at] = static_cast<char>(b);
                for (const std::string* text : {&inserted, &replaced}) {
                    NXmlDoc doc;
                    NString error;
                    if (doc.Parse(NString(*text), &error)) {
                        ++parsed;
                        // Whatever was read can be written.
                        (void)doc.Write();
                    } else {
                        ++failed;
                        ASSERT_TRUE(IsKnownMessage(Str(error))) << Str(error);
                        ASSERT_EQ(doc.DocumentNode()->ChildCount(), 0);
                    }
                }
            }
        }
    }
    EXPECT_GT(parsed, 0);
    EXPECT_GT(failed, 0);
}

} // namespace
