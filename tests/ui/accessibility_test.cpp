// Screen readers: the items of a form as the accessibility interface shows
// them, compared with the window tree of the same form.
#include "EntryFixture.h"

#include "ui/platform/Accessibility.h"
#include "ui/windows/NWin.h"
#include "ui/windows/WindowTree.h"

#include <sstream>

namespace {

struct Line {
    int depth = 0;
    std::string role;
    std::string name;
    std::string rect;
};

// "x,y,w,h" as numbers.
std::vector<int> Numbers(const std::string& rect) {
    std::vector<int> out;
    std::stringstream in(rect);
    for (std::string part; std::getline(in, part, ',');) out.push_back(std::stoi(part));
    return out;
}

class AccessibilityTest : public EntryTest {
protected:
    std::string Text() { return S(AccessibleTreeText(*Window("100.1")->Native())); }
    std::vector<Line> Lines() {
        std::vector<Line> out;
        std::stringstream in(Text());
        for (std::string text; std::getline(in, text);) {
            Line line;
            while (text.compare(2 * line.depth, 2, "  ") == 0) ++line.depth;
            line.role = text.substr(2 * line.depth, text.find(' ', 2 * line.depth) - 2 * line.depth);
            const size_t name = text.find(" name=\"") + 7;
            line.name = text.substr(name, text.find("\" value=", name) - name);
            line.rect = Field(text, "rect");
            out.push_back(line);
        }
        return out;
    }
    void Form() {
        Start({Cmd("NText.new", "300.1", {{"opNItem", "200.1"}, {"sText", "Customer:"}}),
               Cmd("NGraphic.new", "300.2", {{"opNItem", "200.1"}, {"lPredefined", std::to_string(0x1000002)},
                                             {"sFilename", "info.png"}}),
               Cmd("NVBox.new", "201.1", {{"opNItem", "200.1"}, {"sText", "Delivery"}}),
               Cmd("NCheckbox.new", "300.3", {{"opNItem", "201.1"}, {"sText", "&Express"}, {"sData", "Y"}}),
               Cmd("NButton.new", "300.4", {{"opNItem", "201.1"}, {"sText", "&Order"}}),
               Cmd("NEdit.new", "300.5", {{"opNItem", "200.1"}, {"sID", "town"}, {"cDataType", "1"}, {"iChars", "10"}}),
               Cmd("NListView.new", "300.6", {{"opNItem", "200.1"}, {"sID", "orders"}, {"opDropDown", "NULL"},
                                              {"iWidth", "300"}, {"iHeight", "60"},
                                              {"sColumns", "Name[12]|Qty[N6]R"}})});
    }
};

// Every item once, in the window's order, framed items inside their box,
// with the role, the name the user sees and the item's place; the box's
// frame control and the plain layouts add nothing of their own.
TEST_F(AccessibilityTest, AFormReadsAsTheWindowTreeShowsIt) {
    Form();
    // The item lines of the window tree below the window's own box.
    std::vector<std::string> items;
    std::stringstream tree(S(WindowTreeText()));
    for (std::string line; std::getline(tree, line);)
        if (line.compare(0, 4, "    ") == 0) items.push_back(line.substr(4));
    struct Expected {
        const char* role;
        const char* name;
        const char* from; // the window tree field that holds the name
        bool painted;     // the rectangle is the item's own; a control's lies inside it
    };
    const Expected expected[] = {
        {"label", "Customer:", "text", true},   {"graphic", "info.png", "text", true},
        {"grouping", "Delivery", "text", true}, {"checkbox", "&Express", "text", false},
        {"button", "&Order", "text", false},    {"edit", "town", "name", false},
        {"table", "orders", "name", false},
    };
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), std::size(expected)) << Text();
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        const Expected& e = expected[i];
        const std::string& item = items[i];
        SCOPED_TRACE(item);
        EXPECT_EQ(lines[i].depth, item.compare(0, 2, "  ") == 0 ? 1 : 0);
        EXPECT_EQ(lines[i].role, e.role);
        EXPECT_EQ(lines[i].name, e.name);
        const size_t field = item.find(std::string(" ") + e.from + "=\"");
        EXPECT_NE(field, std::string::npos);
        EXPECT_NE(item.find(e.name, field), std::string::npos);
        const std::vector<int> r = Numbers(Field(item, "rect")), seen = Numbers(lines[i].rect);
        ASSERT_EQ(seen.size(), 4u);
        if (e.painted) {
            EXPECT_EQ(seen, r);
        } else {
            EXPECT_TRUE(seen[0] >= r[0] && seen[1] >= r[1] && seen[0] + seen[2] <= r[0] + r[2] &&
                        seen[1] + seen[3] <= r[1] + r[3] && seen[2] > 0 && seen[3] > 0)
                << lines[i].rect;
        }
    }
    EXPECT_NE(Text().find("checkbox name=\"&Express\" value=\"\" rect=" + lines[3].rect + " checked"),
              std::string::npos);
}

// A field with a prompt is named by it, as the user reads the form; without
// one, by its item name.
TEST_F(AccessibilityTest, AFieldIsNamedByItsPrompt) {
    Start({Cmd("NText.new", "300.1", {{"opNItem", "200.1"}, {"sText", "Town:"}}),
           Cmd("NEdit.new", "300.2",
               {{"opNItem", "200.1"}, {"sID", "town"}, {"cDataType", "1"}, {"iChars", "10"}, {"opNText", "300.1"}}),
           Cmd("NEdit.new", "300.3", {{"opNItem", "200.1"}, {"sID", "zip"}, {"cDataType", "1"}, {"iChars", "5"}})});
    std::string got;
    for (const Line& line : Lines()) got += line.role + " " + line.name + "\n";
    EXPECT_EQ(got, "label Town:\nedit Town:\nedit zip\n") << Text();
}

// A changed text is told to the screen reader as a new name of the same
// object; a hidden item leaves the tree.
TEST_F(AccessibilityTest, AChangedTextIsReported) {
    Form();
    ASSERT_EQ(Lines().size(), 7u);
    TakeAccessibleChanges();
    Answer(Cmd("NText.SetText", "300.1", {{"srText", "Client:"}}));
    RunIdleLayout();
    EXPECT_EQ(S(TakeAccessibleChanges()), "name label \"Client:\"\n");
    EXPECT_EQ(Lines()[0].name, "Client:");
    Answer(Cmd("NGraphic.Hide", "300.2", {}));
    RunIdleLayout();
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 6u) << Text();
    EXPECT_EQ(lines[1].role, "grouping");
}

// A tree, a tab strip with its tabs, and the window the tab shows, in its
// place after the strip.
TEST_F(AccessibilityTest, TabsTreesAndTabWindowsAreRead) {
    Start({Cmd("NTreeView.new", "500.1",
               {{"opNItem", "200.1"}, {"sID", "parts"}, {"iWidth", "200"}, {"iHeight", "100"}}),
           Cmd("NTab.new", "400.1", {{"opNItem", "200.1"}, {"sID", "pages"}, {"iWidth", "300"}, {"iHeight", "200"}}),
           Cmd("NTab.AddItem", "400.1", {{"sLabel", "Orders"}, {"iPos", "0"}}),
           Cmd("NTab.AddItem", "400.1", {{"sLabel", "Lines"}, {"iPos", "1"}}),
           Cmd("NTab.SelectItem", "400.1", {{"sLabel", "Orders"}, {"iPos", "0"}}),
           Cmd("NTabWin.new", "110.1", {{"sWinID", "orders"}, {"opParentNWin", "100.1"}}),
           Cmd("NVBox.new", "210.1", {{"opNWin", "110.1"}}),
           Cmd("NText.new", "211.1", {{"opNItem", "210.1"}, {"sText", "On the first tab"}}),
           Cmd("NTab.SetCurrentTabWin", "400.1", {{"opNTabWin", "110.1"}})});
    std::string got;
    for (const Line& line : Lines()) got += std::to_string(line.depth) + " " + line.role + " " + line.name + "\n";
    EXPECT_EQ(got, "0 tree parts\n0 tablist pages\n1 tab Orders\n1 tab Lines\n0 label On the first tab\n") << Text();
    EXPECT_NE(Text().find("tab name=\"Orders\" value=\"\" rect=" + Lines()[2].rect + " selected\n"), std::string::npos);
    // The tab window's text, where the tab window is.
    const std::string tree = S(WindowTreeText());
    const std::string tabWin = tree.substr(tree.find("window NTabWin"));
    const std::vector<int> text = Numbers(Field(WindowTreeLine(tabWin, S(IdentifierOf(FindItem("211.1")))), "rect"));
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(Numbers(Lines()[4].rect), (std::vector<int>{std::stoi(Field(tabWin, "x")) + text[0],
                                                          std::stoi(Field(tabWin, "y")) + text[1], text[2], text[3]}));
}

} // namespace
