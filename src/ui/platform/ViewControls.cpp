// The tab strip, the tree and the month calendar.

#include "ui/platform/ViewControls.h"

#include "ui/platform/Accessibility.h"
#include "ui/platform/ControlImpl.h"
#include "ui/platform/QtBridge.h"

#include <QCalendarWidget>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>
#include <QTextCharFormat>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <map>

namespace {

// The owner's event interface of the widget's control, cast to one kind; null when there is none
// or it is of another kind.
template <class Events>
Events* EventsAs(QWidget* widget) {
    return dynamic_cast<Events*>(EventsOf(widget));
}


// --- tab strip ----------------------------------------------------------------------------------

class TabWidget : public QWidget {
public:
    TabWidget(QWidget* parent, bool fixed) : QWidget(parent), fixedWidth(fixed) {
        // Tabs take the focus only from a click, not from the Tab key.
        setFocusPolicy(Qt::ClickFocus);
        SetAccessibleRole(this, AccessibleRole::PageTabList);
        // Rectangles are computed at the current width each time a screen reader asks, so they
        // follow wrapping after resizes.
        SetAccessibleParts(this, [this] {
            std::vector<AccessiblePart> tabs;
            const std::vector<QRect> rects = Rects(width());
            for (size_t i = 0; i < labels.size() && i < rects.size(); ++i) {
                const QRect& r = rects[i];
                tabs.push_back({FromQString(labels[i]), NRect{r.x(), r.y(), r.width(), r.height()},
                                static_cast<int>(i) == selected});
            }
            return tabs;
        });
        new FocusWatcher(this);
    }

    std::vector<QString> labels;
    // -1 while there are no tabs or none is chosen.
    int selected = -1;
    // A tab drawn over with the highlight colour and its own label; -1 for none.
    int highlight = -1;
    QString highlightLabel;
    // Every tab is as wide as the widest label.
    bool fixedWidth;

    int TabHeight() const { return fontMetrics().height() + 8; }
    // Label width plus 16 pixels of padding. Example, labels of 7 and 30 pixels: with fixedWidth
    // both tabs are 46 wide, otherwise 23 and 46.
    int TabWidth(int i) const {
        int w = 0;
        if (fixedWidth) {
            for (const QString& l : labels) w = std::max(w, fontMetrics().horizontalAdvance(l));
        } else {
            w = fontMetrics().horizontalAdvance(labels[i]);
        }
        return w + 16;
    }
    // The tabs row by row from the top, wrapped at the width.
    std::vector<QRect> Rects(int width) const {
        std::vector<QRect> rects;
        int x = 0, row = 0;
        const int h = TabHeight();
        for (size_t i = 0; i < labels.size(); ++i) {
            const int w = TabWidth(static_cast<int>(i));
            // A tab that would pass the right edge starts a new row, unless it already starts one,
            // so a tab wider than the strip stays on its own row. Example, width 100 and three
            // 40-pixel tabs: the third would end at 120, so it goes to row 1 at x 0.
            if (x > 0 && x + w > width) {
                x = 0;
                ++row;
            }
            rects.emplace_back(x, row * h, w, h);
            x += w;
        }
        return rects;
    }
    int RowsHeight(int width) const {
        const std::vector<QRect> rects = Rects(width);
        // The bottom of the last row plus one, e.g. two rows of height 21 give 42; with no tabs
        // the height of one row is still reserved.
        return rects.empty() ? TabHeight() : rects.back().bottom() + 1;
    }
    int TabAt(const QPoint& p) const {
        const std::vector<QRect> rects = Rects(width());
        for (size_t i = 0; i < rects.size(); ++i)
            if (rects[i].contains(p)) return static_cast<int>(i);
        return -1;
    }

    // The user goes to another tab, when the owner lets it.
    void TryChange(int index) {
        // Moves off either end (Left on tab 0 asks for -1), out-of-range indices and the current
        // tab do nothing.
        if (index < 0 || index >= static_cast<int>(labels.size()) || index == selected) return;
        const QPointer<TabWidget> alive = this;
        // OnTabChanging may veto the move by returning false.
        if (auto* events = EventsAs<TabEvents>(this); events && !events->OnTabChanging()) return;
        // The question may have changed or removed the tabs.
        if (!alive || index >= static_cast<int>(labels.size())) return;
        // Set before OnTabChanged, so the handler already reads the new tab as selected.
        selected = index;
        update();
        if (auto* events = EventsAs<TabEvents>(this)) events->OnTabChanged(index);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const std::vector<QRect> rects = Rects(width());
        // The display area's edge starts where the tab rows end.
        const int top = RowsHeight(width());
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        p.fillRect(rect(), palette().color(QPalette::Window));
        // The display area's raised edge.
        p.setPen(light);
        p.drawLine(0, top, width() - 1, top);
        p.drawLine(0, top, 0, height() - 1);
        p.setPen(dark);
        p.drawLine(width() - 1, top, width() - 1, height() - 1);
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
        for (size_t i = 0; i < rects.size(); ++i) {
            // Unselected tabs sit 2 pixels lower and one narrower; the selected one rises to the
            // row's top and reaches one pixel further down, over the display area's edge when it
            // is in the last row.
            const QRect r = rects[i].adjusted(0, 2, -1, 0);
            const bool isSelected = static_cast<int>(i) == selected;
            const QRect t = isSelected ? r.adjusted(0, -2, 0, 1) : r;
            p.fillRect(t, palette().color(QPalette::Button));
            p.setPen(light);
            p.drawLine(t.topLeft(), t.bottomLeft());
            p.drawLine(t.topLeft(), t.topRight());
            p.setPen(dark);
            p.drawLine(t.topRight(), t.bottomRight());
            p.setPen(palette().color(QPalette::ButtonText));
            p.drawText(t, Qt::AlignCenter | Qt::TextSingleLine, labels[i]);
        }
        // The highlight is painted after all the tabs, so it covers the tab's normal look, the
        // selected one's too.
        if (highlight >= 0 && highlight < static_cast<int>(rects.size())) {
            const QRect h = rects[highlight].adjusted(0, 0, 0, 1);
            p.fillRect(h, ToQColor(TabStrip::kHighlight));
            p.setPen(Qt::black);
            p.drawText(h, Qt::AlignCenter | Qt::TextSingleLine, highlightLabel);
        }
        // The dotted focus box is drawn inside the selected tab only while the strip has the
        // focus.
        if (hasFocus() && selected >= 0 && selected < static_cast<int>(rects.size())) {
            p.setPen(QPen(Qt::black, 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rects[selected].adjusted(3, 4, -4, -3));
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const QPointer<TabWidget> alive = this;
        // Taking the focus runs focus handlers that may delete or hide the strip, so both are
        // checked before the tab changes.
        setFocus(Qt::MouseFocusReason);
        if (!alive || !isVisible()) return;
        TryChange(TabAt(event->position().toPoint()));
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Arrows move one tab through TryChange, so the owner can still veto; other keys go to
        // QWidget's handling.
        if (event->key() == Qt::Key_Left) TryChange(selected - 1);
        else if (event->key() == Qt::Key_Right) TryChange(selected + 1);
        else QWidget::keyPressEvent(event);
    }
};

TabWidget* TabsOf(NativeControl::Impl* impl) { return impl ? static_cast<TabWidget*>(impl->widget.data()) : nullptr; }

} // namespace

TabStrip::TabStrip(NativeWindow* window, bool fixedWidth)
    : NativeControl(MakeImpl(new TabWidget(ClientWidgetOf(window), fixedWidth))) {}

// The index is clamped, so -5 inserts first and 99 appends. The selection index moves with the
// chosen tab (selected 1, insert at 0 gives 2), and the first tab put into an empty strip becomes
// selected, with no event reported.
void TabStrip::Insert(int32_t index, const NString& label) {
    TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs) return;
    const int n = static_cast<int>(tabs->labels.size());
    index = std::clamp(index, 0, n);
    tabs->labels.insert(tabs->labels.begin() + index, ToQString(label));
    if (tabs->selected >= index) ++tabs->selected;
    if (tabs->selected < 0) tabs->selected = 0;
    tabs->update();
}

// Removing the selected tab leaves the next one selected, or the previous one when it was last;
// removing the only tab leaves -1. Example, three tabs with 2 selected: removing 2 selects 1. No
// event is reported.
void TabStrip::Remove(int32_t index) {
    TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs || index < 0 || index >= static_cast<int>(tabs->labels.size())) return;
    tabs->labels.erase(tabs->labels.begin() + index);
    if (tabs->selected > index || tabs->selected >= static_cast<int>(tabs->labels.size())) --tabs->selected;
    tabs->update();
}

void TabStrip::RemoveAll() {
    TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs) return;
    tabs->labels.clear();
    tabs->selected = -1;
    tabs->update();
}

void TabStrip::SetLabel(int32_t index, const NString& label) {
    TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs || index < 0 || index >= static_cast<int>(tabs->labels.size())) return;
    tabs->labels[index] = ToQString(label);
    tabs->update();
}

int32_t TabStrip::Count() const {
    const TabWidget* tabs = TabsOf(impl_.get());
    return tabs ? static_cast<int32_t>(tabs->labels.size()) : 0;
}

NString TabStrip::Label(int32_t index) const {
    const TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs || index < 0 || index >= static_cast<int>(tabs->labels.size())) return NString();
    return FromQString(tabs->labels[index]);
}

// -1 selects no tab; indices out of range are ignored, and nothing is asked of or reported to the
// owner.
void TabStrip::SetSelected(int32_t index) {
    TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs || index < -1 || index >= static_cast<int>(tabs->labels.size())) return;
    tabs->selected = index;
    tabs->update();
}

int32_t TabStrip::Selected() const {
    const TabWidget* tabs = TabsOf(impl_.get());
    return tabs ? tabs->selected : -1;
}

void TabStrip::SetHighlight(int32_t index, const NString& label) {
    TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs) return;
    // The index is not checked here; painting skips one out of range, so -1 clears the highlight.
    tabs->highlight = index;
    tabs->highlightLabel = ToQString(label);
    tabs->update();
}

// Works from the size given rather than the widget's current one: 2 pixels inside the edges and
// below the tab rows. Example, 300 x 200 with one row 21 high: {2, 23, 296, 175}.
NRect TabStrip::DisplayArea(int32_t width, int32_t height) const {
    const TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs) return NRect();
    const int top = tabs->RowsHeight(width) + 2;
    return NRect{2, top, std::max(0, width - 4), std::max(0, height - top - 2)};
}

NRect TabStrip::TabRect(int32_t index) const {
    const TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs) return NRect();
    const std::vector<QRect> rects = tabs->Rects(tabs->width());
    if (index < 0 || index >= static_cast<int>(rects.size())) return NRect();
    const QRect& r = rects[index];
    return NRect{r.x(), r.y(), r.width(), r.height()};
}

void TabStrip::RepaintNow() {
    // repaint paints at once, where update only schedules a paint.
    if (TabWidget* tabs = TabsOf(impl_.get())) tabs->repaint();
}

void TabStrip::SimulateTabClick(int32_t index) {
    TabWidget* tabs = TabsOf(impl_.get());
    if (!tabs) return;
    const std::vector<QRect> rects = tabs->Rects(tabs->width());
    if (index < 0 || index >= static_cast<int>(rects.size())) return;
    const QPointF at = QRectF(rects[index]).center();
    QMouseEvent down(QEvent::MouseButtonPress, at, tabs->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    // The press selects through TryChange, whose handlers may delete the strip, so the release is
    // sent only if the widget survives.
    const QPointer<TabWidget> alive = tabs;
    // The click may retire the control: only the widget is looked at after it.
    SendAsUserInput(tabs, &down);
    if (!alive) return;
    QMouseEvent up(QEvent::MouseButtonRelease, at, tabs->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    SendAsUserInput(tabs, &up);
}

// --- tree -------------------------------------------------------------------------------------------

namespace {

// The item data role holding an item's handle; the next role up holds its state picture index.
constexpr int kHandleRole = Qt::UserRole + 1;

class TreeWidget : public QTreeWidget {
public:
    TreeWidget(QWidget* parent, const TreeOptions& o) : QTreeWidget(parent), options(o) {
        setHeaderHidden(true);
        setColumnCount(1);
        setRootIsDecorated(true);
        setItemsExpandable(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setFocusPolicy(Qt::StrongFocus);
        setFrameStyle(o.sunken ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
        new FocusWatcher(this);
        // The flag tells the owner whether a click caused the selection.
        connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
            if (quiet) return;
            if (auto* events = EventsAs<TreeEvents>(this)) events->OnTreeSelected(HandleOf(now), mouseDown);
        });
        connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Expanded(item, true); });
        connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { Expanded(item, false); });
    }

    TreeOptions options;
    // Handle to item; handles count up from 1 and are not reused, and 0 stands for no item.
    std::map<TreeHandle, QTreeWidgetItem*> items;
    TreeHandle nextHandle = 1;
    // State pictures by index; index 0 shows none, because SetStatePicture requires an index above
    // 0.
    std::vector<QIcon> pictures;
    // 0 keeps the rows' natural height.
    int itemHeight = 0;
    int quiet = 0;          // the program is at work: nothing is reported
    bool mouseDown = false; // a click is being handled

    static TreeHandle HandleOf(QTreeWidgetItem* item) {
        return item ? item->data(0, kHandleRole).toLongLong() : 0;
    }
    QTreeWidgetItem* Find(TreeHandle handle) const {
        const auto it = items.find(handle);
        return it == items.end() ? nullptr : it->second;
    }
    // Drops an item and all its descendants from the map before deletion, so no handle is left
    // pointing at a freed item.
    void Forget(QTreeWidgetItem* item) {
        items.erase(HandleOf(item));
        for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
    }
    void Expanded(QTreeWidgetItem* item, bool open) {
        if (quiet) return;
        if (auto* events = EventsAs<TreeEvents>(this)) events->OnTreeExpanded(HandleOf(item), open);
    }
    // -1 keeps the default width, and the default height when itemHeight is 0.
    void ApplyHeight(QTreeWidgetItem* item) { item->setSizeHint(0, QSize(-1, itemHeight > 0 ? itemHeight : -1)); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QTreeWidget::mousePressEvent(event);
            return;
        }
        const QPointer<TreeWidget> alive = this;
        QTreeWidgetItem* hit = itemAt(event->position().toPoint());
        // With reselectOnClick, clicking the current item first clears it without a report, so the
        // toolkit selects it again and the owner hears of it as a new selection.
        if (options.reselectOnClick && hit && hit == currentItem()) {
            ++quiet;
            setCurrentItem(nullptr);
            --quiet;
        }
        mouseDown = true;
        QTreeWidget::mousePressEvent(event);
        // The press handler may delete the tree, so the flag is cleared only if it still exists.
        if (alive) mouseDown = false;
    }
    void keyPressEvent(QKeyEvent* event) override {
        const QString text = event->text();
        // Space and apostrophe go to the owner first; a true answer consumes the key, otherwise
        // the tree handles it as usual.
        if (text.size() == 1 && (text[0] == QLatin1Char(' ') || text[0] == QLatin1Char('\''))) {
            if (auto* events = EventsAs<TreeEvents>(this);
                events && events->OnTreeCharacter(static_cast<char>(text[0].unicode())))
                return;
        }
        QTreeWidget::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QTreeWidget::focusOutEvent(event);
        // Repaints so the selection shows in the inactive colours the constructor made equal to
        // the active ones.
        if (options.keepSelectionShown) viewport()->update();
    }
};

TreeWidget* TreeOf(NativeControl::Impl* impl) { return impl ? static_cast<TreeWidget*>(impl->widget.data()) : nullptr; }

// Counts the program's work on the tree, in which the tree's notices are not the user's.
struct Quiet {
    explicit Quiet(TreeWidget* t) : tree(t) { ++tree->quiet; }
    ~Quiet() {
        if (tree) --tree->quiet;
    }
    QPointer<TreeWidget> tree;
};

} // namespace

TreeControl::TreeControl(NativeWindow* window, const TreeOptions& options)
    : NativeControl(MakeImpl(new TreeWidget(ClientWidgetOf(window), options))) {
    if (TreeWidget* tree = TreeOf(impl_.get()); tree && options.keepSelectionShown) {
        // The selection keeps its colours without the focus.
        QPalette palette = tree->palette();
        // Copies the active selection colours into the inactive group.
        palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Active, QPalette::HighlightedText));
        tree->setPalette(palette);
    }
}

TreeHandle TreeControl::Insert(TreeHandle parent, TreeHandle after, const NString& text) {
    TreeWidget* tree = TreeOf(impl_.get());
    if (!tree) return 0;
    const Quiet quiet(tree);
    // A parent handle of 0, or one not in the map, puts the item at the top level.
    QTreeWidgetItem* parentItem = parent ? tree->Find(parent) : nullptr;
    auto* item = new QTreeWidgetItem(QStringList{ToQString(text)});
    const TreeHandle handle = tree->nextHandle++;
    item->setData(0, kHandleRole, QVariant::fromValue<qlonglong>(handle));
    tree->ApplyHeight(item);
    int index = 0;
    const int count = parentItem ? parentItem->childCount() : tree->topLevelItemCount();
    // kTreeLast appends and kTreeFirst inserts at 0; otherwise the item follows its sibling, and a
    // sibling that is unknown or under another parent appends. Example, children [A, B, C] with
    // after B: index 2, between B and C.
    if (after == kTreeLast) {
        index = count;
    } else if (after != kTreeFirst) {
        QTreeWidgetItem* sibling = tree->Find(after);
        const int at = !sibling ? -1 : parentItem ? parentItem->indexOfChild(sibling) : tree->indexOfTopLevelItem(sibling);
        index = at < 0 ? count : at + 1;
    }
    // Inserting happens under Quiet, so selection or expand notices it raises are not reported.
    if (parentItem) parentItem->insertChild(index, item);
    else tree->insertTopLevelItem(index, item);
    tree->items[handle] = item;
    return handle;
}

void TreeControl::Remove(TreeHandle handle) {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    if (!item) return;
    const Quiet quiet(tree);
    tree->Forget(item);
    // Deleting the item also deletes its children, whose handles Forget has already erased.
    delete item;
}

void TreeControl::RemoveAll() {
    TreeWidget* tree = TreeOf(impl_.get());
    if (!tree) return;
    const Quiet quiet(tree);
    tree->items.clear();
    // nextHandle is not reset, so handles from before stay unused.
    tree->clear();
}

void TreeControl::SetText(TreeHandle handle, const NString& text) {
    TreeWidget* tree = TreeOf(impl_.get());
    if (QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr) item->setText(0, ToQString(text));
}

void TreeControl::SetBold(TreeHandle handle, bool bold) {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    if (!item) return;
    // Starts from the tree's font as it is at this call.
    QFont font = tree->font();
    font.setBold(bold);
    item->setFont(0, font);
}

void TreeControl::SetStatePicture(TreeHandle handle, int32_t index) {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    if (!item) return;
    // The index is kept even when no picture matches it, so SetStatePictures can show it later.
    item->setData(0, kHandleRole + 1, index);
    const bool shown = index > 0 && index < static_cast<int32_t>(tree->pictures.size());
    item->setIcon(0, shown ? tree->pictures[index] : QIcon());
}

int32_t TreeControl::StatePictureShown(TreeHandle handle) const {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    // Reports the stored index only while an icon is shown; 0 otherwise.
    if (!item || item->icon(0).isNull()) return 0;
    return item->data(0, kHandleRole + 1).toInt();
}

std::vector<TreeHandle> TreeControl::Children(TreeHandle parent) const {
    std::vector<TreeHandle> out;
    TreeWidget* tree = TreeOf(impl_.get());
    if (!tree) return out;
    // Handle 0 lists the top-level items; an unknown handle gives an empty list.
    QTreeWidgetItem* item = parent ? tree->Find(parent) : tree->invisibleRootItem();
    for (int i = 0; item && i < item->childCount(); ++i) out.push_back(TreeWidget::HandleOf(item->child(i)));
    return out;
}

void TreeControl::SetColours(TreeHandle handle, NColour foreground, NColour background) {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    if (!item) return;
    // kNoColour returns that colour to the tree's default.
    item->setForeground(0, foreground == kNoColour ? QBrush() : QBrush(ToQColor(foreground)));
    item->setBackground(0, background == kNoColour ? QBrush() : QBrush(ToQColor(background)));
}

void TreeControl::SetExpanded(TreeHandle handle, bool open) {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    if (!item) return;
    // Quiet, so the owner is not told; SimulateExpand reports instead.
    const Quiet quiet(tree);
    item->setExpanded(open);
}

bool TreeControl::IsExpanded(TreeHandle handle) const {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    return item && item->isExpanded();
}

void TreeControl::Select(TreeHandle handle) {
    TreeWidget* tree = TreeOf(impl_.get());
    if (!tree) return;
    const Quiet quiet(tree);
    // 0 or an unknown handle leaves no item current.
    tree->setCurrentItem(handle ? tree->Find(handle) : nullptr);
}

TreeHandle TreeControl::Selected() const {
    TreeWidget* tree = TreeOf(impl_.get());
    return tree ? TreeWidget::HandleOf(tree->currentItem()) : 0;
}

void TreeControl::SetStatePictures(const std::vector<NativeBitmap>& pictures, int32_t itemHeight) {
    TreeWidget* tree = TreeOf(impl_.get());
    if (!tree) return;
    tree->pictures.clear();
    int width = 0, height = 0;
    for (const NativeBitmap& b : pictures) {
        tree->pictures.emplace_back(QPixmap::fromImage(QtImageOf(b, false)));
        width = std::max(width, b.Width());
        height = std::max(height, b.Height());
    }
    // A picture larger than any row shows scaled down.
    tree->setIconSize(QSize(std::min(width, 256), std::min(height, 256)));
    // Row height is limited to 0..400; every item then gets the new height and its stored picture
    // index applied against the new list.
    tree->itemHeight = std::clamp(itemHeight, 0, 400);
    for (auto& [handle, item] : tree->items) {
        tree->ApplyHeight(item);
        SetStatePicture(handle, item->data(0, kHandleRole + 1).toInt());
    }
}

void TreeControl::SimulateClick(TreeHandle handle) {
    TreeWidget* tree = TreeOf(impl_.get());
    QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr;
    if (!item) return;
    // The item is scrolled into view first so its rectangle is on screen; mouse events go to the
    // viewport, where the view handles them.
    tree->scrollToItem(item);
    const QPointF at = QRectF(tree->visualItemRect(item)).center();
    QWidget* viewport = tree->viewport();
    QMouseEvent down(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    const QPointer<QWidget> alive = viewport;
    SendAsUserInput(viewport, &down);
    if (!alive) return;
    QMouseEvent up(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    SendAsUserInput(viewport, &up);
}

void TreeControl::SimulateCharacter(char c) {
    TreeWidget* tree = TreeOf(impl_.get());
    if (!tree) return;
    // Space maps to the space key; any other character is sent as the apostrophe key carrying that
    // character as text. Only the press is sent.
    QKeyEvent press(QEvent::KeyPress, c == ' ' ? Qt::Key_Space : Qt::Key_Apostrophe, Qt::NoModifier,
                    QString(QLatin1Char(c)));
    SendAsUserInput(tree, &press);
}

void TreeControl::SimulateExpand(TreeHandle handle, bool open) {
    TreeWidget* tree = TreeOf(impl_.get());
    // As the item's button does it: the tree's own expanding, reported.
    if (QTreeWidgetItem* item = tree ? tree->Find(handle) : nullptr) item->setExpanded(open);
}

// --- month calendar ------------------------------------------------------------------------------

namespace {

class CalendarWidget : public QCalendarWidget {
public:
    explicit CalendarWidget(QWidget* parent) : QCalendarWidget(parent) {
        // No week-number column, and no grid lines.
        setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        setGridVisible(false);
        setFocusPolicy(Qt::StrongFocus);
        // Keys reach the calendar's focus proxy, so the space filter sits there; the table view's
        // viewport filter sees the presses and releases on day cells.
        if (QWidget* proxy = focusProxy()) {
            new FocusWatcher(proxy);
            proxy->installEventFilter(this);
        } else {
            new FocusWatcher(this);
        }
        if (QTableView* view = findChild<QTableView*>()) view->viewport()->installEventFilter(this);
        connect(this, &QCalendarWidget::clicked, this, [this](QDate) {
            if (auto* events = EventsAs<CalendarEvents>(this)) events->OnCalendarSelect();
        });
        connect(this, &QCalendarWidget::selectionChanged, this, [this] { Changed(); });
        // Day states are laid out relative to the first month shown, so a new page needs them
        // applied again.
        connect(this, &QCalendarWidget::currentPageChanged, this, [this](int, int) {
            ApplyDayStates();
            Changed();
        });
    }

    // One mask per month shown, starting with the month of FirstShown; bit d-1 makes day d bold.
    // Example: masks[1] = 0b101 makes days 1 and 3 of the second month bold.
    std::vector<uint32_t> masks;
    int quiet = 0;
    // While a click is handled, changes go unreported; OnCalendarMouseUp follows it instead.
    bool mouseDown = false;
    bool forwarding = false; // a mouse release goes to the view

    // The grid starts on the week's first day before the 1st. Example, weeks starting Monday and a
    // month starting Wednesday (dayOfWeek 3): offset (3 - 1 + 7) % 7 = 2 days back.
    QDate FirstShown() const {
        const QDate first(yearShown(), monthShown(), 1);
        int offset = (first.dayOfWeek() - static_cast<int>(firstDayOfWeek()) + 7) % 7;
        // A month starting on the week's first day shows the whole week before it.
        if (offset == 0) offset = 7;
        return first.addDays(-offset);
    }
    void ApplyDayStates() {
        // A null date clears every date's format before the bold days are set again.
        setDateTextFormat(QDate(), QTextCharFormat());
        const QDate first = FirstShown();
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        // 42 cells: six weeks of seven days.
        for (int i = 0; i < 42; ++i) {
            const QDate d = first.addDays(i);
            // Months counted from the first shown month, across a year end too; days of months
            // with no mask stay plain.
            const int month = (d.year() - first.year()) * 12 + d.month() - first.month();
            if (month < static_cast<int>(masks.size()) && (masks[month] >> (d.day() - 1)) & 1u)
                setDateTextFormat(d, bold);
        }
    }
    void Changed() {
        if (quiet || mouseDown) return;
        if (auto* events = EventsAs<CalendarEvents>(this)) events->OnCalendarChanged();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Space) {
            QCalendarWidget::keyPressEvent(event);
            return;
        }
        // Space goes to the owner in place of the base handling.
        if (auto* events = EventsAs<CalendarEvents>(this)) events->OnCalendarSpace();
    }
    // Space on the proxy is consumed after it is reported. A left release is sent to the view once
    // more with forwarding set, so this filter lets it through and the click selects the day
    // there; then the owner hears OnCalendarMouseUp. Returning true drops the first delivery,
    // which the view has already had once. The handlers may delete the calendar, hence the alive
    // check.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
            if (auto* events = EventsAs<CalendarEvents>(this)) events->OnCalendarSpace();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            mouseDown = true;
        if (event->type() == QEvent::MouseButtonRelease && !forwarding &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The release belongs to the view first: a click selects there.
            const QPointer<CalendarWidget> alive = this;
            forwarding = true;
            QCoreApplication::sendEvent(watched, event);
            if (!alive) return true;
            forwarding = false;
            mouseDown = false;
            if (auto* events = EventsAs<CalendarEvents>(this)) events->OnCalendarMouseUp();
            return true;
        }
        return QCalendarWidget::eventFilter(watched, event);
    }
};

CalendarWidget* CalendarOf(NativeControl::Impl* impl) {
    return impl ? static_cast<CalendarWidget*>(impl->widget.data()) : nullptr;
}

CalendarDate DateOf(const QDate& d) { return CalendarDate{d.year(), d.month(), d.day()}; }

} // namespace

CalendarControl::CalendarControl(NativeWindow* window)
    : NativeControl(MakeImpl(new CalendarWidget(ClientWidgetOf(window)))) {}

// Invalid dates such as 30 February are ignored; quiet keeps the selection change, and a page
// change it causes, from being reported.
void CalendarControl::SetSelected(const CalendarDate& date) {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    const QDate d(date.year, date.month, date.day);
    if (!calendar || !d.isValid()) return;
    ++calendar->quiet;
    calendar->setSelectedDate(d);
    --calendar->quiet;
}

CalendarDate CalendarControl::Selected() const {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    return calendar ? DateOf(calendar->selectedDate()) : CalendarDate();
}

void CalendarControl::VisibleRange(CalendarDate& first, CalendarDate& last, int32_t& months) const {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    if (!calendar) {
        first = last = CalendarDate();
        months = 0;
        return;
    }
    const QDate from = calendar->FirstShown();
    // The last cell, 41 days after the first of the 42.
    const QDate to = from.addDays(41);
    first = DateOf(from);
    last = DateOf(to);
    // Counts the months the grid touches, e.g. 3 when it runs from late January to early March.
    months = (to.year() - from.year()) * 12 + to.month() - from.month() + 1;
}

void CalendarControl::ShownMonth(int32_t& year, int32_t& month) const {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    // Zeros without a widget.
    year = calendar ? calendar->yearShown() : 0;
    month = calendar ? calendar->monthShown() : 0;
}

void CalendarControl::SetDayStates(const std::vector<uint32_t>& masks) {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    if (!calendar) return;
    calendar->masks = masks;
    calendar->ApplyDayStates();
}

void CalendarControl::MinimumSize(int32_t& width, int32_t& height) const {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    // Without a widget a default QSize gives -1 x -1.
    const QSize hint = calendar ? calendar->minimumSizeHint() : QSize();
    width = hint.width();
    height = hint.height();
}

void CalendarControl::SimulateNextMonth() {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    if (!calendar) return;
    // The navigation bar's forward button, as the user clicks it.
    if (auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth"))) next->click();
    else calendar->showNextMonth();
}

void CalendarControl::SimulateDayClick(const CalendarDate& date) {
    CalendarWidget* calendar = CalendarOf(impl_.get());
    const QDate d(date.year, date.month, date.day);
    if (!calendar || !d.isValid()) return;
    // mouseDown keeps the selection change from being reported as OnCalendarChanged; the clicked
    // signal then reports OnCalendarSelect, but no OnCalendarMouseUp follows.
    calendar->mouseDown = true;
    calendar->setSelectedDate(d);
    const QPointer<CalendarWidget> alive = calendar;
    emit calendar->clicked(d);
    if (alive) calendar->mouseDown = false;
}
