/*
 * Paints a tree of layout nodes depth first, each visible node getting either alternating grid
 * bands or a flat background, then a border when it has both a pen width and a border colour, then
 * its own Paint. A container always counts as visible, so its children always get their own clip
 * test. A leaf is skipped when its rectangle misses the clip and is not empty. A collapsed node
 * stops the walk for its whole subtree. ItemRect and PointsToPixels supply the geometry and the
 * pen width.
 */
#include "ui/windows/LayoutPaint.h"

#include "ui/platform/Painter.h"
#include "ui/windows/LayoutEngine.h"
#include "ui/windows/LayoutNode.h"

namespace {

// Draws four pen-wide strips inside r, overlapping at the corners; gapWidth cuts a hole in the top
// edge measured from r.x, e.g. width 200, gapFrom 10, gapWidth 50 leaves top pieces 0..10 and
// 60..200.
void Border(Painter& p, const NRect& r, int32_t pen, NColour colour, int32_t gapFrom, int32_t gapWidth) {
    if (r.height <= 0) {
        // Without height only the top line.
        p.FillRect(NRect{r.x, r.y, r.width, pen}, colour);
        return;
    }
    if (gapWidth > 0) {
        p.FillRect(NRect{r.x, r.y, gapFrom, pen}, colour);
        p.FillRect(NRect{r.x + gapFrom + gapWidth, r.y, r.width - gapFrom - gapWidth, pen}, colour);
    } else {
        p.FillRect(NRect{r.x, r.y, r.width, pen}, colour);
    }
    p.FillRect(NRect{r.x, r.y, pen, r.height}, colour);
    p.FillRect(NRect{r.Right() - pen, r.y, pen, r.height}, colour);
    p.FillRect(NRect{r.x, r.Bottom() - pen, r.width, pen}, colour);
}

// Fills the odd rows 1, 3, 5… of a grid, each widened by half the row gap above and the rest below
// so neighbouring bands meet mid-gap (gapY 5: 2 above, 3 below); kBandFull spans the margins too.
void Bands(LayoutNode& node, Painter& p, const LayoutContext& ctx) {
    const BoxData& b = *node.box;
    const NStyle& s = node.Style();
    const NColour colour = s.background != kNoColour ? s.background : kBandColour;
    const int32_t gapY = ctx.Scaled(node, s.gapY);
    const bool full = (node.flags & BoxData::kBandFull) != 0;
    const int32_t x = full ? node.left : node.left + node.MarginLeft(ctx);
    const int32_t width = full ? node.preferredWidth + node.extraWidth
                               : node.preferredWidth + node.extraWidth - node.MarginLeft(ctx) - node.MarginRight(ctx);
    for (size_t row = 1; row < b.rowHeights.size() && row < b.rowTops.size(); row += 2) {
        const int32_t above = gapY / 2;
        const int32_t below = gapY - above;
        p.FillRect(NRect{x, b.rowTops[row] - above, width, b.rowHeights[row] + above + below}, colour);
    }
    // One 1-pixel rule in the border colour sits mid-gap under row 0, e.g. row top 10, height 20,
    // gapY 6 gives y 33.
    if (gapY > 0 && !b.rowHeights.empty() && !b.rowTops.empty()) {
        const int32_t y = b.rowTops[0] + b.rowHeights[0] + gapY / 2;
        p.FillRect(NRect{x, y, width, 1}, node.Style().borderColour);
    }
}

void PaintNode(LayoutNode* node, Painter& p, const LayoutContext& ctx, const NRect& clip) {
    if (node->collapsed) return;
    const NStyle& s = node->Style();
    const NRect rect = ItemRect(*node, ctx);
    // Empty rectangles also pass, so zero-size nodes still reach their own Paint.
    const bool visible = node->IsLayout() || rect.Intersects(clip) || rect.IsEmpty();
    if (visible) {
        // Bands replace the background only for a horizontal banded grid whose rows have already
        // been measured.
        if (node->IsLayout() && node->box->grid && !node->box->vertical && (node->flags & BoxData::kBanded) &&
            !node->box->rowHeights.empty()) {
            Bands(*node, p, ctx);
        } else if (s.background != kNoColour) {
            p.FillRect(rect, s.background);
        }
        int32_t pen = ctx.Scaled(*node, s.outlineWidth);
        // The scaled outline width wins; borderPoints is used only when the outline gives no
        // positive pen.
        if (pen <= 0 && s.borderPoints > 0) pen = PointsToPixels(s.borderPoints, ctx.targetDpi);
        if (pen > 0 && s.borderColour != kNoColour) {
            int32_t gapFrom = 0, gapWidth = 0;
            // Only containers carry a gap in the top edge; leaves get closed borders.
            if (node->IsLayout()) {
                gapFrom = ctx.Length(*node, node->box->gapFrom);
                gapWidth = ctx.Length(*node, node->box->gapWidth);
            }
            Border(p, rect, pen, s.borderColour, gapFrom, gapWidth);
        }
        node->Paint(p, ctx);
    }
    // Children are visited even when their parent failed the clip test.
    for (LayoutNode* child : node->children) PaintNode(child, p, ctx, clip);
}

} // namespace

// A container's rectangle starts at its left and top, margins included; a leaf is shifted in by
// its left and top margins. Both sizes are preferred plus extra.
NRect ItemRect(const LayoutNode& node, const LayoutContext& ctx) {
    if (node.IsLayout())
        return NRect{node.left, node.top, node.preferredWidth + node.extraWidth, node.preferredHeight + node.extraHeight};
    return NRect{node.left + node.MarginLeft(ctx), node.top + node.MarginTop(ctx),
                 node.preferredWidth + node.extraWidth, node.preferredHeight + node.extraHeight};
}

int32_t PointsToPixels(int32_t hundredths, int32_t dpi) {
    if (dpi < 96) dpi = 96;
    // Adds half of 9600 to round half up, in 64 bits so the product cannot overflow; e.g. 150 at
    // 96 dpi gives (14400+4800)/9600 = 2. Dpi below 96 is raised to 96, and zero or negative
    // results become 1.
    const int64_t v = (static_cast<int64_t>(hundredths) * dpi + 4800) / 9600;
    return v < 1 ? 1 : static_cast<int32_t>(v);
}

void PaintTree(LayoutNode* root, Painter& painter, const LayoutContext& ctx) {
    if (root) PaintNode(root, painter, ctx, painter.ClipBounds());
}
