// Tab strips, trees and calendars end to end: made by the test application
// server, driven as the user drives them on Qt's offscreen platform, and
// checked through the window tree and what the server receives.
#include "EntryFixture.h"

#include "ui/items/NCalendar.h"
#include "ui/items/NTab.h"
#include "ui/items/NTreeView.h"
#include "ui/platform/Image.h"
#include "ui/windows/WindowTree.h"

namespace {

// Adds lookups by command ID, and helpers that read the window tree, on top of the entry fixture.
class ViewTest : public EntryTest {
protected:
    // The identifier an item has in the client's registry.
    static std::string Id(const char* id) { return S(IdentifierOf(FindItem(id))); }
    // The item's single line in the window tree, found by its registry identifier.
    static std::string Line(const char* id) { return WindowTreeLine(S(WindowTreeText()), Id(id)); }
    // dynamic_cast gives null for an item that is not a tab; Strip dereferences the result at
    // once, so it suits tab IDs only.
    NTab* Tab(const char* id) { return dynamic_cast<NTab*>(FindItem(id)); }
    TabStrip* Strip(const char* id) { return static_cast<TabStrip*>(Tab(id)->control); }
    NTreeView* Tree(const char* id) { return dynamic_cast<NTreeView*>(FindItem(id)); }
    TreeControl* TreeOf(const char* id) { return static_cast<TreeControl*>(Tree(id)->control); }
    NCalendar* Calendar(const char* id) { return dynamic_cast<NCalendar*>(FindItem(id)); }
    // The window tree's lines from the one naming id up to the next item line.
    static std::string LinesOf(const char* id) {
        const std::string text = S(WindowTreeText());
        const std::string line = WindowTreeLine(text, Id(id));
        // Starts just past the newline that ends the item's own line.
        const size_t at = text.find(line) + line.size() + 1;
        size_t end = at;
        // Collects the following lines as long as, after their indentation, they begin with "leaf
        // "; nested leaves are included, with deeper indentation.
        while (end < text.size() && text.compare(text.find_first_not_of(' ', end), 5, "leaf ") == 0)
            end = text.find('\n', end) + 1;
        return text.substr(at, end - at);
    }
    static std::string Leaf(const std::string& parent, const std::string& id, const std::string& text,
                            const std::string& flags = "0") {
        // iID is the leaf ID with "0" appended, so leaf 2 shows iID=20; the expectations rely on
        // this.
        return Cmd("NTreeView.Add", "500.1",
                   {{"wParentID", parent}, {"wLeafID", id}, {"lFlags", flags}, {"iID", id + "0"}, {"sTreeItem", text}});
    }
};

// --- tabs ----------------------------------------------------------------------------------------

// A tab strip 400.1 with three tabs, showing the tab window 110.1, current entry.
std::vector<std::string> TabStripWithWindow() {
    // The strip goes into box 200.1, which the fixture's start-up is expected to provide.
    return {Cmd("NTab.new", "400.1", {{"opNItem", "200.1"}, {"iWidth", "300"}, {"iHeight", "200"}}),
            Cmd("NTab.AddItem", "400.1", {{"sLabel", "Orders"}, {"iPos", "0"}}),
            Cmd("NTab.AddItem", "400.1", {{"sLabel", "Lines"}, {"iPos", "1"}}),
            Cmd("NTab.AddItem", "400.1", {{"sLabel", "Notes"}, {"iPos", "2"}}),
            Cmd("NTab.SelectItem", "400.1", {{"sLabel", "Orders"}, {"iPos", "0"}}),
            Cmd("NTabWin.new", "110.1", {{"sWinID", "orders"}, {"opParentNWin", "100.1"}}),
            Cmd("NVBox.new", "210.1", {{"opNWin", "110.1"}}),
            Cmd("NText.new", "211.1", {{"opNItem", "210.1"}, {"sText", "On the first tab"}}),
            Cmd("NTab.SetCurrentTabWin", "400.1", {{"opNTabWin", "110.1"}}),
            Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "400.1"}})};
}

TEST_F(ViewTest, TheServerDecidesWhetherTheUserLeavesATab) {
    const std::string allow = Cmd("NTab.AllowTabResponse", "400.1", {{"bAllowTab", "1"}});
    const std::string refuse = Cmd("NTab.AllowTabResponse", "400.1", {{"bAllowTab", "0"}});
    struct Case {
        const char* what;
        std::vector<std::string> answers; // one per question; "" answers nothing
        int questions;
        int selected;
    } cases[] = {
        {"allowed", {allow}, 1, 2},
        {"refused", {refuse}, 1, 0},
        {"asked again until it answers", {"", "", allow}, 3, 2},
        {"a server that never answers keeps the tab", {}, NTab::kMostQuestions, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts over with a fresh server, connection and application, so counts and
        // selection do not carry over between cases.
        server->Reset();
        CloseConnection();
        NewApp();
        Start(TabStripWithWindow());
        // The strip must be the current entry, or a click might raise an entry change rather than
        // the AllowTabChange question.
        ASSERT_TRUE(Tab("400.1")->control->HasFocus());
        // Answers are queued one per request; an empty vector answers that request with no
        // commands.
        for (const std::string& a : c.answers)
            server->Answer("commands", a.empty() ? std::vector<std::string>{} : std::vector<std::string>{a});
        // Only requests sent from here on belong to this click.
        const int from = server->Count();
        Strip("400.1")->SimulateTabClick(2);
        Sent();
        const std::string sent = BodiesFrom(from);
        const std::string id = Id("400.1");
        EXPECT_EQ(Occurrences(sent, "<NTab.AllowTabChange id=\"" + id + "\" />"), c.questions) << sent;
        EXPECT_EQ(Strip("400.1")->Selected(), c.selected);
        // SelectChanged with iPos 2 is sent once when the tab moved, and not at all when it stayed
        // on 0.
        const bool changed = c.selected != 0;
        EXPECT_EQ(Occurrences(sent, "<NTab.SelectChanged id=\"" + id + "\"><iPos>2</iPos></NTab.SelectChanged>"),
                  changed ? 1 : 0)
            << sent;
        const std::string line = Line("400.1");
        EXPECT_EQ(Field(line, "tabs"), "\"Orders|Lines|Notes\"");
        EXPECT_EQ(Field(line, "selected"), std::to_string(c.selected));
        EXPECT_EQ(Field(line, "highlight"), std::to_string(c.selected));
    }
}

TEST_F(ViewTest, TheTabWindowFillsTheDisplayAreaAndFollowsTheTabs) {
    Start(TabStripWithWindow());
    NWin* tabWindow = Window("110.1");
    ASSERT_NE(tabWindow, nullptr);
    NTab* tab = Tab("400.1");
    const NRect strip = tab->control->Geometry();
    const NRect area = Strip("400.1")->DisplayArea(strip.width, strip.height);
    // DisplayArea is relative to the strip, so the tab window sits at the strip's origin plus the
    // area's offset, with the area's size.
    EXPECT_EQ(tabWindow->Native()->Geometry(),
              (NRect{strip.x + area.x, strip.y + area.y, area.width, area.height}));
    EXPECT_GT(area.width, 0);
    EXPECT_TRUE(tabWindow->laidOut);
    EXPECT_TRUE(tabWindow->Native()->IsVisible());
    EXPECT_EQ(Field(Line("400.1"), "tabWin"), S(IdentifierOf(tabWindow)));

    // Many tabs take more rows: the display area shrinks and the window with it.
    for (int i = 3; i < 30; ++i)
        Commands(Cmd("NTab.AddItem", "400.1", {{"sLabel", "Tab number " + std::to_string(i)}, {"iPos", "99"}}));
    // 3 tabs plus 27 added (i from 3 to 29) make 30.
    EXPECT_EQ(Strip("400.1")->Count(), 30);
    // The last tab lies below the top, on a later row.
    EXPECT_GT(Strip("400.1")->TabRect(29).y, 0);
    EXPECT_LT(tabWindow->Native()->Geometry().height, area.height);
    EXPECT_EQ(tabWindow->Native()->Geometry().y, strip.y + Strip("400.1")->DisplayArea(strip.width, strip.height).y);

    // The server deletes the tab window: the strip forgets it; deleting the strip leaves the window alone.
    Commands(Cmd("NTab.ChangeItem", "400.1", {{"sLabel", "All orders"}, {"iPos", "0"}}));
    // ChangeItem relabels position 0, which is the current tab, so currentLabel follows.
    EXPECT_EQ(S(tab->currentLabel), "All orders");
    Commands(Cmd("NTabWin.delete", "110.1"));
    EXPECT_EQ(tab->HostedWindow2(), nullptr);
    Commands(Cmd("NTab.SetWindowSize", "400.1") + Cmd("NTab.PaintTab", "400.1") +
             Cmd("NTab.DeleteItem", "400.1", {{"iPos", "-5"}}) + Cmd("NTab.DeleteItem", "400.1", {{"iPos", "0"}}) +
             Cmd("NTab.SelectItem", "400.1", {{"sLabel", "x"}, {"iPos", "1000"}}));
    // Of the two deletions, only the one at position 0 took effect (30 to 29); position -5 and the
    // selection of 1000 changed nothing.
    EXPECT_EQ(Strip("400.1")->Count(), 29);
    Commands(Cmd("NTab.DeleteAllItems", "400.1"));
    EXPECT_EQ(Strip("400.1")->Selected(), -1);
    // Layout must still run on a strip with no tabs and no window.
    RunIdleLayout();
}

TEST_F(ViewTest, TheStripDeletedWhileTheServerIsAskedChangesNothing) {
    Start(TabStripWithWindow());
    // The answer to the strip's AllowTabChange question deletes the strip itself while the click
    // is being handled.
    server->Answer("commands", {Cmd("NItem.delete", "400.1")});
    Strip("400.1")->SimulateTabClick(1);
    EXPECT_EQ(FindItem("400.1"), nullptr);
    RunIdleLayout();
    // With the strip gone, its pending change sends no SelectChanged.
    EXPECT_EQ(Occurrences(Sent(), "NTab.SelectChanged"), 0);
}

// --- trees --------------------------------------------------------------------------------------------

TEST_F(ViewTest, AHiddenLeafComesBackBetweenItsSiblings) {
    // Leaf 21 lies under leaf 2, so hiding or deleting 2 takes 21 with it.
    Start({Cmd("NTreeView.new", "500.1", {{"opNItem", "200.1"}, {"iWidth", "200"}, {"iHeight", "200"}}),
           Leaf("0", "1", "First"), Leaf("0", "2", "Middle"), Leaf("0", "3", "Last"), Leaf("2", "21", "Under middle")});
    Commands(Cmd("NTreeView.Hide", "500.1", {{"wLeafID", "2"}}));
    EXPECT_EQ(LinesOf("500.1"), "      leaf id=1 iID=10 open=- selected=0 bold=0 picture=none text=\"First\"\n"
                                "      leaf id=3 iID=30 open=- selected=0 bold=0 picture=none text=\"Last\"\n");
    // Hidden leaves shown again in a different order still return to their old places among their
    // siblings.
    Commands(Cmd("NTreeView.Hide", "500.1", {{"wLeafID", "1"}}) + Cmd("NTreeView.Show", "500.1", {{"wLeafID", "2"}}) +
             Cmd("NTreeView.Show", "500.1", {{"wLeafID", "1"}}) + Cmd("NTreeView.Expand", "500.1", {{"wLeafID", "2"}}));
    EXPECT_EQ(LinesOf("500.1"), "      leaf id=1 iID=10 open=- selected=0 bold=0 picture=none text=\"First\"\n"
                                "      leaf id=2 iID=20 open=1 selected=0 bold=0 picture=none text=\"Middle\"\n"
                                "        leaf id=21 iID=210 open=- selected=0 bold=0 picture=none text=\"Under middle\"\n"
                                "      leaf id=3 iID=30 open=- selected=0 bold=0 picture=none text=\"Last\"\n");
    // Insert after a sibling, or first when it is unknown; an unknown parent puts it at the top.
    Commands(Cmd("NTreeView.Insert", "500.1",
                 {{"wAfterID", "1"}, {"wParentID", "0"}, {"wLeafID", "4"}, {"lFlags", "1"}, {"sTreeItem", "After first"}}) +
             Cmd("NTreeView.Insert", "500.1",
                 {{"wAfterID", "77"}, {"wParentID", "0"}, {"wLeafID", "5"}, {"sTreeItem", "Front"}}) +
             Leaf("99", "6", "Unknown parent") + Cmd("NTreeView.Delete", "500.1", {{"wLeafID", "2"}}) +
             Cmd("NTreeView.Delete", "500.1", {{"wLeafID", "2"}}) + Cmd("NTreeView.SetText", "500.1", {{"wLeafID", "21"}, {"sText", "gone"}}));
    // Leaf 5, inserted after the unknown 77, comes first; leaf 4 follows 1 and shows bold=1; both
    // have iID 0, as no iID was sent. Leaf 6's unknown parent puts it at the top level, last. The
    // second delete of 2 and SetText on the removed 21 leave no trace.
    EXPECT_EQ(LinesOf("500.1"), "      leaf id=5 iID=0 open=- selected=0 bold=0 picture=none text=\"Front\"\n"
                                "      leaf id=1 iID=10 open=- selected=0 bold=0 picture=none text=\"First\"\n"
                                "      leaf id=4 iID=0 open=- selected=0 bold=1 picture=none text=\"After first\"\n"
                                "      leaf id=3 iID=30 open=- selected=0 bold=0 picture=none text=\"Last\"\n"
                                "      leaf id=6 iID=60 open=- selected=0 bold=0 picture=none text=\"Unknown parent\"\n");
    Commands(Cmd("NTreeView.Empty", "500.1"));
    // Emptying leaves no leaf lines at all, so LinesOf returns an empty string.
    EXPECT_EQ(LinesOf("500.1"), "");
}

TEST_F(ViewTest, ExpandAllNameOpensThePathsToMatchingLeaves) {
    Start({Cmd("NTreeView.new", "500.1", {{"opNItem", "200.1"}, {"iWidth", "200"}, {"iHeight", "300"}}),
           Leaf("0", "1", "Customers"), Leaf("1", "11", "Abbott"), Leaf("1", "12", "Young"),
           Leaf("0", "2", "Suppliers"), Leaf("2", "21", "Middle"), Leaf("21", "211", "A SUBcontractor"),
           Leaf("0", "3", "Staff"), Leaf("3", "31", "#Abel"),
           Leaf("0", "4", "Archive"), Leaf("4", "41", "Cab"), Leaf("41", "411", "Dab"),
           Cmd("NTreeView.Expand", "500.1", {{"wLeafID", "4"}})});
    // The '|' separates two patterns. "*sub" matches "A SUBcontractor", case ignored, anywhere in
    // the text. "Ab" matches only at the start, after the ignored "#" is dropped. Leaves on the
    // path to a match are opened, and others are shut, including 4, which was expanded before.
    Commands(Cmd("NTreeView.ExpandAllName", "500.1", {{"sName", "*sub|Ab"}, {"sIgnore", "#"}}));
    const std::string lines = LinesOf("500.1");
    auto open = [&](const std::string& id) { return Field(WindowTreeLine(lines, id), "open"); };
    EXPECT_EQ(open("1"), "1");   // Abbott begins with Ab
    EXPECT_EQ(open("2"), "1");   // a SUBcontractor two levels down
    EXPECT_EQ(open("21"), "1");
    EXPECT_EQ(open("3"), "1");   // "#Abel" without its ignored "#"
    EXPECT_EQ(open("4"), "0");   // Cab and Dab only contain "ab": shut again
    EXPECT_EQ(open("41"), "0");

    Commands(Cmd("NTreeView.SetBackgroundColor", "500.1", {{"wLeafID", "411"}, {"oColor", "255"}}) +
             Cmd("NTreeView.ExpandAllBackground", "500.1", {{"oColor", "255"}}));
    const std::string byColour = LinesOf("500.1");
    EXPECT_EQ(Field(WindowTreeLine(byColour, "4"), "open"), "1");
    EXPECT_EQ(Field(WindowTreeLine(byColour, "41"), "open"), "1");
    EXPECT_EQ(Field(WindowTreeLine(byColour, "1"), "open"), "0");
}

NString PngOf(int width, int height, char grey) {
    NImage image;
    image.width = width;
    image.height = height;
    // An image of one grey byte repeated for every channel, encoded as PNG.
    image.rgb = NString(width * height * 3, grey);
    return WritePlatformImage(image, "PNG");
}

TEST_F(ViewTest, ALeafTextStartingWithANumberInBracesShowsThatPicture) {
    // Two PNGs, 16 x 16 and 16 x 20, and a text that is not a picture; the latter is not counted,
    // so the tree reports 2 pictures.
    Start({Cmd("NTreeView.new", "500.1", {{"opNItem", "200.1"}, {"iWidth", "200"}, {"iHeight", "200"}}),
           Cmd("NTreeView.AddImage", "500.1", {{"sImage", S(PngOf(16, 16, '\x20'))}}),
           Cmd("NTreeView.AddImage", "500.1", {{"sImage", S(PngOf(16, 20, '\x60'))}}),
           Cmd("NTreeView.AddImage", "500.1", {{"sImage", "not a picture"}}),
           Cmd("NTreeView.CreateImages", "500.1", {{"iExtraSpace", "2"}, {"iExtraImages", "4"}}),
           Leaf("0", "1", "{0}Orders"), Leaf("0", "2", "{1}Invoices"), Leaf("0", "3", "{7}Beyond"),
           Leaf("0", "4", "{x}Not a number"), Leaf("0", "5", "{99999999999}Huge")});
    const std::string lines = LinesOf("500.1");
    // "{0}" picks the first picture and is removed from the shown text.
    EXPECT_EQ(Field(WindowTreeLine(lines, "1"), "picture"), "0");
    EXPECT_EQ(Field(WindowTreeLine(lines, "1"), "text"), "\"Orders\"");
    EXPECT_EQ(Field(WindowTreeLine(lines, "2"), "picture"), "1");
    // "{7}" points past the pictures, so none is shown, yet the braces are still removed.
    EXPECT_EQ(Field(WindowTreeLine(lines, "3"), "picture"), "none");
    EXPECT_EQ(Field(WindowTreeLine(lines, "3"), "text"), "\"Beyond\"");
    // Field stops at the first space, so only the opening quote and "{x}Not" come back; a
    // non-number in braces stays in the text.
    EXPECT_EQ(Field(WindowTreeLine(lines, "4"), "text"), "\"{x}Not");
    // A number too large for any picture index also shows none.
    EXPECT_EQ(Field(WindowTreeLine(lines, "5"), "picture"), "none");
    EXPECT_EQ(Field(Line("500.1"), "pictures"), "2");
}

TEST_F(ViewTest, TreeSelectionsReachTheServerOnceTheTreeIsCurrent) {
    Start({Cmd("NTreeView.new", "500.1", {{"opNItem", "200.1"}, {"iWidth", "200"}, {"iHeight", "200"}, {"lFlags", "4"}}),
           Cmd("NButton.new", "300.1", {{"opNItem", "200.1"}, {"sText", "Elsewhere"}}),
           Leaf("0", "1", "Folder"), Leaf("1", "11", "Inside"), Leaf("0", "2", "Plain"),
           Cmd("NTreeView.Expand", "500.1", {{"wLeafID", "1"}}), Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "300.1"}})});
    NTreeView* tree = Tree("500.1");
    // Looks up a leaf's native handle by leaf ID; the leaf must exist.
    auto handle = [&](int64_t id) { return tree->Find(id)->handle; };

    // Clicked while another entry is current: held back until the server makes the tree current.
    server->Answer("commands", {Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "500.1"}})});
    const int from = server->Count();
    TreeOf("500.1")->SimulateClick(handle(2));
    Sent();
    const std::string sent = BodiesFrom(from);
    const std::string leaf = "<iID>20</iID><wLeafID>2</wLeafID>";
    // The jump request must come before the highlight, which is held back until the tree is
    // current.
    EXPECT_LT(sent.find("NApp.JumpToNEntry"), sent.find("<NTreeView.SendHLight id=\"" + Id("500.1") + "\">" + leaf)) << sent;
    EXPECT_NE(sent.find("<NTreeView.Selected id=\"" + Id("500.1") + "\">" + leaf), std::string::npos) << sent;

    // A click on the selected leaf selects it again; on one with children no "Selected".
    TreeOf("500.1")->SimulateClick(handle(2));
    // Clicking the already selected leaf sends Selected again, exactly once.
    EXPECT_EQ(Occurrences(Sent(), "<NTreeView.Selected id=\"" + Id("500.1") + "\">" + leaf), 1);
    // Leaf 1 has a child, so the click highlights it but sends no Selected.
    TreeOf("500.1")->SimulateClick(handle(1));
    std::string folder = Sent();
    EXPECT_EQ(Occurrences(folder, "<NTreeView.SendHLight "), 1) << folder;
    EXPECT_EQ(Occurrences(folder, "<NTreeView.Selected "), 0) << folder;

    // Space opens and shuts a leaf with children; on one without, space and "'" choose it.
    TreeOf("500.1")->SimulateCharacter(' ');
    // Leaf 1 was expanded at start-up, so space shuts it, and nothing is sent.
    EXPECT_FALSE(TreeOf("500.1")->IsExpanded(handle(1)));
    EXPECT_EQ(Sent(), "");
    TreeOf("500.1")->SimulateCharacter('\'');
    EXPECT_NE(Sent().find("<NTreeView.Selected id=\"" + Id("500.1") + "\"><iID>10</iID><wLeafID>1</wLeafID>"), std::string::npos);

    // What the server selects or changes is not the user's.
    Commands(Cmd("NTreeView.Select", "500.1", {{"wLeafID", "2"}}) + Leaf("2", "21", "New child") +
             Cmd("NTreeView.Delete", "500.1", {{"wLeafID", "1"}}));
    // Commands from the server queue no events, although they change the selection and the leaves.
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    EXPECT_EQ(Field(Line("500.1"), "selectedLeaf"), "2");
}

TEST_F(ViewTest, AHostileTreeIsBounded) {
    Start({Cmd("NTreeView.new", "500.1", {{"opNItem", "200.1"}, {"iWidth", "200"}, {"iHeight", "200"}})});
    // A chain deeper than any tree: the leaves beyond the bound are not made.
    std::string chain;
    // Each leaf is the child of the one before, making a chain 50 leaves deeper than kMostDepth.
    for (int i = 1; i <= NTreeView::kMostDepth + 50; ++i) chain += Leaf(std::to_string(i - 1), std::to_string(i), "x");
    Commands(chain);
    // Depth kMostDepth is the last one made; the next leaf is refused.
    EXPECT_NE(Tree("500.1")->Find(NTreeView::kMostDepth), nullptr);
    EXPECT_EQ(Tree("500.1")->Find(NTreeView::kMostDepth + 1), nullptr);
    // A level count of 0 and a pattern of empty alternatives with a lone "*" must still finish.
    Commands(Cmd("NTreeView.ExpandAll", "500.1", {{"iLevels", "0"}}) +
             Cmd("NTreeView.ExpandAllName", "500.1", {{"sName", "||*"}, {"sIgnore", ""}}));
    EXPECT_TRUE(TreeOf("500.1")->IsExpanded(Tree("500.1")->Find(NTreeView::kMostDepth - 1)->handle));
    RunIdleLayout();
    // The leaves whose parent was refused went to the top, as leaves with an unknown parent do.
    Commands(Cmd("NTreeView.Delete", "500.1", {{"wLeafID", "1"}}));
    // Deleting 1 removes the chain down to kMostDepth. Of the 50 leaves beyond it, the first was
    // refused and the next went to the top, carrying the rest below it, so 49 remain.
    EXPECT_EQ(Tree("500.1")->leafCount, 49);
}

// --- calendars ----------------------------------------------------------------------------------------

TEST_F(ViewTest, TheCalendarAsksForBoldDaysWhenItsMonthsChange) {
    Start({Cmd("NCalendar.new", "600.1",
               {{"opNItem", "200.1"}, {"lDate", std::to_string(DayNumber(2024, 3, 15))}}),
           Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "600.1"}})});
    // The control is taken as a CalendarControl without a check; the item was created by
    // NCalendar.new.
    CalendarControl* control = static_cast<CalendarControl*>(Calendar("600.1")->control);
    EXPECT_EQ(control->Selected(), (CalendarDate{2024, 3, 15}));
    // Clears what start-up sent, so the next Sent() shows only the paging.
    Sent();

    control->SimulateNextMonth();
    // The selection moves on with the month; the months shown are asked for once.
    const std::string paged = Sent();
    CalendarDate first, last;
    int32_t months = 0;
    control->VisibleRange(first, last, months);
    EXPECT_EQ(months, 3); // six weeks around April touch March and May
    // Six weeks are 42 days, so the last visible day is 41 days after the first.
    EXPECT_EQ(DayNumber(last.year, last.month, last.day) - DayNumber(first.year, first.month, first.day), 41);
    EXPECT_LE(DayNumber(first.year, first.month, first.day), DayNumber(2024, 4, 1));
    const std::string range = "<NCalendar.SetDayState id=\"" + Id("600.1") + "\"><lDayStart>" +
                              std::to_string(DayNumber(first.year, first.month, first.day)) + "</lDayStart><lDayEnd>" +
                              std::to_string(DayNumber(last.year, last.month, last.day)) +
                              "</lDayEnd><iMonths>3</iMonths>";
    // Paging asks for the day states of the visible range once, naming its first and last day
    // numbers and 3 months.
    EXPECT_EQ(Occurrences(paged, "<NCalendar.SetDayState "), 1) << paged;
    EXPECT_NE(paged.find(range), std::string::npos) << paged;
    Commands(Cmd("NCalendar.SetDayState", "600.1",
                 {{"iMonths", "3"}, {"oState0", "1"}, {"oState1", std::to_string((1 << 0) | (1 << 14) | (1u << 30))},
                  {"oState2", "0"}}));
    EXPECT_EQ(Field(Line("600.1"), "bold"), "\"1,15\"");
    EXPECT_EQ(Field(Line("600.1"), "month"), "2024-04");

    // Asked again for the same range; nothing more when nothing changed.
    Commands(Cmd("NCalendar.SendDate", "600.1"));
    // SendDate queues nothing for a range that has not changed.
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    Commands(Cmd("NCalendar.DisplayDayState", "600.1"));
    // DisplayDayState sends the same SetDayState request as paging did, and nothing else.
    EXPECT_EQ(Sent(), "<commands>" + range + "</NCalendar.SetDayState></commands>");

    // A day chosen: "SetDate" selected; the space bar sends the selection again.
    control->SimulateDayClick(CalendarDate{2024, 4, 9});
    const std::string date = "<lDate>" + std::to_string(DayNumber(2024, 4, 9)) + "</lDate>";
    // A clicked day is sent as its day number with bSelected 1.
    EXPECT_NE(Sent().find("<NCalendar.SetDate id=\"" + Id("600.1") + "\">" + date + "<bSelected>1</bSelected>"), std::string::npos);
    control->SimulateKey(InputKey::Space, true, false);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{"NCalendar.SetDate"});
    // Clears the queue before the masks are tested.
    Sent();

    // More than twelve masks: twelve are kept.
    std::vector<std::pair<std::string, std::string>> masks{{"iMonths", "400"}};
    for (int i = 0; i < 400; ++i) masks.push_back({"oState" + std::to_string(i), "7"});
    Commands(Cmd("NCalendar.SetDayState", "600.1", masks));
    // Of 400 masks, twelve are kept.
    EXPECT_EQ(Calendar("600.1")->dayStates.size(), 12u);
}

} // namespace
