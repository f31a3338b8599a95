#pragma once
// Controls: native widgets placed in a window's client area by the items
// that own them. Each control is a child of one NativeWindow's client area
// and is destroyed with its object (or silently dies with its window: every
// operation on a control whose window is gone does nothing).

#include "base/NString.h"
#include "ui/platform/Geometry.h"
#include "ui/platform/NativeBitmap.h"
#include "ui/platform/NativeFont.h"

#include <cstdint>
#include <memory>

class NativeWindow;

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

    struct Impl;

protected:
    explicit NativeControl(std::unique_ptr<Impl> impl);
    friend Impl* ImplOf(NativeControl* control);
    std::unique_ptr<Impl> impl_;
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
