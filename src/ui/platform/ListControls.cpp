// The list control: a scroll area that paints rows it never holds, with a
// heading strip over it.

#include "ui/platform/ListControl.h"

#include "ui/platform/Accessibility.h"
#include "ui/platform/ControlImpl.h"
#include "ui/platform/QtBridge.h"

#include <QAbstractScrollArea>
#include <QAbstractTableModel>
#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Row colours.
const QColor kSelected(49, 106, 197);
// The highlight drawn when the list lacks the focus and plainColours is off; the text then keeps
// the palette's colour, and only a focused highlight turns it white.
const QColor kSelectedUnfocused(236, 233, 216);
// Parity is taken on the zero-based row number (row % 2), so row 0 gets kEvenRow's grey and row 1
// plain white.
const QColor kOddRow(255, 255, 255);
const QColor kEvenRow(245, 245, 245);
// Link columns use this colour except on a highlighted row while the list has the focus, where the
// text is white like the rest of the row.
const QColor kLink(0, 0, 255);
// Room a check box takes at the start of the first column.
constexpr int kCheckRoom = 22;
// Side of the square check box. CheckBoxRect puts it 4 pixels into the first shown column and
// centres it in the row: with rows 18 high its top is (18 - 13) / 2 = 2 pixels down.
constexpr int kCheckSize = 13;
// The most characters of a cell drawn (the rest would never show).
constexpr int kMostDrawn = 512;

// Looked up afresh at each use, because a handler may retire the control. It gives null when the
// widget has no control or when the control's events do not implement ListEvents.
ListEvents* ListEventsOf(QWidget* widget) {
    NativeControl* control = ControlOfWidget(widget);
    return control ? dynamic_cast<ListEvents*>(control->Events()) : nullptr;
}

// The headings, for the heading strip: a model of columns and no rows.
class HeadingModel : public QAbstractTableModel {
public:
    // Indexed by logical column while painting, to read the link, button and alignment flags of
    // the cell being drawn.
    std::vector<ListColumn> columns;
    // The reset makes the heading strip rebuild its sections from the new count. SetColumns
    // applies widths and hidden flags only after this call, so that they land on the rebuilt
    // sections.
    void Reset(const std::vector<ListColumn>& newColumns) {
        beginResetModel();
        columns = newColumns;
        endResetModel();
    }
    // The strip only reads the column count and headerData; no row is ever asked for.
    int rowCount(const QModelIndex&) const override { return 0; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    QVariant data(const QModelIndex&, int) const override { return QVariant(); }
    // Only horizontal sections inside the column list answer; anything else gets an empty value,
    // so the strip draws nothing for it.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size()))
            return QVariant();
        if (role == Qt::DisplayRole) return ToQString(columns[section].heading);
        // Headings align as their cells do, so a right-aligned column has a right-aligned heading.
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(
                (columns[section].rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
        return QVariant();
    }
};

// The scroll area behind ListControl. It keeps the row count, selection, sort and drag state
// itself, and gets cell contents only through the owner's ListEvents.
class ListWidget : public QAbstractScrollArea {
public:
    ListWidget(QWidget* parent, const ListOptions& options) : QAbstractScrollArea(parent), options_(options) {
        // With tab focus only, a click would not focus the list; mousePressEvent sets the focus
        // itself before reporting the press.
        setFocusPolicy(Qt::TabFocus);
        SetAccessibleRole(this, AccessibleRole::Table);
        // Screen readers get the rows in view through this callback, which is evaluated whenever
        // they are asked for.
        SetAccessibleParts(this, [this] { return RowsInView(); });
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // paintEvent fills the dirty area with the Base colour itself, so the viewport's own fill
        // would be wasted work.
        viewport()->setAutoFillBackground(false);
        // The strip is a child of the scroll area, not of the viewport. PlaceHeader puts it into
        // the top viewport margin, so it stays still while the rows scroll.
        header_ = new QHeaderView(Qt::Horizontal, this);
        header_->setModel(&model_);
        header_->setSectionsClickable(options.header);
        header_->setSectionResizeMode(QHeaderView::Interactive);
        header_->setStretchLastSection(false);
        header_->setHighlightSections(false);
        header_->setFocusPolicy(Qt::NoFocus);
        header_->setVisible(options.header);
        // The click handler may destroy the list, so the guard is checked before the sort arrow is
        // set again.
        QObject::connect(header_, &QHeaderView::sectionClicked, this, [this](int section) {
            const QPointer<ListWidget> alive = this;
            if (ListEvents* events = ListEventsOf(this)) events->ListHeaderClicked(section);
            // The arrow is the program's, whatever the strip did with the click.
            if (alive) ApplySortIndicator();
        });
        // Column widths set the horizontal scroll range, and the cells move with them.
        QObject::connect(header_, &QHeaderView::sectionResized, this, [this] {
            UpdateBars();
            viewport()->update();
        });
        // Keeps the headings over their columns as the rows scroll sideways; scrollContentsBy does
        // the same for steps the bar itself makes.
        QObject::connect(horizontalScrollBar(), &QScrollBar::valueChanged, header_, &QHeaderView::setOffset);
        // The vertical bar counts rows, so one step is one row.
        verticalScrollBar()->setSingleStep(1);
        // RetrySoon restarts this one-shot timer; when it fires, the rows in view are announced
        // again.
        fetchRetry_.setSingleShot(true);
        fetchRetry_.setInterval(50);
        QObject::connect(&fetchRetry_, &QTimer::timeout, this, [this] { PostFetch(); });
    }

    ListOptions options_;
    HeadingModel model_;
    QHeaderView* header_ = nullptr;
    int32_t rows = 0;
    // SetRowHeight keeps it between 1 and 32767. Every division by it still guards with
    // std::max(rowHeight, 1).
    int32_t rowHeight = 18;
    // SetTextTop keeps it between 0 and the row height at the time it is set.
    int32_t textTop = 0;
    // -1 means none. SetRowCount drops a selection that falls past the new end.
    int32_t selected = -1;
    int32_t sortColumn = -1;
    bool ascending = true;
    bool sortShown = false;
    // A row drag: the row pressed, whether it may be dragged, whether it is.
    int32_t dragRow = -1;
    bool dragging = false;
    int32_t dropTarget = -1;
    // Where the press landed, in viewport pixels; the drag starts when the pointer is far enough
    // from here.
    QPoint pressAt;
    // True while an announcement is queued, so that any number of PostFetch calls in one turn of
    // the event loop send a single ListRowsNeeded.
    bool fetchPosted = false;
    // Stops PlaceHeader from running again while it is already running.
    bool placingHeader_ = false;
    QTimer fetchRetry_;

    // The strip is a row plus 10 pixels, less the frame on both sides, but never lower than a row.
    // With rows 18 high and a 1-pixel frame that is max(18, 26) = 26; with a 6-pixel frame,
    // max(18, 16) = 18. It is 0 when headings are off.
    int HeaderHeight() const { return options_.header ? std::max(rowHeight, rowHeight + 10 - 2 * frameWidth()) : 0; }
    // Frame above and below plus the strip; for example 2 × 1 + 26 = 28.
    int32_t Chrome() const { return 2 * frameWidth() + HeaderHeight(); }
    // Rows that fit whole, never fewer than one. A 100-pixel viewport with rows 18 high gives 5.
    int32_t FullRows() const { return std::max(1, viewport()->height() / std::max(rowHeight, 1)); }
    // The vertical bar's value is the index of the top row.
    int32_t First() const { return verticalScrollBar()->value(); }

    // The rows in view that are at hand, each named by its cells as shown
    // (those of hidden columns left out), for a screen reader.
    std::vector<AccessiblePart> RowsInView() const {
        std::vector<AccessiblePart> out;
        ListEvents* events = ListEventsOf(const_cast<ListWidget*>(this));
        int32_t first, last;
        Range(first, last);
        if (!events || !isVisible()) return out;
        // The viewport's origin inside the list, which lies below the strip and inside the frame.
        const QPoint at = viewport()->mapTo(this, QPoint(0, 0));
        for (int32_t row = first; row <= last; ++row) {
            NString name, cell;
            for (int i = 0; i < header_->count(); ++i) {
                const int column = header_->logicalIndex(i);
                if (header_->isSectionHidden(column) || !events->ListCellText(row, column, cell)) continue;
                // The "\r\n" pairs are replaced first, so that each one becomes a single space
                // rather than two.
                cell.Replace("\r\n", " ");
                cell.ReplaceChar('\r', ' ');
                cell.ReplaceChar('\n', ' ');
                cell.TrimRight();
                if (cell.IsEmpty()) continue;
                if (!name.IsEmpty()) name.Append(", ");
                name.Append(cell);
            }
            // The product is formed in 64 bits, so a large row offset times the row height cannot
            // overflow before the cast.
            const int y = at.y() + static_cast<int>(int64_t{row - first} * rowHeight);
            out.push_back({name, NRect{at.x(), y, viewport()->width(), rowHeight}, row == selected, true});
        }
        return out;
    }

    // Counts rows that are even partly visible, rounding up. With a 100-pixel viewport and rows 18
    // high, that is 6 rows; from row 10 the last is 15, or rows - 1 if that is smaller. With no
    // rows, last is -1, below first.
    void Range(int32_t& first, int32_t& last) const {
        first = First();
        const int64_t shown = (viewport()->height() + rowHeight - 1) / std::max(rowHeight, 1);
        last = static_cast<int32_t>(std::min<int64_t>(int64_t{first} + shown - 1, int64_t{rows} - 1));
    }

    void ApplySortIndicator() {
        header_->setSortIndicatorShown(sortShown);
        // The arrow is shown only when sortShown is set, and SetSortIndicator sets it only for a
        // column of 0 or more.
        if (sortShown) header_->setSortIndicator(sortColumn, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }

    // The vertical range stops where the last row sits at the foot: 100 rows with 5 whole rows in
    // view give 0..95, with a page of 5. The horizontal bar is in pixels, the header length less
    // the viewport width.
    void UpdateBars() {
        QScrollBar* v = verticalScrollBar();
        const int32_t full = FullRows();
        v->setRange(0, std::max(0, rows - full));
        v->setPageStep(full);
        QScrollBar* h = horizontalScrollBar();
        h->setRange(0, std::max(0, header_->length() - viewport()->width()));
        h->setPageStep(viewport()->width());
        h->setSingleStep(15);
    }

    // Reserves the strip's height as the viewport's top margin and lays the strip over it,
    // matching the viewport's x and width, just inside the frame.
    void PlaceHeader() {
        // New margins lay the scroll area out again, which can resize the
        // list and come back here: once is enough.
        if (placingHeader_) return;
        placingHeader_ = true;
        const int hh = HeaderHeight();
        if (viewportMargins().top() != hh) setViewportMargins(0, hh, 0, 0);
        const QRect r = viewport()->geometry();
        header_->setGeometry(r.x(), frameWidth(), r.width(), hh);
        placingHeader_ = false;
    }

    // Announces the rows in view from the event loop, before they are painted.
    void PostFetch() {
        if (fetchPosted) return;
        fetchPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                fetchPosted = false;
                // A hidden or empty list asks for nothing; showEvent posts again once the list is
                // shown.
                if (!isVisible() || rows <= 0) return;
                int32_t first, last;
                Range(first, last);
                if (last < first) return;
                if (ListEvents* events = ListEventsOf(this)) events->ListRowsNeeded(first, last);
            },
            Qt::QueuedConnection);
    }

    // Maps a viewport y to a row: with row 10 on top and rows 18 high, y = 40 gives 10 + 2 = 12.
    // It gives -1 above the viewport or past the last row.
    int32_t RowAt(int y) const {
        if (y < 0) return -1;
        const int64_t row = int64_t{First()} + y / std::max(rowHeight, 1);
        return row < rows ? static_cast<int32_t>(row) : -1;
    }

    // Walks the visual order, so a column moved to the front counts as first. Gives -1 when every
    // column is hidden.
    int FirstShownColumn() const {
        for (int i = 0; i < header_->count(); ++i)
            if (!header_->isSectionHidden(header_->logicalIndex(i))) return header_->logicalIndex(i);
        return -1;
    }

    // Viewport coordinates. A row above or below the view gives a rectangle outside the viewport.
    QRect CheckBoxRect(int32_t row) const {
        const int column = FirstShownColumn();
        const int x = column >= 0 ? header_->sectionViewportPosition(column) : 0;
        const int y = static_cast<int>(int64_t{row - First()} * rowHeight);
        return QRect(x + 4, y + (rowHeight - kCheckSize) / 2, kCheckSize, kCheckSize);
    }

    // The row is clamped into 0..rows-1, shown selected and scrolled into view before the owner is
    // told, as ListSelectionMoved promises. With no rows, nothing happens.
    void MoveSelection(int32_t row) {
        if (rows <= 0) return;
        row = std::clamp(row, 0, rows - 1);
        SetSelected(row);
        EnsureVisible(row);
        if (ListEvents* events = ListEventsOf(this)) events->ListSelectionMoved(row);
    }

    // Takes any value; the public SetSelected maps rows outside 0..rows-1 to -1 before calling
    // this.
    void SetSelected(int32_t row) {
        if (row == selected) return;
        selected = row;
        viewport()->update();
    }

    // Scrolls the least amount. With row 10 on top and 5 whole rows in view, row 17 sets the top
    // to 13 so that 17 is the last whole row, and row 8 sets it to 8. Rows outside the list are
    // ignored.
    void EnsureVisible(int32_t row) {
        if (row < 0 || row >= rows) return;
        QScrollBar* v = verticalScrollBar();
        const int32_t full = FullRows();
        if (row < v->value()) v->setValue(row);
        else if (int64_t{row} >= int64_t{v->value()} + full) v->setValue(row - full + 1);
    }

protected:
    // A new viewport size changes how many rows fit, so the scroll range changes and more rows may
    // come into view.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            UpdateBars();
            PostFetch();
        }
        return QAbstractScrollArea::viewportEvent(event);
    }
    // The base class lays out the viewport first; the strip and the scroll ranges then follow its
    // new geometry.
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        PlaceHeader();
        UpdateBars();
    }
    // Announcements are skipped while the list is hidden, so showing it is when the first rows are
    // asked for.
    void showEvent(QShowEvent* event) override {
        QAbstractScrollArea::showEvent(event);
        PlaceHeader();
        PostFetch();
    }
    // The base class is not called, so no pixels are moved; the whole viewport is painted again
    // from the new first row. Only vertical moves bring new rows into view.
    void scrollContentsBy(int dx, int dy) override {
        if (dx != 0) header_->setOffset(horizontalScrollBar()->value());
        viewport()->update();
        if (dy != 0) PostFetch();
    }
    // The highlight colours depend on the focus, so the rows are painted again.
    void focusInEvent(QFocusEvent* event) override {
        QAbstractScrollArea::focusInEvent(event);
        viewport()->update();
        if (NativeControl* control = ControlOfWidget(this); control && control->Events())
            control->Events()->OnControlFocusIn();
    }
    // The owner hears of the focus loss first. The guard stops the base class and the repaint from
    // touching a list that the handler destroyed.
    void focusOutEvent(QFocusEvent* event) override {
        const QPointer<QWidget> alive = this;
        if (NativeControl* control = ControlOfWidget(this); control && control->Events())
            control->Events()->OnControlFocusOut();
        if (!alive) return;
        QAbstractScrollArea::focusOutEvent(event);
        viewport()->update();
    }

    // Draws each visible row over the dirty rectangle, asking the owner for every cell of every
    // shown column. Any cell the owner cannot give marks the paint as missing rows, which triggers
    // one announcement afterwards.
    void paintEvent(QPaintEvent* event) override {
        QPainter p(viewport());
        const QRect dirty = event->rect();
        p.fillRect(dirty, viewport()->palette().color(QPalette::Base));
        ListEvents* events = ListEventsOf(this);
        if (!events || rows <= 0) return;
        int32_t first, last;
        Range(first, last);
        const bool focused = hasFocus();
        const QFontMetrics metrics(font());
        bool missing = false;
        NString text;
        for (int32_t row = first; row <= last; ++row) {
            const int y = static_cast<int>(int64_t{row - first} * rowHeight);
            const QRect line(0, y, viewport()->width(), rowHeight);
            if (!line.intersects(dirty)) continue;
            // With plainColours, an unfocused list shows no selection at all; otherwise it shows
            // the pale unfocused shade.
            const bool highlighted = row == selected && (focused || !options_.plainColours);
            QColor back = row % 2 ? kOddRow : kEvenRow;
            QColor fore = palette().color(QPalette::Text);
            if (highlighted) {
                back = focused ? kSelected : kSelectedUnfocused;
                if (focused) fore = Qt::white;
            }
            p.fillRect(line, back);
            // The drop target gets a 2-pixel outline in the selection colour, drawn only while a
            // drag is under way.
            if (row == dropTarget && dragging) {
                p.setPen(QPen(kSelected, 2));
                p.drawRect(line.adjusted(1, 1, -1, -1));
            }
            bool known = true;
            for (int i = 0; i < header_->count(); ++i) {
                const int column = header_->logicalIndex(i);
                if (header_->isSectionHidden(column)) continue;
                const int x = header_->sectionViewportPosition(column);
                const int w = header_->sectionSize(column);
                // Columns wholly scrolled off either side are skipped; x goes negative as the list
                // scrolls right.
                if (x + w < 0 || x > viewport()->width()) continue;
                // The text sits 4 pixels inside each side of the column and textTop pixels below
                // the row's top; a column narrower than 8 pixels gets no room.
                QRect cell(x + 4, y + textTop, std::max(w - 8, 0), rowHeight - textTop);
                // Only the first shown column carries the box, and its text moves right by
                // kCheckRoom to clear it.
                if (options_.checkBoxes && column == FirstShownColumn()) {
                    QStyleOptionButton box;
                    box.rect = CheckBoxRect(row);
                    box.state = QStyle::State_Enabled |
                                (events->ListRowChecked(row) ? QStyle::State_On : QStyle::State_Off);
                    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, this);
                    cell.setLeft(cell.left() + kCheckRoom);
                }
                // Cleared for each cell, so that a cell the owner cannot give is drawn empty
                // rather than with the previous cell's text.
                text = NString();
                if (!events->ListCellText(row, column, text)) known = false;
                text.TrimRight();
                // Long text is cut twice: first the NString to 2048 units, so that a huge cell is
                // never converted whole, then the QString to 512 characters.
                QString shown = ToQString(text.Length() > kMostDrawn * 4 ? text.Left(kMostDrawn * 4) : text);
                if (shown.size() > kMostDrawn) shown.truncate(kMostDrawn);
                // column is a logical index from the strip, whose sections come from
                // model_.columns, so it lies inside that list.
                const ListColumn& def = model_.columns[column];
                if (def.button && !shown.isEmpty()) {
                    QStyleOptionButton button;
                    button.rect = QRect(x + 2, y + 1, std::max(w - 4, 0), rowHeight - 2);
                    button.state = QStyle::State_Enabled | QStyle::State_Raised;
                    style()->drawControl(QStyle::CE_PushButtonBevel, &button, &p, this);
                }
                // The number of text lines that fit: rows 36 high with textTop 2 and a 16-pixel
                // font give 2. With one line, line breaks become spaces and overlong text ends in
                // an ellipsis; with more, every break form becomes "\n" so that drawText breaks
                // there.
                const int lines = std::max(1, (rowHeight - textTop) / std::max(metrics.height(), 1));
                if (lines == 1) {
                    shown.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
                    shown = metrics.elidedText(shown, Qt::ElideRight, cell.width());
                } else {
                    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
                }
                p.setPen(def.link && !(highlighted && focused) ? kLink : fore);
                p.setFont(font());
                p.drawText(cell, (def.rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop, shown);
            }
            if (!known) missing = true;
        }
        // Rows not at hand are asked for after this paint, from the event loop.
        if (missing) PostFetch();
    }

    // Buttons other than the left go to the scroll area. A press resets any drag and, past the
    // last row, does nothing more. The column is -1 when the press is right of the last column.
    // The owner's handler may retire the list, so the guard is checked before the drag is offered,
    // and the events are looked up again.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QAbstractScrollArea::mousePressEvent(event);
            return;
        }
        const QPointer<ListWidget> alive = this;
        if (!hasFocus()) {
            setFocus(Qt::MouseFocusReason);
            // Telling the server of the move may have retired the control.
            if (!alive || !isVisible()) return;
        }
        const QPoint at = event->position().toPoint();
        const int32_t row = RowAt(at.y());
        dragRow = -1;
        dragging = false;
        if (row < 0) return;
        const int column = header_->logicalIndexAt(at.x());
        const ListHit hit = options_.checkBoxes && CheckBoxRect(row).contains(at) ? ListHit::CheckBox : ListHit::Cell;
        ListEvents* events = ListEventsOf(this);
        if (!events) return;
        events->ListRowPressed(row, column, hit);
        if (!alive) return;
        if ((events = ListEventsOf(this)) && events->ListDragAllowed(row)) {
            dragRow = row;
            pressAt = at;
        }
    }
    // The drag starts only once the pointer has moved the platform's drag distance (as a Manhattan
    // length) from the press. Then each move picks the target: above the rows scrolls up one row
    // and targets the top row, below scrolls down one and targets the last whole row, and beside
    // the rows gives -1.
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragRow < 0 || !(event->buttons() & Qt::LeftButton)) return;
        const QPoint at = event->position().toPoint();
        if (!dragging) {
            if ((at - pressAt).manhattanLength() < QApplication::startDragDistance()) return;
            dragging = true;
            viewport()->setCursor(Qt::DragMoveCursor);
        }
        int32_t target = -1;
        if (at.y() < 0) {
            // Above the rows: the row before the first comes into view.
            EnsureVisible(std::max(First() - 1, 0));
            target = First();
        } else if (at.y() >= viewport()->height()) {
            int32_t first, last;
            Range(first, last);
            EnsureVisible(std::min(last + 1, rows - 1));
            Range(first, last);
            target = std::min(first + FullRows() - 1, rows - 1);
        } else if (at.x() >= 0 && at.x() < viewport()->width()) {
            target = RowAt(at.y());
        }
        if (target != dropTarget) {
            dropTarget = target;
            viewport()->update();
        }
    }
    // A release without a drag just forgets the pressed row. After a drag, all drag state is
    // cleared before ListDropped, so DropTarget reads -1 inside the handler.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !dragging) {
            dragRow = -1;
            return;
        }
        const int32_t from = dragRow, to = dropTarget;
        dragging = false;
        dragRow = -1;
        dropTarget = -1;
        viewport()->unsetCursor();
        viewport()->update();
        if (ListEvents* events = ListEventsOf(this)) events->ListDropped(from, to);
    }
    // The press of the double click has already been reported by mousePressEvent; this adds the
    // activation. Clicks below the last row do nothing.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        const int32_t row = RowAt(event->position().toPoint().y());
        if (row < 0) return;
        if (ListEvents* events = ListEventsOf(this)) events->ListRowActivated(row);
    }
    // Moves from the selected row, or from the top row when none is selected. With row 10 on top
    // and 5 whole rows, PageDown from 12 goes to 14, the foot of the page, and from 14 to 18.
    // PageUp from 14 goes to 10, and from 10 to 6. MoveSelection clamps each target into the list,
    // so Up from row 0 stays on 0.
    void keyPressEvent(QKeyEvent* event) override {
        const int32_t full = FullRows();
        const int32_t first = First();
        const int32_t lastFull = static_cast<int32_t>(std::min<int64_t>(int64_t{first} + full - 1, rows - 1));
        const int32_t at = selected;
        switch (event->key()) {
        case Qt::Key_Up: MoveSelection(at < 0 ? first : at - 1); break;
        case Qt::Key_Down: MoveSelection(at < 0 ? first : static_cast<int32_t>(std::min<int64_t>(int64_t{at} + 1, rows - 1))); break;
        case Qt::Key_PageDown:
            // To the foot of the page, then a page further.
            MoveSelection(at < lastFull ? lastFull
                                        : static_cast<int32_t>(std::min<int64_t>(int64_t{at} + full - 1, rows - 1)));
            break;
        case Qt::Key_PageUp: MoveSelection(at > first || at < 0 ? first : at - full + 1); break;
        case Qt::Key_Home: MoveSelection(0); break;
        case Qt::Key_End: MoveSelection(rows - 1); break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (at >= 0)
                if (ListEvents* events = ListEventsOf(this)) events->ListRowActivated(at);
            break;
        case Qt::Key_Space:
            if (at >= 0)
                if (ListEvents* events = ListEventsOf(this)) events->ListSpace(at);
            break;
        // Keys the list does not handle go to the scroll area's own key handling, which decides
        // whether to accept them.
        default: QAbstractScrollArea::keyPressEvent(event); return;
        }
        event->accept();
    }
};

// Null when the control has no widget, or its widget is not a list; every public method checks
// this and then does nothing, or returns 0 (Selected gives -1).
ListWidget* ListOf(NativeControl::Impl* impl) {
    return impl ? dynamic_cast<ListWidget*>(impl->widget.data()) : nullptr;
}

} // namespace

ListControl::ListControl(NativeWindow* window, const ListOptions& options)
    : NativeControl(MakeImpl(new ListWidget(ClientWidgetOf(window), options))) {}

// Widths below 0 become 0. Resetting the model rebuilds the strip's sections, so the sort arrow is
// applied again and the horizontal range follows the new total width.
void ListControl::SetColumns(const std::vector<ListColumn>& columns) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    list->model_.Reset(columns);
    for (size_t i = 0; i < columns.size(); ++i) {
        list->header_->resizeSection(static_cast<int>(i), std::max(columns[i].width, 0));
        list->header_->setSectionHidden(static_cast<int>(i), columns[i].hidden);
    }
    list->ApplySortIndicator();
    list->UpdateBars();
    list->viewport()->update();
}

// Columns out of range are ignored. The strip's resize signal updates the scroll range and
// repaints.
void ListControl::SetColumnWidth(int32_t column, int32_t width) {
    ListWidget* list = ListOf(impl_.get());
    if (list && column >= 0 && column < list->header_->count()) list->header_->resizeSection(column, std::max(width, 0));
}

int32_t ListControl::ColumnWidth(int32_t column) const {
    ListWidget* list = ListOf(impl_.get());
    return list && column >= 0 && column < list->header_->count() ? list->header_->sectionSize(column) : 0;
}

// The strip's height follows the row height, so it is placed again before the ranges are worked
// out. textTop keeps whatever value it had.
void ListControl::SetRowHeight(int32_t height) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    list->rowHeight = std::clamp(height, 1, 32767);
    list->PlaceHeader();
    list->UpdateBars();
    list->viewport()->update();
}

int32_t ListControl::RowHeight() const {
    ListWidget* list = ListOf(impl_.get());
    return list ? list->rowHeight : 0;
}

// Clamped to the row height at this moment; the next paint uses it.
void ListControl::SetTextTop(int32_t pixels) {
    if (ListWidget* list = ListOf(impl_.get())) list->textTop = std::clamp(pixels, 0, list->rowHeight);
}

int32_t ListControl::ChromeHeight() const {
    ListWidget* list = ListOf(impl_.get());
    return list ? list->Chrome() : 0;
}

// Works from the size passed in, not the list's current size. A 300×200 control with a 1-pixel
// frame and 28 pixels of chrome has 298 pixels across and room for (200 - 28) / 18 = 9 whole rows;
// with 50 rows the vertical bar's width is taken off too.
int32_t ListControl::RowAreaWidth(int32_t controlWidth, int32_t controlHeight) const {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return controlWidth;
    int32_t width = controlWidth - 2 * list->frameWidth();
    const int64_t fit = (controlHeight - list->Chrome()) / std::max(list->rowHeight, 1);
    if (list->rows > fit) width -= list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    return std::max(width, 0);
}

// A count below 0 becomes 0. Setting the bar's range pulls the scroll position back inside it, and
// the rows now in view are announced.
void ListControl::SetRowCount(int32_t rows) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    list->rows = std::max(rows, 0);
    if (list->selected >= list->rows) list->selected = -1;
    list->UpdateBars();
    list->viewport()->update();
    list->PostFetch();
}

int32_t ListControl::RowCount() const {
    ListWidget* list = ListOf(impl_.get());
    return list ? list->rows : 0;
}

// Only selects; it does not scroll the row into view, and the owner is not told.
void ListControl::SetSelected(int32_t row) {
    if (ListWidget* list = ListOf(impl_.get())) list->SetSelected(row >= 0 && row < list->rows ? row : -1);
}

int32_t ListControl::Selected() const {
    ListWidget* list = ListOf(impl_.get());
    return list ? list->selected : -1;
}

void ListControl::EnsureVisible(int32_t row) {
    if (ListWidget* list = ListOf(impl_.get())) list->EnsureVisible(row);
}

int32_t ListControl::FirstVisible() const {
    ListWidget* list = ListOf(impl_.get());
    return list ? list->First() : 0;
}

// Without a list the range is empty: first 0, last -1.
void ListControl::VisibleRange(int32_t& first, int32_t& last) const {
    first = 0;
    last = -1;
    if (ListWidget* list = ListOf(impl_.get())) list->Range(first, last);
}

// A column below 0 hides the arrow whatever shown says.
void ListControl::SetSortIndicator(int32_t column, bool ascending, bool shown) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    list->sortColumn = column;
    list->ascending = ascending;
    list->sortShown = shown && column >= 0;
    list->ApplySortIndicator();
}

void ListControl::RowsChanged() {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    list->viewport()->update();
    list->PostFetch();
}

// Each call restarts the 50 ms wait, so repeated calls push the retry later rather than stack up.
void ListControl::RetrySoon() {
    if (ListWidget* list = ListOf(impl_.get())) list->fetchRetry_.start();
}

int32_t ListControl::DropTarget() const {
    ListWidget* list = ListOf(impl_.get());
    return list && list->dragging ? list->dropTarget : -1;
}

// --- simulated input -------------------------------------------------------------------------

namespace {

// buttons is the button state after the event, so releases pass NoButton. Moves name no button;
// press, release and double click name the left one.
void SendMouse(QWidget* widget, QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    SendAsUserInput(widget, &event);
}

// The middle of a row's cell in viewport pixels.
QPoint CellPoint(ListWidget* list, int32_t row, int32_t column) {
    // Column -1 stands for the middle of the viewport's width. A row out of view gives a y above
    // or below the viewport.
    const int x = column >= 0 ? list->header_->sectionViewportPosition(column) + list->header_->sectionSize(column) / 2
                              : list->viewport()->width() / 2;
    const int y = static_cast<int>(int64_t{row - list->First()} * list->rowHeight) + list->rowHeight / 2;
    return QPoint(x, y);
}

} // namespace

// The row is scrolled into view first, so the point lands on it. Each later event is sent only if
// the viewport still exists, since any handler may retire the control. A double click follows the
// platform's order: press, release, double click, release.
void ListControl::SimulateClick(int32_t row, int32_t column, bool onCheckBox, bool doubleClick) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    list->EnsureVisible(row);
    const QPoint at = onCheckBox ? list->CheckBoxRect(row).center() : CellPoint(list, row, column);
    const QPointer<QWidget> viewport = list->viewport();
    SendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton);
    if (viewport) SendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::NoButton);
    if (!doubleClick) return;
    if (viewport) SendMouse(viewport, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    if (viewport) SendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

void ListControl::SimulateHeaderClick(int32_t column) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    QHeaderView* header = list->header_;
    // Both coordinates are in the strip's own viewport, where its sections are laid out.
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    const QPointer<QWidget> strip = header->viewport();
    SendMouse(strip, QEvent::MouseButtonPress, at, Qt::LeftButton);
    if (strip) SendMouse(strip, QEvent::MouseButtonRelease, at, Qt::NoButton);
}

// Each notch is 120 units of vertical angle delta, positive away from the user. The list does not
// handle the wheel itself; the event goes to the scroll area's own wheel handling through the
// viewport.
void ListControl::SimulateWheel(int32_t notches) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    const QPointF at(list->viewport()->width() / 2, list->viewport()->height() / 2);
    QWheelEvent event(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    SendAsUserInput(list->viewport(), &event);
}

// Key events go to the list itself, where keyPressEvent runs. Only Space carries text. The release
// is sent only if the press left the list alive.
void ListControl::SimulateListKey(Key key) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    int code = Qt::Key_Down;
    QString text;
    switch (key) {
    case Key::Up: code = Qt::Key_Up; break;
    case Key::Down: code = Qt::Key_Down; break;
    case Key::PageUp: code = Qt::Key_PageUp; break;
    case Key::PageDown: code = Qt::Key_PageDown; break;
    case Key::Home: code = Qt::Key_Home; break;
    case Key::End: code = Qt::Key_End; break;
    case Key::Enter: code = Qt::Key_Return; break;
    case Key::Space:
        code = Qt::Key_Space;
        text = QStringLiteral(" ");
        break;
    }
    const QPointer<QWidget> widget = list;
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    SendAsUserInput(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    if (widget) SendAsUserInput(widget, &release);
}

// The press lands mid-width in row from, then a move halfway toward the end, nudged 8 pixels
// toward it, then the end point itself, then the release. With to = -1 the end lies 40 pixels
// right of the viewport, beside the rows, so the target becomes -1. A to row out of view puts the
// end above or below the viewport, where each move scrolls one row.
void ListControl::SimulateDrag(int32_t from, int32_t to) {
    ListWidget* list = ListOf(impl_.get());
    if (!list) return;
    list->EnsureVisible(from);
    const QPoint start = CellPoint(list, from, -1);
    const QPointer<QWidget> viewport = list->viewport();
    SendMouse(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton);
    if (!viewport) return;
    const QPoint end = to >= 0 ? CellPoint(list, to, -1) : QPoint(list->viewport()->width() + 40, start.y());
    const QPoint middle((start.x() + end.x()) / 2, start.y() + (end.y() > start.y() ? 1 : -1) * 8);
    SendMouse(viewport, QEvent::MouseMove, middle, Qt::LeftButton);
    if (viewport) SendMouse(viewport, QEvent::MouseMove, end, Qt::LeftButton);
    if (viewport) SendMouse(viewport, QEvent::MouseButtonRelease, end, Qt::NoButton);
}
