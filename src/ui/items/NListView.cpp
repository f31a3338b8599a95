/*
 * Shows a list whose rows live on the server: the list only knows rowCount and asks for row texts
 * with NListView.GetData when the control needs them. The answers go into a bounded cache, a list
 * of records in arrival order plus index_ from row to record, and the oldest records are evicted
 * first. Columns are parsed from sColumns, measured from the font, and fitted to the control's
 * width each time it is resized. User actions are queued as events, and ListViewCommand dispatches
 * the server's commands. A list that belongs to a drop-down field creates no control and never
 * fetches. Row-check events are held back until the window is laid out and then sent by
 * SendPendingRowChecks.
 */
#include "ui/items/NListView.h"

#include "base/CodePage.h"
#include "base/ProcessFlags.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "session/Session.h"
#include "ui/items/ItemCommands.h"
#include "ui/items/NText.h"
#include "ui/windows/LayoutEngine.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowTree.h"
#include "xml/NXmlDoc.h"
#include "xml/NXmlNode.h"

#include <algorithm>

namespace {

// The widest and highest a list is made (the desktop's coordinates end there).
constexpr int32_t kMostPixels = 32767;
// Room for a column's padding, and for the check box in the first column.
constexpr int32_t kColumnPad = 12;
constexpr int32_t kCheckRoom = 22;

// Every list view, for the layout pass's row-check events.
std::vector<NListView*>& LiveLists() {
    // Lists are added in the constructor and removed in the destructor, so SendPendingRowChecks
    // only sees live lists.
    static std::vector<NListView*> lists;
    return lists;
}

// A row question is on its way (one at a time, whichever list asks).
bool fetching = false;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// --- creation ------------------------------------------------------------------------------

NListView::Params NListView::Params::FromCommand(NXmlNode* command) {
    Params p;
    p.dropDownId = Param(command, "opDropDown");
    p.width = ParamInt(command, "iWidth");
    p.height = ParamInt(command, "iHeight");
    p.status = Param(command, "sStatus");
    p.columns = Param(command, "sColumns");
    p.rowLines = ParamInt(command, "iRowLines");
    p.rowPad = ParamInt(command, "iRowPad");
    return p;
}

NListView::Column NListView::ParseColumn(const NString& definition) {
    Column c;
    const int open = definition.Find('[');
    const int close = open >= 0 ? definition.Find(']', open + 1) : -1;
    // Without a complete "[...]" the whole definition is the heading and every option keeps its
    // default.
    if (open < 0 || close < 0) {
        c.heading = definition;
        return c;
    }
    c.heading = definition.Left(open);
    const NString type = definition.Mid(open + 1, close - open - 1);
    const NString options = definition.Mid(close + 1);
    int i = 0;
    while (i < type.Length()) {
        const char m = type[i];
        if (m == 'K') {
            c.isLink = 1;
        } else if (m == 'B') {
            // The template runs to the last blank (a template may hold blanks
            // itself, as "Edit *" does); the blank is skipped.
            int blank = -1;
            for (int j = type.Length() - 1; j > i; --j)
                if (type[j] == ' ') {
                    blank = j;
                    break;
                }
            const int end = blank >= 0 ? blank : type.Length();
            c.buttonTemplate = type.Mid(i + 1, end - i - 1);
            i = blank >= 0 ? blank + 1 : end;
            continue;
        } else if (m == 'H') {
            c.headingCounts = true;
        } else if (m == 'L') {
            c.keepMarked = true;
        } else if (m == 'U') {
            c.shrinkMarked = true;
        } else {
            // The first letter that is not a modifier ends the modifier prefix; the rest is read
            // as the column type.
            break;
        }
        ++i;
    }
    const NString rest = type.Mid(i);
    if (!rest.IsEmpty() && rest[0] == 'A') {
        // An action column is always a link and never sortable. "A3" gives action 3, while "A", or
        // any value below 1, gives 25.
        c.type = 'A';
        c.isLink = 1;
        c.noSort = 1;
        c.action = ToInt(rest.Mid(1));
        if (c.action < 1) c.action = 25;
    } else if (!rest.IsEmpty() && rest[0] == 'D') {
        c.type = 'D';
    } else if (!rest.IsEmpty() && rest[0] == 'N') {
        // For example, type "HN$ 8": H marks the heading as counting, then N takes the characters
        // before the first digit as the mask "$ " and 8 as the digit count.
        c.type = 'N';
        int j = 1;
        while (j < rest.Length() && !IsDigit(rest[j])) ++j;
        c.mask = rest.Mid(1, j - 1);
        c.chars = std::clamp(ToInt(rest.Mid(j)), 0, 1000);
    } else {
        c.chars = std::clamp(ToInt(rest), 0, 1000);
    }
    // After "]", R right-aligns the column and N turns off sorting; other letters are ignored.
    for (const char o : options.View()) {
        if (o == 'R') c.rightAligned = 1;
        else if (o == 'N') c.noSort = 1;
    }
    return c;
}

NListView::NListView(const ItemParams& params, const Params& list, NEdit* dropDown) : NEntry(params) {
    columnsText = list.columns;
    widthGiven_ = list.width;
    heightGiven_ = list.height;
    statusText = list.status;
    rowLines = std::clamp(list.rowLines, 0, 100);
    rowPad = std::clamp(list.rowPad, 0, 1000);
    int start = 0;
    // Definitions are split at "|", with at most kMostColumns columns. "A||B" gives an empty
    // middle column, and a trailing "|" adds nothing.
    while (start < columnsText.Length() && static_cast<int32_t>(columns.size()) < kMostColumns) {
        int bar = columnsText.Find('|', start);
        if (bar < 0) bar = columnsText.Length();
        columns.push_back(ParseColumn(columnsText.Mid(start, bar - start)));
        start = bar + 1;
    }
    // A column may shrink when marked "U", or unless kept ("L", the flag,
    // and action and date columns).
    for (Column& c : columns)
        c.mayShrink = c.shrinkMarked || (!c.keepMarked && !(flags & kKeepWidths) && c.type != 'A' && c.type != 'D');
    columnCount = static_cast<int32_t>(columns.size());
    // The list and its field refer to each other by identifier: the list keeps the field's
    // identifier in dropDownOf and associatedId, and the field keeps the list's identifier in
    // dropDownListId.
    if (dropDown) {
        dropDownOf = IdentifierOf(dropDown);
        associatedId = dropDownOf;
        dropDown->dropDownListId = IdentifierOf(this);
    }
    // The list is registered before Join, since Join can run Create.
    LiveLists().push_back(this);
    Join(params);
}

NListView::~NListView() {
    auto& lists = LiveLists();
    lists.erase(std::remove(lists.begin(), lists.end(), this), lists.end());
    // The field's back-reference is cleared only while it still names this list, because a newer
    // list may already have taken its place.
    if (auto* edit = dropDownOf.IsEmpty() ? nullptr : dynamic_cast<NEdit*>(FindItem(dropDownOf));
        edit && edit->dropDownListId == IdentifierOf(this))
        edit->dropDownListId.Clear();
}

void NListView::MeasureColumns() {
    const NativeFont& font = Font()->font;
    const FontMetrics m = font.Metrics();
    const int32_t eight = font.TextWidth("8");
    for (size_t i = 0; i < columns.size(); ++i) {
        Column& c = columns[i];
        const int32_t heading = font.TextWidth(c.heading);
        switch (c.type) {
        // Widths by type: an action column fits its heading plus padding; a date column fits eight
        // "8"s and two "/" plus padding. For example, with "8" at 7 and "/" at 4 pixels a date
        // column is 56 + 8 + 12 = 76.
        case 'A': c.width = heading + kColumnPad; break;
        case 'D': c.width = 8 * eight + 2 * font.TextWidth("/") + kColumnPad; break;
        case 'N': c.width = font.TextWidth(c.mask) + c.chars * eight + kColumnPad; break;
        default: c.width = EstimatedWidth(m.averageCharWidth, c.chars) + kColumnPad; break;
        }
        c.fixedPart = 0;
        if (c.headingCounts) {
            // A counting heading makes the column at least the heading plus 42 (plus 16 without a
            // header). The heading width becomes fixedPart, the floor FitColumns keeps when
            // shrinking.
            c.width = std::max(c.width, heading + 42 + ((flags & kNoHeader) ? 16 : 0));
            c.fixedPart = heading;
        }
        if (i == 0 && (flags & kCheckBoxes)) c.width += kCheckRoom;
        c.width = std::min(c.width, kMostPixels);
    }
    ApplyRowHeight();
}

void NListView::ApplyRowHeight() {
    const FontMetrics m = Font()->font.Metrics();
    // Owner-drawn rows take rowLines lines (at least one) plus rowPad. For example, height 16, 2
    // lines, pad 6 and no leading give 38, with the text starting 3 pixels down. Other rows take
    // one line plus 1.
    rowHeight = OwnerDrawn() ? m.height * std::max(rowLines, 1) + rowPad + m.externalLeading
                             : m.height + m.externalLeading + 1;
    rowHeight = std::clamp(rowHeight, 1, kMostPixels);
    if (ListControl* list = List()) {
        list->SetRowHeight(rowHeight);
        list->SetTextTop(OwnerDrawn() ? rowPad / 2 : 0);
    }
}

bool NListView::Sortable(int32_t column) const {
    return !(flags & kNoHeader) && column >= 0 && column < columnCount && !columns[column].noSort;
}

void NListView::Create() {
    BuildStyle();
    // Nothing is made when a control exists, when there is no native window yet, or when the list
    // belongs to a drop-down field.
    if (control || !window || !window->Native() || !dropDownOf.IsEmpty()) return;
    MeasureColumns();
    ListOptions options;
    options.header = !(flags & kNoHeader);
    options.checkBoxes = (flags & kCheckBoxes) != 0;
    options.plainColours = (flags & kPlainColours) != 0;
    auto list = std::make_unique<ListControl>(window->Native(), options);
    std::vector<ListColumn> shown;
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = columns[i];
        ListColumn l;
        l.heading = c.heading;
        l.width = c.width;
        l.rightAligned = c.rightAligned;
        l.link = c.isLink;
        l.button = !c.buttonTemplate.IsEmpty();
        // When the check state comes from a column, the last column is hidden; it carries the "Y"
        // that RowChecked reads.
        l.hidden = CheckFromColumn() && i + 1 == columns.size();
        shown.push_back(l);
    }
    list->SetColumns(shown);
    list->SetSortIndicator(sortColumn, ascending, !(flags & kNoSortArrow) && Sortable(sortColumn));
    SetControl(std::move(list));
    // Row height, row count and selection are applied only after SetControl, since List reaches
    // the control only from then on. Server commands may have set these before the control
    // existed.
    ApplyRowHeight();
    List()->SetRowCount(rowCount);
    List()->SetSelected(selectedRow);
}

void NListView::StyleChanged() {
    if (!control) return;
    if (Font()) control->SetFont(Font()->font);
    MeasureColumns();
    // Setting the last size to -1 makes the next Resized fit the columns again even when the size
    // is unchanged.
    lastWidth = lastHeight = -1;
    if (window) window->MarkDirty();
}

void NListView::Measure(LayoutContext& ctx) {
    // A rowHeight of 0 means the columns were never measured.
    if (!rowHeight) MeasureColumns();
    const FontMetrics m = Font()->font.Metrics();
    // Before the control exists, its chrome is estimated as one row plus 10.
    const int32_t chrome = List() ? List()->ChromeHeight() : rowHeight + 10;
    int32_t width = 0;
    // Width comes from fixedWidth, then iWidth, then the sum of the column widths, in that order.
    if (fixedWidth != 0) width = ctx.Length(*this, fixedWidth);
    else if (widthGiven_ != 0) width = ctx.Length(*this, widthGiven_);
    else
        for (const Column& c : columns) width += c.width;
    int64_t height = 0;
    if (fixedHeight != 0) height = ctx.Length(*this, fixedHeight);
    else if (flags & kHeightInLines)
        height = (int64_t{std::clamp(heightGiven_, 0, kMostPixels)} + 1) * (m.height + m.externalLeading + 1) + 10;
    else height = ctx.Length(*this, heightGiven_);
    // A height that follows the rows overrides everything else. The 64-bit product lets a large
    // row count clamp to kMostPixels instead of overflowing.
    if (flags & kHeightFollowsRows) height = int64_t{rowCount} * rowHeight + chrome;
    preferredWidth = std::clamp(width, 0, kMostPixels);
    preferredHeight = static_cast<int32_t>(std::clamp<int64_t>(height, 0, kMostPixels));
}

void NListView::Placed(LayoutContext& ctx) { PlaceControl(control, ctx); }

void NListView::Resized(int32_t width, int32_t height) {
    // A repeat of the last size does nothing, so the columns are not fitted again.
    if (width == lastWidth && height == lastHeight) return;
    lastWidth = width;
    lastHeight = height;
    FitColumns(width, height);
    if (ListControl* list = List()) list->EnsureVisible(selectedRow);
}

void NListView::FitColumns(int32_t width, int32_t height) {
    ListControl* list = List();
    if (!list || width < 0) return;
    const int32_t room = list->RowAreaWidth(width, height);
    std::vector<int32_t> shown;
    for (int32_t i = 0; i < columnCount; ++i)
        if (!(CheckFromColumn() && i + 1 == columnCount)) shown.push_back(i);
    if (shown.empty()) return;
    std::vector<int64_t> widths(columns.size());
    int64_t sum = 0, shrinkable = 0;
    for (const int32_t i : shown) {
        widths[i] = columns[i].width;
        sum += widths[i];
        if (columns[i].mayShrink) shrinkable += widths[i];
    }
    const int32_t last = shown.back();
    const bool shrinking = sum > room;
    if (shrinking && shrinkable > 0) {
        const int64_t excess = sum - room;
        for (const int32_t i : shown) {
            if (!columns[i].mayShrink) continue;
            // The excess is cut from the shrinkable columns in proportion to their widths,
            // rounded, and no column goes below its fixedPart. For example, shrinkable 100 and 100
            // around a fixed 50, with room 200: excess 50, and each loses (50*100 + 100)/200 = 25,
            // giving 75, 50, 75.
            const int64_t cut = (excess * widths[i] + shrinkable / 2) / shrinkable;
            widths[i] = std::max<int64_t>(widths[i] - cut, columns[i].fixedPart);
        }
    }
    if (shrinking || !columns[last].rightAligned) {
        int64_t others = 0;
        for (const int32_t i : shown)
            if (i != last) others += widths[i];
        // The last shown column takes what is left, and at least its fixedPart or 8. Without
        // shrinking and with room 300 in the example above, it gets 300 - 150 = 150. A
        // right-aligned last column keeps its width unless shrinking.
        widths[last] = std::max<int64_t>(room - others, std::max(columns[last].fixedPart, 8));
    }
    for (const int32_t i : shown) list->SetColumnWidth(i, static_cast<int32_t>(std::min<int64_t>(widths[i], kMostPixels)));
}

void NListView::RestoreSelection() {
    // The selection is set again only when the control has none and the list has one.
    if (ListControl* list = List(); list && list->Selected() < 0 && selectedRow >= 0) list->SetSelected(selectedRow);
}

// --- the window tree --------------------------------------------------------------------------

NString NListView::State() const {
    // Describes the list for the window tree: rows, first visible row, selection and sort, then
    // the checked rows among the visible ones and the visible cells. Cells are joined by tabs,
    // rows by newlines, with trailing blanks trimmed. Uncached rows give empty cells, and the
    // hidden check column is left out.
    NString out = NEntry::State();
    const ListControl* list = List();
    out.Append(" rows=" + NString::FromInt(rowCount));
    out.Append(" first=" + NString::FromInt(list ? list->FirstVisible() : 0));
    out.Append(" selected=" + NString::FromInt(selectedRow));
    out.Append(" sort=");
    if (flags & kNoHeader) out.Append("none");
    else out.Append(NString::FromInt(sortColumn) + (ascending ? ",asc" : ",desc"));
    int32_t first = 0, last = -1;
    if (list) list->VisibleRange(first, last);
    NString checked, cells;
    for (int32_t row = first; row <= last; ++row) {
        if ((flags & kCheckBoxes) && RowChecked(row)) {
            if (!checked.IsEmpty()) checked.Append(',');
            checked.Append(NString::FromInt(row));
        }
        if (row > first) cells.Append('\n');
        const NCache* record = Cached(row);
        for (int32_t c = 0; c < columnCount; ++c) {
            if (CheckFromColumn() && c + 1 == columnCount) break;
            if (c > 0) cells.Append('\t');
            if (record && c < static_cast<int32_t>(record->texts.size())) {
                NString text = record->texts[c];
                text.TrimRight();
                cells.Append(text);
            }
        }
    }
    out.Append(" checked=");
    AppendQuoted(out, checked);
    out.Append(" cells=");
    AppendQuoted(out, cells);
    return out;
}

// --- rows ---------------------------------------------------------------------------------------

const NListView::NCache* NListView::Cached(int32_t row) const {
    const auto found = index_.find(row);
    return found == index_.end() ? nullptr : &*found->second;
}

void NListView::DropCache() {
    cache.clear();
    index_.clear();
    // The asked range is forgotten too, so that ListRowsNeeded starts its round again.
    askedFrom_ = askedTo_ = askedNext_ = -1;
}

bool NListView::RowChecked(int32_t row) const {
    if (!CheckFromColumn()) return false;
    const NCache* record = Cached(row);
    // A row counts as checked only when its last cached text is exactly "Y".
    return record && columnCount > 0 && columnCount <= static_cast<int32_t>(record->texts.size()) &&
           record->texts[columnCount - 1] == "Y";
}

bool NListView::ListCellText(int32_t row, int32_t column, NString& text) {
    const NCache* record = Cached(row);
    if (!record) return false;
    // The result is true whenever the row is cached, even when the column is out of range; the
    // text is then left unchanged.
    if (column >= 0 && column < static_cast<int32_t>(record->texts.size())) text = record->texts[column];
    return true;
}

NString NListView::CellText(int32_t row, int32_t column, bool fetch) {
    // A fetch is tried only when asked for, for a row in range that is not cached. When Fetch does
    // not send, the result is empty.
    if (!Cached(row) && fetch && row >= 0 && row < rowCount) Fetch(row);
    NString text;
    ListCellText(row, column, text);
    return text;
}

void NListView::Fetch(int32_t row) {
    // One question at a time, none while another request waits for its
    // answer, and none for a list that only serves a drop-down field.
    if (fetching || session.waitingRequest || !dropDownOf.IsEmpty()) return;
    const NString id = IdentifierOf(this);
    if (id.IsEmpty()) return;
    // The question carries the row, the column count, the hint range and the cache limit, inside a
    // "commands" root.
    NXmlDoc question("1.0", "UTF-8");
    NXmlNode* event = question.SetRoot("commands")->AddNode(NXmlNode::kElement, "NListView.GetData", "id", id);
    AddInt(event, "iRow", row);
    AddInt(event, "iColumns", columnCount);
    AddInt(event, "iHintFrom", hintFrom);
    AddInt(event, "iHintTo", hintTo);
    AddInt(event, "iMaxCache", maxCache);
    // FlushDocument may process answers and events that delete this list; the token then reads
    // false and no member is touched afterwards.
    const std::shared_ptr<bool> life = LifeToken();
    // The flag is held across the send, so a nested ListRowsNeeded or Fetch during the wait sends
    // no second question.
    fetching = true;
    const bool sent = FlushDocument(question);
    fetching = false;
    // A failed send sets quitRequested.
    if (!sent) quitRequested = true;
    if (!*life) return;
    // The hints are cleared after one question, so a later single-row fetch does not announce the
    // range again.
    hintFrom = hintTo = -1;
}

void NListView::ListRowsNeeded(int32_t from, int32_t to) {
    if (!dropDownOf.IsEmpty() || from < 0 || to < from) return;
    // The range is clamped to the last row. With no rows, to becomes -1 and the call ends.
    to = std::min(to, rowCount - 1);
    if (to < from) return;
    const std::shared_ptr<bool> life = LifeToken();
    if (from != askedFrom_ || to != askedTo_) {
        askedFrom_ = from;
        askedTo_ = to;
        // A new range starts from its first row; the same range resumes at askedNext_.
        askedNext_ = from;
    }
    // Each row of the range is asked for once, in order; a server that
    // answers a question without the row asked for is not asked again for
    // this range, so that a silent or broken server costs one round trip
    // per range rather than one per row.
    bool asked = false;
    for (int32_t row = std::max(from, askedNext_); row <= to; ++row) {
        if (Cached(row)) continue;
        if (fetching || session.waitingRequest) {
            // Asked again once the connection is free.
            if (ListControl* list = List()) list->RetrySoon();
            return;
        }
        // The range the control announces goes with the first question.
        hintFrom = from;
        hintTo = to;
        // The cache limit grows to hold at least twice the range plus 2, up to kMostCache, and
        // never shrinks here. For example, rows 10 to 29 give 2*19 + 2 = 40.
        maxCache = std::clamp(std::max<int32_t>(maxCache, 2 * (to - from) + 2), 0, kMostCache);
        askedNext_ = row + 1;
        asked = true;
        Fetch(row);
        if (!*life) return;
        // A change of the table meanwhile starts the round afresh.
        if (from != askedFrom_ || to != askedTo_) break;
        if (!Cached(row)) {
            // A question whose answer lacked the row ends the round for this range.
            askedNext_ = to + 1;
            break;
        }
    }
    // Without a question nothing changed: a repaint would only announce the
    // same rows again.
    if (asked && control) control->Invalidate();
}

void NListView::GetDataResponse(NXmlNode* command) {
    if (command->Child("iRows")) {
        const int32_t rows = ParamInt(command, "iRows");
        // A different row count resets the list through SetNumberRows, which also drops the cache.
        if (rows != rowCount) SetNumberRows(rows);
    }
    // The limit is at least 1, so each answer can keep a record.
    const int32_t most = std::max(maxCache, 1);
    for (NXmlNode* data = command->FirstChild(); data; data = data->NextSibling()) {
        if (data->Kind() != NXmlNode::kElement || !(data->Name() == "ColumnData")) continue;
        const int32_t row = ToInt(data->Attribute("iRow"));
        // Rows out of range and rows already cached are skipped, so a duplicate answer keeps the
        // first text.
        if (row < 0 || row >= rowCount || Cached(row)) continue;
        while (static_cast<int32_t>(cache.size()) >= most) {
            // The oldest records by arrival are evicted until there is room.
            index_.erase(cache.front().row);
            cache.pop_front();
        }
        NCache record;
        record.row = row;
        int32_t bytes = 0;
        for (NXmlNode* cell = data->FirstChild(); cell; cell = cell->NextSibling()) {
            if (cell->Kind() != NXmlNode::kElement) continue;
            // Non-element children are skipped, and cells beyond the column count are dropped.
            if (static_cast<int32_t>(record.texts.size()) >= columnCount) break;
            NString text = LeftCharacters(cell->Text(), kMostCellChars);
            // A row past its budget keeps its further cells empty.
            bytes += text.Length();
            if (bytes > kMostRowBytes) text.Clear();
            record.texts.push_back(text);
        }
        cache.push_back(std::move(record));
        index_[row] = std::prev(cache.end());
    }
    if (control) control->Invalidate();
}

// --- the server's commands -------------------------------------------------------------------------

void NListView::SetRowLines(int32_t pad, int32_t lines) {
    rowPad = std::clamp(pad, 0, 1000);
    rowLines = std::clamp(lines, 0, 100);
    // Without a control the values are only stored; Create applies them later.
    if (!control) return;
    ApplyRowHeight();
    if (window) window->MarkDirty();
}

void NListView::FillRows(int32_t rows, int32_t initialSelection, bool checkButtons) {
    rows = std::max(rows, 0);
    ListControl* list = List();
    if (list) list->SetRowCount(0);
    selectedRow = -1;
    initialSelect = initialSelection;
    // The initial selection is clamped to the last row unless kNoInitialSelect is set or it is
    // negative; for example, 10 with 4 rows selects row 3.
    if (!(flags & kNoInitialSelect) && initialSelect >= 0 && rows > 0) selectedRow = std::min(initialSelect, rows - 1);
    initialSelect = 0;
    DropCache();
    rowCount = rows;
    if (list) {
        list->SetRowCount(rows);
        list->SetSelected(selectedRow);
        list->EnsureVisible(selectedRow);
    }
    if ((flags & kReportSelection) && selectedRow >= 0) ListMessage(selectedRow, kSelectionChanged);
    filled = true;
    if ((flags & kHeightFollowsRows) && window) window->MarkDirty();
    // Columns are fitted again only when the list has been sized before.
    if (lastWidth >= 0) FitColumns(lastWidth, lastHeight);
    if (checkButtons) RowCheck();
}

void NListView::SetNumberRows(int32_t rows) {
    rows = std::max(rows, 0);
    DropCache();
    // The selection is cleared when there are no rows, or when there is none and kNoInitialSelect
    // is set; otherwise it is clamped to the last row.
    if (rows == 0 || (selectedRow < 0 && (flags & kNoInitialSelect))) selectedRow = -1;
    else if (selectedRow >= rows) selectedRow = rows - 1;
    rowCount = rows;
    if (ListControl* list = List()) {
        list->SetRowCount(rows);
        list->SetSelected(selectedRow);
    }
    if ((flags & kHeightFollowsRows) && window) window->MarkDirty();
    if (lastWidth >= 0) FitColumns(lastWidth, lastHeight);
    // Unlike FillRows, this always sends a row check.
    RowCheck();
}

void NListView::UpdateRow(int32_t row) {
    const auto found = index_.find(row);
    if (found != index_.end()) {
        cache.erase(found->second);
        index_.erase(found);
    }
    // Forgetting the asked range lets the changed row be fetched again.
    askedFrom_ = askedTo_ = askedNext_ = -1;
    if (ListControl* list = List()) list->RowsChanged();
}

void NListView::SelectRow(bool notifySent, int32_t row) {
    // A row out of range means no selection. The control always follows, but selectedRow changes
    // only when notifySent is true.
    if (row < 0 || row >= rowCount) row = -1;
    if (ListControl* list = List()) {
        list->SetSelected(row);
        list->EnsureVisible(row);
    }
    if (!notifySent) return;
    const bool changed = (selectedRow < 0) != (row < 0);
    selectedRow = row;
    // A row check goes out only when the list moves between having no selection and having one.
    if (changed) RowCheck();
}

void NListView::EmptyCache(bool redraw) {
    DropCache();
    if (ListControl* list = List(); list && redraw) list->RowsChanged();
}

void NListView::RowCheck() {
    // The check is deferred while the window is not laid out or is inside layout;
    // SendPendingRowChecks sends it later.
    if (!window || !window->laidOut || window->inLayout) {
        checkPending = true;
        return;
    }
    SendRowCheck();
}

void NListView::SendRowCheck() {
    checkPending = false;
    checkSent = true;
    AddInt(QueueFrom("NListView.CheckButtons", this), "iRowSelected", selectedRow);
}

void SendPendingRowChecks(NWin* window) {
    std::vector<NListView*> due;
    // Only lists whose window is this window or inside it, as Contains decides, are sent.
    for (NListView* list : LiveLists())
        if (list->checkPending && list->window && window->Contains(list->window)) due.push_back(list);
    for (NListView* list : due) list->SendRowCheck();
}

// --- the user -------------------------------------------------------------------------------------

void NListView::ListMessage(int32_t row, int32_t message) {
    NXmlNode* event = QueueFrom("NListView.ListMessage", this);
    AddInt(event, "iRow", row);
    AddInt(event, "uiMsg", message);
}

void NListView::SelectByUser(int32_t row) {
    const int32_t old = selectedRow;
    if (ListControl* list = List()) list->SetSelected(row);
    selectedRow = row;
    // A row check goes out when a selection appears or disappears, and a selection message goes
    // out when the row changed and kReportSelection is set.
    if ((old < 0) != (row < 0)) RowCheck();
    if (row != old && (flags & kReportSelection)) ListMessage(row, kSelectionChanged);
}

void NListView::ListRowPressed(int32_t row, int32_t column, ListHit hit) {
    if (!window || !IsEnabled() || !window->AcceptsInput()) {
        // Refused input only restores the focus.
        RestoreFocus(false);
        return;
    }
    SelectByUser(row);
    // A hit on a check box sends only the toggle; link and button cells are not handled then.
    if (hit == ListHit::CheckBox && (flags & kCheckBoxes)) {
        ListMessage(row, kCheckToggled);
        return;
    }
    if (column < 0 || column >= columnCount) return;
    const Column& c = columns[column];
    if (c.isLink) {
        // Links report the column's action, which is 0 for K links and comes from the definition
        // for action columns.
        NXmlNode* event = QueueFrom("NListView.Hyperlink", this);
        AddInt(event, "iRow", row);
        AddInt(event, "iColumn", column);
        AddText(event, "sHeading", c.heading);
        AddInt(event, "lAction", c.action);
    } else if (!c.buttonTemplate.IsEmpty()) {
        ButtonCell(row, column);
    }
}

void NListView::ButtonCell(int32_t row, int32_t column) {
    // The template is copied before CellText, because a fetch may delete the list.
    const NString templateText = columns[column].buttonTemplate;
    const std::shared_ptr<bool> life = LifeToken();
    const NString text = CellText(row, column, true);
    if (!*life || text.IsEmpty()) return;
    // The cell's first line stands for each "*".
    int end = 0;
    while (end < text.Length() && text[end] != '\r' && text[end] != '\n') ++end;
    const NString first = text.Left(end);
    NString button;
    for (const char c : templateText.View()) {
        // For example, the template "Edit *" and a cell "Smith" followed by a line break and more
        // text give "Edit Smith". A result of "#" sends nothing.
        if (c == '*') button.Append(first);
        else button.Append(c);
    }
    if (button == "#") return;
    NXmlNode* event = QueueFrom("NListView.Button", this);
    AddInt(event, "iRow", row);
    AddInt(event, "iColumn", column);
    AddText(event, "sButton", button);
}

void NListView::ListRowActivated(int32_t row) {
    if (!window || !IsEnabled() || !window->AcceptsInput() || row < 0 || row >= rowCount) return;
    SelectByUser(row);
    ListMessage(row, kActivated);
}

void NListView::ListSelectionMoved(int32_t row) {
    if (!window || !IsEnabled() || !window->AcceptsInput()) return;
    SelectByUser(row);
}

void NListView::ListSpace(int32_t row) {
    if (!(flags & kCheckBoxes) || !window || !IsEnabled() || !window->AcceptsInput()) return;
    SelectByUser(row);
    ListMessage(row, kCheckToggled);
}

void NListView::ListHeaderClicked(int32_t column) {
    if (!Sortable(column) || !window || !IsEnabled() || !window->AcceptsInput()) return;
    // The same column flips the direction; a new column starts ascending. The event asks the
    // server to fill the rows again.
    if (column == sortColumn) {
        ascending = !ascending;
    } else {
        sortColumn = column;
        ascending = true;
    }
    if (ListControl* list = List()) list->SetSortIndicator(sortColumn, ascending, true);
    NXmlNode* event = QueueFrom("NListView.SetSortOptions", this);
    AddInt(event, "iSortColumn", sortColumn);
    AddBool(event, "bAssending", ascending);
    AddBool(event, "bDoFillRows", true);
}

bool NListView::ListDragAllowed(int32_t row) {
    // Only the selected row can be dragged, and with kLastRowStays the last row never can.
    return (flags & kDraggable) && row == selectedRow && row >= 0 &&
           !((flags & kLastRowStays) && row == rowCount - 1);
}

void NListView::ListDropped(int32_t from, int32_t to) {
    dropTarget = -1;
    // Drops outside the rows, or onto the row itself or the one right after it, are ignored.
    if (to < 0 || to >= rowCount || to == from || to == from + 1) return;
    NXmlNode* event = QueueFrom("NListView.Move", this);
    AddInt(event, "iRowSelected", from);
    AddInt(event, "iToRow", to);
}

void NListView::DropDownCommitted(int32_t chosen) {
    // The selection is stored even when it is -1; only a real row sends messages.
    selectedRow = chosen;
    if (chosen < 0) return;
    if (flags & kReportSelection) ListMessage(chosen, kSelectionChanged);
    ListMessage(chosen, kActivated);
}

// --- commands -----------------------------------------------------------------------------------------

void ListViewCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* list = dynamic_cast<NListView*>(target);
    if (method == "new") {
        const NListView::Params p = NListView::Params::FromCommand(command);
        auto dropDown = [&p] {
            return p.dropDownId.IsBlank() || p.dropDownId == "NULL" ? nullptr
                                                                    : dynamic_cast<NEdit*>(FindItem(p.dropDownId));
        };
        // A field has one such list: a new one replaces the one it owns.
        // What went with it (the container named, the field itself) is
        // looked up afresh below.
        if (NEdit* edit = dropDown())
            if (NItem* old = AsItem(FindItem(edit->dropDownListId)); old && !old->parent && !old->window) delete old;
        ItemParams params = ItemParams::FromCommand(command);
        NEdit* edit = dropDown();
        // A drop-down list goes where its container is, if it has one, and
        // otherwise belongs to its field.
        if (!params.container) params.window = nullptr;
        if (params.container || edit) new NListView(params, p, edit);
    } else if (list && method == "SetRowLines") {
        list->SetRowLines(ParamInt(command, "iRowPad"), ParamInt(command, "iRowLines"));
    } else if (list && method == "FillRows") {
        list->FillRows(ParamInt(command, "iRows"), ParamInt(command, "iInitialSelect"),
                       ParamBool(command, "bCheckButtons"));
    } else if (list && method == "SetNumberRows") {
        list->SetNumberRows(ParamInt(command, "iRows"));
    } else if (list && method == "UpdateRow") {
        list->UpdateRow(ParamInt(command, "iRow"));
    } else if (list && method == "SelectRow") {
        list->SelectRow(ParamBool(command, "bNotifySent"), ParamInt(command, "iRow"));
    } else if (list && method == "EmptyCache") {
        list->EmptyCache(ParamBool(command, "bRedraw"));
    } else if (list && method == "GetDataResponse") {
        list->GetDataResponse(command);
    } else {
        // Other methods, and targets that are not lists, go to EntryCommand.
        EntryCommand(command, method, target);
    }
}
