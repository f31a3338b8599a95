// List views end to end: lists made by the test application server, driven
// with clicks, the wheel and keys on Qt's offscreen platform, checked
// through the row questions the server receives, the events it is sent and
// what the window tree and the window's picture show.
#include "EntryFixture.h"

#include "ui/items/NEdit.h"
#include "ui/items/NListView.h"
#include "ui/platform/Accessibility.h"
#include "ui/platform/Image.h"
#include "ui/windows/WindowTree.h"

#include <functional>
#include <sstream>

namespace {

// Columns: a name, a right-aligned number, an action link, a button and
// (with 0x800010) the check state.
const char* const kColumns = "Name[12]|Qty[N6]R|Go[A7]|Act[BEdit * 8]|Chk[1]";

std::string ListView(const std::string& id, int flags, int lines, const std::string& columns = kColumns) {
    return Cmd("NListView.new", id,
               {{"opNItem", "200.1"}, {"opDropDown", "NULL"}, {"iWidth", "420"}, {"iHeight", std::to_string(lines)},
                {"lFlags", std::to_string(flags | NListView::kHeightInLines)}, {"sColumns", columns}});
}

std::string FillRows(const std::string& id, int rows, int select = -1) {
    return Cmd("NListView.FillRows", id,
               {{"iRows", std::to_string(rows)}, {"iInitialSelect", std::to_string(select)}, {"bForceQuery", "0"},
                {"bCheckButtons", "0"}});
}

// The answer to a row question: rows from .. to of a table of n rows.
std::string Rows(const std::string& id, int n, int from, int to) {
    std::string out = "<NListView.GetDataResponse id=\"" + id + "\"><iRows>" + std::to_string(n) + "</iRows>";
    for (int r = from; r <= to; ++r)
        out += "<ColumnData iRow=\"" + std::to_string(r) + "\"><s>row " + std::to_string(r) + "</s><s>" +
               std::to_string(r * 2) + "</s><s>Go</s><s>42&#13;&#10;more</s><s>" + (r % 3 == 0 ? "Y" : "N") +
               "</s></ColumnData>";
    return out + "</NListView.GetDataResponse>";
}

class ListViewTest : public EntryTest {
protected:
    NListView* List(const char* id) { return dynamic_cast<NListView*>(FindItem(id)); }
    ListControl* Control(const char* id) { return static_cast<ListControl*>(List(id)->control); }
    // Lets the control ask for the rows it shows.
    void Settle() {
        for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    }
    // The row questions among the requests from index from on.
    std::vector<std::string> Questions(int from) {
        std::vector<std::string> out;
        for (int i = from; i < server->Count(); ++i) {
            const std::string body = Body(i);
            if (body.find("NListView.GetData") != std::string::npos) out.push_back(body);
        }
        return out;
    }
    std::string TreeLine(const char* id) { return WindowTreeLine(S(WindowTreeText()), id); }
};

TEST_F(ListViewTest, OneScreenOfRowsCostsOneQuestionAndIsDrawnFromItsAnswer) {
    server->Answer("commands", {Rows("400.40", 1000, 0, 19)});
    Start({ListView("400.40", 0, 20), FillRows("400.40", 1000)});
    Settle();
    std::vector<std::string> asked = Questions(0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("<NListView.GetData id=\"400.40\"><iRow>0</iRow><iColumns>5</iColumns>"
                            "<iHintFrom>0</iHintFrom><iHintTo>19</iHintTo><iMaxCache>40</iMaxCache>"),
              std::string::npos)
        << asked[0];
    const std::string line = TreeLine("400.40");
    EXPECT_EQ(Field(line, "rows"), "1000");
    EXPECT_EQ(Field(line, "first"), "0");
    EXPECT_NE(line.find("\\nrow 19\\x0938\\x09Go\\x0942\\r\\nmore\\x09N\""), std::string::npos) << line;

    // Every row has its text drawn: dark pixels in the name column of each.
    NListView* list = List("400.40");
    const NImage image = Window("100.1")->Native()->ClientImage();
    const NRect r = list->control->Geometry();
    const int top = r.y + r.height - 2 - 20 * list->rowHeight; // the rows end at the frame
    for (int row = 0; row < 20; ++row) {
        bool ink = false;
        for (int y = top + row * list->rowHeight; y < top + (row + 1) * list->rowHeight && !ink; ++y)
            for (int x = r.x + 6; x < r.x + 60 && !ink; ++x) {
                const char* p = image.rgb.Text() + 3 * (static_cast<int64_t>(y) * image.width + x);
                ink = static_cast<unsigned char>(p[0]) < 100 && static_cast<unsigned char>(p[1]) < 100;
            }
        EXPECT_TRUE(ink) << "row " << row;
    }

    // Page Down goes to the foot of the page, then a page on: one question
    // for the new rows, with the new range.
    const int before = server->Count();
    server->Answer("commands", {Rows("400.40", 1000, 19, 38)});
    Control("400.40")->SimulateListKey(ListControl::Key::PageDown);
    Control("400.40")->SimulateListKey(ListControl::Key::PageDown);
    Settle();
    asked = Questions(before);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("<iRow>20</iRow><iColumns>5</iColumns><iHintFrom>19</iHintFrom><iHintTo>38</iHintTo>"),
              std::string::npos)
        << asked[0];
    EXPECT_EQ(Field(TreeLine("400.40"), "selected"), "38");

    // End, then the wheel back up by one notch (three rows).
    server->Answer("commands", {Rows("400.40", 1000, 980, 999)});
    server->Answer("commands", {Rows("400.40", 1000, 977, 979)});
    const int beforeEnd = server->Count();
    Control("400.40")->SimulateListKey(ListControl::Key::End);
    Settle();
    Control("400.40")->SimulateWheel(1);
    Settle();
    asked = Questions(beforeEnd);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("<iRow>980</iRow><iColumns>5</iColumns><iHintFrom>980</iHintFrom><iHintTo>999</iHintTo>"),
              std::string::npos)
        << asked[0];
    EXPECT_NE(asked[1].find("<iRow>977</iRow><iColumns>5</iColumns><iHintFrom>977</iHintFrom><iHintTo>996</iHintTo>"),
              std::string::npos)
        << asked[1];
    EXPECT_EQ(Field(TreeLine("400.40"), "first"), "977");
    EXPECT_LE(static_cast<int>(list->cache.size()), list->maxCache);
}

TEST_F(ListViewTest, ClicksOnHeadingsCellsCheckBoxesAndDraggedRowsAreReported) {
    server->Answer("commands", {Rows("400.40", 30, 0, 9)});
    Start({ListView("400.40", NListView::kReportSelection | NListView::kDraggable | NListView::kCheckFromColumn, 10),
           FillRows("400.40", 30)});
    Settle();
    ListControl* list = Control("400.40");
    ASSERT_EQ(Questions(0).size(), 1u);
    Sent(); // the move into the list

    struct Case {
        const char* what;
        std::function<void()> input;
        const char* sent;    // expected in the events sent
        const char* notSent; // must not be among them
    } cases[] = {
        {"a sortable heading: ascending", [&] { list->SimulateHeaderClick(1); },
         "<NListView.SetSortOptions id=\"400.40\"><iSortColumn>1</iSortColumn><bAssending>1</bAssending>"
         "<bDoFillRows>1</bDoFillRows>",
         nullptr},
        {"the same heading again: descending", [&] { list->SimulateHeaderClick(1); },
         "<iSortColumn>1</iSortColumn><bAssending>0</bAssending>", nullptr},
        {"an action column does not sort", [&] { list->SimulateHeaderClick(2); }, "", "SetSortOptions"},
        {"a button cell", [&] { list->SimulateClick(2, 3); },
         "<NListView.ListMessage id=\"400.40\"><iRow>2</iRow><uiMsg>27</uiMsg></NListView.ListMessage>"
         "<NListView.Button id=\"400.40\"><iRow>2</iRow><iColumn>3</iColumn><sButton>Edit 42</sButton>",
         nullptr},
        {"a link cell", [&] { list->SimulateClick(1, 2); },
         "<NListView.Hyperlink id=\"400.40\"><iRow>1</iRow><iColumn>2</iColumn><sHeading>Go</sHeading>"
         "<lAction>7</lAction>",
         nullptr},
        {"a check box", [&] { list->SimulateClick(4, 0, true); },
         "<iRow>4</iRow><uiMsg>27</uiMsg></NListView.ListMessage><NListView.ListMessage id=\"400.40\"><iRow>4</iRow>"
         "<uiMsg>29</uiMsg>",
         nullptr},
        {"space on the selected row", [&] { list->SimulateListKey(ListControl::Key::Space); },
         "<iRow>4</iRow><uiMsg>29</uiMsg>", "<uiMsg>27</uiMsg>"},
        {"a row dropped right below itself", [&] { list->SimulateDrag(4, 5); }, "", "NListView.Move"},
        {"a row dropped onto itself", [&] { list->SimulateDrag(4, 4); }, "", "NListView.Move"},
        {"a row dropped beside the list", [&] { list->SimulateDrag(4, -1); }, "", "NListView.Move"},
        {"a row dropped further down", [&] { list->SimulateDrag(4, 7); },
         "<NListView.Move id=\"400.40\"><iRowSelected>4</iRowSelected><iToRow>7</iToRow>", nullptr},
        {"a double click", [&] { list->SimulateClick(6, 0, false, true); },
         "<iRow>6</iRow><uiMsg>27</uiMsg></NListView.ListMessage><NListView.ListMessage id=\"400.40\"><iRow>6</iRow>"
         "<uiMsg>25</uiMsg>",
         nullptr},
        {"Enter", [&] { list->SimulateListKey(ListControl::Key::Enter); }, "<iRow>6</iRow><uiMsg>25</uiMsg>",
         "NApp.ProcessEnterKey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.input();
        const std::string sent = Sent();
        EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
        if (c.notSent) {
            EXPECT_EQ(sent.find(c.notSent), std::string::npos) << sent;
        }
    }
    const std::string line = TreeLine("400.40");
    EXPECT_EQ(Field(line, "sort"), "1,desc");
    EXPECT_EQ(Field(line, "selected"), "6");
    EXPECT_EQ(Field(line, "checked"), "\"0,3,6,9\"");
    // The last column carries the check state and is not shown.
    EXPECT_EQ(line.find("\\tY"), std::string::npos) << line;
    EXPECT_EQ(Questions(0).size(), 1u);
}

TEST_F(ListViewTest, FillRowsSelectsAndTheRowCountOfAnAnswerGoesFirst) {
    Start({ListView("400.40", NListView::kReportSelection, 5), ListView("401.41", NListView::kNoInitialSelect, 5)});
    Answer(FillRows("400.40", 10, 3) + FillRows("401.41", 10, 3));
    EXPECT_EQ(List("400.40")->selectedRow, 3);
    EXPECT_EQ(List("401.41")->selectedRow, -1);
    EXPECT_EQ(Control("401.41")->Selected(), -1);
    EXPECT_NE(Sent().find("<NListView.ListMessage id=\"400.40\"><iRow>3</iRow><uiMsg>27</uiMsg>"), std::string::npos);

    // Row 30 lies beyond the ten rows: it is kept only because the new row
    // count comes first.
    Answer(Rows("401.41", 50, 30, 30));
    EXPECT_EQ(List("401.41")->rowCount, 50);
    EXPECT_EQ(S(List("401.41")->CellText(30, 0, false)), "row 30");

    // Fewer rows: the selection moves to the last one, the server is told.
    Answer(Cmd("NListView.SetNumberRows", "400.40", {{"iRows", "2"}}));
    EXPECT_EQ(List("400.40")->selectedRow, 1);
    EXPECT_NE(Sent().find("<NListView.CheckButtons id=\"400.40\"><iRowSelected>1</iRowSelected>"), std::string::npos);
}

// A screen reader finds the rows in view under the table, each named by its
// cells, the selected one marked; rows not yet at hand are there unnamed.
TEST_F(ListViewTest, AScreenReaderReadsTheRowsInView) {
    server->Answer("commands", {Rows("400.40", 1000, 0, 9)});
    Start({ListView("400.40", 0, 20), FillRows("400.40", 1000, 2)});
    Settle();
    std::vector<std::string> rows;
    std::stringstream tree(S(AccessibleTreeText(*Window("100.1")->Native())));
    for (std::string line; std::getline(tree, line);)
        if (line.find("row name=") != std::string::npos) rows.push_back(line);
    ASSERT_EQ(rows.size(), 20u) << S(AccessibleTreeText(*Window("100.1")->Native()));
    // The selected row was brought into view at the top.
    EXPECT_EQ(rows[0].find("  row name=\"row 2, 4, Go, 42 more, N\" value=\"\" rect="), 0u) << rows[0];
    EXPECT_NE(rows[0].find(" selected"), std::string::npos);
    EXPECT_EQ(rows[1].find("  row name=\"row 3, 6, Go, 42 more, Y\""), 0u) << rows[1];
    EXPECT_EQ(rows[1].find(" selected"), std::string::npos);
    EXPECT_EQ(rows[8].find("  row name=\"\""), 0u) << rows[8];
    // Each row lies one row height below the one before.
    const int height = List("400.40")->rowHeight;
    EXPECT_EQ(std::stoi(Field(rows[1], "rect").substr(Field(rows[1], "rect").find(',') + 1)) -
                  std::stoi(Field(rows[0], "rect").substr(Field(rows[0], "rect").find(',') + 1)),
              height);
}

TEST_F(ListViewTest, AHostileServerCannotCrashHangOrSwellTheList) {
    const std::string huge(1 << 20, 'x');
    struct Case {
        const char* what;
        std::string answer;
        int rows;        // the row count afterwards
        int mostQuestions;
    } cases[] = {
        {"fewer rows and cells than asked",
         "<NListView.GetDataResponse id=\"400.40\"><iRows>100</iRows><ColumnData iRow=\"0\"><s>only</s></ColumnData>"
         "</NListView.GetDataResponse>",
         100, 2},
        {"rows nobody asked for, far more than the cache",
         [] {
             std::string out = "<NListView.GetDataResponse id=\"400.40\"><iRows>100000</iRows>";
             for (int r = 50000; r < 60000; ++r) out += "<ColumnData iRow=\"" + std::to_string(r) + "\"><s>a</s></ColumnData>";
             return out + "</NListView.GetDataResponse>";
         }(),
         100000, 1},
        {"the most rows there can be",
         "<NListView.GetDataResponse id=\"400.40\"><iRows>2147483647</iRows></NListView.GetDataResponse>", 2147483647,
         1},
        {"a negative row count", "<NListView.GetDataResponse id=\"400.40\"><iRows>-7</iRows></NListView.GetDataResponse>",
         0, 1},
        {"a cell of a megabyte",
         "<NListView.GetDataResponse id=\"400.40\"><iRows>100</iRows><ColumnData iRow=\"0\"><s>" + huge +
             "</s></ColumnData></NListView.GetDataResponse>",
         100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->Reset();
        CloseConnection();
        NewApp();
        // The first question gets the hostile answer, the others nothing.
        server->Answer("commands", {c.answer});
        Start({ListView("400.40", 0, 20), FillRows("400.40", 100)});
        Settle();
        NListView* list = List("400.40");
        EXPECT_EQ(list->rowCount, c.rows);
        EXPECT_LE(static_cast<int>(Questions(0).size()), c.mostQuestions);
        EXPECT_LE(static_cast<int>(list->cache.size()), std::max(list->maxCache, 1));
        for (const NListView::NCache& record : list->cache)
            for (const NString& text : record.texts) EXPECT_LE(text.Length(), 4 * NListView::kMostCellChars);
        EXPECT_EQ(S(list->CellText(5, 1, false)), "");
        // The end of the table is reachable, and asked for once: a server
        // that leaves out the row asked for costs one question per range.
        const int before = server->Count();
        Control("400.40")->SimulateListKey(ListControl::Key::End);
        Settle();
        EXPECT_EQ(static_cast<int>(Questions(before).size()), c.rows > 0 ? 1 : 0);
        EXPECT_EQ(list->selectedRow, c.rows - 1);
    }
}

TEST_F(ListViewTest, ADropDownListViewReportsTheFieldsChoiceAndGoesWithIt) {
    Start({Cmd("NEdit.new", "300.30",
               {{"opNItem", "200.1"}, {"cDataType", "1"}, {"iChars", "4"}, {"lFlags", "16"},
                {"sStatus", "Colour (R|Red,G|Green,B|Blue)"}}),
           Cmd("NListView.new", "400.40",
               {{"opNItem", "NULL"}, {"opDropDown", "300.30"}, {"lFlags", "2"}, {"sColumns", "Colour[10]"}}),
           Cmd("NButton.new", "300.31",
               {{"opNItem", "200.1"}, {"sText", "Refresh"}, {"lFlags", std::to_string(0x900000)},
                {"vpAssociated", "400.40"}}),
           Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "300.30"}})});
    ASSERT_NE(List("400.40"), nullptr);
    EXPECT_EQ(List("400.40")->control, nullptr);
    auto* edit = dynamic_cast<NEdit*>(FindItem("300.30"));
    static_cast<ChoiceControl*>(edit->control)->SimulateChoice(2);
    const std::string sent = Sent();
    EXPECT_NE(sent.find("<NEdit.SetNEditData id=\"300.30\"><sEditData>B"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<NListView.ListMessage id=\"400.40\"><iRow>2</iRow><uiMsg>27</uiMsg></NListView.ListMessage>"
                        "<NListView.ListMessage id=\"400.40\"><iRow>2</iRow><uiMsg>25</uiMsg>"),
              std::string::npos)
        << sent;
    // A button acting on a list that serves a field asks nothing of it.
    Click("300.31");
    EXPECT_EQ(Sent().find("DoFillRows"), std::string::npos);
    // A new list for the field replaces the one it owns, also when it names
    // that one as its container: it then belongs to the field.
    Answer(Cmd("NListView.new", "401.41",
               {{"opNItem", "400.40"}, {"opDropDown", "300.30"}, {"sColumns", "Colour[10]"}}));
    EXPECT_EQ(FindItem("400.40"), nullptr);
    ASSERT_NE(List("401.41"), nullptr);
    EXPECT_EQ(edit->dropDownListId, "401.41");
    Answer(Cmd("NItem.delete", "300.30", {}));
    EXPECT_EQ(FindItem("401.41"), nullptr);
}

} // namespace
