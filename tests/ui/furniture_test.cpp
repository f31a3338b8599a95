// Menus, the status bar and the task container end to end: made by the test
// application server, used as the user uses them on Qt's offscreen
// platform, and checked through the window tree and what the server receives.
#include "EntryFixture.h"

#include "ui/items/NStatusBar.h"
#include "ui/items/NTaskContainer.h"
#include "ui/platform/EventLoop.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/NMenu.h"
#include "ui/windows/NTaskWin.h"
#include "ui/windows/WindowTree.h"

namespace {

std::string MenuItem(const std::string& text, int level, bool sub, int command = 0, const std::string& help = "",
                     const std::string& element = "NMenuItem") {
    return "<" + element + "><sShort>" + text + "</sShort><sLong>" + help + "</sLong><iLevel>" + std::to_string(level) +
           "</iLevel><bIsSub>" + (sub ? "1" : "0") + "</bIsSub><iID>" + std::to_string(command) + "</iID></" +
           element + ">";
}

std::string AddMenu(const std::string& owner, const std::vector<std::string>& items) {
    std::string out = "<NMainWin.AddMenu id=\"100.1\"><opParentNWin>" + owner + "</opParentNWin>";
    for (const std::string& item : items) out += item;
    return out + "</NMainWin.AddMenu>";
}

// A File menu (Open 11, Close 12) and an Edit menu (Copy 21), with help texts.
const std::vector<std::string> kMenu = {
    MenuItem("&File", 0, true, 0, "Files"), MenuItem("&Open", 1, false, 11, "Open an order"),
    MenuItem("&Close", 1, false, 12), MenuItem("&Edit", 0, true, 0, "Editing"), MenuItem("&Copy", 1, false, 21),
};

class FurnitureTest : public EntryTest {
protected:
    // The window tree's menu lines of the main window (from "  menu" on).
    static std::string MenuLines() {
        const std::string text = S(WindowTreeText());
        const size_t at = text.find("  menu ");
        if (at == std::string::npos) return "";
        size_t end = at;
        do end = text.find('\n', end) + 1;
        while (end < text.size() && text.compare(end, 4, "    ") == 0);
        return text.substr(at, end - at);
    }
    // A status bar 300.1 at the foot of the main window's box.
    static std::string StatusBar() { return Cmd("NStatusBar.new", "300.1", {{"opNItem", "200.1"}}); }
    static StatusBarControl* Bar() {
        auto* bar = dynamic_cast<NStatusBar*>(FindItem("300.1"));
        return bar ? bar->control.get() : nullptr;
    }
    // The main window at 600 x 400, laid out.
    static void Sized() {
        NWin* main = Window("100.1");
        main->firstLayoutPending = false;
        main->Native()->SetGeometry(10, 10, 600, 400);
        main->ReadClientSize();
        main->MarkDirty();
        RunIdleLayout();
    }
    // The identifier an object has in the client's registry.
    static std::string Id(const char* id) { return S(IdentifierOf(FindItem(id))); }
    static std::string WinId(const char* id) { return S(IdentifierOf(FindWindow(id))); }
    static std::string Line(const char* id) { return WindowTreeLine(S(WindowTreeText()), Id(id)); }
    static NString Part(int32_t controlPart) { return Bar() ? Bar()->PartText(controlPart) : NString("no bar"); }
};

// --- menus ------------------------------------------------------------------------------------

TEST_F(FurnitureTest, MenusFollowTheirLevels) {
    Start({});
    NWin* main = Window("100.1");
    main->Native()->SetGeometry(10, 10, 600, 400);
    main->ReadClientSize();
    Commands(AddMenu("100.1", {MenuItem("&File", 0, true), MenuItem("&Open", 1, false, 11),
                             MenuItem("LINE", 1, false), MenuItem("line  ", 1, false),
                             MenuItem("", 1, false, 13),         // no text: skipped
                             MenuItem("", 0, true),              // skipped, and so is its drop-down ...
                             MenuItem("Orphan", 1, false, 14),   // ... which goes to the last one at level 1
                             MenuItem("Deep", 3, false, 15),     // two levels too deep: not shown
                             MenuItem("&Help", 0, true), MenuItem("&About", 1, false, 16, "", "x:NMenuItem"),
                             "<Other><sShort>ignored</sShort></Other>"}));
    EXPECT_EQ(MenuLines(), "  menu owner=100.1\n"
                           "    dropdown text=\"&File\"\n"
                           "      entry text=\"&Open\" command=11\n"
                           "      separator\n"
                           "      separator\n"
                           "      entry text=\"Orphan\" command=14\n"
                           "    dropdown text=\"&Help\"\n"
                           "      entry text=\"&About\" command=16\n");
    // The bar takes room from the client area, and gives it back when it goes.
    EXPECT_EQ(main->clientWidth, 600);
    EXPECT_GT(main->frameHeight, 10);
    EXPECT_EQ(main->clientHeight, 400 - main->frameHeight);
    Commands(Cmd("NMainWin.RemoveMenu", "100.1"));
    EXPECT_EQ(main->clientHeight, 400);
}

TEST_F(FurnitureTest, TheBarShowsTheLastMenuAndChoicesGoToItsOwner) {
    Start({Cmd("NTaskWin.new", "120.1", {{"sWinID", "orders"}, {"opParentNWin", "100.1"}})});
    NWin* main = Window("100.1");
    // Two menus for one owner: the second replaces the first.
    Commands(AddMenu("100.1", {MenuItem("&Old", 0, false, 1)}) + AddMenu("100.1", kMenu));
    EXPECT_EQ(MenuLines().find("Old"), std::string::npos) << MenuLines();
    EXPECT_NE(MenuLines().find("&Copy"), std::string::npos) << MenuLines();
    // A menu of another owner takes the bar; the first stays with its owner.
    Commands(AddMenu("120.1", {MenuItem("&Orders", 0, true), MenuItem("&New order", 1, false, 31)}));
    EXPECT_EQ(MenuLines(), "  menu owner=" + WinId("120.1") + "\n    dropdown text=\"&Orders\"\n      entry text=\"&New order\" command=31\n");
    ASSERT_NE(main->ownMenu, nullptr);
    EXPECT_EQ(main->ownMenu->ShownOn(), nullptr);
    main->Native()->SimulateMenuCommand(31);
    const std::string sent = Sent();
    EXPECT_NE(sent.find("<NWin.EventHandler id=\"" + WinId("120.1") + "\"><opNItem>NULL</opNItem><uiMsg>22</uiMsg>"
                        "<wParam1>31</wParam1><wParam2>0</wParam2>"),
              std::string::npos)
        << sent;
    // While a message window is set, choices are ignored.
    Commands(Cmd("NWin.SetMessageWin", "100.1"));
    main->Native()->SimulateMenuCommand(31);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    Commands(Cmd("NWin.ClearMessageWin", "100.1"));
    // The owner goes: its menu leaves the bar, which the main window survives.
    Commands(Cmd("NWin.delete", "120.1"));
    EXPECT_EQ(MenuLines(), "");
    Commands(Cmd("NMainWin.RemoveMenu", "100.1") + AddMenu("100.1", kMenu) + Cmd("NMainWin.RemoveMenu", "100.1"));
    EXPECT_EQ(MenuLines(), "");
    EXPECT_NE(main->ownMenu, nullptr);
    // An owner that does not exist builds nothing.
    Commands(AddMenu("999.1", kMenu));
    EXPECT_EQ(MenuLines(), "");
}

TEST_F(FurnitureTest, HighlightedEntriesExplainThemselvesAndKeysOpenMenus) {
    Start({StatusBar(), AddMenu("100.1", kMenu)});
    NativeWindow* main = Window("100.1")->Native();
    main->SimulateMenuHighlight(0, 11);
    EXPECT_EQ(S(Part(2)), "Open an order");
    main->SimulateMenuHighlight(1, 0); // the File drop-down itself
    EXPECT_EQ(S(Part(2)), "Files");
    main->SimulateMenuHighlight(0, 12); // no help text
    EXPECT_EQ(S(Part(2)), "");
    main->SimulateMenuHighlight(0, 11);
    main->SimulateMenuClose();
    EXPECT_EQ(S(Part(2)), "");
    // Alt with the underlined letter, and F10 for the first menu.
    main->SimulateAltKey('e');
    for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_EQ(S(main->OpenMenu()), "&Edit");
    main->SimulateMenuClose();
    for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_EQ(S(main->OpenMenu()), "");
    main->SimulateFunctionKey(10, false);
    for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_EQ(S(main->OpenMenu()), "&File");
    main->SimulateMenuClose();
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
}

// --- status bar ---------------------------------------------------------------------------------

TEST_F(FurnitureTest, WithoutTlsTheServerWritesIntoTheControlsParts) {
    Start({StatusBar(), Cmd("NWin.StatusBarDisplay", "100.1", {{"iPart", "0"}, {"sStatus", "Ready"}}),
           Cmd("NWin.StatusBarDisplay", "100.1", {{"iPart", "1"}, {"sStatus", "Caf\xE9"}})});
    ASSERT_NE(Bar(), nullptr);
    EXPECT_EQ(Bar()->PartCount(), 3);
    EXPECT_EQ(S(Part(0)), "Ready");
    EXPECT_EQ(S(Part(1)), "Caf\xC3\xA9"); // Windows-1252 shown right
    EXPECT_FALSE(Bar()->PartHasIcon(0));
    const std::string line = Line("300.1");
    EXPECT_NE(line.find("certificate=0 parts=3 part0=\"Ready\""), std::string::npos) << S(WindowTreeText());
    // The bar lies along the foot of the window, as wide as it.
    Sized();
    EXPECT_GT(Bar()->Geometry().height, 10);
    EXPECT_EQ(Bar()->Geometry().width, 600);
    EXPECT_EQ(Bar()->PartRect(1).x, 165);
    Commands(Cmd("NItem.StatusBarClear", "300.1", {{"iPart", "0"}}));
    EXPECT_EQ(S(Part(0)), "");
    // A bar that goes leaves the window without one; its texts go nowhere.
    Commands(Cmd("NItem.delete", "300.1") + Cmd("NWin.StatusBarDisplay", "100.1", {{"iPart", "0"}, {"sStatus", "x"}}));
    EXPECT_EQ(Window("100.1")->statusBar, nullptr);
}

// --- task container -------------------------------------------------------------------------------

TEST_F(FurnitureTest, TheContainerShowsOneTaskInItsPlace) {
    const std::string flex = "\x01LX1\x01\x01LY1\x01";
    Start({StatusBar(), Cmd("NTaskContainer.new", "310.1", {{"opNItem", "200.1"}, {"sFlags", flex}}),
           Cmd("NTaskWin.new", "130.1", {{"sWinID", "orders"}, {"opParentNWin", "100.1"}}),
           Cmd("NTaskWin.new", "131.1", {{"sWinID", "stock"}, {"opParentNWin", "100.1"}}),
           Cmd("NTaskContainer.SetTask", "310.1", {{"opCurNTaskWin", "130.1"}, {"cpLabel", "Orders"}}),
           Cmd("NTaskContainer.SetTask", "310.1", {{"opCurNTaskWin", "131.1"}, {"cpLabel", "Stock"}}),
           Cmd("NTaskContainer.SetSwitchTask", "310.1", {{"opCurNTaskWin", "130.1"}})});
    auto* container = dynamic_cast<NTaskContainer*>(FindItem("310.1"));
    ASSERT_NE(container, nullptr);
    Sized();
    NWin* orders = Window("130.1");
    EXPECT_NE(Line("310.1").find(" task=" + WinId("130.1") + " label=\"Orders\" tasks=2"), std::string::npos)
        << Line("310.1");
    const NRect place = ItemRect(*container, Window("100.1")->MakeContext());
    auto placedRight = [&](NWin* task) {
        const NRect r = task->Native()->Geometry();
        return r.x == place.x && r.y == place.y && r.width == place.width && r.height == place.height &&
               task->Native()->IsVisible();
    };
    EXPECT_TRUE(placedRight(orders));
    EXPECT_GT(place.height, 0);
    // Switching to the task shown hides it and shows it again in its place.
    orders->Native()->SetGeometry(0, 0, 5, 5);
    Commands(Cmd("NTaskContainer.SetSwitchTask", "310.1", {{"opCurNTaskWin", "130.1"}}));
    EXPECT_TRUE(placedRight(orders));
    EXPECT_EQ(theApp->currentWindow, orders);
    // Switching to the other hides the first.
    Commands(Cmd("NTaskContainer.SetSwitchTask", "310.1", {{"opCurNTaskWin", "131.1"}}));
    RunIdleLayout();
    EXPECT_FALSE(orders->Native()->IsVisible());
    EXPECT_TRUE(placedRight(Window("131.1")));
    // Closing the current task clears the help text and empties the container.
    Commands(Cmd("NWin.StatusBarDisplay", "100.1", {{"iPart", "2"}, {"sStatus", "Stock help"}}) +
             Cmd("NTaskWin.Exit", "131.1", {{"iExitStatus", "0"}}));
    EXPECT_EQ(Window("131.1"), nullptr);
    EXPECT_EQ(container->CurrentTask(), nullptr);
    EXPECT_EQ(S(Part(2)), "");
    RunIdleLayout();
    EXPECT_NE(Line("310.1").find(" task=none label=\"\" tasks=1"), std::string::npos) << Line("310.1");
    // A task given twice is held once; deleting the container deletes its tasks.
    Commands(Cmd("NTaskContainer.SetTask", "310.1", {{"opCurNTaskWin", "130.1"}, {"cpLabel", "Again"}}));
    EXPECT_EQ(container->Tasks().size(), 1u);
    Commands(Cmd("NItem.delete", "310.1"));
    EXPECT_EQ(Window("130.1"), nullptr);
    EXPECT_NE(Window("100.1"), nullptr);
}

// A task is never hosted by a container that lies in the task itself: the
// container would show the window inside itself, and deleting the
// container's text would delete the window it lies in.
TEST_F(FurnitureTest, ATaskIsNotHostedInsideItself) {
    Start({Cmd("NTaskWin.new", "130.1", {{"sWinID", "orders"}, {"opParentNWin", "100.1"}}),
           Cmd("NText.new", "320.1", {{"opNItem", "NULL"}, {"opNWin", "130.1"}, {"sText", "Orders"}}),
           Cmd("NTaskContainer.new", "310.1", {{"opNItem", "320.1"}}),
           Cmd("NTaskContainer.SetSwitchTask", "310.1", {{"opCurNTaskWin", "130.1"}})});
    auto* container = dynamic_cast<NTaskContainer*>(FindItem("310.1"));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->CurrentTask(), nullptr);
    EXPECT_TRUE(container->Tasks().empty());
    Commands(Cmd("NItem.delete", "320.1", {}));
    EXPECT_EQ(FindItem("310.1"), nullptr);
    EXPECT_NE(Window("130.1"), nullptr);
}

// --- with TLS: the certificate pane -----------------------------------------------------------------

class TlsFurnitureTest : public FurnitureTest {
protected:
    static void SetUpTestSuite() {
        StartUi();
        server = new ServerPeer(true);
    }
    void SetUp() override {
        FurnitureTest::SetUp();
        SetCommandLine("/opt/zil/zilclient", N("-s127.0.0.1:" + std::to_string(server->Port()) + " -czil -avandorel"));
        delete serverSettings;
        serverSettings = new NServerSettings();
    }
};

TEST_F(TlsFurnitureTest, ThePaneLeadsTheBarAndShowsTheCertificateOnce) {
    Start({StatusBar(), Cmd("NWin.StatusBarDisplay", "100.1", {{"iPart", "0"}, {"sStatus", "Ready"}})});
    ASSERT_TRUE(serverSettings->useSsl);
    ASSERT_NE(Bar(), nullptr);
    Sized();
    EXPECT_EQ(Bar()->PartCount(), 4);
    EXPECT_EQ(Bar()->PartRect(1).x, NStatusBar::kPaneWidth);
    EXPECT_EQ(S(Part(1)), "Ready");
    EXPECT_EQ(S(Part(0)), "");
    EXPECT_TRUE(Bar()->PartHasIcon(0));
    EXPECT_EQ(S(Bar()->PartToolTip(0)), "Click to show certificate information\nNot checked");
    const std::string line = Line("300.1");
    const std::string shown = "certificate=1 checked=\"Not checked\" fingerprint=\"";
    const size_t at = line.find(shown);
    ASSERT_NE(at, std::string::npos) << line;
    const std::string fingerprint = line.substr(at + shown.size(), 95); // "AB:CD:..." for 32 bytes
    EXPECT_NE(line.find(fingerprint + "\" parts=3 part0=\"Ready\""), std::string::npos) << line;

    // Inside the popup's loop: a second click on the pane, then OK.
    static std::string tree;
    static int popups = 0;
    tree.clear();
    popups = 0;
    const int timer = StartSystemTimer(50, [] {
        NWin* popup = Window("100.1")->OpenPopup();
        if (!popup || !popup->currentEntry || !tree.empty()) return;
        Bar()->SimulatePartClick(0); // does nothing while the popup is open
        popups = static_cast<int>(ui.openPopups.size());
        tree = S(WindowTreeText());
        auto* ok = AsEntry(popup->currentEntry);
        ok->control->SimulateMouse(true);
        ok->control->SimulateMouse(false);
    });
    Bar()->SimulatePartClick(0);
    StopSystemTimer(timer);
    EXPECT_EQ(popups, 1);
    EXPECT_NE(tree.find("winId=\"CertificateInfo\" title=\"Certificate\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"Certificate Information\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"Issued to:\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("Cipher is"), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"Checked:\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("text=\"Not checked\""), std::string::npos) << tree;
    // The fingerprint in two lines of 16 bytes.
    EXPECT_NE(tree.find("text=\"SHA-256:\""), std::string::npos) << tree;
    EXPECT_NE(tree.find(fingerprint.substr(0, 47) + "\\r" + fingerprint.substr(48)), std::string::npos) << tree;
    EXPECT_EQ(Window("100.1")->OpenPopup(), nullptr);
    EXPECT_FALSE(ui.certificatePopupOpen);
    // A click on a text part opens nothing.
    Bar()->SimulatePartClick(1);
    EXPECT_EQ(Window("100.1")->OpenPopup(), nullptr);
}

// With a check, the pane says what it was and shows the fingerprint that
// was remembered.
TEST_F(TlsFurnitureTest, WithACheckThePaneSaysWhatWasChecked) {
    SetCommandLine("/opt/zil/zilclient",
                   N("-s127.0.0.1:" + std::to_string(server->Port()) + " -czil -avandorel VERIFY=tofu"));
    delete serverSettings;
    serverSettings = new NServerSettings();
    Start({StatusBar()});
    ASSERT_NE(Bar(), nullptr);
    const std::string known = ReadFileText(config / "config/ZIL/known_servers");
    const std::string key = "127.0.0.1:" + std::to_string(server->Port()) + " ";
    ASSERT_EQ(known.rfind(key, 0), 0u) << known;
    const std::string line = Line("300.1");
    EXPECT_NE(line.find("certificate=1 checked=\"First use (remembered now)\" fingerprint=\"" +
                        known.substr(key.size(), 95) + "\""),
              std::string::npos)
        << line;
    EXPECT_EQ(S(Bar()->PartToolTip(0)), "Click to show certificate information\nFirst use (remembered now)");
}

} // namespace
