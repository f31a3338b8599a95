#pragma once
// Native windows: top-level windows, popups owned by another window, and
// child windows inside another window's client area.
//
// A native window has a client area (where its owner paints and where child
// controls and child windows live) and two scroll bars beside it. While a
// scroll bar is shown, the client area is smaller by its extent: outer size =
// client size + shown scroll bars. Positions are on the screen for top-level
// windows and popups, and in the parent's client area for child windows. The
// window manager's frame and caption lie outside the outer size.
//
// What happens to the window is reported to its NativeWindowEvents. Input
// (mouse, keys, wheel, close requests) reaches a window and the controls in
// it only while its AcceptsInput() says so.

#include "base/NString.h"
#include "ui/platform/Accessibility.h"
#include "ui/platform/Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

class Painter;
struct NImage;

enum class NativeWindowKind { TopLevel, OwnedPopup, Child };

// The decorations asked of the window manager (top-level windows and popups).
struct NativeWindowStyle {
    bool caption = true;
    bool sizingFrame = true;
    bool systemMenu = true; // with the close box
    bool minimizeBox = true;
    bool maximizeBox = true;
    bool frameless = false; // no decorations at all
    bool thinBorder = false; // a one-pixel border (only with frameless)
};

enum class ScrollAction { LineBack, LineForward, PageBack, PageForward, Track, ToStart, ToEnd };

class NativeWindowEvents {
public:
    // The window moved (top-left of its outer rectangle).
    virtual void OnMoved(int32_t /*x*/, int32_t /*y*/) {}
    // The client area changed size for a reason other than this program's
    // own SetGeometry or SetScrollBar (the user, the window manager).
    virtual void OnClientResized(int32_t /*width*/, int32_t /*height*/) {}
    // Paint the client area; dirty is the part to paint, in client pixels.
    virtual void OnPaint(Painter& /*painter*/, const NRect& /*dirty*/) {}
    // The user asked to close the window. Nothing is closed by the system.
    virtual void OnCloseRequest() {}
    // A scroll bar was used; trackPosition is the thumb position for Track.
    virtual void OnScroll(bool /*vertical*/, ScrollAction /*action*/, int32_t /*trackPosition*/) {}
    // The mouse wheel: notches > 0 away from the user. pageModifier when the
    // control key was held.
    virtual void OnWheel(int32_t /*notches*/, bool /*pageModifier*/) {}
    // The mouse entered the window.
    virtual void OnMouseEnter() {}
    // The window received the keyboard focus.
    virtual void OnFocusIn() {}
    // Whether the window takes user input now.
    virtual bool AcceptsInput() { return true; }
    // The menu bar: the user highlighted an entry (dropDown: the handle of
    // the drop-down it opens, 0 for a command entry), every drop-down
    // closed, or an entry was chosen.
    virtual void OnMenuHighlight(int32_t /*dropDown*/, int32_t /*command*/) {}
    virtual void OnMenuClosed() {}
    virtual void OnMenuCommand(int32_t /*command*/) {}
    // What a screen reader is told of the window's contents (Accessibility.h).
    virtual void DescribeContents(std::vector<AccessibleItem>& /*items*/) {}

protected:
    ~NativeWindowEvents() = default;
};

class NativeControl;

// Input as the input filter sees it, before the window or control it is
// for handles it.
enum class InputKey { Other, Tab, Enter, Escape, Space, Function };
enum class InputKind { KeyDown, KeyUp, MouseDown, MouseUp }; // mouse: the left button
struct InputEvent {
    InputKind kind = InputKind::KeyDown;
    InputKey key = InputKey::Other;
    int32_t function = 0;                 // 1 for F1 ... 12 for F12 (InputKey::Function)
    bool shift = false;                   // Shift held
    bool autoRepeat = false;              // a key held down repeats
    NativeWindowEvents* window = nullptr; // the window the input arrived in
    NativeControl* control = nullptr;     // the control with the focus or under the mouse; null for none
};
// Runs for every key and left-button event of a window that takes input,
// before the window or control handles it; true consumes the event.
using InputFilter = bool (*)(const InputEvent& event);
void SetInputFilter(InputFilter filter);

class NativeWindow {
public:
    // parent: for a popup its owner, for a child window the window whose
    // client area holds it; null for a top-level window. The window starts
    // hidden, at 0,0 with size 0 x 0 and no scroll bars.
    NativeWindow(NativeWindowKind kind, NativeWindow* parent, const NativeWindowStyle& style,
                 NativeWindowEvents* events);
    ~NativeWindow();
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    NativeWindowKind Kind() const;
    void SetStyle(const NativeWindowStyle& style);
    void SetTitle(const NString& title);
    // The title the frame shows; empty for a window without a frame.
    NString Title() const;

    // Moves and sizes the outer rectangle. The client size follows at once.
    void SetGeometry(int32_t x, int32_t y, int32_t width, int32_t height);
    NRect Geometry() const;
    // The outer rectangle the window has when not maximised.
    NRect NormalGeometry() const;
    int32_t ClientWidth() const;
    int32_t ClientHeight() const;

    // Shows the window in the state it has (normal or maximised).
    void Show();
    // Shows it in its normal (not maximised) state.
    void ShowNormal();
    void ShowMaximized();
    void Hide();
    bool IsVisible() const;
    bool IsMaximized() const;
    // Brings the window in front of its siblings.
    void Raise();

    // Shows or hides a scroll bar and sets its range 0 .. contentSize - 1
    // with the page size and position; a shown bar that cannot scroll is
    // disabled instead of hidden when enabled is false.
    void SetScrollBar(bool vertical, bool shown, int32_t contentSize, int32_t page, int32_t position, bool enabled);
    bool ScrollBarShown(bool vertical) const;
    // The position the user is dragging the thumb to.
    int32_t ScrollBarTrackPosition(bool vertical) const;
    // Moves the painted content and the child controls and windows by
    // dx, dy and repaints.
    void ScrollContent(int32_t dx, int32_t dy);

    void Invalidate();
    void Invalidate(const NRect& rect);
    // The contents changed: a screen reader that looks at the window learns
    // the new description and which names and values changed.
    void ContentsChanged();
    // Paints the invalid parts now (no other event is handled meanwhile).
    void RepaintNow();

    void SetFocus();
    bool HasFocus() const;
    void SetWaitCursor(bool on);

    // --- the menu bar (top-level windows only) ------------------------------------------------
    // Shown above the client area while it has entries; the client area
    // shrinks by its height (outer size = menu bar + client + scroll bars).
    // Entries go to the bar (into = 0) or to a drop-down made before, named
    // by its handle. "&" underlines the next letter, which opens the entry
    // with Alt; F10 opens the first drop-down.
    // A drop-down entry; returns the handle of its drop-down (0 when into is unknown).
    int32_t AddMenuDropDown(int32_t into, const NString& text);
    void AddMenuSeparator(int32_t into);
    void AddMenuCommand(int32_t into, const NString& text, int32_t command);
    // Removes every entry (and every drop-down) from the bar.
    void ClearMenuBar();
    // What the bar shows, depth first: depth 0 for the bar's own entries.
    struct MenuLine {
        int32_t depth = 0;
        bool dropDown = false;
        bool separator = false;
        NString text;
        int32_t command = 0;
    };
    std::vector<MenuLine> MenuLines() const;
    // The text of the bar entry whose drop-down is open now (empty: none).
    NString OpenMenu() const;

    // Extent of a scroll bar: width of the vertical, height of the horizontal.
    static int32_t ScrollBarExtent();

    // For tests: the user's close box, a scroll bar action and wheel notches,
    // delivered as the windowing system delivers them.
    void SimulateClose();
    void SimulateScroll(bool vertical, ScrollAction action);
    void SimulateWheel(int32_t notches);
    void SimulateFunctionKey(int32_t number, bool shift);
    // For tests: a key going down in the window's client area.
    void SimulateKey(InputKey key, bool shift);
    // For tests: Alt with a letter, pressed where the keyboard focus is.
    void SimulateAltKey(char letter);
    // For tests: the user highlights a menu entry (as OnMenuHighlight
    // names it) or chooses the command entry, as the mouse would.
    void SimulateMenuHighlight(int32_t dropDown, int32_t command);
    void SimulateMenuCommand(int32_t command);
    // For tests: every open drop-down closes.
    void SimulateMenuClose();
    // The client area as painted now, child controls and windows included,
    // in device pixels (the client size on a screen that is not scaled); a
    // null image while the window has no client area.
    NImage ClientImage();
    // For tests: the colour of a client pixel as painted now.
    NColour ClientPixel(int32_t x, int32_t y);

    struct Impl;

private:
    friend Impl* ImplOf(NativeWindow* window);
    std::unique_ptr<Impl> impl_;
};
