// The memory pool behind a document's nodes.
#include "xml/NXmlDoc.h"
#include "xml/NodePool.h"

#include <gtest/gtest.h>

#include <set>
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
