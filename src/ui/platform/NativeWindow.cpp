/*
 * Implements NativeWindow with Qt widgets. A FrameWidget holds an optional menu bar, a
 * ClientWidget the program paints in, two scroll bars and a corner filler, and all of them share
 * one Impl that holds the program's NativeWindowEvents. Qt resize, move, close, paint, wheel,
 * focus, scroll-bar and menu signals are turned into callbacks on that events object. GateInput
 * decides, for input aimed at any widget inside a frame, whether the event is swallowed or passed
 * on to the installed input filter. The widgets can outlive the NativeWindow, so the destructor
 * clears their Impl pointers, and menu handlers reach the window only through LiveImpl.
 */
#include "ui/platform/NativeWindow.h"

#include "ui/platform/Image.h"
#include "ui/platform/Painter.h"
#include "ui/platform/QtBridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <cstring>
#include <vector>


namespace {

class FrameWidget;

// These are the events GateInput may block while a window refuses input. Paint, resize and similar
// events always pass.
bool IsInputEvent(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
        return true;
    default:
        return false;
    }
}

} // namespace

// State shared by the frame, client and scroll-bar widgets, each of which holds a raw pointer to
// it.
struct NativeWindow::Impl {
    NativeWindowKind kind = NativeWindowKind::TopLevel;
    NativeWindowEvents* events = nullptr;
    NativeWindowStyle style;
    QPointer<QWidget> frame;
    QPointer<QWidget> client;
    QPointer<QScrollBar> bars[2]; // horizontal, vertical
    QPointer<QWidget> corner;
    // Whether each bar should be visible; the layout reserves room for a bar only when its entry
    // is true.
    bool shown[2] = {false, false};
    bool ownChange = false;       // a size change this program asked for is under way
    // The client size from the last layout, kept so that only real changes are reported.
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    int wheelRemainder = 0;       // eighths of a degree not yet a whole notch
    QPointer<QMenuBar> menuBar;   // made with the first entry
    std::vector<QPointer<QMenu>> dropDowns; // handle n is dropDowns[n - 1]

    // The height the menu bar takes (0 while it has no entries).
    int MenuHeight() const {
        // A missing or empty bar takes no room. heightForWidth returns -1 for widgets without
        // height-for-width, in which case the size hint is used.
        if (!menuBar || menuBar->actions().isEmpty()) return 0;
        return menuBar->heightForWidth(frame ? frame->width() : 0) > 0
                   ? menuBar->heightForWidth(frame->width())
                   : menuBar->sizeHint().height();
    }

    // Places the menu bar, the client area and the scroll bars in an outer
    // size; returns true when the client size changed.
    bool LayoutParts(int width, int height) {
        // Bars take room from the right and bottom of the client. For example, 400x300 with a menu
        // of 20, both bars shown and an extent of 16 gives a 384x264 client at y 20, the
        // horizontal bar at y 284 and the vertical bar at x 384.
        if (!client) return false;
        const int extent = NativeWindow::ScrollBarExtent();
        const int menu = MenuHeight();
        if (menuBar) {
            menuBar->setGeometry(0, 0, width, menu);
            menuBar->setVisible(menu > 0);
        }
        int cw = width - (shown[1] ? extent : 0);
        int ch = height - menu - (shown[0] ? extent : 0);
        // Sizes too small for the bars clamp to 0 instead of going negative.
        if (cw < 0) cw = 0;
        if (ch < 0) ch = 0;
        client->setGeometry(0, menu, cw, ch);
        if (bars[0]) {
            bars[0]->setGeometry(0, menu + ch, cw, extent);
            bars[0]->setVisible(shown[0]);
        }
        if (bars[1]) {
            bars[1]->setGeometry(cw, menu, extent, ch);
            bars[1]->setVisible(shown[1]);
        }
        if (corner) {
            corner->setGeometry(cw, menu + ch, extent, extent);
            corner->setVisible(shown[0] && shown[1]);
        }
        // The change is computed before the new size is stored, so callers can report only real
        // resizes.
        const bool changed = cw != clientWidth || ch != clientHeight;
        clientWidth = cw;
        clientHeight = ch;
        return changed;
    }

    void ApplyFlags();
    void OnBarAction(bool vertical, int action);
    // The menu handle of a drop-down (0 when it is none of this window's).
    int32_t HandleOf(const QMenu* menu) const {
        // A null menu gives 0 even when some entries of dropDowns have become null pointers.
        for (size_t i = 0; i < dropDowns.size(); ++i)
            if (menu && dropDowns[i] == menu) return static_cast<int32_t>(i + 1);
        return 0;
    }
    QWidget* MenuTarget(int32_t into);
    void OnHovered(QAction* action);
    // The menu bar changed height: the client area follows.
    void Relayout() {
        if (!frame) return;
        // ownChange stops resizeEvent from calling OnClientResized during this layout, so the
        // program is not told of a change it caused.
        ownChange = true;
        LayoutParts(frame->width(), frame->height());
        ownChange = false;
    }
};

namespace {

// The outer widget. Its impl_ is cleared by the NativeWindow destructor, so every handler checks
// it first.
class FrameWidget : public QWidget {
public:
    FrameWidget(NativeWindow::Impl* impl, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags), impl_(impl) {}
    NativeWindow::Impl* impl_;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!impl_) return;
        // The layout always follows the frame. Resizes the program asked for (ownChange) update
        // the layout but report nothing.
        const bool changed = impl_->LayoutParts(width(), height());
        if (changed && !impl_->ownChange && impl_->events)
            impl_->events->OnClientResized(impl_->clientWidth, impl_->clientHeight);
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (impl_ && impl_->events) impl_->events->OnMoved(geometry().x(), geometry().y());
    }
    void closeEvent(QCloseEvent* event) override {
        // Closing is the program's decision, never the system's.
        event->ignore();
        // The window never closes itself. The program hears the request only while the window
        // accepts input.
        if (impl_ && impl_->events && impl_->events->AcceptsInput()) impl_->events->OnCloseRequest();
    }
    void enterEvent(QEnterEvent* event) override {
        QWidget::enterEvent(event);
        if (impl_ && impl_->events) impl_->events->OnMouseEnter();
    }
};

class ClientWidget : public QWidget {
public:
    ClientWidget(NativeWindow::Impl* impl, QWidget* parent) : QWidget(parent), impl_(impl) {
        // Opaque painting tells Qt the program covers every dirty pixel, so no background is
        // erased first. StrongFocus lets the client take the keyboard by tab or click.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }
    NativeWindow::Impl* impl_;

protected:
    void paintEvent(QPaintEvent* event) override {
        // Once the window is gone, or has no events object, nothing is painted, not even the
        // background.
        if (!impl_ || !impl_->events) return;
        QPainter painter(this);
        const QRect r = event->rect();
        const NRect dirty{r.x(), r.y(), r.width(), r.height()};
        NativeWindowEvents* events = impl_->events;
        // The Qt painter is wrapped in the program's Painter for the duration of OnPaint. dirty is
        // the damaged rectangle in client coordinates.
        PainterFactory::Paint(&painter, dirty, [&](Painter& p) { events->OnPaint(p, dirty); });
    }
    void wheelEvent(QWheelEvent* event) override {
        event->accept();
        if (!impl_) return;
        // Vertical delta is used unless it is zero, in which case horizontal delta counts. Deltas
        // add up and every 120 makes a notch: touchpad deltas of 40, 40 and 50 give one notch on
        // the third event with 10 left over. Truncating division treats negative deltas the same
        // way.
        impl_->wheelRemainder += event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
        const int notches = impl_->wheelRemainder / 120;
        impl_->wheelRemainder -= notches * 120;
        if (notches != 0 && impl_->events)
            impl_->events->OnWheel(notches, (event->modifiers() & Qt::ControlModifier) != 0);
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        // No OnFocusIn is reported while ParkingFocus() is true.
        if (impl_ && impl_->events && !ParkingFocus()) impl_->events->OnFocusIn();
    }
};

// The one process-wide filter, set by SetInputFilter; while it is null, input is not filtered.
InputFilter inputFilter = nullptr;

// The event as the input filter sees it; false for events it does not see.
bool Describe(QEvent* event, InputEvent& out) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        out.kind = event->type() == QEvent::KeyPress ? InputKind::KeyDown : InputKind::KeyUp;
        out.shift = (key->modifiers() & Qt::ShiftModifier) != 0;
        out.autoRepeat = key->isAutoRepeat();
        const int k = key->key();
        // Qt sends Backtab for Shift+Tab, so it is reported as Tab with shift set. F1 to F12 map
        // to function numbers 1 to 12, so F5 gives 5. Any other key is still described, with
        // out.key left untouched.
        if (k == Qt::Key_Tab) out.key = InputKey::Tab;
        else if (k == Qt::Key_Backtab) out.key = InputKey::Tab, out.shift = true;
        else if (k == Qt::Key_Return || k == Qt::Key_Enter) out.key = InputKey::Enter;
        else if (k == Qt::Key_Escape) out.key = InputKey::Escape;
        else if (k == Qt::Key_Space) out.key = InputKey::Space;
        else if (k >= Qt::Key_F1 && k <= Qt::Key_F12) out.key = InputKey::Function, out.function = k - Qt::Key_F1 + 1;
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The filter sees only the left button, and a double-click counts as MouseDown.
        if (mouse->button() != Qt::LeftButton) return false;
        out.kind = event->type() == QEvent::MouseButtonRelease ? InputKind::MouseUp : InputKind::MouseDown;
        out.shift = (mouse->modifiers() & Qt::ShiftModifier) != 0;
        return true;
    }
    default:
        return false;
    }
}

// F10 opens the first drop-down of the menu bar of the top-level window.
bool OpenFirstMenu(QWidget* frame, const QKeyEvent* key) {
    // Only F10 with no modifier qualifies; the keypad flag is ignored.
    if (key->key() != Qt::Key_F10 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // window() climbs to the top-level, so F10 pressed in a child window opens its top-level's
    // menu.
    auto* top = dynamic_cast<FrameWidget*>(frame->window());
    QMenuBar* bar = top && top->impl_ ? top->impl_->menuBar.data() : nullptr;
    if (!bar || bar->actions().isEmpty()) return false;
    bar->setActiveAction(bar->actions().first());
    return true;
}

} // namespace

// Returns true to swallow the event. It walks from the receiver up through its parents and
// remembers the innermost widget that ControlOfWidget maps to a control. The first FrameWidget
// found decides: a frame without events lets the event pass, and a window refusing input swallows
// it. Otherwise F10 opens the menu and the described event goes to the filter. Widgets outside any
// FrameWidget are never gated.
bool GateInput(QObject* receiver, QEvent* event) {
    if (!IsInputEvent(event->type()) || !receiver->isWidgetType()) return false;
    QObject* watched = receiver;
    NativeControl* control = nullptr;
    for (QWidget* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
        if (!control) control = ControlOfWidget(w);
        if (auto* frame = dynamic_cast<FrameWidget*>(w)) {
            NativeWindowEvents* events = frame->impl_ ? frame->impl_->events : nullptr;
            if (!events) return false;
            if (!events->AcceptsInput()) return true;
            if (event->type() == QEvent::KeyPress && OpenFirstMenu(w, static_cast<QKeyEvent*>(event))) return true;
            if (!inputFilter) return false;
            InputEvent input;
            if (!Describe(event, input)) return false;
            input.window = events;
            input.control = control;
            return inputFilter(input);
        }
    }
    return false;
}

void NativeWindow::Impl::ApplyFlags() {
    // Child windows keep the Qt::Widget flags they were made with.
    if (!frame || kind == NativeWindowKind::Child) return;
    Qt::WindowFlags flags = Qt::Window;
    if (style.frameless) {
        flags |= Qt::FramelessWindowHint;
    } else {
        // CustomizeWindowHint turns off the default decorations, so only the hints added below
        // appear.
        flags |= Qt::CustomizeWindowHint;
        if (style.caption) flags |= Qt::WindowTitleHint;
        if (style.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (style.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
        if (style.maximizeBox) flags |= Qt::WindowMaximizeButtonHint;
    }
    // setWindowFlags hides a visible widget, so it is called only on a real change, and the window
    // is shown again afterwards.
    if (frame->windowFlags() == flags) return;
    const bool visible = frame->isVisible();
    frame->setWindowFlags(flags);
    if (visible) frame->show();
}

void NativeWindow::Impl::OnBarAction(bool vertical, int action) {
    QScrollBar* bar = bars[vertical ? 1 : 0];
    if (!bar || !events) return;
    ScrollAction what;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: what = ScrollAction::LineForward; break;
    case QAbstractSlider::SliderSingleStepSub: what = ScrollAction::LineBack; break;
    case QAbstractSlider::SliderPageStepAdd: what = ScrollAction::PageForward; break;
    case QAbstractSlider::SliderPageStepSub: what = ScrollAction::PageBack; break;
    case QAbstractSlider::SliderToMinimum: what = ScrollAction::ToStart; break;
    case QAbstractSlider::SliderToMaximum: what = ScrollAction::ToEnd; break;
    case QAbstractSlider::SliderMove: what = ScrollAction::Track; break;
    default: return;
    }
    // The position Qt proposes is read before it is reset. For a line step, a value of 100 with
    // the step of 15 set by SetScrollBar gives 115.
    const int track = bar->sliderPosition();
    // The window decides the new position; until it does, the bar stays.
    bar->setSliderPosition(bar->value());
    // The program receives the proposed position as track; the bar shows the old value until
    // SetScrollBar changes it.
    events->OnScroll(vertical, what, track);
}

NativeWindow::Impl* ImplOf(NativeWindow* window) { return window ? window->impl_.get() : nullptr; }

// These accessors give null for a null window or a destroyed widget.
QWidget* ClientWidgetOf(NativeWindow* window) {
    NativeWindow::Impl* impl = ImplOf(window);
    return impl ? impl->client.data() : nullptr;
}

QWidget* FrameWidgetOf(NativeWindow* window) {
    NativeWindow::Impl* impl = ImplOf(window);
    return impl ? impl->frame.data() : nullptr;
}

// Picks the program's client areas out from arbitrary widgets.
bool IsClientWidget(const QWidget* widget) { return dynamic_cast<const ClientWidget*>(widget) != nullptr; }

NativeWindowEvents* ClientEvents(const QWidget* widget) {
    const auto* client = dynamic_cast<const ClientWidget*>(widget);
    return client && client->impl_ ? client->impl_->events : nullptr;
}

NativeWindow::NativeWindow(NativeWindowKind kind, NativeWindow* parent, const NativeWindowStyle& style,
                           NativeWindowEvents* events)
    : impl_(std::make_unique<Impl>()) {
    impl_->kind = kind;
    impl_->events = events;
    impl_->style = style;
    QWidget* parentWidget = nullptr;
    if (parent) {
        Impl* p = ImplOf(parent);
        // A child lives inside its parent's client area. Any other kind is parented to the
        // parent's frame, which keeps a Qt window above that frame.
        parentWidget = kind == NativeWindowKind::Child ? p->client.data() : p->frame.data();
    }
    Qt::WindowFlags flags = kind == NativeWindowKind::Child ? Qt::Widget : Qt::Window;
    // Qt parenting makes the frame own the client, the bars and the corner. The destructor hands
    // the frame to RetireWidget.
    auto* frame = new FrameWidget(impl_.get(), parentWidget, flags);
    impl_->frame = frame;
    impl_->client = new ClientWidget(impl_.get(), frame);
    // The client area has the focus when the window is first activated; the
    // program then moves it to the control it wants.
    impl_->client->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 2; ++i) {
        // Scroll bars never take focus, so keys stay with the client area.
        auto* bar = new QScrollBar(i ? Qt::Vertical : Qt::Horizontal, frame);
        bar->setFocusPolicy(Qt::NoFocus);
        bar->hide();
        Impl* impl = impl_.get();
        const bool vertical = i == 1;
        // The raw impl pointer in this connection is valid only until the destructor, which
        // disconnects both bars first.
        QObject::connect(bar, &QAbstractSlider::actionTriggered, bar,
                         [impl, vertical](int action) { impl->OnBarAction(vertical, action); });
        impl_->bars[i] = bar;
    }
    impl_->corner = new QWidget(frame);
    impl_->corner->setAutoFillBackground(true);
    impl_->corner->hide();
    impl_->ApplyFlags();
    // Starts at zero size so LayoutParts records a 0x0 client; SetGeometry gives the real size.
    frame->setGeometry(0, 0, 0, 0);
    impl_->LayoutParts(0, 0);
    // A child widget would otherwise appear along with its parent; top-level widgets stay hidden
    // until shown.
    if (kind == NativeWindowKind::Child) frame->hide();
}

NativeWindow::~NativeWindow() {
    // Every path from the widgets back to this Impl is cut before it is freed: events first, then
    // the frame's and client's pointers and the scroll-bar connections. Menu handlers then find a
    // null frame pointer through LiveImpl.
    impl_->events = nullptr;
    if (auto* frame = static_cast<FrameWidget*>(impl_->frame.data())) {
        frame->impl_ = nullptr;
        if (auto* client = static_cast<ClientWidget*>(impl_->client.data())) client->impl_ = nullptr;
        for (QScrollBar* bar : impl_->bars)
            if (bar) QObject::disconnect(bar, nullptr, nullptr, nullptr);
        RetireWidget(frame);
    }
}

NativeWindowKind NativeWindow::Kind() const { return impl_->kind; }

void NativeWindow::SetStyle(const NativeWindowStyle& style) {
    impl_->style = style;
    impl_->ApplyFlags();
}

void NativeWindow::SetTitle(const NString& title) {
    if (impl_->frame) impl_->frame->setWindowTitle(ToQString(title));
}

NString NativeWindow::Title() const { return impl_->frame ? FromQString(impl_->frame->windowTitle()) : NString(); }

void NativeWindow::SetGeometry(int32_t x, int32_t y, int32_t width, int32_t height) {
    QWidget* frame = impl_->frame;
    if (!frame) return;
    // Negative sizes clamp to 0.
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    impl_->ownChange = true;
    // A top-level without a sizing frame gets a fixed size, so the user cannot resize it. A zero
    // size, a child, or a sizing frame lifts any earlier fixed size.
    if (impl_->kind != NativeWindowKind::Child && !impl_->style.sizingFrame && width > 0 && height > 0)
        frame->setFixedSize(width, height);
    else
        frame->setMinimumSize(0, 0), frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    frame->setGeometry(x, y, width, height);
    // Laid out directly because Qt may delay the resize event for a hidden widget. ownChange keeps
    // any resize event that does come from being reported.
    impl_->LayoutParts(width, height);
    impl_->ownChange = false;
}

NRect NativeWindow::Geometry() const {
    if (!impl_->frame) return NRect();
    const QRect r = impl_->frame->geometry();
    return NRect{r.x(), r.y(), r.width(), r.height()};
}

NRect NativeWindow::NormalGeometry() const {
    if (!impl_->frame) return NRect();
    QRect r = impl_->frame->normalGeometry();
    // normalGeometry is empty for child widgets and windows never shown; the current geometry is
    // used instead.
    if (r.isEmpty()) r = impl_->frame->geometry();
    return NRect{r.x(), r.y(), r.width(), r.height()};
}

int32_t NativeWindow::ClientWidth() const { return impl_->clientWidth; }
int32_t NativeWindow::ClientHeight() const { return impl_->clientHeight; }

namespace {

// A window that appears on the screen takes the keyboard, as desktops give
// it to new windows (and as nothing else would without a window manager).
void ShowFrame(NativeWindow::Impl* impl, void (QWidget::*show)()) {
    QWidget* frame = impl->frame;
    if (!frame) return;
    // Activation happens only when the window goes from hidden to visible, so showing a window
    // that is already visible takes no keyboard.
    const bool appearing = !frame->isVisible();
    (frame->*show)();
    if (appearing && impl->kind != NativeWindowKind::Child) frame->activateWindow();
}

} // namespace

void NativeWindow::Show() { ShowFrame(impl_.get(), &QWidget::show); }

void NativeWindow::ShowNormal() {
    if (!impl_->frame) return;
    // Only a maximized window is restored; any other window is just shown, keeping its state.
    ShowFrame(impl_.get(), impl_->frame->isMaximized() ? &QWidget::showNormal : &QWidget::show);
}

void NativeWindow::ShowMaximized() { ShowFrame(impl_.get(), &QWidget::showMaximized); }

void NativeWindow::Hide() {
    if (impl_->frame) impl_->frame->hide();
}

bool NativeWindow::IsVisible() const { return impl_->frame && impl_->frame->isVisible(); }
bool NativeWindow::IsMaximized() const { return impl_->frame && impl_->frame->isMaximized(); }

void NativeWindow::Raise() {
    if (impl_->frame) impl_->frame->raise();
}

void NativeWindow::SetScrollBar(bool vertical, bool shown, int32_t contentSize, int32_t page, int32_t position,
                                bool enabled) {
    const int i = vertical ? 1 : 0;
    QScrollBar* bar = impl_->bars[i];
    if (!bar || !impl_->frame) return;
    if (page < 0) page = 0;
    // The range runs from 0 to contentSize minus page: content 1000 with a page of 300 gives 0 to
    // 700. Content smaller than the page gives 0 to 0. The position clamps into the range, and a
    // page of 0 becomes a page step of 1.
    const int maximum = contentSize - page > 0 ? contentSize - page : 0;
    bar->setRange(0, maximum);
    bar->setPageStep(page > 0 ? page : 1);
    bar->setSingleStep(15);
    bar->setValue(position < 0 ? 0 : position > maximum ? maximum : position);
    bar->setEnabled(enabled);
    // The layout is redone only when visibility changes. It counts as an own change, so
    // OnClientResized is not called.
    if (impl_->shown[i] != shown) {
        impl_->shown[i] = shown;
        impl_->ownChange = true;
        impl_->LayoutParts(impl_->frame->width(), impl_->frame->height());
        impl_->ownChange = false;
    }
}

bool NativeWindow::ScrollBarShown(bool vertical) const { return impl_->shown[vertical ? 1 : 0]; }

int32_t NativeWindow::ScrollBarTrackPosition(bool vertical) const {
    QScrollBar* bar = impl_->bars[vertical ? 1 : 0];
    // After OnBarAction this equals the bar's value until the program sets a new one.
    return bar ? bar->sliderPosition() : 0;
}

void NativeWindow::ScrollContent(int32_t dx, int32_t dy) {
    if (!impl_->client) return;
    // scroll moves the painted pixels and marks the uncovered strip dirty; the update that follows
    // repaints the whole client as well.
    impl_->client->scroll(dx, dy);
    impl_->client->update();
}

void NativeWindow::Invalidate() {
    if (impl_->client) impl_->client->update();
}

void NativeWindow::Invalidate(const NRect& rect) {
    // Empty rectangles are ignored.
    if (impl_->client && !rect.IsEmpty()) impl_->client->update(rect.x, rect.y, rect.width, rect.height);
}

void NativeWindow::RepaintNow() {
    // repaint paints at once, unlike update; a hidden client is skipped.
    if (impl_->client && impl_->client->isVisible()) impl_->client->repaint();
}

void NativeWindow::SetFocus() {
    if (!impl_->client) return;
    // A top-level window is activated first so that the focus lands in the active window.
    if (impl_->kind != NativeWindowKind::Child && impl_->frame) impl_->frame->activateWindow();
    impl_->client->setFocus(Qt::OtherFocusReason);
}

bool NativeWindow::HasFocus() const {
    if (!impl_->frame) return false;
    const QWidget* focus = QApplication::focusWidget();
    // True when the focus is on the frame or anything inside it, including child windows and
    // controls.
    return focus && (focus == impl_->frame || impl_->frame->isAncestorOf(focus));
}

void NativeWindow::SetWaitCursor(bool on) {
    if (!impl_->frame) return;
    if (on) impl_->frame->setCursor(Qt::WaitCursor);
    else impl_->frame->unsetCursor();
}

int32_t NativeWindow::ScrollBarExtent() {
    // Uses the same fallback rules as SystemIconSize, with 16 pixels as the fallback.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 16;
    const int extent = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return extent > 0 ? extent : 16;
}

void NativeWindow::SimulateClose() {
    if (!impl_->frame) return;
    QCloseEvent event;
    // Sent synchronously to closeEvent, so the request follows the same rule as a close by the
    // user.
    QCoreApplication::sendEvent(impl_->frame, &event);
}

void NativeWindow::SimulateScroll(bool vertical, ScrollAction action) {
    QScrollBar* bar = impl_->bars[vertical ? 1 : 0];
    if (!bar) return;
    QAbstractSlider::SliderAction what = QAbstractSlider::SliderNoAction;
    switch (action) {
    case ScrollAction::LineBack: what = QAbstractSlider::SliderSingleStepSub; break;
    case ScrollAction::LineForward: what = QAbstractSlider::SliderSingleStepAdd; break;
    case ScrollAction::PageBack: what = QAbstractSlider::SliderPageStepSub; break;
    case ScrollAction::PageForward: what = QAbstractSlider::SliderPageStepAdd; break;
    case ScrollAction::ToStart: what = QAbstractSlider::SliderToMinimum; break;
    case ScrollAction::ToEnd: what = QAbstractSlider::SliderToMaximum; break;
    case ScrollAction::Track: what = QAbstractSlider::SliderMove; break;
    }
    // triggerAction takes the same actionTriggered path as a click, ending in OnBarAction and
    // OnScroll.
    bar->triggerAction(what);
}

void NativeWindow::SimulateWheel(int32_t notches) {
    if (!impl_->client) return;
    const QPointF at(1, 1);
    // Each notch is 120 units of angle delta. The event arrives at point (1,1) of the client and
    // goes through wheelEvent's accumulation.
    QWheelEvent event(at, impl_->client->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(impl_->client, &event);
}

void SetInputFilter(InputFilter filter) { inputFilter = filter; }

void NativeWindow::SimulateKey(InputKey key, bool shift) {
    if (impl_->client) SendKey(impl_->client, key, true, shift);
}

void NativeWindow::SimulateFunctionKey(int32_t number, bool shift) {
    if (!impl_->client) return;
    // Qt's function keys are consecutive, so a number of 5 gives Qt::Key_F5.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_F1 + number - 1, shift ? Qt::ShiftModifier : Qt::NoModifier);
    QCoreApplication::sendEvent(impl_->client, &event);
}

NImage NativeWindow::ClientImage() {
    if (!impl_->client) return NImage();
    // grab renders the client into a pixmap. Packed RGB gives rows of width times 3 bytes, the
    // NImage layout that FromImage reads.
    const QImage grabbed = impl_->client->grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (grabbed.isNull()) return NImage();
    NImage image;
    const int rowBytes = grabbed.width() * 3;
    char* out = image.rgb.AllocateUnfilled(rowBytes * grabbed.height());
    // The copy goes row by row because QImage scan lines are padded to 4 bytes.
    for (int y = 0; y < grabbed.height(); ++y, out += rowBytes)
        std::memcpy(out, grabbed.constScanLine(y), static_cast<size_t>(rowBytes));
    image.width = grabbed.width();
    image.height = grabbed.height();
    return image;
}

NColour NativeWindow::ClientPixel(int32_t x, int32_t y) {
    if (!impl_->client) return kNoColour;
    const QImage image = impl_->client->grab(QRect(x, y, 1, 1)).toImage();
    // A null grab gives kNoColour.
    if (image.isNull()) return kNoColour;
    const QRgb p = image.pixel(0, 0);
    return Rgb(qRed(p), qGreen(p), qBlue(p));
}

// --- the menu bar ---------------------------------------------------------------------------------

namespace {

// The live window state behind a frame: null once the NativeWindow is gone
// (its widgets may outlive it for a moment), so that no signal reaches it.
NativeWindow::Impl* LiveImpl(const QPointer<QWidget>& frame) {
    // An Impl's frame is always a FrameWidget, as the constructor makes it.
    auto* f = static_cast<FrameWidget*>(frame.data());
    return f ? f->impl_ : nullptr;
}

} // namespace

QWidget* NativeWindow::Impl::MenuTarget(int32_t into) {
    // Into 0 is the menu bar, created on first use, and into n is drop-down handle n. Only
    // top-level windows get menus, and an unknown handle gives null, so the Add calls then do
    // nothing.
    if (kind != NativeWindowKind::TopLevel || !frame) return nullptr;
    if (into == 0) {
        if (!menuBar) {
            menuBar = new QMenuBar(frame);
            // In the window on every desktop, so that the client area is
            // where the program expects it.
            menuBar->setNativeMenuBar(false);
            // The handler holds the frame's QPointer rather than the Impl, so a hover after the
            // window is gone finds nothing.
            QObject::connect(menuBar, &QMenuBar::hovered, menuBar, [f = frame](QAction* a) {
                if (NativeWindow::Impl* impl = LiveImpl(f)) impl->OnHovered(a);
            });
        }
        return menuBar;
    }
    if (into < 0 || static_cast<size_t>(into) > dropDowns.size()) return nullptr;
    return dropDowns[static_cast<size_t>(into) - 1].data();
}

void NativeWindow::Impl::OnHovered(QAction* action) {
    if (!action || !events || action->isSeparator()) return;
    // A drop-down entry reports its handle with command 0, and a command entry reports handle 0
    // with its command. Separators report nothing.
    if (action->menu()) events->OnMenuHighlight(HandleOf(action->menu()), 0);
    else events->OnMenuHighlight(0, action->data().toInt());
}

int32_t NativeWindow::AddMenuDropDown(int32_t into, const NString& text) {
    // Returns the new handle, its 1-based position in dropDowns (the third drop-down added is
    // handle 3), or 0 when into names no target.
    QWidget* target = impl_->MenuTarget(into);
    if (!target) return 0;
    auto* menu = new QMenu(ToQString(text), target);
    const QPointer<QWidget> f = impl_->frame;
    QObject::connect(menu, &QMenu::hovered, menu, [f](QAction* a) {
        if (Impl* impl = LiveImpl(f)) impl->OnHovered(a);
    });
    // Closed once no drop-down is open any more (moving to the next one
    // closes this one first).
    QObject::connect(menu, &QMenu::aboutToHide, menu, [f]() {
        // Deferred to the next turn of the event loop, so that a drop-down opening in place of
        // this one is already the active popup. OnMenuClosed fires only when none is.
        QTimer::singleShot(0, [f]() {
            Impl* impl = LiveImpl(f);
            if (impl && impl->events && !QApplication::activePopupWidget()) impl->events->OnMenuClosed();
        });
    });
    if (auto* bar = qobject_cast<QMenuBar*>(target)) bar->addMenu(menu);
    else static_cast<QMenu*>(target)->addMenu(menu);
    impl_->dropDowns.emplace_back(menu);
    // Entries on the bar itself can change its height, so the client area is laid out again.
    if (into == 0) impl_->Relayout();
    return static_cast<int32_t>(impl_->dropDowns.size());
}

void NativeWindow::AddMenuSeparator(int32_t into) {
    QWidget* target = impl_->MenuTarget(into);
    // A separator on the bar can change the bar's height, so the layout is redone as for entries.
    if (auto* bar = qobject_cast<QMenuBar*>(target)) bar->addSeparator(), impl_->Relayout();
    else if (auto* menu = qobject_cast<QMenu*>(target)) menu->addSeparator();
}

void NativeWindow::AddMenuCommand(int32_t into, const NString& text, int32_t command) {
    QWidget* target = impl_->MenuTarget(into);
    if (!target) return;
    auto* action = new QAction(ToQString(text), target);
    // The command is kept in the action's data so that FindCommand, Lines and OnHovered can read
    // it back.
    action->setData(command);
    const QPointer<QWidget> f = impl_->frame;
    QObject::connect(action, &QAction::triggered, action, [f, command]() {
        Impl* impl = LiveImpl(f);
        if (impl && impl->events) impl->events->OnMenuCommand(command);
    });
    target->addAction(action);
    if (into == 0) impl_->Relayout();
}

void NativeWindow::ClearMenuBar() {
    QMenuBar* bar = impl_->menuBar;
    if (!bar) return;
    const QList<QAction*> actions = bar->actions();
    // Actions are removed last to first. Only actions the bar owns, meaning command entries added
    // straight to it, are deleted; a drop-down's action belongs to its menu.
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        bar->removeAction(*it);
        if ((*it)->parent() == bar) delete *it;
    }
    // The drop-downs go with their parents (the bar or another drop-down).
    for (QPointer<QMenu>& menu : impl_->dropDowns)
        if (menu && menu->parent() == bar) RetireWidget(menu);
    impl_->dropDowns.clear();
    // The bar is now empty, so MenuHeight is 0 and the client area takes its room.
    impl_->Relayout();
}

namespace {

// Walks depth-first, listing each entry before the entries of its drop-down. A bar entry File
// containing Open gives File at depth 0, then Open at depth 1.
void Lines(const QWidget* menu, int32_t depth, std::vector<NativeWindow::MenuLine>& out) {
    for (QAction* a : menu->actions()) {
        NativeWindow::MenuLine line;
        line.depth = depth;
        line.separator = a->isSeparator();
        line.dropDown = a->menu() != nullptr;
        line.text = FromQString(a->menu() ? a->menu()->title() : a->text());
        line.command = line.dropDown || line.separator ? 0 : a->data().toInt();
        out.push_back(line);
        if (a->menu()) Lines(a->menu(), depth + 1, out);
    }
}

// Searches depth-first, so when two entries share a command number, the earlier one wins.
QAction* FindCommand(const QWidget* menu, int32_t command) {
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            if (QAction* found = FindCommand(a->menu(), command)) return found;
        } else if (!a->isSeparator() && a->data().toInt() == command) {
            return a;
        }
    }
    return nullptr;
}

} // namespace

std::vector<NativeWindow::MenuLine> NativeWindow::MenuLines() const {
    std::vector<MenuLine> out;
    if (impl_->menuBar) Lines(impl_->menuBar, 0, out);
    return out;
}

NString NativeWindow::OpenMenu() const {
    QMenuBar* bar = impl_->menuBar;
    if (!bar) return NString();
    for (QAction* a : bar->actions())
        if (a->menu() && a->menu()->isVisible()) return FromQString(a->menu()->title());
    return NString();
}

void NativeWindow::SimulateAltKey(char letter) {
    // Shortcuts reach the active window only, as the user's keys do.
    if (impl_->frame && !impl_->frame->isActiveWindow()) {
        impl_->frame->activateWindow();
        // processEvents lets the activation take effect. If the windowing system refuses it, Qt's
        // own active window is set directly.
        QCoreApplication::processEvents();
        if (!impl_->frame->isActiveWindow()) QApplication::setActiveWindow(impl_->frame);
    }
    QWidget* target = QApplication::focusWidget();
    // The key goes to the focused widget when it is inside this window, and to the client area
    // otherwise.
    if (!target || !impl_->frame || !impl_->frame->isAncestorOf(target)) target = impl_->client;
    if (!target) return;
    // Qt's letter keys are consecutive from A to Z, so 'f' gives Qt::Key_F.
    const int code = Qt::Key_A + (QChar(letter).toUpper().unicode() - 'A');
    QKeyEvent press(QEvent::KeyPress, code, Qt::AltModifier, QString(QChar(letter)));
    // Not spontaneous: the toolkit looks for a shortcut first, as it does
    // for keys from the windowing system.
    QCoreApplication::sendEvent(target, &press);
}

void NativeWindow::SimulateMenuHighlight(int32_t dropDown, int32_t command) {
    if (!impl_->menuBar || !impl_->events->AcceptsInput()) return;
    // A known positive handle highlights that drop-down's own entry; otherwise the command is
    // looked up across the whole menu tree.
    if (dropDown > 0 && static_cast<size_t>(dropDown) <= impl_->dropDowns.size()) {
        if (QMenu* menu = impl_->dropDowns[static_cast<size_t>(dropDown) - 1]) impl_->OnHovered(menu->menuAction());
    } else if (QAction* a = FindCommand(impl_->menuBar, command)) {
        impl_->OnHovered(a);
    }
}

void NativeWindow::SimulateMenuCommand(int32_t command) {
    // A click on the entry reaches the window only while it takes input.
    if (!impl_->menuBar || !impl_->events || !impl_->events->AcceptsInput()) return;
    // trigger emits triggered, which reaches OnMenuCommand through the connection made in
    // AddMenuCommand. An unknown command does nothing.
    if (QAction* a = FindCommand(impl_->menuBar, command)) a->trigger();
}

void NativeWindow::SimulateMenuClose() {
    // Hiding each open drop-down queues its own deferred check. OnMenuClosed is also called right
    // away when no popup remains.
    for (QPointer<QMenu>& menu : impl_->dropDowns)
        if (menu && menu->isVisible()) menu->hide();
    if (impl_->events && !QApplication::activePopupWidget()) impl_->events->OnMenuClosed();
}
