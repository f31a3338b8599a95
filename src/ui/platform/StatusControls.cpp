/*
 * Implements the status bar as a hand-drawn widget whose parts run left to right, each ending at a
 * right edge in widget pixels. StatusBarControl's methods edit the widget's part vector and
 * schedule a repaint; painting, tooltips and clicks all derive each part's rectangle from that
 * vector and the current width through PartRect. A left-button release over a part is reported to
 * the owner's StatusBarEvents, found through ControlOfWidget at the moment of the click.
 * SimulatePartClick sends a press and a release through SendAsUserInput, so a simulated click
 * takes the same path as the user's.
 */
#include "ui/platform/Accessibility.h"
#include "ui/platform/ControlImpl.h"
#include "ui/platform/QtBridge.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>

#include <algorithm>

namespace {

class StatusWidget : public QWidget {
public:
    // One part of the bar; when painting, an icon takes precedence over text.
    struct Part {
        int right = -1; // -1: the right end
        QString text;
        QString tip;
        NativeBitmap icon;
    };

    explicit StatusWidget(QWidget* parent) : QWidget(parent) {
        // Clicking the bar never takes the focus from the control that has it.
        setFocusPolicy(Qt::NoFocus);
        SetAccessibleRole(this, AccessibleRole::StatusBar);
    }

    std::vector<Part> parts;

    // A part runs from the previous part's right edge to its own, both clipped to the width and
    // never narrower than zero. Example, width 300 and edges {200, 150, -1}: part 0 spans 0 to
    // 200, part 1 has width 0 (200 to 200), and part 2 spans 200 to 300.
    QRect PartRect(size_t index) const {
        if (index >= parts.size()) return QRect();
        const int from = index == 0 ? 0 : std::min(Right(index - 1), width());
        const int to = std::max(from, std::min(Right(index), width()));
        return QRect(from, 0, to - from, height());
    }
    // Tests x at half the height, so any y hits; returns -1 past the parts or when there are none.
    int PartAt(int x) const {
        for (size_t i = 0; i < parts.size(); ++i)
            if (PartRect(i).contains(x, height() / 2)) return static_cast<int>(i);
        return -1;
    }

protected:
    // The last part always reaches the widget's right end, whatever edge it was given.
    int Right(size_t index) const {
        const bool last = index + 1 == parts.size();
        return last || parts[index].right < 0 ? width() : parts[index].right;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        for (size_t i = 0; i < parts.size(); ++i) {
            // The box is inset 1 pixel at the sides and bottom and 2 at the top; a part whose box
            // is 2 pixels wide or less is left undrawn.
            const QRect r = PartRect(i).adjusted(1, 2, -1, -1);
            if (r.width() <= 2) continue;
            // Dark top and left lines with light bottom and right lines make the box look sunken.
            p.setPen(palette().color(QPalette::Mid));
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(palette().color(QPalette::Light));
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
            const Part& part = parts[i];
            if (!part.icon.IsNull()) {
                const QImage& image = QtImageOf(part.icon, true);
                // The icon is centred in the box, with pure white drawn as transparent.
                p.drawImage(QPoint(r.x() + (r.width() - image.width()) / 2, r.y() + (r.height() - image.height()) / 2),
                            image);
            } else if (!part.text.isEmpty()) {
                p.setPen(palette().color(QPalette::WindowText));
                // The text sits 4 pixels in from the left and 3 from the right, and is cut with an
                // ellipsis when it does not fit.
                const QRect inside = r.adjusted(4, 0, -3, 0);
                p.drawText(inside, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                           fontMetrics().elidedText(part.text, Qt::ElideRight, inside.width()));
            }
        }
    }
    bool event(QEvent* e) override {
        // Showing the tip with the part's rectangle makes the toolkit hide it once the pointer
        // leaves that part; returning true keeps QWidget's own tooltip from showing.
        if (e->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(e);
            const int at = PartAt(help->pos().x());
            if (at >= 0 && !parts[static_cast<size_t>(at)].tip.isEmpty())
                QToolTip::showText(help->globalPos(), parts[static_cast<size_t>(at)].tip, this, PartRect(static_cast<size_t>(at)));
            else
                QToolTip::hideText();
            return true;
        }
        return QWidget::event(e);
    }
    // Accepting the press keeps it from passing on to the parent client area.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    // A click is reported on release and only for the left button; the owner may not implement
    // StatusBarEvents, hence the dynamic_cast.
    void mouseReleaseEvent(QMouseEvent* e) override {
        e->accept();
        if (e->button() != Qt::LeftButton) return;
        const int at = PartAt(static_cast<int>(e->position().x()));
        NativeControl* control = ControlOfWidget(this);
        auto* events = control ? dynamic_cast<StatusBarEvents*>(control->Events()) : nullptr;
        if (at >= 0 && events) events->OnStatusPartClicked(at);
    }
};

// Relies on the control's widget being a StatusWidget, as the constructor makes it.
StatusWidget* AsStatus(NativeControl::Impl* impl) { return impl ? static_cast<StatusWidget*>(impl->widget.data()) : nullptr; }

// Null for a missing widget or an index out of range, so the setters and getters below ignore bad
// indices.
StatusWidget::Part* PartOf(NativeControl::Impl* impl, int32_t part) {
    StatusWidget* w = AsStatus(impl);
    if (!w || part < 0 || static_cast<size_t>(part) >= w->parts.size()) return nullptr;
    return &w->parts[static_cast<size_t>(part)];
}

} // namespace

StatusBarControl::StatusBarControl(NativeWindow* window)
    : NativeControl(MakeImpl(new StatusWidget(ClientWidgetOf(window)))) {}

void StatusBarControl::SetParts(const std::vector<int32_t>& rightEdges) {
    StatusWidget* w = AsStatus(impl_.get());
    if (!w) return;
    // Parts beyond kMostParts are dropped; resize keeps the text, tip and icon of parts that
    // remain, and new parts start empty.
    const size_t count = std::min<size_t>(rightEdges.size(), kMostParts);
    w->parts.resize(count);
    for (size_t i = 0; i < count; ++i) w->parts[i].right = rightEdges[i];
    w->update();
}

int32_t StatusBarControl::PartCount() const {
    StatusWidget* w = AsStatus(impl_.get());
    return w ? static_cast<int32_t>(w->parts.size()) : 0;
}

NRect StatusBarControl::PartRect(int32_t part) const {
    StatusWidget* w = AsStatus(impl_.get());
    if (!w || part < 0) return NRect();
    // An index past the last part gets the widget's empty QRect.
    const QRect r = w->PartRect(static_cast<size_t>(part));
    return NRect{r.x(), r.y(), r.width(), r.height()};
}

void StatusBarControl::SetPartText(int32_t part, const NString& text) {
    if (StatusWidget::Part* p = PartOf(impl_.get(), part)) {
        p->text = ToQString(text);
        impl_->widget->update();
    }
}

NString StatusBarControl::PartText(int32_t part) const {
    StatusWidget::Part* p = PartOf(impl_.get(), part);
    return p ? FromQString(p->text) : NString();
}

void StatusBarControl::SetPartIcon(int32_t part, const NativeBitmap& icon) {
    if (StatusWidget::Part* p = PartOf(impl_.get(), part)) {
        p->icon = icon;
        impl_->widget->update();
    }
}

bool StatusBarControl::PartHasIcon(int32_t part) const {
    StatusWidget::Part* p = PartOf(impl_.get(), part);
    return p && !p->icon.IsNull();
}

void StatusBarControl::SetPartToolTip(int32_t part, const NString& text) {
    // No repaint is needed: the tip is read at the next tooltip event.
    if (StatusWidget::Part* p = PartOf(impl_.get(), part)) p->tip = ToQString(text);
}

NString StatusBarControl::PartToolTip(int32_t part) const {
    StatusWidget::Part* p = PartOf(impl_.get(), part);
    return p ? FromQString(p->tip) : NString();
}

int32_t StatusBarControl::PreferredHeight() const {
    StatusWidget* w = AsStatus(impl_.get());
    // The font's line height plus 8 pixels of room for the box's insets; 0 without a widget.
    return w ? w->fontMetrics().height() + 8 : 0;
}

void StatusBarControl::SimulatePartClick(int32_t part) {
    StatusWidget* w = AsStatus(impl_.get());
    if (!w || part < 0 || static_cast<size_t>(part) >= w->parts.size()) return;
    // The click lands in the centre of the part's rectangle.
    const QPointF at = QRectF(w->PartRect(static_cast<size_t>(part))).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    SendAsUserInput(w, &press);
    // The press runs program code that may remove the control, so the widget is looked up again
    // before the release is sent.
    if (!AsStatus(impl_.get())) return;
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    SendAsUserInput(w, &release);
}
