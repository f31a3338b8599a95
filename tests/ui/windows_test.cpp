// Windows and items on Qt's offscreen platform, driven by command
// documents as the server sends them: creation, titles, showing and hiding,
// closing, the layout pass with its sizing and scroll bars, the modal rule,
// scrolling, fonts and painting.
#include "UiTestSupport.h"

#include "session/Events.h"
#include "ui/items/NGraphic.h"
#include "ui/items/NProgressBar.h"
#include "ui/items/NText.h"
#include "ui/platform/Image.h"
#include "ui/platform/Services.h"
#include "ui/windows/WindowTree.h"
#include "ui/windows/NPopupWin.h"
#include "ui/windows/WindowCommands.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartUi(); }

    void SetUp() override {
        // Points the configuration home at this test's scratch directory, so stored values written
        // by one test, the window placement among them, never reach another. The placement test
        // later switches to a sibling directory so that it starts with none.
        setenv("XDG_CONFIG_HOME", (config / "config").c_str(), 1);
        NewApp();
        // The identity is set before any window exists. Its second part, "Client", is the name
        // that a blank window title falls back to, as the title test checks.
        theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
    }
    void TearDown() override { EndApp(); }

    // A main window of the given client size at 20,20 (stored placement,
    // normal state), with a root layout "200.1" of the given class and style.
    NWin* Main(int width = 400, int height = 300, const std::string& rootClass = "NVBox",
               const std::string& rootStyle = "") {
        theApp->SetStoredValue("User", "WinLeft", "20");
        theApp->SetStoredValue("User", "WinTop", "20");
        // Right and bottom are left plus size, so Main(300, 200) stores 320 and 220. These are the
        // values the placement test expects to read back after the window saves itself.
        theApp->SetStoredValue("User", "WinRight", N(std::to_string(20 + width)));
        theApp->SetStoredValue("User", "WinBottom", N(std::to_string(20 + height)));
        theApp->SetStoredValue("User", "WinState", "Normal");
        // Both commands go in one document so the root layout is attached before any pass lays the
        // window out. The window stays invisible until that first pass.
        Commands(Cmd("NMainWin.new", "100.1", {{"sWinID", "main"}, {"lFlags", "0"}}) +
            Cmd(rootClass + ".new", "200.1", {{"opNWin", "100.1"}, {"sID", "root"}, {"sFlags", rootStyle}}));
        // Returns null when the server's command created no window, which callers check with
        // ASSERT_NE where they go on to use it.
        return Window("100.1");
    }
    static void Layout() {
        // Runs the pass that idle time would run, then drains every pending event. Showing,
        // resizing and deferred widget deletion are therefore done before a test reads their
        // results.
        RunIdleLayout();
        ProcessPendingEvents(EventFilter::All);
    }

    // Lives as long as the fixture; its "config" directory holds stored values, and the window
    // tree test writes inspect.txt into it.
    ScratchDirectory config;
};

TEST_F(WindowTest, TheServerCreatesTitlesShowsHidesAndDeletesWindows) {
    NWin* main = Main();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(theApp->mainWindow, main);
    EXPECT_EQ(main->clientWidth, 400);
    EXPECT_EQ(main->clientHeight, 300);
    EXPECT_FALSE(main->Native()->IsVisible()); // shown by its first layout pass
    Layout();
    EXPECT_TRUE(main->laidOut);
    EXPECT_TRUE(main->Native()->IsVisible());

    Commands(Cmd("NWin.SetTitle", "100.1", {{"sTitle", "Orders"}}));
    EXPECT_EQ(S(main->title), "Orders");
    Commands(Cmd("NWin.Hide", "100.1"));
    EXPECT_TRUE(main->hidden);
    EXPECT_FALSE(main->Native()->IsVisible());
    Commands(Cmd("NWin.Show", "100.1", {{"bCheckLayout", "0"}}));
    EXPECT_FALSE(main->hidden);
    EXPECT_TRUE(main->Native()->IsVisible());

    // A task window needs a live parent.
    Commands(Cmd("NTaskWin.new", "101.2", {{"sWinID", "t"}, {"opParentNWin", "999.9"}}));
    // With an unknown parent id the command creates nothing, so the same id 101.2 is free for the
    // window made with a live parent next.
    EXPECT_EQ(Window("101.2"), nullptr);
    Commands(Cmd("NTaskWin.new", "101.2", {{"sWinID", "t"}, {"opParentNWin", "100.1"}}));
    NWin* task = Window("101.2");
    ASSERT_NE(task, nullptr);
    // The task window is recorded as a child of its parent, and deleting it removes that entry
    // again.
    EXPECT_EQ(main->childWindows.size(), 1u);

    Commands(Cmd("NWin.delete", "101.2"));
    EXPECT_EQ(Window("101.2"), nullptr);
    EXPECT_TRUE(main->childWindows.empty());
    // Deleting the main window takes its items with it and clears theApp->mainWindow.
    Commands(Cmd("NWin.delete", "100.1"));
    EXPECT_EQ(Window("100.1"), nullptr);
    EXPECT_EQ(FindItem("200.1"), nullptr); // the items went with it
    EXPECT_EQ(theApp->mainWindow, nullptr);
}

TEST_F(WindowTest, BlankTitlesShowTheApplicationAndShowOnAVisibleWindowChangesNothing) {
    NWin* main = Main();
    Layout();
    Commands(Cmd("NWin.SetTitle", "100.1", {{"sTitle", "   "}}));
    // The stored title keeps the three blanks exactly; only the title shown by the native window
    // is replaced.
    EXPECT_EQ(S(main->title), "   ");
    ASSERT_NE(main->Native(), nullptr);
    EXPECT_EQ(S(main->Native()->Title()), "Client"); // the application's name is shown
    Commands(Cmd("NWin.SetTitle", "100.1", {{"sTitle", "Orders"}}));
    EXPECT_EQ(S(main->Native()->Title()), "Orders");
    // Records the pass count and clears the pending flag so that any layout request made by Show
    // would be seen.
    const int passes = main->layoutPasses;
    theApp->layoutPending = false;
    // Show on a window that is already visible, even with bCheckLayout set, must neither request a
    // layout nor run a pass.
    Commands(Cmd("NWin.Show", "100.1", {{"bCheckLayout", "1"}}));
    EXPECT_FALSE(theApp->layoutPending);
    EXPECT_EQ(main->layoutPasses, passes);
}

TEST_F(WindowTest, AnOpenPopupTakesTheInputFromTheOtherWindows) {
    NWin* main = Main();
    // Both windows are created in one document; the popup comes last and becomes the current
    // window.
    Commands(Cmd("NTaskWin.new", "101.2", {{"sWinID", "t"}, {"opParentNWin", "100.1"}}) +
             Cmd("NPopupWin.new", "102.3", {{"sWinID", "p"}, {"opParentNWin", "100.1"}, {"lFlags", "32"}}));
    NWin* popup = Window("102.3");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(theApp->currentWindow, popup);
    EXPECT_FALSE(main->AcceptsInput());
    EXPECT_FALSE(Window("101.2")->AcceptsInput());
    EXPECT_TRUE(popup->AcceptsInput());
    // A second popup, opened over the first, takes the input in turn; the first no longer accepts
    // it while the second exists.
    Commands(Cmd("NPopupWin.new", "102.4", {{"sWinID", "q"}, {"opParentNWin", "102.3"}}));
    EXPECT_FALSE(popup->AcceptsInput()); // only the most recent one
    // Deleting the newer popup first and then the older gives input back to the main window, which
    // becomes current again.
    Commands(Cmd("NWin.delete", "102.4") + Cmd("NWin.delete", "102.3"));
    EXPECT_TRUE(main->AcceptsInput());
    EXPECT_EQ(theApp->currentWindow, main);
}

TEST_F(WindowTest, WithoutASessionAPopupClosesItself) {
    Main();
    Commands(Cmd("NPopupWin.new", "102.3", {{"sWinID", "p"}, {"opParentNWin", "100.1"}}));
    // Dropping the outgoing document leaves no session to report the close to, so the popup must
    // remove itself instead of waiting for the server's delete.
    session.outgoing.reset();
    Window("102.3")->Native()->SimulateClose();
    EXPECT_EQ(Window("102.3"), nullptr);
    ProcessPendingEvents(EventFilter::All); // the widget goes once its event is over
}

TEST_F(WindowTest, AMessageWindowTakesTheInputAlone) {
    NWin* main = Main();
    Commands(Cmd("NTaskWin.new", "101.2", {{"sWinID", "t"}, {"opParentNWin", "100.1"}}) +
        Cmd("NMainWin.new", "103.4", {{"sWinID", "other"}}));
    // While the main window is the message window, it and the task window hosted in it accept
    // input but the second main window does not. Clearing it gives 103.4 its input back.
    Commands(Cmd("NWin.SetMessageWin", "100.1"));
    EXPECT_TRUE(main->AcceptsInput());
    EXPECT_TRUE(Window("101.2")->AcceptsInput()); // hosted inside it
    EXPECT_FALSE(Window("103.4")->AcceptsInput());
    Commands(Cmd("NWin.ClearMessageWin", "100.1"));
    EXPECT_TRUE(Window("103.4")->AcceptsInput());
}

TEST_F(WindowTest, EchoAndClipboardAnswerWithEvents) {
    Main();
    Commands(Cmd("NWin.Echo", "100.1", {{"iID", "77"}}) + Cmd("NWin.PutClipboard", "100.1", {{"sClipboard", "copied"}}) +
        Cmd("NWin.GetClipboard", "100.1"));
    // Only Echo and GetClipboard answer. PutClipboard queues nothing, and the clipboard read back
    // carries the text just put.
    EXPECT_EQ(QueuedEvents(), (std::vector<std::string>{"NWin.SendEcho", "NWin.GetClipboard"}));
    // Write serialises all queued events together, so the checks look for the echoed id and the
    // clipboard text anywhere in it.
    const std::string written = S(session.outgoing->Write());
    EXPECT_NE(written.find("<iID>77</iID>"), std::string::npos);
    EXPECT_NE(written.find("<sClipboard>copied</sClipboard>"), std::string::npos);
}

// A root of fixed width and height inside a 400 x 300 client area.
struct BarCase {
    // Root size in pixels, requested through NLayout.SetSize.
    int width, height;
    // Whether the horizontal and the vertical bar are expected.
    bool h, v;
};

TEST_F(WindowTest, ScrollBarsAppearExactlyWhenTheContentIsLarger) {
    // The bar thickness comes from the platform, so the edge cases are built from it rather than
    // from fixed numbers.
    const int extent = NativeWindow::ScrollBarExtent();
    // The rows sit one pixel either side of each limit. In a 400 x 300 area a width of 401 needs a
    // horizontal bar, which leaves 300 - extent of height; content of exactly that height still
    // fits, and one pixel more needs the vertical bar as well. The last two rows mirror this
    // across: a vertical bar leaves 400 - extent, so a width one pixel above that forces both
    // bars.
    const BarCase cases[] = {
        {400, 300, false, false},
        {401, 100, true, false},
        {401, 300 - extent, true, false},
        {401, 300 - extent + 1, true, true}, // the horizontal bar leaves too little height
        {100, 301, false, true},
        {400 - extent + 1, 301, true, true},
    };
    for (const BarCase& c : cases) {
        // A fresh application for each case, since the previous case's window keeps the size and
        // bars it was given.
        NewApp();
        theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
        NWin* main = Main(400, 300, "NHBox");
        Layout(); // sized once: from now on the window keeps its size
        Commands(Cmd("NLayout.SetSize", "200.1",
                {{"iDPI", "96"}, {"iWidth", std::to_string(c.width)}, {"iHeight", std::to_string(c.height)}}));
        Layout();
        EXPECT_EQ(main->contentWidth, c.width);
        EXPECT_EQ(main->hScrollShown, c.h) << c.width << "x" << c.height;
        EXPECT_EQ(main->vScrollShown, c.v) << c.width << "x" << c.height;
        // The client area is what the bars leave: with both shown it is (400 - extent) x (300 -
        // extent).
        EXPECT_EQ(main->clientWidth, 400 - (c.v ? extent : 0));
        EXPECT_EQ(main->clientHeight, 300 - (c.h ? extent : 0));
    }
}

TEST_F(WindowTest, APopupLargerThanTheScreenIsCutAndScrolls) {
    Main();
    Commands(Cmd("NPopupWin.new", "102.3", {{"sWinID", "p"}, {"opParentNWin", "100.1"}, {"lFlags", "32"}}) +
        Cmd("NVBox.new", "210.111", {{"opNWin", "102.3"}}) + Cmd("NLayout.SetSize", "210.111", {{"iWidth", "3000"}, {"iHeight", "3000"}}));
    NWin* popup = Window("102.3");
    Layout();
    // Geometry is the outer rectangle. A 3000 x 3000 content is cut to the screen less 20 in width
    // and 70 in height, where the main window's cut is 20 x 40, and both bars are then needed.
    const NRect outer = popup->Native()->Geometry();
    EXPECT_EQ(outer.width, theApp->screenWidth - 20);
    EXPECT_EQ(outer.height, theApp->screenHeight - 70);
    EXPECT_TRUE(popup->hScrollShown);
    EXPECT_TRUE(popup->vScrollShown);

    // Lines of 15 pixels, pages of the client size, never past the end; the
    // wheel moves two lines a notch.
    popup->Native()->SimulateScroll(true, ScrollAction::LineForward);
    EXPECT_EQ(popup->vScrollPos, 15);
    popup->Native()->SimulateScroll(true, ScrollAction::PageForward);
    EXPECT_EQ(popup->vScrollPos, 15 + popup->clientHeight);
    // One notch of 1 moves back by two 15-pixel lines, from 15 + clientHeight to 15 + clientHeight
    // - 30.
    popup->Native()->SimulateWheel(1);
    EXPECT_EQ(popup->vScrollPos, 15 + popup->clientHeight - 30);
    // The end position is the content height less the visible height, 3000 - clientHeight, so the
    // last page just fills the client area.
    popup->Native()->SimulateScroll(true, ScrollAction::ToEnd);
    EXPECT_EQ(popup->vScrollPos, 3000 - popup->clientHeight);
    // Passing false acts on the horizontal bar, which moves by the same 15-pixel line.
    popup->Native()->SimulateScroll(false, ScrollAction::LineForward);
    EXPECT_EQ(popup->hScrollPos, 15);
    Commands(Cmd("NWin.ScrollTopLeft", "102.3"));
    EXPECT_EQ(popup->hScrollPos, 0);
    EXPECT_EQ(popup->vScrollPos, 0);
}

TEST_F(WindowTest, APopupOfSizeZeroIsSizedToItsContentAndCentred) {
    NWin* main = Main();
    Layout();
    // An iWidth of 0 makes the popup take its content's 120 x 80 as its client size at the next
    // layout.
    Commands(Cmd("NPopupWin.new", "102.3", {{"sWinID", "p"}, {"opParentNWin", "100.1"}, {"iWidth", "0"}}) +
        Cmd("NVBox.new", "210.111", {{"opNWin", "102.3"}}) + Cmd("NLayout.SetSize", "210.111", {{"iWidth", "120"}, {"iHeight", "80"}}));
    NWin* popup = Window("102.3");
    Layout();
    EXPECT_EQ(popup->clientWidth, 120);
    EXPECT_EQ(popup->clientHeight, 80);
    const NRect p = popup->Native()->Geometry(), m = main->Native()->Geometry();
    // The popup is centred over the main window's outer rectangle. A main window 420 wide, for
    // example, puts it (420 - 120) / 2 = 150 pixels in from its left edge.
    EXPECT_EQ(p.x, m.x + (m.width - 120) / 2);
    EXPECT_EQ(p.y, m.y + (m.height - 80) / 2);
}

TEST_F(WindowTest, WeightsAlignmentAndGridsThroughTheServersCommands) {
    NWin* main = Main(400, 300, "NVBox");
    // The three empties share the 100-pixel box: 100 / 3 gives 33 each, and the pixel left over
    // goes to the last. They therefore start at 0, 33 and 66, with widths 33, 33 and 34.
    Commands(Cmd("NHBox.new", "201.22", {{"opNItem", "200.1"}}) + Cmd("NLayout.SetSize", "201.22", {{"iWidth", "100"}}) +
        Cmd("NEmpty.new", "202.31", {{"opNItem", "201.22"}, {"sFlags", "\x01LX1\x01"}}) +
        Cmd("NEmpty.new", "202.32", {{"opNItem", "201.22"}, {"sFlags", "\x01LX1\x01"}}) +
        Cmd("NEmpty.new", "202.33", {{"opNItem", "201.22"}, {"sFlags", "\x01LX1\x01"}}) +
        Cmd("NHGrid.new", "203.41", {{"opNItem", "200.1"}, {"iGrid", "3"}}));
    for (int i = 1; i <= 5; ++i)
        Commands(Cmd("NHLine.new", "204.5" + std::to_string(i),
                {{"opNItem", "203.41"}, {"iWidth", "20"}, {"iHeight", std::to_string(i)}}));
    Layout();
    const std::string text = S(WindowTreeText());
    // A rect reads x,y,width,height; for example "20,3,20,5" is the fifth line at x 20, y 3, 20
    // wide and 5 high.
    EXPECT_EQ(Field(WindowTreeLine(text, "202.31"), "rect"), "0,0,33,0");
    EXPECT_EQ(Field(WindowTreeLine(text, "202.32"), "rect"), "33,0,33,0");
    EXPECT_EQ(Field(WindowTreeLine(text, "202.33"), "rect"), "66,0,34,0");
    EXPECT_EQ(Field(WindowTreeLine(text, "204.54"), "rect"), "0,3,20,4");  // second row
    EXPECT_EQ(Field(WindowTreeLine(text, "204.55"), "rect"), "20,3,20,5");

    // GridEnd on the second line ends its row there. The first row then holds heights 1 and 2 and
    // is 2 high, and lines three to five form the second row at y 2, at x 0, 20 and 40.
    Commands(Cmd("NItem.GridEnd", "204.52"));
    Layout();
    const std::string after = S(WindowTreeText());
    EXPECT_EQ(Field(WindowTreeLine(after, "204.53"), "rect"), "0,2,20,3"); // the third starts the second row
    EXPECT_EQ(Field(WindowTreeLine(after, "204.55"), "rect"), "40,2,20,5");
    // Each of the two Layout calls has run at least one pass.
    EXPECT_GE(main->layoutPasses, 2);
}

TEST_F(WindowTest, HidingAContainerHidesItsControlsUntilShownAndLaidOut) {
    Main();
    Commands(Cmd("NHBox.new", "201.22", {{"opNItem", "200.1"}}) +
        Cmd("NProgressBar.new", "205.61", {{"opNItem", "201.22"}, {"iWidth", "50"}}) +
        Cmd("NProgressBar.new", "205.62", {{"opNItem", "201.22"}, {"iWidth", "50"}}));
    Layout();
    auto* first = dynamic_cast<NProgressBar*>(Item("205.61"));
    auto* second = dynamic_cast<NProgressBar*>(Item("205.62"));
    EXPECT_TRUE(first->ControlHandle()->IsVisible());
    // Bar 205.62 is hidden on its own before its box. Showing the box again brings back only the
    // other bar, and only once a layout pass has run.
    Commands(Cmd("NItem.Hide", "205.62") + Cmd("NItem.Hide", "201.22"));
    EXPECT_FALSE(first->ControlHandle()->IsVisible());
    EXPECT_FALSE(second->ControlHandle()->IsVisible());
    Commands(Cmd("NItem.Show", "201.22"));
    Layout();
    EXPECT_TRUE(first->ControlHandle()->IsVisible());
    EXPECT_FALSE(second->ControlHandle()->IsVisible());

    // 99 is one below the total of 100, so the two steps go past it.
    Commands(Cmd("NProgressBar.SetPos", "205.61", {{"iPos", "99"}}) + Cmd("NProgressBar.Step", "205.61") +
        Cmd("NProgressBar.Step", "205.61"));
    EXPECT_EQ(first->Position(), 0); // past the end it starts over
    EXPECT_EQ(first->total, 100);
}

TEST_F(WindowTest, ItemsCreatedWhileDirtyMarkingIsOffLeaveTheWindowClean) {
    NWin* main = Main();
    Layout();
    // Items created between StopSetLayoutDirty and StartSetLayoutDirty leave layoutDirty clear,
    // while an item created after Start marks it. LayoutWindows then runs the pass and clears it
    // again.
    Commands("<NApp.StopSetLayoutDirty/>" + Cmd("NText.new", "206.71", {{"opNItem", "200.1"}, {"sText", "x"}}));
    EXPECT_FALSE(main->layoutDirty);
    Commands("<NApp.StartSetLayoutDirty/>" + Cmd("NText.new", "206.72", {{"opNItem", "200.1"}, {"sText", "y"}}));
    EXPECT_TRUE(main->layoutDirty);
    Commands("<NApp.LayoutWindows/>");
    EXPECT_FALSE(main->layoutDirty);
}

TEST_F(WindowTest, TextsWrapMeasureAndAlign) {
    Main(400, 300, "NVBox");
    // Container 201.22 is fixed at 200 wide; the wrapping text and, later, the hyphen text live in
    // it.
    Commands(Cmd("NVBox.new", "201.22", {{"opNItem", "200.1"}}) + Cmd("NLayout.SetSize", "201.22", {{"iWidth", "200"}}) +
        Cmd("NText.new", "206.71", {{"opNItem", "201.22"}, {"lFlags", "16"}, {"sText", "a well-known phrase that wraps around"}}) +
        Cmd("NText.new", "206.72", {{"opNItem", "200.1"}, {"lFlags", "4"}, {"iWidth", "10"}, {"sText", "x"}}) +
        Cmd("NText.new", "206.73", {{"opNItem", "200.1"}, {"sText", "\x01LRTotal"}}) +
        Cmd("NText.new", "206.74", {{"opNItem", "200.1"}, {"sText", "one\rtwo"}}));
    Layout();
    auto* wrapped = dynamic_cast<NText*>(Item("206.71"));
    auto* sized = dynamic_cast<NText*>(Item("206.72"));
    auto* right = dynamic_cast<NText*>(Item("206.73"));
    auto* twoLines = dynamic_cast<NText*>(Item("206.74"));
    const NativeFont& font = wrapped->Font()->font;
    // One line's height is the font height plus its external leading, so two lines measure exactly
    // twice that.
    const int32_t lineHeight = font.Metrics().height + font.Metrics().externalLeading;
    EXPECT_GT(wrapped->preferredHeight, lineHeight); // wrapped onto more than one line
    EXPECT_EQ(wrapped->preferredWidth, 1);           // never widens its container
    EXPECT_EQ(sized->preferredWidth, font.Metrics().averageCharWidth * 155 / 10); // 10 x 1.45 + 1
    EXPECT_EQ(S(right->Text()), "Total");
    // The right-aligned text ends at the 400-pixel edge of the client area. Its leading marker is
    // stripped, so Text() returns only "Total".
    EXPECT_EQ(right->left + right->preferredWidth, 400);
    // The \r in "one\rtwo" breaks the line, giving 2 * lineHeight.
    EXPECT_EQ(twoLines->preferredHeight, 2 * lineHeight);

    // The hyphen stays at the end of its line: "well-" fits where "well-known" does not.
    Commands(Cmd("NText.new", "206.75", {{"opNItem", "201.22"}, {"lFlags", "16"}, {"sText", "x well-known"}}));
    Layout();
    auto* hyphen = dynamic_cast<NText*>(Item("206.75"));
    const int32_t wide = font.TextWidth("x well-known");
    const int32_t narrow = font.TextWidth("x well-");
    // The container is set halfway between the two measures. With widths of 70 and 50, for
    // example, it becomes 60: wide enough for "x well-" but not for "x well-known", so the text
    // breaks after the hyphen onto two lines.
    Commands(Cmd("NLayout.SetSize", "201.22", {{"iWidth", std::to_string((wide + narrow) / 2)}}));
    Layout();
    EXPECT_EQ(hyphen->preferredHeight, 2 * lineHeight);

    // "SetText" with the same text changes nothing.
    EXPECT_FALSE(twoLines->SetText("one\rtwo"));
    EXPECT_TRUE(twoLines->SetText("One\rtwo")); // letter case counts
}

// Encodes a width x height picture of one flat colour, three bytes per pixel, through the platform
// writer. The caller asserts that the result is not empty, since an empty picture would measure 0
// x 0 like the broken one.
NString PngOf(int width, int height) {
    NImage image;
    image.width = width;
    image.height = height;
    image.rgb = NString(width * height * 3, '\x40');
    return WritePlatformImage(image, "PNG");
}

TEST_F(WindowTest, PicturesKeepTheirAspectRatioAndIconsTheirSize) {
    Main();
    const NString png = PngOf(40, 20);
    ASSERT_FALSE(png.IsEmpty());
    Commands(Cmd("NGraphic.new", "207.81", {{"opNItem", "200.1"}, {"cpImage", S(png)}}) +
        Cmd("NGraphic.new", "207.82", {{"opNItem", "200.1"}, {"cpImage", S(png)}, {"iWidth", "100"}}) +
        Cmd("NGraphic.new", "207.83", {{"opNItem", "200.1"}, {"lPredefined", std::to_string(0x1000004)}, {"iWidth", "100"}}) +
        Cmd("NGraphic.new", "207.84", {{"opNItem", "200.1"}, {"cpImage", "not a picture"}}) +
        Cmd("NGraphic.new", "207.85", {{"opNItem", "200.1"}, {"cpImage", S(png)}, {"iWidth", "100"}, {"lFlags", "2"}}));
    Layout();
    auto size = [](const char* id) {
        LayoutNode* n = Item(id);
        return std::make_pair(n->preferredWidth, n->preferredHeight);
    };
    EXPECT_EQ(size("207.81"), std::make_pair(40, 20));
    // A width of 100 keeps the 40:20 ratio, so the height is 100 * 20 / 40 = 50.
    EXPECT_EQ(size("207.82"), std::make_pair(100, 50));
    // The predefined icon ignores iWidth 100 and takes the system icon size in both directions.
    EXPECT_EQ(size("207.83"), std::make_pair(SystemIconSize(), SystemIconSize()));
    // Bytes that are no picture measure 0 x 0.
    EXPECT_EQ(size("207.84"), std::make_pair(0, 0));
    EXPECT_EQ(size("207.85"), std::make_pair(40, 20)); // never enlarged
}

TEST_F(WindowTest, SetFontsWithAHundredPerCentIsNoScaling) {
    Main();
    Commands(Cmd("NApp.SetFonts", "", {{"sType", "Standard"}, {"iPercent", "100"}}));
    EXPECT_EQ(S(theApp->fontName), "Standard");
    // A hundred per cent stores a font size of 0.
    EXPECT_EQ(theApp->fontSize, 0);
    EXPECT_FALSE(ZoomActive());
    EXPECT_FALSE(interfaceFonts.fonts[4].font.IsNull()); // the italic set is built
    // On a screen tall enough for zooming (the test screen is 800 x 600).
    const int32_t screenHeight = theApp->screenHeight;
    // The reported screen height is raised so that 150 per cent can take effect; the original
    // value is put back at the end.
    theApp->screenHeight = 768;
    Commands(Cmd("NApp.SetFonts", "", {{"sType", "Large"}, {"iPercent", "150"}}));
    EXPECT_TRUE(ZoomActive());
    // The current font height ends near 1.5 times the base height, within 0.1 of that ratio.
    EXPECT_NEAR(double(interfaceFonts.currentHeight) / interfaceFonts.baseHeight, 1.5, 0.1);
    // Going back to 100 per cent ends the zoom and resets the size to 0, even though "Large" is
    // still asked for.
    Commands(Cmd("NApp.SetFonts", "", {{"sType", "Large"}, {"iPercent", "100"}}));
    EXPECT_FALSE(ZoomActive());
    EXPECT_EQ(theApp->fontSize, 0);
    theApp->screenHeight = screenHeight;
}

TEST_F(WindowTest, SetFontsFallsBackToStandardOnSmallScreensAndWithoutAMainWindow) {
    NString name = "Standard";
    int32_t size = 0;
    // With 600 as the fourth argument, a Large request keeps the name Standard, yet the size takes
    // 150 and zoom turns on.
    EXPECT_TRUE(ApplySetFonts("Large", 150, true, 600, name, size));
    EXPECT_EQ(S(name), "Standard");
    EXPECT_EQ(size, 150);
    EXPECT_TRUE(ZoomActive());
    // With false as the third argument the name stays Standard, the size returns to 0 and zoom is
    // off; the call still returns true.
    EXPECT_TRUE(ApplySetFonts("Large", 150, false, 1024, name, size));
    EXPECT_EQ(S(name), "Standard");
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(ZoomActive());
    EXPECT_TRUE(interfaceFonts.fonts[4].font.IsNull()); // nothing built without a main window
    // A Standard request at 0 per cent, matching the name and size already held, returns false.
    EXPECT_FALSE(ApplySetFonts("Standard", 0, false, 1024, name, size));
}

TEST_F(WindowTest, PaintingFillsBackgroundsBandsAndRules) {
    NWin* main = Main(400, 300, "NVBox", "\x01LbA10\x01");
    Commands(Cmd("NHGrid.new", "203.41", {{"opNItem", "200.1"}, {"iGrid", "1"}, {"lFlags", "256"}, {"sFlags", "\x01LX1\x01"}}));
    for (int i = 1; i <= 3; ++i)
        Commands(Cmd("NEmpty.new", "204.5" + std::to_string(i), {{"opNItem", "203.41"}, {"sFlags", "\x01LbA10\x01"}}));
    Commands(Cmd("NHLine.new", "208.91", {{"opNItem", "200.1"}, {"iWidth", "50"}, {"iHeight", "4"}, {"sFlags", "\x01" "F12"}}) +
        Cmd("NEmpty.new", "209.101", {{"opNItem", "200.1"}, {"sFlags", "\x01LbA10\x01\x01" "B09"}}));
    // RepaintNow paints at once, so ClientPixel reads the finished picture.
    Layout();
    main->Native()->RepaintNow();
    EXPECT_EQ(main->Native()->ClientPixel(2, 2), Rgb(255, 255, 255));
    EXPECT_EQ(main->Native()->ClientPixel(50, 10 + 25), Rgb(245, 245, 245)); // the second row's band
    EXPECT_EQ(main->Native()->ClientPixel(50, 10 + 5), Rgb(255, 255, 255));  // the first row has none
    LayoutNode* rule = Item("208.91");
    // The rule is sampled 10 pixels in from its left and 1 down from its top, inside its 50 x 4
    // box.
    EXPECT_EQ(main->Native()->ClientPixel(rule->left + 10, rule->top + 1), Rgb(255, 0, 0));
}

TEST_F(WindowTest, TheMainWindowTakesAndSavesItsPlacement) {
    const int screenW = theApp->screenWidth, screenH = theApp->screenHeight;
    ASSERT_GT(screenW, 100);
    // A stored rectangle larger than the screen is cut to it less 20 x 40.
    NWin* main = Main(screenW + 500, screenH + 500);
    EXPECT_EQ(main->Native()->Geometry().width, screenW - 20);
    EXPECT_EQ(main->Native()->Geometry().height, screenH - 40);
    EXPECT_FALSE(main->firstLayoutPending);
    // Deleting the main window saves its placement into the User stored values.
    Commands(Cmd("NWin.delete", "100.1"));

    // Its placement is saved when it goes, and read at the next start.
    Main(300, 200);
    Commands(Cmd("NWin.delete", "100.1"));
    // The identity is set again, as at a new start, before the saved values are read.
    theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
    EXPECT_EQ(S(theApp->StoredValue("User", "WinState")), "Normal");
    EXPECT_EQ(S(theApp->StoredValue("User", "WinLeft")), "20");
    EXPECT_EQ(S(theApp->StoredValue("User", "WinRight")), "320");
    EXPECT_EQ(S(theApp->StoredValue("User", "WinBottom")), "220");

    // Without stored values the main window starts maximised.
    NewApp();
    // A fresh configuration directory, set after NewApp and before the identity, gives the new
    // application no stored placement.
    setenv("XDG_CONFIG_HOME", (config / "empty").c_str(), 1);
    theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
    // iWidth and iHeight are given, but with no stored values the window still starts maximised.
    Commands(Cmd("NMainWin.new", "100.1", {{"sWinID", "main"}, {"iWidth", "300"}, {"iHeight", "200"}}));
    EXPECT_TRUE(Window("100.1")->Native()->IsMaximized());
}

TEST_F(WindowTest, AWindowStartedAtItsContentSizeTakesItsPlacementLater) {
    theApp->SetStoredValue("User", "WinLeft", "30");
    theApp->SetStoredValue("User", "WinTop", "40");
    theApp->SetStoredValue("User", "WinRight", "530");
    theApp->SetStoredValue("User", "WinBottom", "440");
    theApp->SetStoredValue("User", "WinState", "Normal");
    // With flag 0x10000 the client area is taken from the content, 150 x 60. Of the stored
    // rectangle only the position 30,40 is used.
    Commands(Cmd("NMainWin.new", "100.1", {{"sWinID", "main"}, {"lFlags", std::to_string(0x10000)}}) +
             Cmd("NVBox.new", "200.1", {{"opNWin", "100.1"}}) +
             Cmd("NLayout.SetSize", "200.1", {{"iWidth", "150"}, {"iHeight", "60"}}));
    NWin* main = Window("100.1");
    Layout();
    EXPECT_EQ(main->clientWidth, 150);
    EXPECT_EQ(main->clientHeight, 60);
    EXPECT_EQ(main->Native()->Geometry().x, 30); // only the position was read
    // ClearSetToMinSize clears that flag, and the stored rectangle then applies: 530 - 30 = 500
    // wide and 440 - 40 = 400 high, with the window visible.
    Commands(Cmd("NMainWin.ClearSetToMinSize", "100.1", {{"iWidth", "0"}, {"iHeight", "0"}}));
    EXPECT_EQ(main->flags & 0x10000, 0);
    EXPECT_EQ(main->Native()->Geometry().width, 500);
    EXPECT_EQ(main->Native()->Geometry().height, 400);
    EXPECT_TRUE(main->Native()->IsVisible());
}

TEST_F(WindowTest, ExitEndsTheApplicationOrClosesAPopup) {
    Main();
    Commands(Cmd("NPopupWin.new", "102.3", {{"sWinID", "p"}, {"opParentNWin", "100.1"}}));
    // Exit on a popup only closes it; no quit is requested.
    Commands(Cmd("NWin.Exit", "102.3", {{"iExitStatus", "5"}}));
    EXPECT_EQ(Window("102.3"), nullptr);
    EXPECT_FALSE(QuitRequestPending());
    // Exit on the main window records its status as exitCode and asks the application to quit.
    Commands(Cmd("NWin.Exit", "100.1", {{"iExitStatus", "3"}}));
    EXPECT_EQ(theApp->exitCode, 3);
    EXPECT_TRUE(QuitRequestPending());
}

TEST_F(WindowTest, PopupsGoWithTheWindowTheyWereOpenedOver) {
    // Two popups over the main window, then what the server does next.
    const std::string open =
        Cmd("NPopupWin.new", "102.3", {{"sWinID", "older"}, {"opParentNWin", "100.1"}, {"sTitle", "Older"}}) +
        Cmd("NPopupWin.new", "103.4", {{"sWinID", "newer"}, {"opParentNWin", "100.1"}, {"sTitle", "Newer"}});
    const std::string end = "<NTerminate/>";
    // Each case runs after the two popups are opened in the same document, on a freshly laid out
    // main window.
    struct Case {
        const char* name;
        std::string then;
        bool ends;                     // the application ends
        std::vector<const char*> left; // the popups and the task window still there
    };
    const Case cases[] = {
        {"the newer deleted, then the end", Cmd("NWin.delete", "103.4") + end, true, {}},
        {"the older deleted, then the end", Cmd("NWin.delete", "102.3") + end, true, {}},
        {"the end with both open", end, true, {}},
        {"the main window deleted, then the older popup", Cmd("NWin.delete", "100.1") + Cmd("NWin.delete", "102.3"),
         false, {}},
        {"a popup over the older one, the older deleted",
         Cmd("NPopupWin.new", "104.5", {{"sWinID", "above"}, {"opParentNWin", "102.3"}}) + Cmd("NWin.delete", "102.3"),
         false, {"103.4"}},
        {"a popup over the newer one, the main window deleted, then the end",
         Cmd("NPopupWin.new", "104.5", {{"sWinID", "above"}, {"opParentNWin", "103.4"}}) +
             Cmd("NWin.delete", "100.1") + end,
         true, {}},
        {"a popup over a task window, the main window deleted",
         Cmd("NTaskWin.new", "105.6", {{"sWinID", "task"}, {"opParentNWin", "100.1"}}) +
             Cmd("NPopupWin.new", "104.5", {{"sWinID", "above"}, {"opParentNWin", "105.6"}}) +
             Cmd("NWin.delete", "100.1"),
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewApp();
        theApp->SetIdentity("vandorel", "Client", "14.07.25", 1);
        Main();
        Layout();
        // Answer runs the whole document and returns true when it ended the application, after
        // which theApp is null.
        const bool ended = Answer(open + c.then);
        EXPECT_EQ(ended, c.ends);
        if (ended) {
            EXPECT_EQ(theApp, nullptr);
            // Ending the application leaves no popup recorded as open.
            EXPECT_TRUE(ui.openPopups.empty());
            EXPECT_EQ(Window("102.3"), nullptr);
            continue;
        }
        Layout();
        std::vector<const char*> left;
        // Survivors are gathered in a fixed id order, so c.left must list them in that same order.
        for (const char* id : {"102.3", "103.4", "104.5", "105.6"})
            if (Window(id)) left.push_back(id);
        EXPECT_EQ(left.size(), c.left.size());
        // The list of open popups must have as many entries as the surviving windows expected.
        EXPECT_EQ(ui.openPopups.size(), c.left.size());
        for (size_t i = 0; i < left.size() && i < c.left.size(); ++i) EXPECT_STREQ(left[i], c.left[i]);
        // The session goes on.
        EXPECT_FALSE(Answer(Cmd("NMainWin.new", "100.6", {{"sWinID", "again"}}) + Cmd("NWin.Hide", "100.6")));
        ASSERT_NE(Window("100.6"), nullptr);
        EXPECT_TRUE(Window("100.6")->hidden);
    }
}

TEST_F(WindowTest, WindowsForgetItemsTheServerDeletes) {
    NWin* main = Main();
    Layout();
    // The main window's current entry is a button of a popup; a text embeds
    // a button; another popup is placed next to that button.
    Answer(Cmd("NPopupWin.new", "102.3", {{"sWinID", "p"}, {"opParentNWin", "100.1"}}) +
           Cmd("NVBox.new", "202.2", {{"opNWin", "102.3"}, {"sID", "box"}}) +
           Cmd("NButton.new", "203.3", {{"opNItem", "202.2"}, {"sID", "ok"}, {"sText", "OK"}}) +
           Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "203.3"}}) +
           Cmd("NText.new", "204.4", {{"opNItem", "200.1"}, {"sID", "t"}, {"sText", "Press \x01Pnear\x01 now"}}) +
           Cmd("NButton.new", "205.5", {{"opNItem", "200.1"}, {"sID", "near"}, {"sText", "Here"}}) +
           Cmd("NPopupWin.new", "103.4", {{"sWinID", "q"}, {"opParentNWin", "100.1"}}) +
           Cmd("NPopupWin.NearItem", "103.4", {{"opNItem", "205.5"}}));
    Layout();
    // After layout the main window's current entry is the popup's button, and the button 205.5
    // named in the text is embedded in it.
    EXPECT_EQ(main->currentEntry, FindItem("203.3"));
    EXPECT_EQ(Item("205.5")->embeddedIn, Item("204.4"));

    // Deleting the popup that owns the current entry clears the entry.
    Answer(Cmd("NWin.delete", "102.3"));
    EXPECT_EQ(main->currentEntry, nullptr);
    // The same holds when the button is deleted directly, in the same document that made it the
    // entry.
    Answer(Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "205.5"}}) + Cmd("NButton.delete", "205.5"));
    EXPECT_EQ(main->currentEntry, nullptr);
    // The popup placed next to the deleted button is centred instead.
    Layout();
    EXPECT_TRUE(Window("103.4")->laidOut);
    // The popup that was placed by the deleted button is removed here so that the checks below see
    // only the text and the new button.
    Answer(Cmd("NWin.ScrollTopLeft", "100.1") + Cmd("NWin.delete", "103.4"));
    Layout();

    // A text lets go of the items it embeds when it goes or stops naming them.
    Answer(Cmd("NButton.new", "206.6", {{"opNItem", "200.1"}, {"sID", "near"}, {"sText", "Here"}}));
    Layout();
    EXPECT_EQ(Item("206.6")->embeddedIn, Item("204.4"));
    // Once the text's content no longer names the button, layout lets 206.6 go; naming it again
    // takes it back after the next pass.
    Answer(Cmd("NText.SetText", "204.4", {{"srText", "Plain"}}));
    Layout();
    EXPECT_EQ(Item("206.6")->embeddedIn, nullptr);
    Answer(Cmd("NText.SetText", "204.4", {{"srText", "Press \x01Pnear\x01 again"}}));
    Layout();
    EXPECT_EQ(Item("206.6")->embeddedIn, Item("204.4"));
    // Deleting the text releases the button at once, without a layout pass.
    Answer(Cmd("NText.delete", "204.4"));
    EXPECT_EQ(Item("206.6")->embeddedIn, nullptr);
    Layout();

    // A text that names its own container embeds nothing.
    Answer(Cmd("NText.new", "207.7", {{"opNItem", "200.1"}, {"sText", "In \x01Proot\x01"}}));
    Layout();
    // The root contains the text that names it, and it stays free of that text.
    EXPECT_EQ(Item("200.1")->embeddedIn, nullptr);
}

TEST_F(WindowTest, AGridKeepsItsCellsInStepWhenATextEmbedsAnotherItem) {
    Main();
    Answer(Cmd("NHGrid.new", "300.1", {{"opNItem", "200.1"}, {"iGrid", "1"}}) +
           Cmd("NText.new", "301.2", {{"opNItem", "300.1"}, {"sText", "see \x01Pn1\x01 here"}}) +
           Cmd("NHLine.new", "302.3", {{"opNItem", "300.1"}, {"sID", "n1"}, {"iWidth", "20"}, {"iHeight", "4"}}) +
           Cmd("NHLine.new", "303.4", {{"opNItem", "300.1"}, {"sID", "last"}, {"iWidth", "20"}, {"iHeight", "4"}}));
    Layout();
    EXPECT_EQ(Item("302.3")->embeddedIn, Item("301.2"));
    // An item of that name that the text finds first (one of its own): the
    // text takes it during the grid's measure and lets the line go.
    Answer(Cmd("NHLine.new", "304.5", {{"opNItem", "301.2"}, {"sID", "n1"}, {"iWidth", "10"}, {"iHeight", "2"}}));
    Layout();
    EXPECT_EQ(Item("304.5")->embeddedIn, Item("301.2"));
    EXPECT_EQ(Item("302.3")->embeddedIn, nullptr);
    // The line takes a cell of its own again, between the text and the last line.
    EXPECT_GT(Item("302.3")->top, Item("301.2")->top);
    EXPECT_GT(Item("303.4")->top, Item("302.3")->top);
}

TEST_F(WindowTest, TextsThatNameEachOtherEmbedOneWayOnly) {
    // In the second pair, in a grid, the text embedded fits its container
    // with a width of its own, so it makes its lines again while the outer
    // one places it: the outer's lines must stay as they are meanwhile.
    Main();
    Answer(Cmd("NVGrid.new", "309.9", {{"opNItem", "200.1"}, {"iGrid", "2"}}));
    // There are two passes. Fit "0" puts the pair in the root; fit "16" puts it in the two-column
    // grid 309.9, with b given that lFlags. Each pass uses its own ids and names so the two pairs
    // do not see each other.
    for (const std::string fit : {"0", "16"}) {
        const std::string a = fit == "0" ? "310.1" : "312.3", b = fit == "0" ? "311.2" : "313.4";
        const std::string container = fit == "0" ? "200.1" : "309.9";
        Answer(Cmd("NText.new", a, {{"opNItem", container}, {"sID", "a" + fit}, {"lFlags", "6"},
                                    {"sText", "see \x01Pb" + fit + "\x01 here"}}) +
               Cmd("NText.new", b, {{"opNItem", container}, {"sID", "b" + fit}, {"lFlags", fit}, {"iWidth", "40"},
                                    {"sText", "two words \x01Pa" + fit + "\x01 end"}}));
        Layout();
        const LayoutNode* first = Item(a.c_str());
        const LayoutNode* second = Item(b.c_str());
        // Each text names the other. The XOR passes only when exactly one is embedded in the
        // other, failing both when neither is and when each is.
        EXPECT_TRUE((first->embeddedIn == second) != (second->embeddedIn == first))
            << "each laid out inside the other, lFlags " << fit;
    }
}

TEST_F(WindowTest, FunctionKeysAskForHelpAndAssistance) {
    NWin* main = Main();
    Commands(Cmd("NText.new", "206.71", {{"opNItem", "200.1"}, {"sText", "x"}}));
    main->Native()->SimulateFunctionKey(1, false); // no current window: nothing
    // F2 with true is not held back like the first F1: it queues NWin.Assistance.
    main->Native()->SimulateFunctionKey(2, true);
    Commands(Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "206.71"}}));
    // Once an entry is set, F1 queues NWin.Help carrying that entry's id.
    main->Native()->SimulateFunctionKey(1, false);
    EXPECT_EQ(QueuedEvents(), (std::vector<std::string>{"NWin.Assistance", "NWin.Help"}));
    const std::string written = S(session.outgoing->Write());
    // bSetup 1 can only come from the one key press passed true.
    EXPECT_NE(written.find("<bSetup>1</bSetup>"), std::string::npos) << written;
    EXPECT_NE(written.find("<opNEntry>206.71</opNEntry>"), std::string::npos) << written;
}

TEST_F(WindowTest, TheWindowTreeFileFollowsTheWindows) {
    Main();
    Commands(Cmd("NText.new", "206.71", {{"opNItem", "200.1"}, {"sID", "greeting"}, {"sText", "\x01SBHello \"you\""}}));
    const std::string path = config / "inspect.txt";
    // Starts writing the window tree to this file. After each Layout the file shows the windows as
    // that pass left them, and the empty path at the end stops it.
    StartWindowTree(N(path));
    Layout();
    std::string text = ReadFileText(path);
    EXPECT_NE(text.find("window NMainWin id=100.1 winId=\"main\""), std::string::npos) << text;
    const std::string line = WindowTreeLine(text, "206.71");
    EXPECT_NE(line.find("NText id=206.71 name=\"greeting\" hidden=0 collapsed=0"), std::string::npos) << line;
    // Quotes in the text are written escaped with a backslash, and the text's leading marker is
    // dropped.
    EXPECT_NE(line.find("text=\"Hello \\\"you\\\"\""), std::string::npos) << line;
    Commands(Cmd("NItem.Hide", "206.71"));
    Layout();
    text = ReadFileText(path);
    EXPECT_EQ(Field(WindowTreeLine(text, "206.71"), "hidden"), "1");
    Commands(Cmd("NWin.delete", "100.1"));
    Layout();
    // With no windows left, the file is emptied, not removed.
    EXPECT_EQ(ReadFileText(path), "");
    StartWindowTree("");
}

} // namespace
