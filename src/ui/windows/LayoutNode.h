#pragma once
// LayoutNode: what the layout engine and the windows see of an item.
//
// Every item of a window (layouts, texts, pictures, entries ...) is a
// LayoutNode: a node of the window's item tree with the geometry the layout
// passes compute, its style record and, for layouts, the container data in
// `box`. The item classes add names, texts, controls and commands; the
// engine (LayoutEngine.h) works on nodes only, so it runs without a window.
//
// Sizes are window pixels. For a leaf, the preferred size excludes its
// margins (which lie outside it); for a layout, the preferred size includes
// its margins (which lie inside it, around the children).

#include "base/NObject.h"
#include "session/NRegistry.h"
#include "ui/platform/Accessibility.h"
#include "ui/platform/Geometry.h"
#include "ui/windows/NStyle.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class NPrintWin;
class NWin;
class Painter;
struct LayoutContext;

// Container data of a layout (NHBox, NVBox, NHGrid, NVGrid).
struct BoxData {
    static constexpr int32_t kOverlay = 0x10;   // lFlags: placed over the parent's inner area
    static constexpr int32_t kFree = 0x20;      // lFlags: children at their own positions
    static constexpr int32_t kBanded = 0x100;   // lFlags of a grid: every second row filled
    static constexpr int32_t kBandFull = 0x200; // with kBanded: bands over the full width

    bool vertical = false;     // NVBox, NVGrid
    bool grid = false;         // NHGrid, NVGrid
    int32_t cellsPerLine = 0;  // iGrid of a grid
    int32_t maxWidth = 0;      // "SetMaxSize"; 0 = none
    int32_t maxHeight = 0;
    int32_t captionMinWidth = 0; // the caption's width plus 30, 0 without caption
    // Room the frame takes inside the margins, on each side.
    int32_t frameLeft = 0;
    int32_t frameTop = 0;
    int32_t frameRight = 0;
    int32_t frameBottom = 0;
    // "SetGap": the top border line is left open from gapFrom for gapWidth
    // (design pixels).
    int32_t gapFrom = 0;
    int32_t gapWidth = 0;

    // Results of the last measure, used by the place pass.
    int32_t contentWidth = 0;  // children and gaps, without margins
    int32_t contentHeight = 0;
    // Grids: the column widths and row heights of the last pass, and where
    // each row starts (window content pixels) for painting the bands.
    std::vector<int32_t> columnWidths;
    std::vector<int32_t> rowHeights;
    std::vector<int32_t> rowTops;
    // Grids: the cell of each counted child, in child order.
    struct Cell {
        int32_t column = 0;
        int32_t row = 0;
        int32_t columns = 1;
        int32_t rows = 1;
    };
    std::vector<Cell> cells;
};

class LayoutNode : public NServerObject {
public:
    LayoutNode() = default;
    // Deletes the children.
    ~LayoutNode() override;

    // --- the tree -----------------------------------------------------------------
    // Appends child at the end of the children (it must not be in a list).
    void AppendChild(LayoutNode* child);
    LayoutNode* FirstChild() const { return static_cast<LayoutNode*>(children.Head()); }
    LayoutNode* NextSibling() const;

    LayoutNode* parent = nullptr;
    NWin* window = nullptr;        // the window the node belongs to; null until it joins one
    NListOf<LayoutNode> children;  // owned

    // --- record ----------------------------------------------------------------------
    int32_t flags = 0;             // lFlags
    int32_t designDpi = 0;         // iDPI; 0 = 96
    std::unique_ptr<NStyle> style; // null until the node joins a window (defaults apply)
    int32_t fixedWidth = 0;        // design pixels; 0 = preferred
    int32_t fixedHeight = 0;
    int32_t posX = 0;              // iXCord, iYCord: design pixels
    int32_t posY = 0;
    std::unique_ptr<BoxData> box;  // set for layouts

    // --- geometry of the last passes -------------------------------------------------------
    int32_t preferredWidth = 0;
    int32_t preferredHeight = 0;
    int32_t extraWidth = 0;
    int32_t extraHeight = 0;
    int32_t left = 0;              // margin box in window content pixels
    int32_t top = 0;
    bool hidden = false;           // hidden by "Hide"
    bool collapsed = false;        // takes no room in this pass
    bool lineEnd = false;          // "GridEnd": the next sibling starts a new grid line
    bool placed = false;           // placed at least once
    bool outOfView = false;        // child of a free-positioning layout outside the visible area
    LayoutNode* embeddedIn = nullptr; // the text that places this node inside its lines

    // --- what the engine asks of every node ----------------------------------------------------
    bool IsLayout() const { return box != nullptr; }
    // The style in force (the defaults while none was made).
    const NStyle& Style() const;
    // Sizes with and without margins (see above), margins as converted for
    // the current pass.
    int32_t OuterWidth(const LayoutContext& ctx) const;
    int32_t OuterHeight(const LayoutContext& ctx) const;
    int32_t InnerWidth(const LayoutContext& ctx) const;
    int32_t InnerHeight(const LayoutContext& ctx) const;
    int32_t MarginLeft(const LayoutContext& ctx) const;
    int32_t MarginRight(const LayoutContext& ctx) const;
    int32_t MarginTop(const LayoutContext& ctx) const;
    int32_t MarginBottom(const LayoutContext& ctx) const;

    // Leaves: compute preferredWidth and preferredHeight (layouts are
    // measured by the engine). The default keeps them.
    virtual void Measure(LayoutContext& /*ctx*/) {}
    // Called once the node has its place (left, top, extra sizes): move its
    // controls, and for a text the nodes embedded in it.
    virtual void Placed(LayoutContext& /*ctx*/) {}
    // Hide the node's controls and hosted windows (collapsed or hidden).
    virtual void HideControls() {}
    // The node fits its width to its container (a text with lFlags 0x10).
    virtual bool FitsContainer() const { return false; }
    // Paint the node (after its container, before its children). origin is
    // the window's scroll offset already applied to painter.
    virtual void Paint(Painter& /*painter*/, const LayoutContext& /*ctx*/) {}
    // Put the node on the print window's page (texts, pictures, rules).
    virtual void Print(NPrintWin& /*page*/, const LayoutContext& /*ctx*/) {}
    // Printing on a printer: the stretches (window content y, top and bottom)
    // that a page should not end inside. A leaf gives itself as a whole; texts
    // give each line.
    virtual void PrintBands(std::vector<std::pair<int32_t, int32_t>>& bands, const LayoutContext& ctx) const;
    // Windows shown inside the node (a task container's task, a tab's window).
    virtual NWin* HostedWindow() const { return nullptr; }
    virtual NWin* HostedWindow2() const { return nullptr; }
    // Moves a hosted window into the node's area and shows it unless
    // keepHidden. defer: a size change only marks the window for the idle
    // pass. True when the window changed size.
    virtual bool PlaceHostedWindow(NWin* /*hosted*/, bool /*keepHidden*/, bool /*defer*/) { return false; }

    // --- what the window tree shows ---------------------------------------------------------------
    virtual const char* ClassName() const { return "NItem"; }
    virtual NString Name() const { return NString(); }
    virtual NString Text() const { return NString(); }
    // Fields of the node's state for its line (" name=value" each); entries
    // tell whether they have the focus and take input.
    virtual NString State() const { return NString(); }
    // Lines of the node's own contents (a tree's leaves) below its line,
    // indented for depth, each ended with a line end.
    virtual NString DetailLines(int /*depth*/) const { return NString(); }

    // --- what a screen reader is told -----------------------------------------------------------
    // The node's role, name and value (the window adds its rectangle and
    // children); false to leave the node out. A layout is a plain group, any
    // other node a label with its text when it has one.
    virtual bool Describe(AccessibleItem& item) const;
};

// The defaults of a style record (shared, never changed).
const NStyle& DefaultStyle();
