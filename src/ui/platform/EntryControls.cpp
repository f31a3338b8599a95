// The controls of entries: buttons, check boxes and the status box.

#include "ui/platform/ControlImpl.h"
#include "ui/platform/Painter.h"
#include "ui/platform/QtBridge.h"

#include <QCheckBox>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

namespace {

// A button of any look that never changes its own checked state and can
// be held down.
// Whether a button is held down, whatever its look.
struct HeldState {
    virtual ~HeldState() = default;
    bool held = false;
    bool heldFlat = false; // painted by the owner while held
};

// Wraps a toolkit button type with HeldState. While held, the button ignores input and stays down.
// The button never toggles itself when clicked. It is painted by its owner's events either when it
// was made owner-drawn or when it is held flat.
template <class Base>
class ButtonWidget : public Base, public HeldState {
public:
    explicit ButtonWidget(QWidget* parent, bool ownerDrawn = false) : Base(parent), ownerDrawn_(ownerDrawn) {
        // Tab reaches it; of the mouse buttons only the left one gives it the focus.
        this->setFocusPolicy(Qt::TabFocus);
        new FocusWatcher(this);
        // A click ends with the toolkit releasing the button, so a held button is pushed down
        // again before the owner hears of the click through EventsOf.
        QObject::connect(this, &QAbstractButton::clicked, this, [this] {
            if (held) this->setDown(true);
            if (ControlEvents* events = EventsOf(this)) events->OnControlClicked();
        });
    }

protected:
    // Left empty, so a click never flips the checked state; only CheckBoxControl::SetChecked
    // changes it, after making the button checkable.
    void nextCheckState() override {}
    // Held down, the button takes no mouse or key input at all.
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Accepting and returning true keeps the event from Base, so a held button cannot be
            // pressed, released, dragged or keyed.
            if (held) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
        return Base::event(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // setFocus can delete this widget; the QPointer turns null if it does, and then Base
            // never sees the press, so no press begins on a dead or hidden button.
            const QPointer<QWidget> alive = this;
            this->setFocus(Qt::MouseFocusReason);
            // Telling the server of the move may have retired the button.
            if (!alive || !this->isVisible()) return;
        }
        Base::mousePressEvent(event);
    }
    // A held button stays down whatever happens to the focus or the
    // enabled state (the toolkit releases it on both).
    void focusOutEvent(QFocusEvent* event) override {
        Base::focusOutEvent(event);
        if (held) this->setDown(true);
    }
    void changeEvent(QEvent* event) override {
        Base::changeEvent(event);
        // Only calls setDown when the toolkit has actually released it, so an unrelated change
        // such as a palette change does not re-press it.
        if (held && !this->isDown()) this->setDown(true);
    }
    void paintEvent(QPaintEvent* event) override {
        // For example, a push button held with flat set is owner-painted with pressed true, while
        // an ordinary held push button keeps the toolkit's own sunken look.
        if (!ownerDrawn_ && !(held && heldFlat)) {
            Base::paintEvent(event);
            return;
        }
        ControlEvents* events = EventsOf(this);
        // Without events nothing is painted, not even the focus cue.
        if (!events) return;
        QPainter painter(this);
        const QRect r = event->rect();
        const bool pressed = this->isDown();
        // The painter is limited to the damaged rectangle, while the owner is given the whole
        // widget size and the down state so it can lay out the full face.
        PainterFactory::Paint(&painter, NRect{r.x(), r.y(), r.width(), r.height()},
                              [&](Painter& p) { events->OnControlPaint(p, this->width(), this->height(), pressed); });
        if (this->hasFocus()) {
            // The focus cue: a dotted rectangle inside the edge.
            QPen pen(Qt::black, 1, Qt::DotLine);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // adjusted(2,2,-3,-3) moves the far corner in by 3 because a QRect's right edge is
            // width-1. For a 100x30 button this gives x 2..96 and y 2..26.
            painter.drawRect(this->rect().adjusted(2, 2, -3, -3));
        }
    }

private:
    // Fixed at construction; only ButtonLook::OwnerDrawn sets it.
    bool ownerDrawn_;
};

using PushWidget = ButtonWidget<QPushButton>;
using RadioWidget = ButtonWidget<QRadioButton>;
using CheckWidget = ButtonWidget<QCheckBox>;

QAbstractButton* ButtonOf(NativeControl::Impl* impl) {
    // Null when there is no impl, when the widget has been deleted or when it is not a button.
    return impl ? qobject_cast<QAbstractButton*>(impl->widget.data()) : nullptr;
}

QWidget* MakeButton(NativeWindow* window, ButtonLook look) {
    QWidget* parent = ClientWidgetOf(window);
    QAbstractButton* button = nullptr;
    switch (look) {
    case ButtonLook::Push: button = new PushWidget(parent); break;
    case ButtonLook::OwnerDrawn: button = new PushWidget(parent, true); break;
    case ButtonLook::Radio: button = new RadioWidget(parent); break;
    case ButtonLook::Check: button = new CheckWidget(parent); break;
    }
    // Without auto-default, a push button never becomes the default just by gaining the focus;
    // only SetDefault makes it one.
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
    // Radio buttons do not clear each other, so any grouping is up to their owner.
    if (button) button->setAutoExclusive(false);
    return button;
}

// The text as a button shows it: lines end with LF (or, on one line, a
// blank stands for each line end).
QString ButtonText(const NString& text, bool multiLine) {
    QString q = ToQString(text);
    // CRLF is replaced first so that it gives one LF, not two. For example, "A\r\nB\rC" becomes
    // "A\nB\nC", and on one line "A B C".
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    q.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!multiLine) q.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return q;
}

} // namespace

// --- button ---------------------------------------------------------------------------

ButtonControl::ButtonControl(NativeWindow* window, ButtonLook look, bool multiLine)
    : NativeControl(MakeImpl(MakeButton(window, look))) {
    // Kept as a dynamic property on the widget so that SetText can read it back later.
    if (QAbstractButton* button = ButtonOf(impl_.get())) button->setProperty("zilMultiLine", multiLine);
}

void ButtonControl::SetText(const NString& text) {
    QAbstractButton* button = ButtonOf(impl_.get());
    if (!button) return;
    button->setText(ButtonText(text, button->property("zilMultiLine").toBool()));
    button->update();
}

void ButtonControl::SetHeldDown(bool held, bool flat) {
    QAbstractButton* button = ButtonOf(impl_.get());
    if (!button) return;
    // HeldState is a second base of the button widget, so it is reached by dynamic_cast; a flat
    // look is kept only while held.
    if (auto* state = dynamic_cast<HeldState*>(button)) {
        state->held = held;
        state->heldFlat = held && flat;
    }
    // The flags are set before setDown so that the change and paint handlers already see the new
    // held state.
    button->setDown(held);
    button->update();
}

// Reports the held flag only; IsPressed also reports a button that is merely down under a mouse
// press.
bool ButtonControl::IsHeldDown() const {
    QAbstractButton* button = ButtonOf(impl_.get());
    const auto* state = dynamic_cast<const HeldState*>(button);
    return state && state->held;
}

bool ButtonControl::IsPressed() const {
    QAbstractButton* button = ButtonOf(impl_.get());
    return button && button->isDown();
}

void ButtonControl::SetDefault(bool on) {
    // Only push buttons can be the default; other looks ignore the call.
    if (auto* push = qobject_cast<QPushButton*>(ButtonOf(impl_.get()))) push->setDefault(on);
}

void ButtonControl::SetHandCursor() {
    if (impl_->widget) impl_->widget->setCursor(Qt::PointingHandCursor);
}

// --- check box ---------------------------------------------------------------------------

CheckBoxControl::CheckBoxControl(NativeWindow* window)
    : NativeControl(MakeImpl(MakeButton(window, ButtonLook::Check))) {}

void CheckBoxControl::SetText(const NString& text) {
    if (QAbstractButton* button = ButtonOf(impl_.get())) button->setText(ButtonText(text, false));
}

void CheckBoxControl::SetChecked(bool checked) {
    QAbstractButton* button = ButtonOf(impl_.get());
    if (!button) return;
    // setChecked does nothing on a button that is not checkable, so checkability is switched on
    // first.
    button->setCheckable(true);
    button->setChecked(checked);
}

bool CheckBoxControl::IsChecked() const {
    QAbstractButton* button = ButtonOf(impl_.get());
    return button && button->isChecked();
}

void CheckBoxControl::SetColours(NColour foreground, NColour background) {
    QWidget* widget = impl_->widget;
    if (!widget) return;
    QPalette palette = widget->palette();
    // With no foreground given the text is black. A background is only set and filled when given;
    // otherwise the parent shows through.
    palette.setColor(QPalette::WindowText, ToQColor(foreground == kNoColour ? Rgb(0, 0, 0) : foreground));
    if (background != kNoColour) palette.setColor(QPalette::Window, ToQColor(background));
    widget->setPalette(palette);
    widget->setAutoFillBackground(background != kNoColour);
}

// --- status box -------------------------------------------------------------------------------

namespace {

// A read-only text box with a vertical scroll bar that is always shown and no horizontal one. It
// takes the focus only by Tab or a left click.
class StatusWidget : public QPlainTextEdit {
public:
    explicit StatusWidget(QWidget* parent) : QPlainTextEdit(parent) {
        setReadOnly(true);
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::TabFocus);
        new FocusWatcher(this);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
        QPlainTextEdit::mousePressEvent(event);
    }
};

StatusWidget* StatusOf(NativeControl::Impl* impl) {
    // The static_cast holds because the constructor always puts a StatusWidget in the impl.
    return impl ? static_cast<StatusWidget*>(impl->widget.data()) : nullptr;
}

} // namespace

StatusBoxControl::StatusBoxControl(NativeWindow* window)
    : NativeControl(MakeImpl(new StatusWidget(ClientWidgetOf(window)))) {}

void StatusBoxControl::SetText(const NString& text) {
    StatusWidget* box = StatusOf(impl_.get());
    if (!box) return;
    QString q = ToQString(text);
    // A lone CR is left as it is, unlike in button text. For example, "a\r\nb\r\n" is shown as two
    // lines, "a" and "b".
    q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The text ends with a line end; the last (empty) line is not shown.
    if (q.endsWith(QLatin1Char('\n'))) q.chop(1);
    box->setPlainText(q);
}

NString StatusBoxControl::Text() const {
    StatusWidget* box = StatusOf(impl_.get());
    // Returns the text as shown, so a final line end dropped by SetText does not come back.
    return box ? FromQString(box->toPlainText()) : NString();
}

void StatusBoxControl::ScrollToLine(int32_t line) {
    StatusWidget* box = StatusOf(impl_.get());
    if (!box) return;
    QScrollBar* bar = box->verticalScrollBar();
    bar->setValue(line < bar->minimum() ? bar->minimum() : line > bar->maximum() ? bar->maximum() : line);
}

int32_t StatusBoxControl::FirstVisibleLine() const {
    StatusWidget* box = StatusOf(impl_.get());
    // 0 when the widget is gone.
    return box ? box->verticalScrollBar()->value() : 0;
}
