#pragma once
// What assistive technology (a screen reader) is told of a window.
//
// The owner of a window describes what it paints itself as a tree of
// AccessibleItems (NativeWindowEvents::DescribeContents); the layer shows
// that tree through the desktop's accessibility interface, with the
// controls that are real widgets in their places among the painted items.
// The description is asked for when a screen reader first looks at the
// window and again after NativeWindow::ContentsChanged, which also tells
// the screen reader which names and values changed; while no screen reader
// listens, ContentsChanged only marks the description as out of date.

#include "base/NString.h"
#include "ui/platform/Geometry.h"

#include <vector>

class NativeControl;
class NativeWindow;

enum class AccessibleRole {
    Group,    // a plain container
    Grouping, // a framed box, named by its caption
    Label,
    Graphic,
    Button,
    CheckBox,
    EditField,
    Table,
    PageTabList,
    Tree,
    ProgressBar,
    StatusBar,
    Separator,
    Calendar,
};

struct AccessibleItem {
    AccessibleRole role = AccessibleRole::Group;
    NString name;
    NString value;
    NRect rect;                // in the window's client area
    bool checked = false;
    const void* key = nullptr; // an item keeps its identity (for the reader) while it keeps its key
    // The item is this control, which speaks for itself; a name given here
    // is set on it when it shows no caption of its own.
    // The children of such an item follow it.
    NativeControl* control = nullptr;
    // Controls drawn as part of the item (a box's frame), not listed apart.
    std::vector<NativeControl*> parts;
    NativeWindow* hosted = nullptr; // a window shown inside the item
    std::vector<AccessibleItem> children;
};

// For tests: the window as the accessibility interface shows it, one line
// per object, indented two spaces per level:
//   <role> name="..." value="..." rect=x,y,w,h (client pixels) [checked] [selected]
// Scroll bars, the menu bar and unnamed plain containers of the toolkit are
// left out (their children are shown in their place).
NString AccessibleTreeText(NativeWindow& window);
// For tests: from now on note the name and value changes of painted items
// the layer reports ("name <role> \"text\"" or "value <role> \"text\"", one
// a line); returns and clears what was noted.
NString TakeAccessibleChanges();
