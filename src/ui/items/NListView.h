#pragma once
// NListView: a table whose rows stay on the server. The client knows the
// number of rows and keeps a bounded cache of the rows it fetched; the
// control asks for the rows it is about to draw, and what is not cached is
// asked of the server with "NListView.GetData", a question in a document of
// its own that is answered with "GetDataResponse" at once. Selections,
// activations, clicks on link and button cells, check boxes, sorting and
// dragged rows are reported to the server, which changes the table with
// "FillRows", "SetNumberRows", "UpdateRow" and "EmptyCache".
//
// A list view made for a drop-down edit field shows no control: it takes the
// field's choice as its selected row and reports it when the field commits.

#include "ui/items/NButton.h"
#include "ui/items/NEdit.h"
#include "ui/items/NEntry.h"
#include "ui/platform/ListControl.h"

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

class NXmlNode;

class NListView : public NEntry, public ListEvents, public ButtonListTarget, public DropDownServer {
public:
    // lFlags
    static constexpr int32_t kNoHeader = 0x1;
    static constexpr int32_t kReportSelection = 0x2;
    static constexpr int32_t kLastRowStays = 0x4;
    static constexpr int32_t kDraggable = 0x8;
    static constexpr int32_t kCheckBoxes = 0x10;
    static constexpr int32_t kHeightInLines = 0x200;
    static constexpr int32_t kKeepWidths = 0x800;
    static constexpr int32_t kNoInitialSelect = 0x2000;
    static constexpr int32_t kPlainColours = 0x4000;
    static constexpr int32_t kHeightFollowsRows = 0x10000;
    static constexpr int32_t kNoSortArrow = 0x400000;
    static constexpr int32_t kStatePictures = 0x800000;
    static constexpr int32_t kCheckFromColumn = 0x800010; // both bits
    // ListMessage codes
    static constexpr int32_t kActivated = 25;
    static constexpr int32_t kSelectionChanged = 27;
    static constexpr int32_t kCheckToggled = 29;

    // The most rows cached, columns kept, characters kept of a cell and
    // bytes kept of a row, whatever the server sends: the cache never holds
    // more than kMostCache x kMostRowBytes (64 MB; a screen's worth is a
    // few hundred kB at most).
    static constexpr int32_t kMostCache = 4096;
    static constexpr int32_t kMostColumns = 256;
    static constexpr int32_t kMostCellChars = 1024;
    static constexpr int32_t kMostRowBytes = 16384;

    struct Column {
        int32_t action = 0;     // lAction of an action column
        NString heading;
        NString buttonTemplate; // "*" stands for the cell's text
        uint8_t noSort = 0;
        uint8_t isLink = 0;
        uint8_t rightAligned = 0;
        // Width as defined, the part it never gives up, and whether it may shrink.
        int32_t width = 0;
        int32_t fixedPart = 0;
        bool mayShrink = false;
        // What the definition says, for the widths (set when parsed).
        char type = 0;          // 'A', 'D', 'N' or 0 for a width in characters
        int32_t chars = 0;      // characters, or the digit count of 'N'
        NString mask;           // the mask characters of 'N'
        bool headingCounts = false; // "H"
        bool keepMarked = false;    // "L"
        bool shrinkMarked = false;  // "U"
    };
    struct NCache {
        int32_t row = 0;
        std::vector<NString> texts; // one per column, in column order
    };
    struct Params {
        NString dropDownId; // opDropDown
        int32_t width = 0;  // iWidth
        int32_t height = 0; // iHeight
        NString status;     // sStatus
        NString columns;    // sColumns
        int32_t rowLines = 0;
        int32_t rowPad = 0;

        static Params FromCommand(NXmlNode* command);
    };
    NListView(const ItemParams& params, const Params& list, NEdit* dropDown);
    ~NListView() override;

    int32_t ItemType() const override { return 16; }
    const char* ClassName() const override { return "NListView"; }
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::Table); }
    NString State() const override;
    bool KeepsEnter() const override { return true; }
    void Create() override;
    void StyleChanged() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override;
    void Resized(int32_t width, int32_t height) override;
    void RestoreSelection() override;

    // --- the server's commands ------------------------------------------------------------
    void SetRowLines(int32_t pad, int32_t lines);
    void FillRows(int32_t rows, int32_t initialSelection, bool checkButtons);
    void SetNumberRows(int32_t rows);
    void UpdateRow(int32_t row);
    void SelectRow(bool notifySent, int32_t row);
    void EmptyCache(bool redraw);
    void GetDataResponse(NXmlNode* command);

    // --- rows --------------------------------------------------------------------------------
    // The cached record of a row, or null.
    const NCache* Cached(int32_t row) const;
    // A cell's text: from the cache, else (when fetch is set) asked of the
    // server first; empty when the row does not come.
    NString CellText(int32_t row, int32_t column, bool fetch);
    // The check box of a row shows checked.
    bool RowChecked(int32_t row) const;
    // Sends "NListView.CheckButtons" now, or at the next layout pass of its
    // window when the window is not laid out yet.
    void RowCheck();
    void SendRowCheck();
    // Parses one column definition: heading "[" type "]" options.
    static Column ParseColumn(const NString& definition);

    // --- ButtonListTarget, DropDownServer ------------------------------------------------------
    int32_t SelectedRow() const override { return selectedRow; }
    void DropDownCommitted(int32_t chosen) override;

    // --- ListEvents ------------------------------------------------------------------------------
    bool ListCellText(int32_t row, int32_t column, NString& text) override;
    bool ListRowChecked(int32_t row) override { return RowChecked(row); }
    void ListRowsNeeded(int32_t from, int32_t to) override;
    void ListRowPressed(int32_t row, int32_t column, ListHit hit) override;
    void ListRowActivated(int32_t row) override;
    void ListSelectionMoved(int32_t row) override;
    void ListSpace(int32_t row) override;
    void ListHeaderClicked(int32_t column) override;
    bool ListDragAllowed(int32_t row) override;
    void ListDropped(int32_t from, int32_t to) override;

    NString columnsText;          // sColumns
    std::vector<Column> columns;
    int32_t columnCount = 0;      // iColumns of the requests
    int32_t rowCount = 0;
    int32_t initialSelect = 0;
    int32_t selectedRow = -1;
    int32_t rowLines = 0;         // iRowLines
    int32_t rowPad = 0;           // iRowPad
    int32_t rowHeight = 0;
    int32_t sortColumn = 0;
    bool ascending = true;
    std::list<NCache> cache;      // oldest first
    int32_t maxCache = 0;
    int32_t hintFrom = -1;
    int32_t hintTo = -1;
    int32_t dropTarget = -1;
    bool filled = false;
    bool checkPending = false;
    bool checkSent = false;
    NString dropDownOf;           // the drop-down edit served, or empty
    int32_t lastWidth = -1;
    int32_t lastHeight = -1;
    int32_t scrollAllowance = 0;

private:
    ListControl* List() const { return static_cast<ListControl*>(control); }
    bool OwnerDrawn() const { return rowLines > 1 || rowPad > 0 || (flags & kPlainColours); }
    bool CheckFromColumn() const { return (flags & kCheckFromColumn) == kCheckFromColumn; }
    bool Sortable(int32_t column) const;
    // Widths of the columns and of the rows from the font.
    void MeasureColumns();
    void ApplyRowHeight();
    // The columns fitted to the control's size.
    void FitColumns(int32_t width, int32_t height);
    void DropCache();
    // One "NListView.GetData" for the row, sent and answered at once.
    void Fetch(int32_t row);
    // The user selects a row: reported as the flags ask.
    void SelectByUser(int32_t row);
    void ListMessage(int32_t row, int32_t message);
    void ButtonCell(int32_t row, int32_t column);

    int32_t widthGiven_ = 0;
    int32_t heightGiven_ = 0;
    NString statusGiven_;
    std::unordered_map<int32_t, std::list<NCache>::iterator> index_; // row -> its record
    // The range in view when it last changed, and its next row to ask for:
    // the rows before it were asked once, whatever the server answered.
    int32_t askedFrom_ = -1;
    int32_t askedTo_ = -1;
    int32_t askedNext_ = -1;
};

// The handler of class "NListView".
void ListViewCommand(NXmlNode* command, const NString& method, NServerObject* target);
// Sends the pending row-check events of the list views in a window (and the
// windows shown in it) at the start of its layout pass.
void SendPendingRowChecks(NWin* window);
