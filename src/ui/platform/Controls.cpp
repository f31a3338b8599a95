/*
 * Gives each NativeControl a toolkit widget, held in its Impl, and ties the two both ways: the
 * widget carries a property pointing back at its control, and EventsOf walks up the widget's
 * parents to find whom to report to. Each control operation checks the widget first and does
 * nothing once it is gone. Before a control is destroyed, hidden or disabled, the focus is moved
 * out of it to its parent widget, and a flag tells focus handlers that this move is under way.
 * Test input goes through SendAsUserInput, marked as spontaneous. The file also defines the drawn
 * group frame, its caption picture and a progress bar that advances by a step.
 */
#include "ui/platform/Controls.h"

#include "ui/platform/ControlImpl.h"

#include "ui/platform/NativeWindow.h"
#include "ui/platform/QtBridge.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVariant>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>

namespace {
// The property under which a widget stores its NativeControl pointer. The constructor sets it and
// the destructor clears it, so a widget that outlives its control no longer maps to it.
constexpr const char* kControlProperty = "zilControl";
}

// Marks a made-up event as coming from the windowing system, so that the
// toolkit treats it as real input (focus on click, for one). The name is
// the one the toolkit's event class befriends for this purpose.
class QSpontaneKeyEvent {
public:
    static void SetSpontaneous(QEvent* event) { event->setSpontaneous(); }
};

void SendAsUserInput(QWidget* widget, QEvent* event) {
    QSpontaneKeyEvent::SetSpontaneous(event);
    // Going through the application's notify, not the widget alone, lets installed event filters
    // (such as FocusWatcher) see the event first.
    QApplication::instance()->notify(widget, event);
}

NativeControl* ControlOfWidget(QWidget* widget) {
    // Null for a null widget or for a widget without the property, such as an inner child of a
    // control.
    if (!widget) return nullptr;
    const QVariant v = widget->property(kControlProperty);
    return v.isValid() ? static_cast<NativeControl*>(v.value<void*>()) : nullptr;
}

ControlEvents* EventsOf(const QWidget* widget) {
    // Starts at the widget itself, so a control's own widget wins over any control above it. The
    // result can still be null when that control has no listener set.
    for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget())
        if (NativeControl* control = ControlOfWidget(w)) return control->Events();
    return nullptr;
}

void SendKey(QWidget* widget, InputKey key, bool down, bool shift) {
    // Key A is the fallback code, used for Other. Shift+Tab becomes Backtab, the code the toolkit
    // uses for reverse focus movement.
    int code = Qt::Key_A;
    switch (key) {
    case InputKey::Tab: code = shift ? Qt::Key_Backtab : Qt::Key_Tab; break;
    case InputKey::Enter: code = Qt::Key_Return; break;
    case InputKey::Escape: code = Qt::Key_Escape; break;
    case InputKey::Space: code = Qt::Key_Space; break;
    case InputKey::Function: code = Qt::Key_F1; break;
    case InputKey::Other: break;
    }
    // Only Space and Other carry text, so widgets that accept typing get a character; the other
    // keys have empty text.
    const QString text = key == InputKey::Space ? QStringLiteral(" ") : key == InputKey::Other ? QStringLiteral("a") : QString();
    QKeyEvent event(down ? QEvent::KeyPress : QEvent::KeyRelease, code, shift ? Qt::ShiftModifier : Qt::NoModifier,
                    text);
    SendAsUserInput(widget, &event);
}

// A null control gives a null Impl, which the PictureBox constructor turns into a widget with no
// parent.
NativeControl::Impl* ImplOf(NativeControl* control) { return control ? control->impl_.get() : nullptr; }

std::unique_ptr<NativeControl::Impl> MakeImpl(QWidget* widget) {
    auto impl = std::make_unique<NativeControl::Impl>();
    impl->widget = widget;
    // A null widget still gets an Impl, which is why every method checks impl_->widget.
    if (widget) widget->hide();
    return impl;
}

namespace {

// The frame around a group of items: a one-pixel line in the system's
// mid-tone, its top line running through the middle of the caption and
// interrupted by it (or by the gap given).
class FrameLine : public QWidget {
public:
    explicit FrameLine(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    QString caption;
    QFont captionFont;
    int gapX = -1;
    int gapWidth = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFontMetrics metrics(captionFont);
        // With a caption, the top line sits at half the caption font's height, so it runs through
        // the caption's middle: a 14-pixel font puts it at y = 7.
        const int top = caption.isEmpty() ? 0 : metrics.height() / 2;
        const QColor line = palette().color(QPalette::Mid);
        const int w = width(), h = height();
        // Nothing is drawn while the frame is too small to hold its top line.
        if (w <= 0 || h <= top) return;
        int openFrom = -1, openTo = -1;
        // An explicit gap wins over the caption's. With neither, openFrom stays -1 and the top
        // line is drawn whole.
        if (gapX >= 0 && gapWidth > 0) {
            openFrom = gapX;
            openTo = gapX + gapWidth;
        } else if (!caption.isEmpty()) {
            // The opening leaves 2 pixels on each side of the text, which is drawn at x = 8. A
            // caption 40 pixels wide opens the line from 6 to 50.
            openFrom = 6;
            openTo = 10 + metrics.horizontalAdvance(caption);
        }
        p.fillRect(0, top, 1, h - top, line);
        p.fillRect(w - 1, top, 1, h - top, line);
        p.fillRect(0, h - 1, w, 1, line);
        if (openFrom < 0) {
            p.fillRect(0, top, w, 1, line);
        } else {
            if (openFrom > 0) p.fillRect(0, top, openFrom, 1, line);
            if (openTo < w) p.fillRect(openTo, top, w - openTo, 1, line);
        }
        if (!caption.isEmpty()) {
            p.setFont(captionFont);
            p.setPen(palette().color(QPalette::WindowText));
            // The baseline at the ascent puts the top of the text at y = 0.
            p.drawText(8, metrics.ascent(), caption);
        }
    }
};

class PictureWidget : public QWidget {
public:
    explicit PictureWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
    NativeBitmap bitmap;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // White fills any area the bitmap does not cover.
        p.fillRect(rect(), Qt::white);
        p.drawImage(QPoint(0, 0), QtImageOf(bitmap, false));
    }
};

} // namespace

NativeControl::NativeControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->owner = this;
    // The back pointer that ControlOfWidget reads.
    if (impl_->widget) impl_->widget->setProperty(kControlProperty, QVariant::fromValue<void*>(this));
}

namespace {
// True only while ParkFocus moves the focus, so focus handlers can tell that move from one the
// user makes.
bool parking = false;
}

bool ParkingFocus() { return parking; }

// Acts only when the focus is in the widget or one of its descendants, and moves it to the
// widget's parent. Restoring the previous flag value, rather than clearing it, keeps a nested call
// made from a focus handler from ending the outer park early.
void ParkFocus(QWidget* widget) {
    QWidget* focus = QApplication::focusWidget();
    if (!widget || !focus || !(focus == widget || widget->isAncestorOf(focus))) return;
    QWidget* parent = widget->parentWidget();
    if (!parent) return;
    const bool was = parking;
    parking = true;
    parent->setFocus(Qt::OtherFocusReason);
    parking = was;
}

NativeControl::~NativeControl() {
    // Clearing the listener and the property before parking the focus keeps the focus-out that
    // parking causes from reaching this control.
    events_ = nullptr;
    if (impl_->widget) {
        impl_->widget->setProperty(kControlProperty, QVariant());
        ParkFocus(impl_->widget);
    }
    RetireWidget(impl_->widget.data());
}

void NativeControl::Move(const NRect& rect) {
    // Negative sizes are clamped to zero.
    if (impl_->widget)
        impl_->widget->setGeometry(rect.x, rect.y, rect.width > 0 ? rect.width : 0, rect.height > 0 ? rect.height : 0);
}

NRect NativeControl::Geometry() const {
    if (!impl_->widget) return NRect();
    const QRect r = impl_->widget->geometry();
    return NRect{r.x(), r.y(), r.width(), r.height()};
}

void NativeControl::Show() {
    if (impl_->widget) impl_->widget->show();
}

void NativeControl::Hide() {
    if (!impl_->widget) return;
    // Parks before hiding, so the focus lands on the parent rather than wherever the toolkit would
    // move it.
    ParkFocus(impl_->widget);
    impl_->widget->hide();
}

bool NativeControl::IsVisible() const { return impl_->widget && !impl_->widget->isHidden(); }

void NativeControl::SetToolTip(const NString& text) {
    if (impl_->widget) impl_->widget->setToolTip(ToQString(text));
}

void NativeControl::SetFont(const NativeFont& font) {
    if (impl_->widget && !font.IsNull()) impl_->widget->setFont(QtFontOf(font));
}

void NativeControl::Invalidate() {
    if (impl_->widget) impl_->widget->update();
}

void NativeControl::Lower() {
    if (impl_->widget) impl_->widget->lower();
}

void NativeControl::Raise() {
    if (impl_->widget) impl_->widget->raise();
}

void NativeControl::SetEvents(ControlEvents* events) { events_ = events; }

void NativeControl::SetEnabled(bool enabled) {
    if (!impl_->widget) return;
    if (!enabled) ParkFocus(impl_->widget);
    impl_->widget->setEnabled(enabled);
}

bool NativeControl::IsEnabled() const { return impl_->widget && impl_->widget->isEnabled(); }

void NativeControl::SetFocus() {
    QWidget* widget = impl_->widget;
    if (!widget) return;
    // An inactive top-level window is activated first, so the widget takes the focus in the active
    // window.
    if (QWidget* top = widget->window(); top && !top->isActiveWindow()) top->activateWindow();
    widget->setFocus(Qt::OtherFocusReason);
}

bool NativeControl::HasFocus() const { return impl_->widget && impl_->widget->hasFocus(); }

void NativeControl::NaturalSize(int32_t& width, int32_t& height) const {
    const QSize hint = impl_->widget ? impl_->widget->sizeHint() : QSize();
    // An invalid hint (negative) gives 0.
    width = hint.width() > 0 ? hint.width() : 0;
    height = hint.height() > 0 ? hint.height() : 0;
}

void NativeControl::SimulateMouse(bool down, MouseButton button) {
    QWidget* widget = impl_->widget;
    if (!widget) return;
    // The centre in widget coordinates, found by integer division: 75 x 23 gives (37, 11).
    const QPointF at(widget->width() / 2, widget->height() / 2);
    const Qt::MouseButton which = button == MouseButton::Left    ? Qt::LeftButton
                                  : button == MouseButton::Right ? Qt::RightButton
                                                                 : Qt::MiddleButton;
    QMouseEvent event(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, at, widget->mapToGlobal(at),
                      which, down ? which : Qt::NoButton, Qt::NoModifier);
    SendAsUserInput(widget, &event);
}

void NativeControl::SimulateKey(InputKey key, bool down, bool shift) {
    if (impl_->widget) SendKey(impl_->widget, key, down, shift);
}

// --- group frame -------------------------------------------------------------------

GroupFrame::GroupFrame(NativeWindow* window) : NativeControl(MakeImpl(new FrameLine(ClientWidgetOf(window)))) {
    // Lowered once at creation so it sits beneath the controls already in the window.
    Lower();
}

void GroupFrame::SetCaption(const NString& caption, const NativeFont& font) {
    auto* frame = static_cast<FrameLine*>(impl_->widget.data());
    if (!frame) return;
    frame->caption = ToQString(caption);
    frame->captionFont = QtFontOf(font);
    frame->update();
}

void GroupFrame::SetGap(int32_t x, int32_t width) {
    auto* frame = static_cast<FrameLine*>(impl_->widget.data());
    if (!frame) return;
    frame->gapX = x;
    frame->gapWidth = width;
    frame->update();
}

// --- picture box ----------------------------------------------------------------------

PictureBox::PictureBox(GroupFrame* frame)
    : NativeControl(MakeImpl(new PictureWidget(ImplOf(frame) ? ImplOf(frame)->widget.data() : nullptr))) {}

void PictureBox::SetBitmap(const NativeBitmap& bitmap) {
    auto* picture = static_cast<PictureWidget*>(impl_->widget.data());
    if (!picture) return;
    picture->bitmap = bitmap;
    picture->update();
}

// --- progress bar -------------------------------------------------------------------------

namespace {

class ProgressWidget : public QProgressBar {
public:
    explicit ProgressWidget(QWidget* parent) : QProgressBar(parent) {
        setTextVisible(false);
        setRange(0, 100);
        setValue(0);
    }
    // Advances by 10 on the default range of 0 to 100.
    int step = 10;
};

ProgressWidget* AsProgress(NativeControl::Impl* impl) {
    return impl ? static_cast<ProgressWidget*>(impl->widget.data()) : nullptr;
}

} // namespace

ProgressBar::ProgressBar(NativeWindow* window) : NativeControl(MakeImpl(new ProgressWidget(ClientWidgetOf(window)))) {}

void ProgressBar::SetRange(int32_t total) {
    // A negative total gives the empty range 0 to 0.
    if (ProgressWidget* bar = AsProgress(impl_.get())) bar->setRange(0, total > 0 ? total : 0);
}

void ProgressBar::SetStep(int32_t step) {
    if (ProgressWidget* bar = AsProgress(impl_.get())) bar->step = step;
}

void ProgressBar::SetPosition(int32_t position) {
    ProgressWidget* bar = AsProgress(impl_.get());
    if (!bar) return;
    // The position is clamped into the range, so Position never reports a value outside it.
    if (position < bar->minimum()) position = bar->minimum();
    if (position > bar->maximum()) position = bar->maximum();
    bar->setValue(position);
}

void ProgressBar::StepIt() {
    ProgressWidget* bar = AsProgress(impl_.get());
    if (!bar) return;
    int next = bar->value() + bar->step;
    // Past the end the bar starts over.
    if (next > bar->maximum()) next = bar->minimum();
    bar->setValue(next);
}

int32_t ProgressBar::Position() const {
    const ProgressWidget* bar = AsProgress(impl_.get());
    // 0 once the widget is gone.
    return bar ? bar->value() : 0;
}
