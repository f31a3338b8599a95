/*
 * Lays out a tree of LayoutNode objects in three passes. A visibility pass marks collapsed nodes
 * and hides their controls. A measure pass, run with ctx.place false, computes preferred sizes
 * bottom up; layouts are measured from their children as boxes, grids or free areas. A place pass,
 * run with ctx.place true, goes top down: it gives each node a cell, aligns the node within it and
 * splits spare room among the children by weight. LayoutContext converts design lengths for DPI
 * and zoom. RefreshFreePositioned later re-checks whether free children are out of view without
 * laying the tree out again.
 */
#include "ui/windows/LayoutEngine.h"

#include "ui/windows/LayoutNode.h"

#include <algorithm>

namespace {

// Turns negative values into 0.
int32_t AtLeast0(int64_t v) { return v > 0 ? static_cast<int32_t>(v) : 0; }

// Overlay layouts cover the parent's whole inner area and take no part in the flow or the grid
// cells.
bool IsOverlay(const LayoutNode* node) { return node->IsLayout() && (node->flags & BoxData::kOverlay); }

// A collapsed child that claims no room at all.
bool TakesNoRoom(const LayoutNode* child) {
    // A collapsed child that expands in neither direction is skipped by both measure and place.
    const NStyle& s = child->Style();
    return child->collapsed && !s.expandH && !s.expandV;
}

// Counted in a direction: shown, or collapsed but claiming room that way.
bool CountsAcross(const LayoutNode* child) { return !child->collapsed || child->Style().expandH; }
bool CountsDown(const LayoutNode* child) { return !child->collapsed || child->Style().expandV; }

// Collapses every node below as well, whatever its own state, and hides its controls.
void CollapseSubtree(LayoutNode* node) {
    node->collapsed = true;
    node->HideControls();
    for (LayoutNode* child : node->children) CollapseSubtree(child);
}

// Returns whether the node ends up collapsed. Hidden nodes collapse with their whole subtree. A
// non-root layout with no shown child (embedded children do not count) collapses unless it expands
// in some direction. Other nodes collapse only when hidden.
bool Visibility(LayoutNode* node, bool isRoot) {
    if (node->hidden) {
        CollapseSubtree(node);
        return true;
    }
    bool anyShown = false;
    for (LayoutNode* child : node->children)
        if (!Visibility(child, false) && !child->embeddedIn) anyShown = true;
    bool collapsed = false;
    if (node->IsLayout() && !isRoot && !anyShown) {
        const NStyle& s = node->Style();
        collapsed = !s.expandH && !s.expandV;
    }
    // Also clears a collapse left by an earlier pass; this pass only ever hides controls.
    node->collapsed = collapsed;
    if (collapsed) node->HideControls();
    return collapsed;
}

// --- boxes ---------------------------------------------------------------------------

void MeasureBox(LayoutNode* node, LayoutContext& ctx) {
    // The flow size sums the outer sizes of the counted children plus the gaps between them; the
    // cross size is the largest. A horizontal box of widths 40, 60 and 20 with gap 5 gets 130;
    // heights 10, 25 and 15 give 25. Margins are added later in MeasureLayout.
    BoxData& b = *node->box;
    const bool vertical = b.vertical;
    const int32_t gap = ctx.Scaled(*node, vertical ? node->Style().gapY : node->Style().gapX);
    int64_t flow = 0;
    int32_t cross = 0;
    int32_t counted = 0;
    for (LayoutNode* child : node->children) {
        if (child->embeddedIn || TakesNoRoom(child)) continue;
        MeasureNode(child, ctx);
        // Overlays are measured, because placing needs their size, but they add nothing to the
        // content.
        if (IsOverlay(child)) continue;
        const bool inFlow = vertical ? CountsDown(child) : CountsAcross(child);
        const bool inCross = vertical ? CountsAcross(child) : CountsDown(child);
        if (inFlow) {
            flow += vertical ? child->OuterHeight(ctx) : child->OuterWidth(ctx);
            ++counted;
        }
        if (inCross) cross = std::max(cross, vertical ? child->OuterWidth(ctx) : child->OuterHeight(ctx));
    }
    // Gaps go only between counted children, so a single child gets none.
    if (counted > 1) flow += static_cast<int64_t>(gap) * (counted - 1);
    b.contentWidth = vertical ? cross : AtLeast0(flow);
    b.contentHeight = vertical ? AtLeast0(flow) : cross;
}

void PlaceBoxChildren(LayoutNode* node, LayoutContext& ctx) {
    BoxData& b = *node->box;
    const bool vertical = b.vertical;
    const int32_t innerX = node->left + node->MarginLeft(ctx);
    const int32_t innerY = node->top + node->MarginTop(ctx);
    // The inner area is the preferred size plus the extra handed down by the parent, minus the
    // margins.
    const int32_t innerW =
        AtLeast0(int64_t(node->preferredWidth) + node->extraWidth - node->MarginLeft(ctx) - node->MarginRight(ctx));
    const int32_t innerH =
        AtLeast0(int64_t(node->preferredHeight) + node->extraHeight - node->MarginTop(ctx) - node->MarginBottom(ctx));
    const int32_t gap = ctx.Scaled(*node, vertical ? node->Style().gapY : node->Style().gapX);

    // Weights are gathered with the same filter and order as the placing loop, so shares[index]
    // matches the child it is given to.
    std::vector<int32_t> weights;
    for (LayoutNode* child : node->children) {
        if (child->embeddedIn || TakesNoRoom(child) || IsOverlay(child)) continue;
        if (vertical ? CountsDown(child) : CountsAcross(child))
            weights.push_back(vertical ? child->Style().weightY : child->Style().weightX);
    }
    // No spare room, or negative room, leaves every share at 0.
    const int32_t room = vertical ? innerH - b.contentHeight : innerW - b.contentWidth;
    const std::vector<int32_t> shares = ShareSpareRoom(room, weights);

    int64_t at = vertical ? innerY : innerX;
    size_t index = 0;
    for (LayoutNode* child : node->children) {
        if (child->embeddedIn || TakesNoRoom(child)) continue;
        const int32_t px = ctx.Length(*child, child->posX);
        const int32_t py = ctx.Length(*child, child->posY);
        if (IsOverlay(child)) {
            // A shown overlay's cell is the whole inner area, and its spare room in both
            // directions is passed as its share.
            if (child->collapsed) continue;
            const NRect cell{innerX + px, innerY + py, innerW, innerH};
            PlaceNode(child, ctx, cell, AtLeast0(int64_t(innerW) - child->OuterWidth(ctx)),
                      AtLeast0(int64_t(innerH) - child->OuterHeight(ctx)));
            continue;
        }
        if (!(vertical ? CountsDown(child) : CountsAcross(child))) continue;
        // A child a text let go since the measure has no share of the room.
        const int32_t share = index < shares.size() ? shares[index++] : 0;
        const int32_t outerFlow = vertical ? child->OuterHeight(ctx) : child->OuterWidth(ctx);
        // The child's cell in the flow is its outer size plus its share of the spare room.
        const int32_t cellFlow = outerFlow + share;
        // A collapsed child that still claims room is not placed, but its cell still advances the
        // position below, so the room stays empty.
        if (!child->collapsed) {
            if (vertical) {
                const NRect cell{innerX + px, static_cast<int32_t>(at) + py, innerW, cellFlow};
                // Only a child weighted across gets the cross-direction spare room; any other
                // child is aligned within the full cross size.
                const int32_t crossShare = child->Style().weightX ? AtLeast0(int64_t(innerW) - child->OuterWidth(ctx)) : 0;
                PlaceNode(child, ctx, cell, crossShare, share);
            } else {
                const NRect cell{static_cast<int32_t>(at) + px, innerY + py, cellFlow, innerH};
                const int32_t crossShare = child->Style().weightY ? AtLeast0(int64_t(innerH) - child->OuterHeight(ctx)) : 0;
                PlaceNode(child, ctx, cell, share, crossShare);
            }
        }
        at += cellFlow + gap;
    }
}

// --- grids -----------------------------------------------------------------------------

int32_t CellsPerLine(int32_t iGrid) {
    // -1 or anything above kMaxGridCells means kMaxGridCells cells; 0 or negative means 1.
    if (iGrid == -1 || iGrid > kMaxGridCells) return kMaxGridCells;
    return iGrid < 1 ? 1 : iGrid;
}

// The grid's children that take cells, in order.
std::vector<LayoutNode*> GridChildren(LayoutNode* node) {
    std::vector<LayoutNode*> list;
    for (LayoutNode* child : node->children)
        if (!child->embeddedIn && !TakesNoRoom(child) && !IsOverlay(child)) list.push_back(child);
    return list;
}

// Gives each child its cell: children fill a line in order; a child with
// lineEnd ends its line; spans cover several cells (-1: to the end of the
// line); cells covered by a span from an earlier line are skipped.
void AssignCells(LayoutNode* node, const std::vector<LayoutNode*>& list) {
    BoxData& b = *node->box;
    const bool autoLine = b.cellsPerLine == -1;
    const int32_t perLine = CellsPerLine(b.cellsPerLine);
    // Cells taken by spans reaching into later lines: taken[line][cell].
    std::vector<std::vector<char>> taken;
    // Cells outside the table count as free, so the table grows only as far as spans reserve
    // cells.
    auto isTaken = [&](int32_t line, int32_t cell) {
        return line < static_cast<int32_t>(taken.size()) && cell < static_cast<int32_t>(taken[line].size()) &&
               taken[line][cell];
    };
    auto take = [&](int32_t line, int32_t cell) {
        if (line >= static_cast<int32_t>(taken.size())) taken.resize(line + 1);
        if (cell >= static_cast<int32_t>(taken[line].size())) taken[line].resize(cell + 1, 0);
        taken[line][cell] = 1;
    };

    struct Along {
        int32_t line, cell, along, across;
        bool toEnd;
    };
    std::vector<Along> slots;
    slots.reserve(list.size());
    int32_t line = 0, cell = 0, longest = 0;
    for (LayoutNode* child : list) {
        const NStyle& s = child->Style();
        // Along the line: spanX in rows of an NHGrid, spanY in columns of an NVGrid.
        int32_t along = b.vertical ? s.spanY : s.spanX;
        int32_t across = b.vertical ? s.spanX : s.spanY;
        const bool toEnd = along == -1;
        if (along < 1) along = 1;
        if (across < 1) across = 1;
        for (;;) {
            while (cell < perLine && isTaken(line, cell)) ++cell;
            if (cell < perLine) break;
            if (line < kMaxGridCells - 1) ++line;
            cell = 0;
            if (line == kMaxGridCells - 1) break;
        }
        if (cell >= perLine) cell = perLine - 1;
        // A span of -1 reaches the end of the line: with 4 cells per line, starting at cell 1 it
        // covers 3 cells.
        if (toEnd) along = perLine - cell;
        if (cell + along > perLine) along = perLine - cell;
        // Spans across lines are cut at the last line.
        if (line + across > kMaxGridCells) across = kMaxGridCells - line;
        slots.push_back({line, cell, along, across, toEnd});
        // Cells on the current line need no reservation, because cell moves past the span just
        // below.
        for (int32_t l = line + 1; l < line + across; ++l)
            for (int32_t c = cell; c < cell + along; ++c) take(l, c);
        cell += along;
        // With automatic line length, a span to the end counts only its first cell, because its
        // real length is decided once the longest line is known.
        longest = std::max(longest, toEnd && autoLine ? cell - along + 1 : cell);
        if (child->lineEnd && line < kMaxGridCells - 1) {
            ++line;
            cell = 0;
        }
    }
    // With iGrid -1 a line is as long as the longest line used.
    if (autoLine) {
        // Spans to the end now reach the longest line used, and always cover at least one cell.
        for (Along& a : slots)
            if (a.toEnd) a.along = std::max(1, longest - a.cell);
    }
    b.cells.clear();
    b.cells.reserve(slots.size());
    for (const Along& a : slots) {
        BoxData::Cell c;
        // Lines become columns in a vertical grid and rows otherwise.
        if (b.vertical) {
            c.column = a.line;
            c.columns = a.across;
            c.row = a.cell;
            c.rows = a.along;
        } else {
            c.row = a.line;
            c.rows = a.across;
            c.column = a.cell;
            c.columns = a.along;
        }
        b.cells.push_back(c);
    }
}

// Sizes of the columns or rows, each the largest outer size of the children
// in one cell there; a spanning child larger than its cells adds the
// difference to the last of them.
void TrackSizes(std::vector<int32_t>& sizes, int32_t gap, const std::vector<LayoutNode*>& list,
                const std::vector<BoxData::Cell>& cells, bool columns, const LayoutContext& ctx) {
    // The first pass grows the list to cover every span and sizes each track from the children
    // that occupy only that track. The second pass runs in child order, so each spanning child
    // sees any growth added by earlier ones.
    for (size_t i = 0; i < list.size(); ++i) {
        const BoxData::Cell& c = cells[i];
        const int32_t start = columns ? c.column : c.row;
        const int32_t span = columns ? c.columns : c.rows;
        if (static_cast<int32_t>(sizes.size()) < start + span) sizes.resize(start + span, 0);
        if (span != 1 || !(columns ? CountsAcross(list[i]) : CountsDown(list[i]))) continue;
        const int32_t outer = columns ? list[i]->OuterWidth(ctx) : list[i]->OuterHeight(ctx);
        sizes[start] = std::max(sizes[start], outer);
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const BoxData::Cell& c = cells[i];
        const int32_t start = columns ? c.column : c.row;
        const int32_t span = columns ? c.columns : c.rows;
        if (span == 1 || !(columns ? CountsAcross(list[i]) : CountsDown(list[i]))) continue;
        int64_t covered = static_cast<int64_t>(gap) * (span - 1);
        for (int32_t k = start; k < start + span; ++k) covered += sizes[k];
        const int32_t outer = columns ? list[i]->OuterWidth(ctx) : list[i]->OuterHeight(ctx);
        // Columns 30 and 40 with gap 5 cover 75; a spanning child 90 wide raises the last column
        // to 55.
        if (outer > covered) sizes[start + span - 1] += static_cast<int32_t>(outer - covered);
    }
}

int64_t Total(const std::vector<int32_t>& sizes, int32_t gap) {
    int64_t total = 0;
    for (int32_t s : sizes) total += s;
    // Gaps go only between tracks.
    if (sizes.size() > 1) total += static_cast<int64_t>(gap) * static_cast<int64_t>(sizes.size() - 1);
    return total;
}

bool Banded(const LayoutNode* node) {
    return node->box->grid && !node->box->vertical && (node->flags & BoxData::kBanded);
}

void MeasureGrid(LayoutNode* node, LayoutContext& ctx) {
    BoxData& b = *node->box;
    for (LayoutNode* child : node->children)
        if (!child->embeddedIn && !TakesNoRoom(child)) MeasureNode(child, ctx);
    // The cells once the children are measured: a text measured just now may
    // have taken a sibling into its lines or let one go.
    const std::vector<LayoutNode*> list = GridChildren(node);
    AssignCells(node, list);
    const int32_t gapX = ctx.Scaled(*node, node->Style().gapX);
    const int32_t gapY = ctx.Scaled(*node, node->Style().gapY);
    b.columnWidths.clear();
    b.rowHeights.clear();
    TrackSizes(b.columnWidths, gapX, list, b.cells, true, ctx);
    TrackSizes(b.rowHeights, gapY, list, b.cells, false, ctx);
    b.contentWidth = AtLeast0(Total(b.columnWidths, gapX));
    int64_t height = Total(b.rowHeights, gapY);
    // A banded grid adds one extra gap; half of it goes above the first band when placing.
    if (Banded(node) && !b.rowHeights.empty()) height += gapY;
    b.contentHeight = AtLeast0(height);
}

// The weight of each column (or row): the largest weight of a child that
// lies in that one column.
std::vector<int32_t> TrackWeights(const std::vector<LayoutNode*>& list, const std::vector<BoxData::Cell>& cells,
                                  size_t count, bool columns) {
    // Every weighted child, spanning or not, counts towards the last track it covers, the same
    // track that TrackSizes grows for oversized spans.
    std::vector<int32_t> weights(count, 0);
    for (size_t i = 0; i < list.size() && i < cells.size(); ++i) {
        const BoxData::Cell& c = cells[i];
        const int32_t start = columns ? c.column : c.row;
        const int32_t span = columns ? c.columns : c.rows;
        const int32_t w = columns ? list[i]->Style().weightX : list[i]->Style().weightY;
        const size_t last = static_cast<size_t>(start + span - 1);
        if (w > 0 && last < count) weights[last] = std::max(weights[last], w);
    }
    return weights;
}

void PlaceGridChildren(LayoutNode* node, LayoutContext& ctx) {
    BoxData& b = *node->box;
    const std::vector<LayoutNode*> list = GridChildren(node);
    const int32_t innerX = node->left + node->MarginLeft(ctx);
    const int32_t innerY = node->top + node->MarginTop(ctx);
    const int32_t innerW =
        AtLeast0(int64_t(node->preferredWidth) + node->extraWidth - node->MarginLeft(ctx) - node->MarginRight(ctx));
    const int32_t innerH =
        AtLeast0(int64_t(node->preferredHeight) + node->extraHeight - node->MarginTop(ctx) - node->MarginBottom(ctx));
    const int32_t gapX = ctx.Scaled(*node, node->Style().gapX);
    const int32_t gapY = ctx.Scaled(*node, node->Style().gapY);

    // These are working copies. Only the grown row heights are stored back below, together with
    // the row tops; the column widths keep their measured values.
    std::vector<int32_t> widths = b.columnWidths;
    std::vector<int32_t> heights = b.rowHeights;
    const std::vector<int32_t> wShares =
        ShareSpareRoom(innerW - b.contentWidth, TrackWeights(list, b.cells, widths.size(), true));
    const std::vector<int32_t> hShares =
        ShareSpareRoom(innerH - b.contentHeight, TrackWeights(list, b.cells, heights.size(), false));
    for (size_t i = 0; i < widths.size(); ++i) widths[i] += wShares[i];
    for (size_t i = 0; i < heights.size(); ++i) heights[i] += hShares[i];

    // xs[i] is the left edge of column i. A cell's width runs to the next column edge minus one
    // gap, so spans include the inner gaps: with widths 30 and 40, gap 5 and innerX 10, xs is 10,
    // 45, 90, and a span over both is 75 wide.
    std::vector<int32_t> xs(widths.size() + 1), ys(heights.size() + 1);
    xs[0] = innerX;
    for (size_t i = 0; i < widths.size(); ++i) xs[i + 1] = xs[i] + widths[i] + gapX;
    // A banded grid leaves half a gap above its first band.
    ys[0] = innerY + (Banded(node) && !heights.empty() ? gapY / 2 : 0);
    for (size_t i = 0; i < heights.size(); ++i) ys[i + 1] = ys[i] + heights[i] + gapY;
    b.rowHeights = heights;
    b.rowTops.assign(ys.begin(), ys.end() - 1);

    // The cells are those of the measure; should a text have taken or let
    // go of a child since, the cells go as far as they go (a later pass
    // puts the children right).
    for (size_t i = 0; i < list.size() && i < b.cells.size(); ++i) {
        LayoutNode* child = list[i];
        if (child->collapsed) continue;
        const BoxData::Cell& c = b.cells[i];
        const int32_t px = ctx.Length(*child, child->posX);
        const int32_t py = ctx.Length(*child, child->posY);
        const NRect cell{xs[c.column] + px, ys[c.row] + py, xs[c.column + c.columns] - gapX - xs[c.column],
                         ys[c.row + c.rows] - gapY - ys[c.row]};
        // Like a box, a grid gives cell room as a share only to children weighted in that
        // direction.
        const int32_t shareW = child->Style().weightX ? AtLeast0(int64_t(cell.width) - child->OuterWidth(ctx)) : 0;
        const int32_t shareH = child->Style().weightY ? AtLeast0(int64_t(cell.height) - child->OuterHeight(ctx)) : 0;
        PlaceNode(child, ctx, cell, shareW, shareH);
    }
    // Overlays are placed after the cells, each over the whole inner area.
    for (LayoutNode* child : node->children) {
        if (!IsOverlay(child) || child->collapsed) continue;
        const NRect cell{innerX + ctx.Length(*child, child->posX), innerY + ctx.Length(*child, child->posY), innerW,
                         innerH};
        PlaceNode(child, ctx, cell, AtLeast0(int64_t(innerW) - child->OuterWidth(ctx)),
                  AtLeast0(int64_t(innerH) - child->OuterHeight(ctx)));
    }
}

// --- free positioning ------------------------------------------------------------------

void PlaceFreeChildren(LayoutNode* node, LayoutContext& ctx) {
    const NRect visible = ctx.VisibleArea();
    for (LayoutNode* child : node->children) {
        if (child->collapsed || child->embeddedIn) continue;
        // Free children sit at their own offsets from the node's outer corner, ignoring margins,
        // at their outer size, with no share.
        const NRect cell{node->left + ctx.Length(*child, child->posX), node->top + ctx.Length(*child, child->posY),
                         child->OuterWidth(ctx), child->OuterHeight(ctx)};
        // outOfView is set before PlaceNode, so the child's Placed call already sees it.
        child->outOfView = !cell.Intersects(visible);
        PlaceNode(child, ctx, cell, 0, 0);
    }
}

// --- layouts -----------------------------------------------------------------------------

void MeasureLayout(LayoutNode* node, LayoutContext& ctx) {
    BoxData& b = *node->box;
    int32_t width, height;
    // A free layout's size comes only from its fixed size; its children are measured but add no
    // content.
    if (node->flags & BoxData::kFree) {
        for (LayoutNode* child : node->children)
            if (!child->embeddedIn && !TakesNoRoom(child)) MeasureNode(child, ctx);
        b.contentWidth = b.contentHeight = 0;
        width = ctx.Length(*node, node->fixedWidth);
        height = ctx.Length(*node, node->fixedHeight);
    } else {
        if (b.grid) MeasureGrid(node, ctx);
        else MeasureBox(node, ctx);
        const int32_t mw = node->MarginLeft(ctx) + node->MarginRight(ctx);
        const int32_t mh = node->MarginTop(ctx) + node->MarginBottom(ctx);
        // Without a fixed size, the content plus margins is used; when the content is empty the
        // size is 0 and margins are not counted.
        width = node->fixedWidth ? ctx.Length(*node, node->fixedWidth) : (b.contentWidth ? b.contentWidth + mw : 0);
        height = node->fixedHeight ? ctx.Length(*node, node->fixedHeight) : (b.contentHeight ? b.contentHeight + mh : 0);
        // The caption's minimum width applies only to a layout that has some size.
        if ((width > 0 || height > 0) && width < b.captionMinWidth) width = b.captionMinWidth;
    }
    if (b.maxWidth > 0 && width > b.maxWidth) width = b.maxWidth;
    if (b.maxHeight > 0 && height > b.maxHeight) height = b.maxHeight;
    node->preferredWidth = width;
    node->preferredHeight = height;
}

} // namespace

// --- the context --------------------------------------------------------------------------

int32_t LayoutContext::Scaled(const LayoutNode& node, int32_t pixels) const {
    // Zoom applies only when both heights are positive and differ, the context zooms and the node
    // allows it. A nonzero length never becomes 0: 10 with heights 13 and 21 becomes 16.
    if (pixels == 0 || zoomBase <= 0 || zoomCurrent <= 0 || zoomBase == zoomCurrent) return pixels;
    if (!zoom || node.Style().noZoom) return pixels;
    const int64_t v = static_cast<int64_t>(pixels) * zoomCurrent / zoomBase;
    if (v == 0) return pixels > 0 ? 1 : -1;
    return static_cast<int32_t>(v);
}

int32_t LayoutContext::Length(const LayoutNode& node, int32_t design) const {
    if (design == 0) return 0;
    // Design lengths are at the node's DPI (96 when unset) and are converted to the target DPI (at
    // least 96): 10 at 96 to 144 is 15.
    const int32_t from = node.designDpi > 0 ? node.designDpi : 96;
    const int32_t to = targetDpi < 96 ? 96 : targetDpi;
    int64_t v = static_cast<int64_t>(to) * design / from;
    if (v == 0) v = design > 0 ? 1 : -1;
    // Bounding the result to a quarter of the int32 range lets up to four such lengths be added
    // without overflow.
    if (v > INT32_MAX / 4) v = INT32_MAX / 4;
    if (v < -INT32_MAX / 4) v = -INT32_MAX / 4;
    return Scaled(node, static_cast<int32_t>(v));
}

// --- shared arithmetic -------------------------------------------------------------------------

std::vector<int32_t> ShareSpareRoom(int32_t room, const std::vector<int32_t>& weights) {
    // Room is split in proportion to positive weights, truncating, and the last weighted entry
    // takes the remainder, so the shares add up to the room exactly: room 10 with weights 1, 0, 2
    // gives 3, 0, 7.
    std::vector<int32_t> shares(weights.size(), 0);
    if (room <= 0) return shares;
    int64_t total = 0;
    size_t last = weights.size();
    for (size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] > 0) {
            total += weights[i];
            last = i;
        }
    }
    if (total == 0) return shares;
    int64_t given = 0;
    for (size_t i = 0; i < weights.size(); ++i) {
        if (weights[i] <= 0) continue;
        const int64_t share = i == last ? room - given : static_cast<int64_t>(weights[i]) * room / total;
        shares[i] = static_cast<int32_t>(share);
        given += share;
    }
    return shares;
}

int32_t AlignInCell(int32_t cellSize, int32_t outer, int32_t preferred, bool weighted, int32_t share, bool alignLow,
                    bool alignHigh, bool centre, int32_t& extra) {
    // Room is the share for a weighted node, otherwise what the cell leaves beyond the outer size.
    const int32_t room = weighted ? (share > 0 ? share : 0) : AtLeast0(int64_t(cellSize) - outer);
    extra = 0;
    // Aligned at both ends, the node stretches: offset 0, and all the room becomes extra size.
    if (alignLow && alignHigh) {
        extra = room;
        return 0;
    }
    if (alignHigh) return room;
    // For example, a cell 100 wide and an unweighted node 40 wide, centred, gives offset 30.
    if (centre) return room / 2;
    extra = weighted ? room : 0;
    // An unweighted node with no preferred size and no share stretches to fill the cell.
    if (preferred == 0 && !weighted && share == 0) extra = AtLeast0(int64_t(cellSize) - outer);
    return 0;
}

// --- passes ---------------------------------------------------------------------------------------

void VisibilityPass(LayoutNode* root) {
    if (root) Visibility(root, true);
}

void MeasureNode(LayoutNode* node, LayoutContext& ctx) {
    if (node->IsLayout()) MeasureLayout(node, ctx);
    else node->Measure(ctx);
    // Preferred sizes are never negative after measuring, whatever Measure produced.
    if (node->preferredWidth < 0) node->preferredWidth = 0;
    if (node->preferredHeight < 0) node->preferredHeight = 0;
}

void PlaceNode(LayoutNode* node, LayoutContext& ctx, const NRect& cell, int32_t shareWidth, int32_t shareHeight,
               bool forceWeight) {
    const NStyle& s = node->Style();
    int32_t extraW = 0, extraH = 0;
    // forceWeight treats both directions as weighted; LayoutTree passes it for the root.
    const int32_t dx = AlignInCell(cell.width, node->OuterWidth(ctx), node->preferredWidth, forceWeight || s.weightX,
                                   shareWidth, s.alignLeft, s.alignRight, s.centreX, extraW);
    const int32_t dy = AlignInCell(cell.height, node->OuterHeight(ctx), node->preferredHeight,
                                   forceWeight || s.weightY, shareHeight, s.alignTop, s.alignBottom, s.centreY, extraH);
    // The cap applies to the extra size only, after alignment has already fixed the offset.
    if (node->box) {
        // A layout grows by its share up to its maximum size.
        if (node->box->maxWidth > 0 && node->preferredWidth + extraW > node->box->maxWidth)
            extraW = AtLeast0(int64_t(node->box->maxWidth) - node->preferredWidth);
        if (node->box->maxHeight > 0 && node->preferredHeight + extraH > node->box->maxHeight)
            extraH = AtLeast0(int64_t(node->box->maxHeight) - node->preferredHeight);
    }
    node->left = cell.x + dx;
    node->top = cell.y + dy;
    node->extraWidth = extraW;
    node->extraHeight = extraH;
    node->placed = true;
    // Children are placed after the node's own extra size is set, because their inner area
    // includes it; Placed runs after the whole subtree.
    if (node->box) {
        if (node->flags & BoxData::kFree) PlaceFreeChildren(node, ctx);
        else if (node->box->grid) PlaceGridChildren(node, ctx);
        else PlaceBoxChildren(node, ctx);
    }
    node->Placed(ctx);
}

void LayoutTree(LayoutNode* root, LayoutContext& ctx, int32_t width, int32_t height) {
    if (!root) return;
    VisibilityPass(root);
    ctx.place = false;
    // Measuring runs with place false; a collapsed root is then neither placed nor has its Placed
    // called.
    MeasureNode(root, ctx);
    if (root->collapsed) return;
    ctx.place = true;
    // The root gets the whole area, and all spare room is its share in both directions.
    PlaceNode(root, ctx, NRect{0, 0, width, height}, AtLeast0(int64_t(width) - root->OuterWidth(ctx)),
              AtLeast0(int64_t(height) - root->OuterHeight(ctx)), true);
}

void RefreshFreePositioned(LayoutNode* root, LayoutContext& ctx) {
    if (!root || root->collapsed) return;
    if (root->IsLayout() && (root->flags & BoxData::kFree)) {
        const NRect visible = ctx.VisibleArea();
        for (LayoutNode* child : root->children) {
            if (child->collapsed || !child->placed) continue;
            // This rectangle includes the extra size, and only children placed at least once are
            // checked.
            const NRect r{child->left, child->top, child->OuterWidth(ctx) + child->extraWidth,
                          child->OuterHeight(ctx) + child->extraHeight};
            const bool out = !r.Intersects(visible);
            // Placed is called again only for children whose out-of-view state changed.
            if (out != child->outOfView) {
                child->outOfView = out;
                child->Placed(ctx);
            }
        }
    }
    // The recursion reaches free layouts at any depth; collapsed subtrees stop at the first check.
    for (LayoutNode* child : root->children) RefreshFreePositioned(child, ctx);
}
