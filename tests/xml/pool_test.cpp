// The memory pool behind a document's nodes.
#include "xml/NXmlDoc.h"
#include "xml/NodePool.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(NodePool, ReusesGivenBackRoomBySize) {
    NodePool pool;
    std::vector<void*> small, large;
    for (int i = 0; i < 3000; ++i) { // several blocks
        small.push_back(NodePool::Allocate(&pool, 40));
        large.push_back(NodePool::Allocate(&pool, 120));
    }
    EXPECT_EQ(pool.Live(), 6000);
    std::set<void*> distinct(small.begin(), small.end());
    distinct.insert(large.begin(), large.end());
    EXPECT_EQ(distinct.size(), 6000u);
    for (void* p : large) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);

    // Given-back room goes to later objects of the same size class only.
    NodePool::Free(large[7], 120);
    NodePool::Free(small[7], 40);
    EXPECT_EQ(NodePool::Allocate(&pool, 120), large[7]);
    EXPECT_EQ(NodePool::Allocate(&pool, 40), small[7]);

    // Reset waits until nothing is live.
    pool.Reset();
    for (void* p : small) NodePool::Free(p, 40);
    for (void* p : large) NodePool::Free(p, 120);
    EXPECT_EQ(pool.Live(), 0);
    pool.Reset();

    // Without a pool (and for sizes beyond the pool's) the heap serves.
    void* heap = NodePool::Allocate(nullptr, 40);
    void* big = NodePool::Allocate(&pool, 4000);
    EXPECT_EQ(pool.Live(), 0);
    NodePool::Free(heap, 40);
    NodePool::Free(big, 4000);
}

TEST(NodePool, DocumentGivesBackEverythingItTook) {
    NXmlDoc doc("1.0", "UTF-8");
    ASSERT_TRUE(doc.Parse("<a x=\"1\"><b>t</b><c/></a>"));
    NXmlNode* a = doc.Root();
    EXPECT_NE(a->Child("b"), nullptr);
    delete a->Child("b");
    a->AddNode(NXmlNode::kElement, "d", "y", "2")->AddText("u");
    doc.Clear();
    EXPECT_TRUE(doc.Parse("<r/>"));
    doc.SetRoot("s");
    EXPECT_EQ(doc.Write(), "<s />\n");
}

// A parse keeps its texts in the document's pool. Texts taken from the tree
// must outlive it (the sanitizer builds report a use after free), and texts
// the building calls put on parsed nodes must be given back, also from nodes
// deleted meanwhile (the heap in use must not grow over many documents).
TEST(NodePool, ParsedTextsGoWithTheirDocument) {
    const std::string big(20000, 'x'); // beyond a block's share: room of its own
    NString name, value, text, longText, comment;
    const auto useDocument = [&] {
        NXmlDoc doc;
        ASSERT_TRUE(doc.Parse(NString("<a x=\"1&amp;2\"><b>t</b><c>") + NString(big) +
                              "</c><!-- n &lt; m --></a>"));
        NXmlNode* a = doc.Root();
        name = a->Name();
        value = a->Attribute("x");
        text = a->ChildText("b");
        longText = a->ChildText("c");
        EXPECT_EQ(a->ChildText("c").Text(), longText.Text()); // a large text is shared, not copied
        comment = a->LastChild()->Name();

        a->Child("b")->SetName(NString("renamed"));
        a->Child("renamed")->SetText(NString(big) + "z");
        a->AddAttribute("y", NString(big));
        a->Child("c")->SetText(NString(big) + "y");
        for (int i = 0; i < 20; ++i) a->AddNode(NXmlNode::kElement, NString::FromInt(i))->AddText(NString(big));
        delete a->Child("7");
        delete a->Child("c");
        EXPECT_EQ(a->ChildText("19").Length(), 20000);
    };
    useDocument();
    EXPECT_EQ(name, "a");
    EXPECT_EQ(value, "1&2");
    EXPECT_EQ(text, "t");
    EXPECT_EQ(longText.Length(), 20000);
    EXPECT_EQ(comment, " n < m ");

#if !defined(__SANITIZE_ADDRESS__) // its allocator keeps its own books
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 50; ++i) useDocument();
    EXPECT_LT(mallinfo2().uordblks, before + 1000000); // 50 documents leaking 22 texts: 22 MB

    // A document that lives on, edited and searched over and over, keeps
    // what it uses and no more.
    NXmlDoc doc;
    NXmlNode* root = doc.SetRoot("r");
    const size_t start = mallinfo2().uordblks;
    for (int i = 0; i < 300000; ++i) {
        NXmlNode* node = root->AddNode(NXmlNode::kElement, "x");
        EXPECT_EQ(node->Child("item"), nullptr);
        delete node;
    }
    EXPECT_LT(mallinfo2().uordblks, start + 1000000);
#endif
}

#if defined(__SANITIZE_ADDRESS__)
TEST(NodePool, UseOfADeletedNodeIsReported) {
    EXPECT_DEATH(
        {
            NXmlDoc doc;
            NXmlNode* root = doc.SetRoot("a");
            NXmlNode* child = root->AddNode(NXmlNode::kElement, "b");
            delete child;
            volatile int kind = child->Kind();
            (void)kind;
        },
        "use-after-poison");
}
#endif

} // namespace
