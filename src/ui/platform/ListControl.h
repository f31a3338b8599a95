#pragma once
// ListControl: a table whose rows the control never holds. It knows the
// number of rows, the columns and which row is selected; for every cell it
// draws it asks its ListEvents for the text, which answers from what it has
// at hand. Rows it is about to draw and that are not at hand are announced
// with ListRowsNeeded, always from the event loop and never while painting,
// so that whoever serves the rows may wait for them there; the control then
// paints again.
//
// Rows have one height, so that any number of rows (up to 2^31 - 1) costs
// the same: the vertical scroll bar counts rows, the horizontal one pixels.

#include "base/NString.h"
#include "ui/platform/Controls.h"

#include <cstdint>
#include <vector>

struct ListColumn {
    NString heading;
    int32_t width = 0;
    bool rightAligned = false;
    bool link = false;   // drawn in the link colour
    bool button = false; // drawn as a button carrying the cell text
    bool hidden = false; // not shown (it carries data only)
};

// Where a press landed in a row.
enum class ListHit { Cell, CheckBox };

// What a list control tells the item that owns it, beside ControlEvents.
// The control finds it by a cast of its ControlEvents.
class ListEvents {
public:
    // The text of a cell as known now; false when the row is not known.
    // Called while painting: it must not wait for anything.
    virtual bool ListCellText(int32_t row, int32_t column, NString& text) = 0;
    // The row's check box shows checked (called while painting).
    virtual bool ListRowChecked(int32_t /*row*/) { return false; }
    // The rows from .. to (both included) are about to be drawn.
    virtual void ListRowsNeeded(int32_t from, int32_t to) = 0;
    // The left button went down on a row (the control has the focus).
    virtual void ListRowPressed(int32_t row, int32_t column, ListHit hit) = 0;
    // A double click on a row, or Enter on the selected row.
    virtual void ListRowActivated(int32_t row) = 0;
    // The keyboard moved the selection to row (already shown selected).
    virtual void ListSelectionMoved(int32_t row) = 0;
    // Space on the selected row.
    virtual void ListSpace(int32_t /*row*/) {}
    // A click on a column heading.
    virtual void ListHeaderClicked(int32_t column) = 0;
    // The row pressed may be dragged to another place.
    virtual bool ListDragAllowed(int32_t /*row*/) { return false; }
    // A dragged row was let go over row to (-1: over no row).
    virtual void ListDropped(int32_t /*from*/, int32_t /*to*/) {}

protected:
    ~ListEvents() = default;
};

struct ListOptions {
    bool header = true;     // column headings shown (and clickable when sortable)
    bool checkBoxes = false; // a check box at the start of each row
    bool plainColours = false; // the selection is shaded only while the list has the focus
};

class ListControl : public NativeControl {
public:
    ListControl(NativeWindow* window, const ListOptions& options);

    void SetColumns(const std::vector<ListColumn>& columns);
    void SetColumnWidth(int32_t column, int32_t width);
    int32_t ColumnWidth(int32_t column) const;
    // Row height in pixels; the heading is as high as a row plus 10, less the frame.
    void SetRowHeight(int32_t height);
    int32_t RowHeight() const;
    // Pixels above the first row's text (half the row's padding).
    void SetTextTop(int32_t pixels);
    // What the frame and the heading take of the control's height.
    int32_t ChromeHeight() const;
    // The width left for the columns in a control of that size (less the
    // frame, and the vertical scroll bar when the rows need it).
    int32_t RowAreaWidth(int32_t controlWidth, int32_t controlHeight) const;

    // The number of rows; the selection and the scroll position stay inside.
    void SetRowCount(int32_t rows);
    int32_t RowCount() const;
    // The row shown selected (-1: none).
    void SetSelected(int32_t row);
    int32_t Selected() const;
    // Scrolls as little as needed to show the row whole.
    void EnsureVisible(int32_t row);
    int32_t FirstVisible() const;
    // The rows at least partly in view: first .. last (last < first when none).
    void VisibleRange(int32_t& first, int32_t& last) const;
    // The sort arrow on a column (shown false: none).
    void SetSortIndicator(int32_t column, bool ascending, bool shown);
    // Rows changed: paints again and announces the rows it misses.
    void RowsChanged();
    // Asks again for missing rows a little later (whoever serves them is busy).
    void RetrySoon();
    // The row under a row drag (-1: none).
    int32_t DropTarget() const;

    // For tests, as the windowing system delivers the input: a click on a
    // cell (or on its check box), a double click, a click on a heading, the
    // wheel (notches away from the user are positive), keys, and a drag of
    // row from that is let go over row to (-1: beside the control).
    void SimulateClick(int32_t row, int32_t column, bool onCheckBox = false, bool doubleClick = false);
    void SimulateHeaderClick(int32_t column);
    void SimulateWheel(int32_t notches);
    enum class Key { Up, Down, PageUp, PageDown, Home, End, Enter, Space };
    void SimulateListKey(Key key);
    void SimulateDrag(int32_t from, int32_t to);
};
