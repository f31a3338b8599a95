#pragma once
// The layout engine: plain functions over a tree of LayoutNodes.
//
// A pass first decides which nodes are collapsed (VisibilityPass), then
// measures every node bottom-up (MeasureNode: preferred sizes) and places
// it top-down (PlaceNode: position, extra room, controls moved). Spare room
// goes to children by their weights, the last weighted child taking what the
// integer division leaves; children are aligned in their cells by their
// style. Boxes put children in a row (NHBox) or column (NVBox); grids put
// them in lines of cells (rows of an NHGrid, columns of an NVGrid).
//
// Nothing here needs a window: the context carries what a window would
// give (client size, scroll offsets, resolution and zoom).

#include "ui/platform/Geometry.h"

#include <cstdint>
#include <vector>

class LayoutNode;

// Grids track at most this many columns and rows.
constexpr int32_t kMaxGridCells = 399;

struct LayoutContext {
    bool place = false;          // false: measure pass; true: place pass
    int32_t targetDpi = 96;      // resolution design lengths are converted to (at least 96)
    bool zoom = true;            // the window takes the interface zoom ratio
    int32_t zoomBase = 0;        // the zoom ratio, zoomCurrent / zoomBase (none while either is 0)
    int32_t zoomCurrent = 0;
    int32_t clientWidth = 0;     // the window's client area
    int32_t clientHeight = 0;
    int32_t scrollX = 0;         // the window's scroll offsets
    int32_t scrollY = 0;
    bool tookClientWidth = false; // a self-fitting text used the client width as its wrap width
    bool printing = false;       // the window is a print window

    // A design length of a node (at its designDpi; 0 = 96) in window pixels:
    // a non-zero value v becomes max(1, target x v / design), then zoomed
    // unless the node's style or the window forbids it; at least 1 again.
    int32_t Length(const LayoutNode& node, int32_t design) const;
    // A length already in pixels at the target resolution (margins, gaps),
    // zoomed like Length.
    int32_t Scaled(const LayoutNode& node, int32_t pixels) const;
    // The part of the content visible in the client area.
    NRect VisibleArea() const { return NRect{scrollX, scrollY, clientWidth, clientHeight}; }
};

// Shares of spare room for weights in order: wi x room / W each, the last
// weighted one taking the rest; 0 for weight 0 (and for all when room <= 0).
std::vector<int32_t> ShareSpareRoom(int32_t room, const std::vector<int32_t>& weights);

// Where an item goes in one direction of its cell. cellSize is the cell's
// size, outer the item's outer size, preferred its preferred size; share is
// the room given to it by weight (used when weighted). Returns the offset
// from the cell's start and sets extra (room added to the item's size).
int32_t AlignInCell(int32_t cellSize, int32_t outer, int32_t preferred, bool weighted, int32_t share, bool alignLow,
                    bool alignHigh, bool centre, int32_t& extra);

// Marks collapsed nodes (hidden, inside a collapsed container, or a
// container other than root without a shown child) and hides their controls.
void VisibilityPass(LayoutNode* root);

// Measures a node and, for a layout, its children.
void MeasureNode(LayoutNode* node, LayoutContext& ctx);

// Places a measured node in a cell (window content pixels) and, for a
// layout, its children. shareWidth, shareHeight: the room its container
// gives it by weight; forceWeight treats it as weighted both ways (the root).
void PlaceNode(LayoutNode* node, LayoutContext& ctx, const NRect& cell, int32_t shareWidth, int32_t shareHeight,
               bool forceWeight = false);

// One whole pass over a root the way a window does it: visibility, measure,
// then place at 0,0 in width x height with the root taking all spare room.
void LayoutTree(LayoutNode* root, LayoutContext& ctx, int32_t width, int32_t height);

// After scrolling: children of free-positioning layouts inside the visible
// area get their controls back, the others lose them.
void RefreshFreePositioned(LayoutNode* root, LayoutContext& ctx);
