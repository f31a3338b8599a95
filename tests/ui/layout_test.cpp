// The layout engine on item trees without a window: spare room by weights,
// alignment in cells, boxes, grids, collapsed items, sizes and units.
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// One spare-room case: the room to share, each child's weight, and the share each child is
// expected to get, in child order.
struct ShareCase {
    int32_t room;
    std::vector<int32_t> weights;
    std::vector<int32_t> shares;
};

// Each weighted child is expected to get room times its weight over the total weight, rounded
// down, and the last weighted child also gets what rounding leaves. For example, 7 over weights 3,
// 3, 3 gives 2, 2 and then 7 - 4 = 3. Zero or negative room, or all-zero weights, gives every
// child nothing.
TEST(SpareRoom, GoesByWeightWithTheRestToTheLastWeighted) {
    const ShareCase cases[] = {
        {100, {1, 1, 1}, {33, 33, 34}},
        {100, {1, 0, 2}, {33, 0, 67}},
        {10, {1, 1, 0}, {5, 5, 0}},      // the last weighted child, not the last child
        {7, {3, 3, 3}, {2, 2, 3}},
        {0, {1, 1}, {0, 0}},
        {-5, {1, 1}, {0, 0}},
        {50, {0, 0}, {0, 0}},
    };
    // The room is streamed so that a failure names its case.
    for (const ShareCase& c : cases) EXPECT_EQ(ShareSpareRoom(c.room, c.weights), c.shares) << c.room;
}

TEST(Alignment, InACellFollowsTheStyle) {
    // The low, high and centre flags are the item's alignment style, and weighted says it takes a
    // share of spare room. Offset and extra are the expected position in the cell and the expected
    // growth beyond the outer size.
    struct Case {
        bool low, high, centre, weighted;
        int32_t share, preferred;
        int32_t offset, extra;
    } cases[] = {
        // cell 100, item outer 20 (preferred 20 unless 0)
        {true, true, false, false, 0, 20, 0, 80},   // both sides: fills
        {false, true, false, false, 0, 20, 80, 0},  // right: moves by the room
        {false, false, true, false, 0, 20, 40, 0},  // centre: half the room
        {false, false, false, false, 0, 20, 0, 0},  // none: keeps its size
        {false, false, false, true, 30, 20, 0, 30}, // weighted: its share
        {false, true, false, true, 30, 20, 30, 0},  // weighted and right: moves by its share
        {false, false, false, false, 0, 0, 0, 100}, // nothing preferred: fills the cell
    };
    for (const Case& c : cases) {
        // Starting at -1 shows whether AlignInCell wrote extra in every case, even where the
        // expected value is 0.
        int32_t extra = -1;
        // The outer size equals the preferred size, so the room left in the 100 cell is 100 - 20 =
        // 80 (centre: 40), or all 100 when nothing is preferred.
        const int32_t outer = c.preferred;
        EXPECT_EQ(AlignInCell(100, outer, c.preferred, c.weighted, c.share, c.low, c.high, c.centre, extra), c.offset);
        EXPECT_EQ(extra, c.extra);
    }
}

// Each test gets a fresh LayoutContext, so fields a test changes (place, client size, scroll, DPI,
// zoom) do not carry over.
class EngineTest : public ::testing::Test {
protected:
    LayoutContext ctx;
};

// Each leaf prefers no width, so all 100 is spare room and is shared as 33, 33 and 34. The leaves
// then sit at x = 0, 33 and 66.
TEST_F(EngineTest, ThreeWeightedChildrenShareAHundredPixels) {
    std::unique_ptr<LayoutNode> root(Box(false));
    LayoutNode* a = Add(root.get(), new Leaf(0, 10, "\x01LX1\x01"));
    LayoutNode* b = Add(root.get(), new Leaf(0, 10, "\x01LX1\x01"));
    LayoutNode* c = Add(root.get(), new Leaf(0, 10, "\x01LX1\x01"));
    LayoutTree(root.get(), ctx, 100, 10);
    EXPECT_EQ(Rect(a), (NRect{0, 0, 33, 10}));
    EXPECT_EQ(Rect(b), (NRect{33, 0, 33, 10}));
    EXPECT_EQ(Rect(c), (NRect{66, 0, 34, 10}));
}

TEST_F(EngineTest, BoxesAddGapsAndMarginsAndStackInTheirDirection) {
    // Box(true, ...) stacks its children vertically, as the y positions in the next test show.
    std::unique_ptr<LayoutNode> root(Box(true, false, 0, "\x01LSY4\x01\x01LbA3\x01"));
    Add(root.get(), new Leaf(30, 10));
    LayoutNode* second = Add(root.get(), new Leaf(50, 20, "\x01LbL2\x01"));
    // With placing turned off, only the visibility pass and measuring run, so the preferred size
    // can be checked before LayoutTree places anything.
    ctx.place = false;
    VisibilityPass(root.get());
    MeasureNode(root.get(), ctx);
    // The width is the wider child's 50 plus its own 2 of margin, plus 3 on each side of the box.
    EXPECT_EQ(root->preferredWidth, 52 + 6);
    // The height is the first child's 10, the gap of 4 and the second child's 20, plus 3 on each
    // side.
    EXPECT_EQ(root->preferredHeight, 10 + 4 + 20 + 6);
    LayoutTree(root.get(), ctx, 0, 0);
    // The margin box starts after the first child and the gap; the item
    // itself lies inside its own margin.
    EXPECT_EQ(second->left, 3);
    EXPECT_EQ(second->top, 3 + 10 + 4);
}

TEST_F(EngineTest, ChildrenAlignInTheCrossDirection) {
    std::unique_ptr<LayoutNode> root(Box(true));
    LayoutNode* fill = Add(root.get(), new Leaf(20, 10, "\x01LL\x01LR"));
    LayoutNode* right = Add(root.get(), new Leaf(20, 10, "\x01LR"));
    LayoutNode* centre = Add(root.get(), new Leaf(20, 10, "\x01LCX"));
    LayoutNode* plain = Add(root.get(), new Leaf(20, 10));
    LayoutNode* stretched = Add(root.get(), new Leaf(20, 10, "\x01LX1\x01"));
    // In a 100-wide column, right-aligned goes to 100 - 20 = 80 and centred to 40. The plain leaf
    // keeps its 20 at x 0, and the filling and weighted leaves take the full width. Rows step down
    // by 10.
    LayoutTree(root.get(), ctx, 100, 50);
    EXPECT_EQ(Rect(fill), (NRect{0, 0, 100, 10}));
    EXPECT_EQ(Rect(right), (NRect{80, 10, 20, 10}));
    EXPECT_EQ(Rect(centre), (NRect{40, 20, 20, 10}));
    EXPECT_EQ(Rect(plain), (NRect{0, 30, 20, 10}));
    EXPECT_EQ(Rect(stretched), (NRect{0, 40, 100, 10}));
}

TEST_F(EngineTest, GridFillsLinesAndGridEndStartsANewOne) {
    std::unique_ptr<LayoutNode> grid(Box(false, true, 3));
    std::vector<LayoutNode*> kids;
    // Leaf widths are 10 to 14, so three columns hold {10, 13}, {11, 14} and {12}, giving widths
    // 13, 14 and 12.
    for (int i = 0; i < 5; ++i) kids.push_back(Add(grid.get(), new Leaf(10 + i, 10)));
    LayoutTree(grid.get(), ctx, 0, 0);
    EXPECT_EQ(grid->box->columnWidths, (std::vector<int32_t>{13, 14, 12}));
    EXPECT_EQ(grid->box->rowHeights.size(), 2u);
    EXPECT_EQ(kids[3]->left, 0);
    EXPECT_EQ(kids[3]->top, 10);
    EXPECT_EQ(kids[4]->left, 13);

    // Ending the first line after the second leaf moves leaves 2 to 4 onto line two. The columns
    // become {10, 12}, {11, 13} and {14}, so the fourth leaf lands at 12 + 13.
    kids[1]->lineEnd = true;
    LayoutTree(grid.get(), ctx, 0, 0);
    EXPECT_EQ(kids[2]->left, 0);
    EXPECT_EQ(kids[2]->top, 10);
    EXPECT_EQ(kids[4]->left, 12 + 13); // the third column of the second line
    EXPECT_EQ(grid->box->rowHeights.size(), 2u);
}

TEST_F(EngineTest, GridSpansCoverCellsAndWidenTheLastColumn) {
    // Two columns with a gap of 5: the wide leaf spans both, a and b share a row, and the last
    // leaf runs to the line's end on a third row.
    std::unique_ptr<LayoutNode> grid(Box(false, true, 2, "\x01LSX5\x01"));
    LayoutNode* wide = Add(grid.get(), new Leaf(100, 10, "\x01Lx2\x01"));
    LayoutNode* a = Add(grid.get(), new Leaf(30, 10));
    LayoutNode* b = Add(grid.get(), new Leaf(40, 10));
    LayoutNode* toEnd = Add(grid.get(), new Leaf(5, 10, "\x01Lx-1\x01"));
    LayoutTree(grid.get(), ctx, 0, 0);
    // 30 + 5 + 40 = 75 < 100: the second column takes the 25 left over.
    EXPECT_EQ(grid->box->columnWidths, (std::vector<int32_t>{30, 65}));
    EXPECT_EQ(wide->top, 0);
    EXPECT_EQ(a->top, 10);
    EXPECT_EQ(b->left, 35);
    EXPECT_EQ(toEnd->top, 20);
    EXPECT_EQ(grid->preferredWidth, 100);
}

TEST_F(EngineTest, GridWithoutACountTakesTheLongestLine) {
    // A count of -1 lets the longest line set the column count; here the first line, ended after
    // two leaves, gives two columns.
    std::unique_ptr<LayoutNode> grid(Box(false, true, -1));
    Add(grid.get(), new Leaf(10, 10));
    LayoutNode* second = Add(grid.get(), new Leaf(10, 10));
    second->lineEnd = true;
    Add(grid.get(), new Leaf(10, 10));
    LayoutNode* full = Add(grid.get(), new Leaf(10, 10, "\x01Lx-1\x01"));
    LayoutTree(grid.get(), ctx, 0, 0);
    EXPECT_EQ(grid->box->columnWidths.size(), 2u);
    // Cell 3 is the spanning leaf, which can cover only the one column left on the second line.
    EXPECT_EQ(grid->box->cells[3].columns, 1); // the second line's free cell
    EXPECT_EQ(full->top, 10);
}

TEST_F(EngineTest, VerticalGridsFillColumns) {
    std::unique_ptr<LayoutNode> grid(Box(true, true, 2));
    std::vector<LayoutNode*> kids;
    // In a vertical grid of two rows, leaves 0 and 1 fill the first column and leaf 2 starts the
    // second column at the top.
    for (int i = 0; i < 3; ++i) kids.push_back(Add(grid.get(), new Leaf(10, 10 + i)));
    LayoutTree(grid.get(), ctx, 0, 0);
    EXPECT_EQ(kids[1]->left, 0);
    EXPECT_EQ(kids[1]->top, 12); // the first row is as tall as its tallest child
    EXPECT_EQ(kids[2]->left, 10);
    EXPECT_EQ(kids[2]->top, 0);
}

TEST_F(EngineTest, HiddenItemsTakeNoRoomUnlessTheyKeepTheirCell) {
    std::unique_ptr<LayoutNode> root(Box(false));
    Add(root.get(), new Leaf(10, 10));
    LayoutNode* gone = Add(root.get(), new Leaf(20, 30));
    LayoutNode* kept = Add(root.get(), new Leaf(40, 10, "\x01LHH"));
    LayoutNode* last = Add(root.get(), new Leaf(10, 10));
    LayoutNode* emptyBox = Add(root.get(), Box(true));
    LayoutNode* inside = Add(emptyBox, new Leaf(5, 5));
    // Only the kept leaf keeps its 40-wide cell. The hidden 30-high leaf adds nothing to the
    // height, and the inner box collapses because its only child is hidden.
    gone->hidden = kept->hidden = inside->hidden = true;
    LayoutTree(root.get(), ctx, 0, 0);
    EXPECT_TRUE(gone->collapsed);
    EXPECT_TRUE(emptyBox->collapsed); // no shown child left
    EXPECT_FALSE(root->collapsed);    // the root never collapses that way
    EXPECT_EQ(last->left, 10 + 40);
    EXPECT_EQ(root->preferredHeight, 10);
}

TEST_F(EngineTest, FixedAndMaximumSizesAndTheCaption) {
    std::unique_ptr<LayoutNode> root(Box(true));
    LayoutNode* fixed = Add(root.get(), Box(false));
    // The fixed width overrides the 10 its child would ask for.
    fixed->fixedWidth = 200;
    Add(fixed, new Leaf(10, 10));
    LayoutNode* capped = Add(root.get(), Box(false, false, 0, "\x01LX1\x01"));
    // The weighted box may grow, but its preferred width plus extra must stay at the maximum of
    // 50, although its child wants 80.
    capped->box->maxWidth = 50;
    Add(capped, new Leaf(80, 10));
    LayoutNode* captioned = Add(root.get(), Box(false));
    // The caption's minimum widens the box beyond its child's 10.
    captioned->box->captionMinWidth = 90;
    Add(captioned, new Leaf(10, 10));
    LayoutTree(root.get(), ctx, 300, 100);
    EXPECT_EQ(fixed->preferredWidth, 200);
    EXPECT_EQ(capped->preferredWidth + capped->extraWidth, 50);
    EXPECT_EQ(captioned->preferredWidth, 90);
}

TEST_F(EngineTest, OverlaysCoverTheInnerAreaAndFreeLayoutsPlaceByPosition) {
    std::unique_ptr<LayoutNode> root(Box(false, false, 0, "\x01LbA4\x01"));
    Add(root.get(), new Leaf(100, 50));
    LayoutNode* overlay = Add(root.get(), Box(false, false, 0, "\x01LL\x01LR\x01LT\x01LB"));
    // As an overlay, this box takes no room of its own (108 is 100 plus 4 on each side); it is
    // laid over the inner area at (4, 4) in the parent's 100 x 50.
    overlay->flags = BoxData::kOverlay;
    Add(overlay, new Leaf(10, 10));
    LayoutTree(root.get(), ctx, 0, 0);
    EXPECT_EQ(root->preferredWidth, 108); // the overlay adds nothing
    EXPECT_EQ(Rect(overlay), (NRect{4, 4, 100, 50}));

    std::unique_ptr<LayoutNode> free(Box(false));
    // In a free layout, children go where posX and posY say, and outOfView marks those outside the
    // client area shifted by the scroll.
    free->flags = BoxData::kFree;
    free->fixedWidth = 400;
    free->fixedHeight = 400;
    LayoutNode* near = Add(free.get(), new Leaf(10, 10));
    LayoutNode* far = Add(free.get(), new Leaf(10, 10));
    near->posX = 20;
    near->posY = 30;
    far->posX = 300;
    ctx.clientWidth = 100;
    ctx.clientHeight = 100;
    LayoutTree(free.get(), ctx, 100, 100);
    EXPECT_EQ(Rect(near), (NRect{20, 30, 10, 10}));
    EXPECT_FALSE(near->outOfView);
    EXPECT_TRUE(far->outOfView);
    // Scrolling to 250 shows x 250 to 350. RefreshFreePositioned updates outOfView without a full
    // layout, so the near leaf leaves the view and the far one enters it.
    ctx.scrollX = 250;
    RefreshFreePositioned(free.get(), ctx);
    EXPECT_TRUE(near->outOfView);
    EXPECT_FALSE(far->outOfView);
}

TEST_F(EngineTest, LengthsFollowResolutionAndZoom) {
    Leaf plain(0, 0), unzoomed(0, 0, "\x01LN");
    plain.designDpi = 96;
    struct Case {
        // The value is scaled by target over design resolution and by current over base zoom,
        // where zero zoom values apply no zoom. For example, 100 at 144 over 96 gives 150, and 100
        // at zoom 12 over 10 gives 120. A nonzero result is never below 1, and 0 stays 0.
        int32_t target, design, zoomBase, zoomCurrent, value, expected;
    } cases[] = {
        {96, 96, 0, 0, 100, 100},   {144, 96, 0, 0, 100, 150}, {96, 192, 0, 0, 100, 50},
        {96, 192, 0, 0, 1, 1},      // never below one pixel
        {96, 96, 10, 12, 100, 120}, {96, 96, 12, 10, 1, 1},    {96, 96, 10, 12, 0, 0},
    };
    for (const Case& c : cases) {
        ctx.targetDpi = c.target;
        ctx.zoomBase = c.zoomBase;
        ctx.zoomCurrent = c.zoomCurrent;
        plain.designDpi = c.design;
        EXPECT_EQ(ctx.Length(plain, c.value), c.expected) << c.target << " " << c.design << " " << c.value;
    }
    ctx.targetDpi = 96;
    ctx.zoomBase = 10;
    ctx.zoomCurrent = 20;
    // A leaf flagged against zoom ignores the 20 over 10 zoom.
    EXPECT_EQ(ctx.Length(unzoomed, 50), 50);
    ctx.zoom = false; // the window asks not to be zoomed
    plain.designDpi = 192;
    // With zooming turned off for the whole context, only the resolution applies: 50 at 96 over
    // 192 gives 25.
    EXPECT_EQ(ctx.Length(plain, 50), 25);
}

} // namespace
