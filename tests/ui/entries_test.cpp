// Entries end to end: buttons, check boxes and the status box made by the
// test application server, used with the mouse and the keyboard on Qt's
// offscreen platform; checked through the events the server receives.
#include "EntryFixture.h"

#include "session/AppCommands.h"
#include "session/MessageLoop.h"
#include "ui/items/EntryInput.h"
#include "ui/items/NButton.h"
#include "ui/items/NPopupError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the creation command for a button inside the given container, "200.1" by default. The
// flags are sent as a decimal string, so 0x200000 goes out as "2097152".
std::string Button(const std::string& id, const std::string& text, int flags, const std::string& container = "200.1") {
    return Cmd("NButton.new", id, {{"opNItem", container}, {"sText", text}, {"lFlags", std::to_string(flags)}});
}

// The five buttons differ only in their flags. Calling ProcessClicked directly skips the focus
// step, so each body holds only what the button's action sent.
TEST_F(EntryTest, AButtonSendsTheEventOfItsActionCode) {
    Start({Button("300.11", "Plain", 0), Button("300.12", "Seventeen", 0x200000), Button("300.13", "Tab", 0x700000),
           Button("300.14", "Delete", 0x300000), Button("300.15", "Fifty-five", 0xE00000)});
    // The window became active without a word to the server: the user moved nowhere yet.
    EXPECT_EQ(server->Count(), 1);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    // Each case pairs an item id with a fragment that must appear somewhere in the body sent after
    // that click. Because only a fragment is matched, the surrounding XML does not matter.
    struct Case {
        const char* id;
        std::string expected;
    } cases[] = {
        {"300.11", "<NWin.EventHandler id=\"100.1\"><opNItem>300.11</opNItem><uiMsg>16</uiMsg>"},
        {"300.12", "<uiMsg>17</uiMsg>"},
        {"300.13", "<NButton.TabButtonPressed id=\"300.13\""},
        {"300.14", "<uiMsg>18</uiMsg>"}, // no list view to delete from
        {"300.15", "<uiMsg>55</uiMsg>"},
    };
    // Each button is clicked in turn, and the body returned by Sent right after it is searched for
    // that case's fragment.
    for (const Case& c : cases) {
        auto* button = dynamic_cast<NButton*>(FindItem(c.id));
        ASSERT_NE(button, nullptr);
        button->ProcessClicked(Window("100.1"));
        const std::string body = Sent();
        EXPECT_NE(body.find(c.expected), std::string::npos) << c.id << ": " << body;
    }
    // A real click: the focus moves there first ("NApp.JumpToNEntry", sent at
    // once), then the click itself.
    const int from = server->Count();
    Click("300.11");
    Sent();
    const std::string all = BodiesFrom(from);
    EXPECT_NE(all.find("<NApp.JumpToNEntry><opNEntry>300.11</opNEntry>"), std::string::npos) << all;
    // Exactly one event 16 must appear, so the focus move must not produce a second copy of the
    // click.
    EXPECT_EQ(Occurrences(all, "<uiMsg>16</uiMsg>"), 1) << all;
    // The jump must come before the click event in the collected bodies.
    EXPECT_LT(all.find("NApp.JumpToNEntry"), all.find("<uiMsg>16</uiMsg>"));
}

TEST_F(EntryTest, ACloseButtonActsOnMouseUpAndNotAgainOnTheClick) {
    Start({Cmd("NPopupWin.new", "102.3", {{"sWinID", "ask"}, {"opParentNWin", "100.1"}, {"lFlags", "32"}}),
           Cmd("NVBox.new", "201.2", {{"opNWin", "102.3"}}), Button("300.11", "Close", 0x100000, "201.2")});
    // The popup is shown and laid out first, so its button has a native control to press.
    Window("102.3")->Native()->Show();
    RunIdleLayout();
    NativeControl* close = Control("300.11");
    ASSERT_NE(close, nullptr);
    // The answer is set before the mouse goes down, so it is what the server returns for the jump
    // request.
    const int from = server->Count();
    // The server answers the jump by making the button current.
    server->Answer("commands", {Cmd("NWin.SetEntry", "102.3", {{"opNEntry", "300.11"}})});
    close->SimulateMouse(true);
    // An empty queue after mouse down means the jump was sent at once rather than queued.
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{}); // the jump went at once
    close->SimulateMouse(false);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{"NWin.ExitWindow"});
    Sent();
    // The close event is counted after Sent. A count of one shows the click that follows mouse up
    // did not add a second ExitWindow.
    EXPECT_EQ(Occurrences(BodiesFrom(from), "NWin.ExitWindow"), 1) << BodiesFrom(from);
    EXPECT_NE(Window("102.3"), nullptr); // closing is the server's decision
}

// The same scenario is run for a button and for a check box. In each, the server answers the jump
// by deleting the item, so the rest of the click must find no item and send neither the button
// event nor the check event.
TEST_F(EntryTest, AButtonDeletedByTheAnswerToItsJumpDoesNothingMore) {
    Start({Button("300.11", "Gone", 0), Cmd("NCheckbox.new", "301.21", {{"opNItem", "200.1"}, {"sText", "Gone too"}})});
    for (const char* id : {"300.11", "301.21"}) {
        // This answer is returned for the jump that the click sends.
        server->Answer("commands", {Cmd("NItem.delete", id)});
        const int from = server->Count();
        Click(id);
        EXPECT_EQ(FindItem(id), nullptr);
        Sent();
        const std::string all = BodiesFrom(from);
        EXPECT_NE(all.find("NApp.JumpToNEntry"), std::string::npos) << all;
        EXPECT_EQ(all.find("NWin.EventHandler"), std::string::npos) << all;
        EXPECT_EQ(all.find("NCheckbox.Checked"), std::string::npos) << all;
    }
}

// Each case starts over with a reset server, a closed connection and a new application, so focus
// left from one case cannot carry into the next.
TEST_F(EntryTest, WhatTheServerDoesToTheFocusedEntryIsNotAMoveOfTheUser) {
    const std::string picture(1, '\x89'); // not a picture: the button shows nothing, drawn by the item
    struct Case {
        const char* what;
        std::string command;
    } cases[] = {
        {"hidden", Cmd("NItem.Hide", "300.11", {{"bDoLayout", "1"}})},
        {"disabled", Cmd("NEntry.SetDisabled", "300.11", {{"bDisabled", "1"}})},
        {"made again with another look", Cmd("NButton.SetTextImage", "300.11",
                                             {{"iImageWidth", "16"}, {"iImageHeight", "16"},
                                              {"srImageOverride", picture}, {"srText", "Now"}})},
        {"status box filled", Cmd("NStatusBox.Add", "302.31", {{"cpData", "a line"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->Reset();
        CloseConnection();
        NewApp();
        // In the status box case the focused entry is the box 302.31 instead of button 300.11,
        // because that case's command targets the box.
        const bool box = std::string(c.what) == "status box filled";
        Start({box ? Cmd("NStatusBox.new", "302.31", {{"opNItem", "200.1"}, {"iWidth", "100"}, {"iHeight", "40"}})
                   : Button("300.11", "First", 0),
               Button("300.12", "Second", 0),
               Cmd("NWin.SetEntry", "100.1", {{"opNEntry", box ? "302.31" : "300.11"}})});
        // The first entry must hold the focus before the server's command, or the later check on
        // 300.12 would prove nothing.
        ASSERT_TRUE(Control(box ? "302.31" : "300.11")->HasFocus());
        const int from = server->Count();
        Commands(c.command);
        RunIdleLayout();
        // Three rounds of pending events let any focus change the command set off reach the
        // controls before the checks.
        for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
        Sent();
        // No jump in the bodies, and no focus on the second button, means the client did not move
        // the focus on its own.
        EXPECT_EQ(BodiesFrom(from).find("JumpToNEntry"), std::string::npos) << BodiesFrom(from);
        EXPECT_FALSE(Control("300.12")->HasFocus());
    }
}

// The associated item 303.41 is deleted before either click, so both buttons act without it.
TEST_F(EntryTest, AButtonWhoseAssociatedItemWasDeletedFallsBackToItsCode) {
    Start({Cmd("NText.new", "303.41", {{"opNItem", "200.1"}, {"sText", "list"}}),
           Cmd("NButton.new", "300.11", {{"opNItem", "200.1"}, {"sText", "Insert"}, {"lFlags", "4194304"},
                                         {"vpAssociated", "303.41"}}),
           Cmd("NButton.new", "300.12", {{"opNItem", "200.1"}, {"sText", "Fill"}, {"lFlags", "9437184"},
                                         {"vpAssociated", "303.41"}}),
           Cmd("NItem.delete", "303.41")});
    // The clicks are driven by server commands rather than by calling ProcessClicked from the
    // test.
    for (const char* id : {"300.11", "300.12"})
        Commands(Cmd("NButton.ProcessClicked", id, {{"opNWin", "100.1"}}));
    // Insert without its list view: code 19; the fill has nothing to fill.
    EXPECT_EQ(Sent().find("<uiMsg>19</uiMsg>") != std::string::npos, true);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
}

TEST_F(EntryTest, ClosingAPopupGivesTheKeyboardBackToTheEntryUnderneath) {
    Start({Button("300.11", "Under", 0), Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "300.11"}}),
           Cmd("NPopupWin.new", "102.3", {{"sWinID", "ask"}, {"opParentNWin", "100.1"}, {"lFlags", "32"}}),
           Cmd("NVBox.new", "201.2", {{"opNWin", "102.3"}}), Button("300.12", "Over", 0, "201.2"),
           Cmd("NWin.SetEntry", "102.3", {{"opNEntry", "300.12"}})});
    RunIdleLayout();
    // Five rounds of pending events let the popup's focus settle before it is asserted.
    for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    ASSERT_TRUE(Control("300.12")->HasFocus());
    Commands(Cmd("NWin.delete", "102.3"));
    for (int i = 0; i < 5; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_TRUE(Control("300.11")->HasFocus());
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
}

TEST_F(EntryTest, AButtonOpensItsAddressWithTheDesktopAndActs) {
    // An opener on the PATH that writes down what it was asked to open.
    ScratchDirectory bin;
    // The fake opener writes its argument to this file.
    const std::string opened = bin / "opened.txt";
    // The script writes its first argument with printf '%s', which adds no newline, so the file
    // holds exactly the address it was given.
    peers::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened + "'\n");
    // The script must be executable to be run from the PATH.
    chmod((bin / "xdg-open").c_str(), 0755);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The scratch directory is put first on the PATH, so this xdg-open is found before any other.
    // The old PATH is restored right after the click, so later tests are not affected.
    setenv("PATH", (bin.Path() + ":" + oldPath).c_str(), 1);
    Start({Cmd("NButton.new", "300.11", {{"opNItem", "200.1"}, {"sText", "Help"}, {"lFlags", "8192"},
                                         {"sHTTP", " https://example.org/help?a=1&b=two words "}})});
    Commands(Cmd("NButton.ProcessClicked", "300.11", {{"opNWin", "100.1"}}));
    setenv("PATH", oldPath.c_str(), 1);
    // The button both opens the address and queues its event.
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{"NWin.EventHandler"});
    // The opener runs as a separate process, so the test polls up to 100 times at 20 ms, about two
    // seconds, until the file has content.
    for (int i = 0; i < 100 && ReadFileText(opened).empty(); ++i) usleep(20000);
    // The expected text lacks the leading and trailing spaces of sHTTP, so the address is trimmed.
    // The inner space and the & pass through unchanged.
    EXPECT_EQ(ReadFileText(opened), "https://example.org/help?a=1&b=two words");
}

TEST_F(EntryTest, OnlyTheLeftButtonMovesTheFocus) {
    Start({Button("300.11", "One", 0), Button("300.12", "Two", 0)});
    const int from = server->Count();
    NativeControl* two = Control("300.12");
    two->SimulateMouse(true, NativeControl::MouseButton::Right);
    two->SimulateMouse(false, NativeControl::MouseButton::Right);
    Sent();
    EXPECT_FALSE(two->HasFocus());
    // A right press and release must send nothing at all, not even a jump.
    EXPECT_EQ(BodiesFrom(from), "");
}

TEST_F(EntryTest, DownHoldsALatchingButtonUntilUp) {
    Start({Button("300.11", "Day", 0x80)});
    auto* button = dynamic_cast<NButton*>(FindItem("300.11"));
    // Down disables the item, and a click plus a full space press while it is held queue nothing.
    Commands(Cmd("NButton.Down", "300.11"));
    EXPECT_FALSE(button->IsEnabled());
    Click("300.11");
    button->control->SimulateKey(InputKey::Space, true, false);
    button->control->SimulateKey(InputKey::Space, false, false);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    EXPECT_TRUE(static_cast<ButtonControl*>(button->control)->IsHeldDown());
    // Held, it keeps its look whatever the server does to it meanwhile.
    Commands(Cmd("NEntry.SetDisabled", "300.11", {{"bDisabled", "1"}}) +
             Cmd("NEntry.SetDisabled", "300.11", {{"bDisabled", "0"}}));
    // After a disable and enable pair the control still looks pressed, because it is held.
    EXPECT_TRUE(static_cast<ButtonControl*>(button->control)->IsPressed());
    Commands(Cmd("NButton.Up", "300.11"));
    // Up enables both the item and its control again.
    EXPECT_TRUE(button->IsEnabled());
    EXPECT_TRUE(button->control->IsEnabled());
    // The focus is set and pending output flushed before the key, so the space press yields only
    // the button's event.
    button->control->SetFocus();
    Sent();
    button->control->SimulateKey(InputKey::Space, true, false);
    button->control->SimulateKey(InputKey::Space, false, false);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{"NWin.EventHandler"});
}

TEST_F(EntryTest, CheckBoxEventsKeepTheirOrderAndGoBeforeTab) {
    Start({Cmd("NCheckbox.new", "301.21", {{"opNItem", "200.1"}, {"sText", "Mail me"}, {"sData", "N"}}),
           Button("300.12", "Next", 0)});
    auto* box = dynamic_cast<NCheckbox*>(FindItem("301.21"));
    ASSERT_NE(box, nullptr);
    // The server answers each jump by keeping 301.21 current, so the clicks stay on the box.
    server->Answer("commands", {Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "301.21"}})});
    Click("301.21");
    Click("301.21");
    // Two clicks toggle the box twice, ending unchecked, and the two events are queued in click
    // order.
    EXPECT_FALSE(box->checked);
    EXPECT_EQ(QueuedEvents(), (std::vector<std::string>{"NCheckbox.Checked", "NCheckbox.Unchecked"}));
    Sent();

    // Tab after a change: the check event and the key in one document.
    Click("301.21");
    EXPECT_TRUE(box->checked);
    const int from = server->Count();
    // With the third argument true the Tab goes as a backward move (bDoPrev 1), just as Enter with
    // it true sends bShift 1 below.
    box->control->SimulateKey(InputKey::Tab, true, true);
    // Exactly one document is sent: the queued check event travels with the key instead of going
    // separately.
    ASSERT_EQ(server->Count(), from + 1);
    const std::string body = Body(from);
    EXPECT_LT(body.find("<NCheckbox.Checked id=\"301.21\""), body.find("<NApp.TabToNextNEntry><bDoPrev>1</bDoPrev>"))
        << body;
    EXPECT_NE(body.find("NApp.TabToNextNEntry"), std::string::npos) << body;

    // What the server shows wins; read-only boxes take no clicks.
    Commands(Cmd("NCheckbox.DisplayChangedData", "301.21", {{"sData", "N"}}) +
             Cmd("NCheckbox.SetReadonly", "301.21", {{"bReadonly", "1"}}));
    Click("301.21");
    // The server's "N" unchecks the box, and being read-only it then ignores the click.
    EXPECT_FALSE(box->checked);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
}

TEST_F(EntryTest, WithAMessageWindowSetAClickInAnotherWindowChangesNothing) {
    Start({Cmd("NCheckbox.new", "301.21", {{"opNItem", "200.1"}, {"sText", "Mail me"}}), Button("300.12", "Go", 0),
           Cmd("NPopupWin.new", "102.3", {{"sWinID", "wait"}, {"opParentNWin", "100.1"}}), Cmd("NWin.Exit", "102.3"),
           Cmd("NTaskWin.new", "103.4", {{"sWinID", "other"}, {"opParentNWin", "100.1"}}),
           Cmd("NWin.SetMessageWin", "103.4")});
    // Window 103.4 is the message window, so clicks on items of the main window 100.1 must change
    // nothing and send nothing.
    const int from = server->Count();
    Click("301.21");
    Click("300.12");
    Sent();
    EXPECT_FALSE(dynamic_cast<NCheckbox*>(FindItem("301.21"))->checked);
    EXPECT_EQ(BodiesFrom(from), "");
    // Once the message window is cleared, the same click checks the box.
    Commands(Cmd("NWin.ClearMessageWin", "103.4"));
    Click("301.21");
    EXPECT_TRUE(dynamic_cast<NCheckbox*>(FindItem("301.21"))->checked);
}

TEST_F(EntryTest, KeysGoToTheServerWhichMovesTheFocus) {
    Start({Button("300.11", "One", 0), Button("300.12", "Two", 0),
           Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "300.11"}})});
    NativeControl* one = Control("300.11");
    NativeControl* two = Control("300.12");
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(one->HasFocus());
    // Tab and Enter ask the server; it answers with the entry to go to.
    server->Answer("commands", {Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "300.12"}})});
    // The focus moves only because the server's queued answer names 300.12.
    one->SimulateKey(InputKey::Tab, true, false);
    EXPECT_TRUE(two->HasFocus());
    server->Answer("commands", {Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "300.11"}})});
    two->SimulateKey(InputKey::Enter, true, true);
    EXPECT_TRUE(one->HasFocus());
    // The last two bodies are the Tab request and the Enter request.
    const std::string all = BodiesFrom(server->Count() - 2);
    EXPECT_NE(all.find("<NApp.TabToNextNEntry><bDoPrev>0</bDoPrev>"), std::string::npos) << all;
    EXPECT_NE(all.find("<NApp.ProcessEnterKey><bShift>1</bShift>"), std::string::npos) << all;
    // Other keys on a button are not the button's; the space bar is.
    one->SimulateKey(InputKey::Other, true, false);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    one->SimulateKey(InputKey::Space, true, false);
    one->SimulateKey(InputKey::Space, false, false);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{"NWin.EventHandler"});
}

TEST_F(EntryTest, EscapeClosesOnlyPopupsWithACloseBox) {
    // The popup is built with flags "0" and then "32", each time in a fresh application. Only the
    // "32" popup queues ExitWindow on Escape.
    for (const char* flags : {"0", "32"}) {
        SCOPED_TRACE(flags);
        server->Reset();
        CloseConnection();
        NewApp();
        Start({Cmd("NPopupWin.new", "102.3", {{"sWinID", "ask"}, {"opParentNWin", "100.1"}, {"lFlags", flags}}),
               Cmd("NVBox.new", "201.2", {{"opNWin", "102.3"}}), Button("300.11", "OK", 0, "201.2"),
               Cmd("NWin.SetEntry", "102.3", {{"opNEntry", "300.11"}})});
        Control("300.11")->SimulateKey(InputKey::Escape, true, false);
        EXPECT_EQ(QueuedEvents(), std::string(flags) == "32" ? std::vector<std::string>{"NWin.ExitWindow"}
                                                             : std::vector<std::string>{});
    }
}

TEST_F(EntryTest, AStatusBoxLineEndsAtItsFirstLineEnd) {
    Start({Cmd("NStatusBox.new", "302.31", {{"opNItem", "200.1"}, {"iWidth", "200"}, {"iHeight", "60"}}),
           Cmd("NStatusBox.Add", "302.31", {{"cpData", "first\rhidden"}}),
           Cmd("NStatusBox.Add", "302.31", {{"cpData", ""}}),
           Cmd("NStatusBox.Add", "302.31", {{"cpData", "third\nhidden too"}})});
    auto* box = dynamic_cast<NStatusBox*>(FindItem("302.31"));
    ASSERT_NE(box, nullptr);
    // The log keeps each line up to its first \r or \n and ends every line, the empty one
    // included, with \r\n: "first\r\n" + "\r\n" + "third\r\n".
    EXPECT_EQ(S(box->log), "first\r\n\r\nthird\r\n");
    // The empty line still counts, so the count is 3.
    EXPECT_EQ(box->lineCount, 3);
    // The control shows the same three lines joined by \n, with no line end after the last.
    EXPECT_EQ(S(static_cast<StatusBoxControl*>(box->control)->Text()), "first\n\nthird");
}

TEST_F(EntryTest, TheErrorPopupClosedWithItsWindowDoesNotAskToCloseAgain) {
    Start({});
    NWin* main = Window("100.1");
    // While the popup waits, a deferred request brings the server's answer:
    // the window under the popup goes, and the popup with it.
    server->Answer("commands", {Cmd("NWin.delete", "100.1")});
    // The answer queued above, which deletes 100.1, comes back for this waiting request while the
    // popup's nested loop runs.
    Commands(Cmd("NApp.MakeRequest", "", {{"lWait", "500"}}));
    const int from = server->Count();
    (new NPopupError(main, "Alert", "Stock is low", 0x1000002))->Run();
    EXPECT_EQ(Window("100.1"), nullptr);
    EXPECT_EQ(theApp->currentWindow, nullptr);
    Sent();
    // The popup closed with its window, so no ExitWindow is sent for it.
    EXPECT_EQ(BodiesFrom(from).find("ExitWindow"), std::string::npos) << BodiesFrom(from);
}

TEST_F(EntryTest, TheErrorPopupShowsItsMessageAndClosesWithOK) {
    Start({});
    NWin* main = Window("100.1");
    auto* popup = new NPopupError(main, "", "Disk full\rTry again", 0x1000004);
    // OK is pressed from inside the nested loop once the popup is up.
    static NPopupError* running = nullptr;
    running = popup;
    // Every 50 ms the timer waits until the popup has a current entry. It then checks the title
    // and status, clears running so it acts only once, and presses OK.
    const int timer = StartSystemTimer(50, [] {
        if (!running || !running->currentEntry) return;
        auto* ok = AsEntry(running->currentEntry);
        // An empty title given to the popup shows as "Error".
        EXPECT_EQ(S(running->title), "Error");
        EXPECT_EQ(S(ok->statusText), "Press OK To Continue");
        running = nullptr;
        ok->control->SimulateMouse(true);
        ok->control->SimulateMouse(false);
    });
    popup->Run();
    StopSystemTimer(timer);
    // After OK the main window has no open popup and is current again.
    EXPECT_EQ(main->OpenPopup(), nullptr);
    EXPECT_EQ(theApp->currentWindow, main);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{}); // the server never named it: nothing to ask
}

// An entry that carries the focus frame, as edit fields do.
class FramedEntry : public NEntry {
public:
    // The fixed size of 60 by 20 is set before Join.
    explicit FramedEntry(const ItemParams& params) : NEntry(params) {
        fixedWidth = 60;
        fixedHeight = 20;
        Join(params);
    }
    bool HasFocusFrame() const override { return true; }
    // A control is made only if none exists and the window has a native window; otherwise the
    // entry stays without a control.
    void Create() override {
        BuildStyle();
        if (!control && window && window->Native())
            SetControl(std::make_unique<ButtonControl>(window->Native(), ButtonLook::Push, false));
    }
    // The preferred size is the fixed size passed through ctx.Length.
    void Measure(LayoutContext& ctx) override {
        preferredWidth = ctx.Length(*this, fixedWidth);
        preferredHeight = ctx.Length(*this, fixedHeight);
    }
    void Placed(LayoutContext& ctx) override { PlaceControl(control, ctx); }
};

TEST_F(EntryTest, TheFocusFrameIsBlueAndRedInError) {
    Start({Cmd("NLayout.SetSize", "200.1", {{"iWidth", "200"}, {"iHeight", "100"}}),
           Cmd("NItem.SetFlags", "200.1", {{"sFlags", "\x01LbA20\x01"}})});
    ItemParams params;
    // The entry is put into container 200.1 directly, with no server command, so the server knows
    // nothing of it.
    params.container = Item("200.1");
    auto* entry = new FramedEntry(params);
    RunIdleLayout();
    NWin* main = Window("100.1");
    entry->control->SetFocus();
    for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
    ASSERT_TRUE(entry->focused);
    const NRect r = entry->control->Geometry();
    // One pixel left of the control is blue, while three pixels left is white, so the frame sits
    // right against the control and is less than three pixels wide.
    EXPECT_EQ(main->Native()->ClientPixel(r.x - 1, r.y + 5), Rgb(0, 70, 213));
    EXPECT_EQ(main->Native()->ClientPixel(r.x - 3, r.y + 5), Rgb(255, 255, 255));
    // In error the frame turns red, checked one pixel past the right edge.
    entry->SetInError(true, true);
    EXPECT_EQ(main->Native()->ClientPixel(r.Right() + 1, r.y + 5), Rgb(255, 0, 0));
    // Focus gone: no frame.
    main->Native()->SetFocus();
    for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_FALSE(entry->focused);
    // Once the main window takes the focus, the frame's pixel is white again.
    EXPECT_EQ(main->Native()->ClientPixel(r.x - 1, r.y + 5), Rgb(255, 255, 255));
}

// With an empty prompt the status is kept, except that a "(A|B)" part is dropped along with its
// text, leaving "Pick one ". A prompt such as "Customer:" loses its trailing colon and replaces
// the text before the parenthesis, giving "Customer (1-99999)". "Code?" with "(A|B)" becomes just
// "Code".
TEST(EntryStatusLineTest, PromptAndStatusMakeTheLine) {
    struct Case {
        const char* status;
        const char* prompt;
        const char* expected;
    } cases[] = {
        {"Customer number (1-99999)", "", "Customer number (1-99999)"},
        {"Pick one (A|B)", "", "Pick one "},
        {"Customer number (1-99999)", "Customer:", "Customer (1-99999)"},
        {"Code (A|B)", "Code?", "Code"},
        {"No range", "Name", "Name"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(NEntry::StatusLine(c.status, c.prompt)), c.expected) << c.status << " / " << c.prompt;
    // With 130 x's, the parenthesized part is dropped and the space before it is kept.
    const std::string longStatus = "Long " + std::string(130, 'x') + " (range)";
    EXPECT_EQ(S(NEntry::StatusLine(N(longStatus), "")), "Long " + std::string(130, 'x') + " ");
}

} // namespace
