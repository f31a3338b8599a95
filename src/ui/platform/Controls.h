#pragma once
// Controls: native widgets placed in a window's client area by the items
// that own them. Each control is a child of one NativeWindow's client area
// and is destroyed with its object (or silently dies with its window: every
// operation on a control whose window is gone does nothing).

#include "base/NString.h"
#include "ui/platform/Geometry.h"
#include "ui/platform/NativeBitmap.h"
#include "ui/platform/NativeFont.h"
#include "ui/platform/NativeWindow.h"

#include <cstdint>
#include <memory>
#include <vector>

class NativeWindow;
class Painter;

// What an entry's control tells the item that owns it, from the event loop.
class ControlEvents {
public:
    virtual void OnControlFocusIn() {}
    virtual void OnControlFocusOut() {}
    // A button or check box was clicked: the mouse went up over it after
    // going down on it, or the space bar was released on it.
    virtual void OnControlClicked() {}
    // Owner-drawn buttons paint their whole area: width x height pixels;
    // pressed while the mouse holds the button down.
    virtual void OnControlPaint(Painter& /*painter*/, int32_t /*width*/, int32_t /*height*/, bool /*pressed*/) {}

protected:
    ~ControlEvents() = default;
};

class NativeControl {
public:
    virtual ~NativeControl();
    NativeControl(const NativeControl&) = delete;
    NativeControl& operator=(const NativeControl&) = delete;

    // Position in the window's client area and size.
    void Move(const NRect& rect);
    NRect Geometry() const;
    void Show();
    void Hide();
    bool IsVisible() const;
    // Text shown when the mouse rests on the control; empty for none.
    void SetToolTip(const NString& text);
    void SetFont(const NativeFont& font);
    void Invalidate();
    // Puts the control beneath (or above) the other controls of the window.
    void Lower();
    void Raise();
    // Whom the control reports its focus changes and clicks to; null: nobody.
    void SetEvents(ControlEvents* events);
    ControlEvents* Events() const { return events_; }
    // A disabled control takes no input and looks greyed.
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    // Takes the keyboard focus, activating its window.
    void SetFocus();
    bool HasFocus() const;
    // The smallest size at which the control shows its contents in the
    // desktop's style (0 x 0 when unknown).
    void NaturalSize(int32_t& width, int32_t& height) const;

    // For tests: the left mouse button going down or up at the control's
    // centre, and a key going down or up while the control has the focus,
    // as the windowing system delivers them (through the input filter).
    enum class MouseButton { Left, Right, Middle };
    void SimulateMouse(bool down, MouseButton button = MouseButton::Left);
    void SimulateKey(InputKey key, bool down, bool shift);

    struct Impl;

protected:
    explicit NativeControl(std::unique_ptr<Impl> impl);
    friend Impl* ImplOf(NativeControl* control);
    std::unique_ptr<Impl> impl_;
    ControlEvents* events_ = nullptr;
};

// A frame drawn around a group of items, with a caption in its top line.
// It does not fill its inside, takes no input and stays beneath the other
// controls of the window.
class GroupFrame : public NativeControl {
public:
    explicit GroupFrame(NativeWindow* window);
    // The caption and its font; an empty caption leaves the top line whole.
    void SetCaption(const NString& caption, const NativeFont& font);
    // Leaves the top line open from x (relative to the frame) for width
    // pixels instead of around the caption.
    void SetGap(int32_t x, int32_t width);
};

// A bitmap shown in a small child of a group frame (its caption picture).
class PictureBox : public NativeControl {
public:
    explicit PictureBox(GroupFrame* frame);
    void SetBitmap(const NativeBitmap& bitmap);
};

// A horizontal progress bar.
class ProgressBar : public NativeControl {
public:
    explicit ProgressBar(NativeWindow* window);
    // Range 0 .. total.
    void SetRange(int32_t total);
    void SetStep(int32_t step);
    // Position, kept inside the range.
    void SetPosition(int32_t position);
    // Advances by the step, wrapping to 0 beyond the end.
    void StepIt();
    int32_t Position() const;
};

// --- the controls of entries ------------------------------------------------------

enum class ButtonLook {
    Push,      // a push button
    Radio,     // a radio button's look; it does not change when clicked
    Check,     // a check box's look; it does not change when clicked
    OwnerDrawn // painted by its ControlEvents
};

// A button. Every button takes the focus with Tab and reports clicks.
class ButtonControl : public NativeControl {
public:
    ButtonControl(NativeWindow* window, ButtonLook look, bool multiLine);
    // "&&" shows one "&"; a lone "&" underlines the next letter. With
    // multi-line text, CR (with or without LF) ends a line.
    void SetText(const NString& text);
    // Held down: shown pressed (flat: painted by its ControlEvents instead)
    // and deaf to the mouse and the keys until released.
    void SetHeldDown(bool held, bool flat);
    bool IsHeldDown() const;
    // The mouse holds the button down now.
    bool IsPressed() const;
    // Shown as the default button of its window (push look).
    void SetDefault(bool on);
    // The hand cursor over the button.
    void SetHandCursor();
};

// A check box that changes only through SetChecked: a click just reports.
class CheckBoxControl : public NativeControl {
public:
    explicit CheckBoxControl(NativeWindow* window);
    // As ButtonControl::SetText.
    void SetText(const NString& text);
    void SetChecked(bool checked);
    bool IsChecked() const;
    // The label's text colour and the colour behind it (kNoColour: the
    // window's own surface shows through).
    void SetColours(NColour foreground, NColour background);
};

// A read-only text of many lines with a sunken edge and a vertical scroll
// bar; long lines wrap.
class StatusBoxControl : public NativeControl {
public:
    explicit StatusBoxControl(NativeWindow* window);
    // The whole text; lines end with CR LF.
    void SetText(const NString& text);
    NString Text() const;
    // Scrolls down by that many lines from the top (as far as it goes).
    void ScrollToLine(int32_t line);
    // The first line in view.
    int32_t FirstVisibleLine() const;
};

// --- the status bar --------------------------------------------------------------------

class StatusBarEvents {
public:
    // The user clicked a part (the left button went up over it).
    virtual void OnStatusPartClicked(int32_t part) = 0;

protected:
    ~StatusBarEvents() = default;
};

// A row of text parts along the foot of a window, sunken like the desktop's
// status bars. Each part may carry an icon (shown instead of its text) and a
// tool tip of its own. Clicks go to the StatusBarEvents its ControlEvents are.
class StatusBarControl : public NativeControl {
public:
    static constexpr int32_t kMostParts = 32;

    explicit StatusBarControl(NativeWindow* window);
    // The right edge of each part in pixels from the control's left; -1
    // (or the last part) reaches the right end. At most kMostParts.
    void SetParts(const std::vector<int32_t>& rightEdges);
    int32_t PartCount() const;
    // A part's rectangle relative to the control (empty when there is none).
    NRect PartRect(int32_t part) const;
    void SetPartText(int32_t part, const NString& text);
    NString PartText(int32_t part) const;
    void SetPartIcon(int32_t part, const NativeBitmap& icon);
    bool PartHasIcon(int32_t part) const;
    void SetPartToolTip(int32_t part, const NString& text);
    NString PartToolTip(int32_t part) const;
    // The height the control needs for its font.
    int32_t PreferredHeight() const;

    // For tests: the user clicks the part.
    void SimulatePartClick(int32_t part);
};
