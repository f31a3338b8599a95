#pragma once
// The controls whose contents the program manages piece by piece: the tab
// strip, the tree and the month calendar. Each reports focus changes
// through ControlEvents and the user's doings through its own events
// interface, which the control finds by a cast of its ControlEvents. What
// the program does to a control is never reported back.

#include "base/NString.h"
#include "ui/platform/Controls.h"

#include <cstdint>
#include <vector>

// --- tab strip -------------------------------------------------------------------------------

class TabEvents {
public:
    // The user is about to leave the selected tab: false keeps it.
    virtual bool OnTabChanging() = 0;
    // The user selected the tab at index.
    virtual void OnTabChanged(int32_t index) = 0;

protected:
    ~TabEvents() = default;
};

// Tabs in as many rows as the width needs, above a display area. The
// control takes the focus only on a click. A highlight lies over one tab:
// light blue, with a label of its own in black, centred on one line.
class TabStrip : public NativeControl {
public:
    static constexpr NColour kHighlight = Rgb(147, 201, 255);

    // fixedWidth: every tab as wide as the widest.
    TabStrip(NativeWindow* window, bool fixedWidth);
    // Inserts a tab before index (kept within 0 .. Count()).
    void Insert(int32_t index, const NString& label);
    void Remove(int32_t index);
    void RemoveAll();
    void SetLabel(int32_t index, const NString& label);
    int32_t Count() const;
    NString Label(int32_t index) const;
    // The selected tab (-1: none).
    void SetSelected(int32_t index);
    int32_t Selected() const;
    // The highlighted tab (-1: none) and the label it shows.
    void SetHighlight(int32_t index, const NString& label);
    // The area below the tabs for a control of that size, relative to the control.
    NRect DisplayArea(int32_t width, int32_t height) const;
    // A tab's rectangle relative to the control (empty when there is none).
    NRect TabRect(int32_t index) const;
    // Paints the control now.
    void RepaintNow();

    // For tests: the user clicks the tab at index.
    void SimulateTabClick(int32_t index);
};

// --- tree --------------------------------------------------------------------------------------

// An item of a tree control; 0 is none.
using TreeHandle = int64_t;
constexpr TreeHandle kTreeFirst = 0; // insert as the first child
constexpr TreeHandle kTreeLast = -1; // insert as the last child

class TreeEvents {
public:
    // The user selected an item, with the mouse or the keys.
    virtual void OnTreeSelected(TreeHandle item, bool byMouse) = 0;
    // The user opened or shut an item.
    virtual void OnTreeExpanded(TreeHandle /*item*/, bool /*open*/) {}
    // A character typed on the tree: true consumes it.
    virtual bool OnTreeCharacter(char /*c*/) { return false; }

protected:
    ~TreeEvents() = default;
};

struct TreeOptions {
    bool sunken = true;               // a sunken edge
    bool keepSelectionShown = false;  // the selection shows without the focus
    bool reselectOnClick = true;      // a click on the selected item selects it again
};

// A tree with buttons and lines, the items optionally with a state picture.
class TreeControl : public NativeControl {
public:
    TreeControl(NativeWindow* window, const TreeOptions& options);
    // A new item under parent (0: at the top) after the sibling after
    // (kTreeFirst, kTreeLast, or a child of parent).
    TreeHandle Insert(TreeHandle parent, TreeHandle after, const NString& text);
    // Removes the item and everything under it.
    void Remove(TreeHandle item);
    void RemoveAll();
    void SetText(TreeHandle item, const NString& text);
    void SetBold(TreeHandle item, bool bold);
    // State picture index (0: none).
    void SetStatePicture(TreeHandle item, int32_t index);
    // kNoColour: the control's own.
    void SetColours(TreeHandle item, NColour foreground, NColour background);
    void SetExpanded(TreeHandle item, bool open);
    bool IsExpanded(TreeHandle item) const;
    // Selects an item (0: none).
    void Select(TreeHandle item);
    TreeHandle Selected() const;
    // The state pictures by index (0 is never shown) and the least item height.
    void SetStatePictures(const std::vector<NativeBitmap>& pictures, int32_t itemHeight);
    // The items under parent (0: the top items) in the order shown.
    std::vector<TreeHandle> Children(TreeHandle parent) const;
    // The state picture an item shows (0: none).
    int32_t StatePictureShown(TreeHandle item) const;

    // For tests: a click on an item, a character typed on the tree, and
    // the user opening or shutting an item.
    void SimulateClick(TreeHandle item);
    void SimulateCharacter(char c);
    void SimulateExpand(TreeHandle item, bool open);
};

// --- month calendar ------------------------------------------------------------------------------

struct CalendarDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    bool operator==(const CalendarDate& o) const { return year == o.year && month == o.month && day == o.day; }
};

class CalendarEvents {
public:
    // The user chose a day (a click on it).
    virtual void OnCalendarSelect() = 0;
    // The selection or the month shown changed otherwise (keys, paging).
    virtual void OnCalendarChanged() = 0;
    // The space bar on the calendar.
    virtual void OnCalendarSpace() {}
    // The left button went up on the calendar.
    virtual void OnCalendarMouseUp() {}

protected:
    ~CalendarEvents() = default;
};

// One month with the days of the months before and after that fill its
// six weeks; bold days come from one mask per month shown.
class CalendarControl : public NativeControl {
public:
    explicit CalendarControl(NativeWindow* window);
    void SetSelected(const CalendarDate& date);
    CalendarDate Selected() const;
    // The first and last day shown and the number of months they touch.
    void VisibleRange(CalendarDate& first, CalendarDate& last, int32_t& months) const;
    // The month shown in full.
    void ShownMonth(int32_t& year, int32_t& month) const;
    // Bold days: bit n - 1 of masks[i] is day n of the i-th month of the
    // visible range; months past the masks have none. Kept when paging.
    void SetDayStates(const std::vector<uint32_t>& masks);
    // The size at which the whole month shows.
    void MinimumSize(int32_t& width, int32_t& height) const;

    // For tests: the user pages to the next month, clicks a day.
    void SimulateNextMonth();
    void SimulateDayClick(const CalendarDate& date);
};
