// Edit fields end to end: fields made by the test application server, typed
// into key by key on Qt's offscreen platform, checked through what the
// control shows, what the field holds and the events the server receives.
#include "EntryFixture.h"

#include "ui/items/NEdit.h"
#include "ui/platform/Services.h"
#include "ui/windows/WindowTree.h"

#include <chrono>
#include <thread>
#include <cstdlib>

namespace {

// An edit field "new" command in the box 200.1.
std::string EditField(const std::string& id, int type, std::vector<std::pair<std::string, std::string>> params = {}) {
    // Put the box and the data type in front of the caller's parameters, so every field in these
    // tests is made in the box 200.1.
    params.insert(params.begin(), {{"opNItem", "200.1"}, {"cDataType", std::to_string(type)}});
    return Cmd("NEdit.new", id, params);
}

// Each test drives a field from its "new" command through simulated keys, mouse and clipboard. It
// then checks three things: the control's text, the NEdit's stored values, and what reached the
// test server, read with Count() and BodiesFrom() or Sent().
class EditTest : public EntryTest {
protected:
    // Starts with the fields and makes the first one current.
    void StartWith(const std::vector<std::string>& fields, const char* current) {
        std::vector<std::string> items = fields;
        // The extra button gives the focus somewhere to go besides the fields.
        // ClickingElsewhereCommitsBeforeTheJump clicks it by its id 300.99.
        items.push_back(Cmd("NButton.new", "300.99", {{"opNItem", "200.1"}, {"sText", "Elsewhere"}}));
        // The current entry is set in the same start-up batch, so the field already has the focus
        // when the tests begin typing.
        items.push_back(Cmd("NWin.SetEntry", "100.1", {{"opNEntry", current}}));
        Start(items);
        ASSERT_NE(Field(current), nullptr);
        // On X11 the window becomes active when the X server says so.
        for (int i = 0; i < 200 && !Field(current)->control->HasFocus(); ++i) {
            ProcessPendingEvents(EventFilter::All);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(Field(current)->control->HasFocus());
    }
    // dynamic_cast yields nullptr when the item is gone or is not an edit field. The deletion
    // tests compare against nullptr for this reason.
    NEdit* Field(const char* id) { return dynamic_cast<NEdit*>(FindItem(id)); }
    // Only valid for fields whose control is an edit control; drop-down and look-up fields are
    // cast to ChoiceControl or LookupControl instead.
    EditControl* Edit(const char* id) { return static_cast<EditControl*>(Field(id)->control); }
    // Tab on the field: what the server received with it.
    std::string Tab(const char* id) {
        // Everything the server received after this mark is what the Tab key caused.
        const int from = server->Count();
        Field(id)->control->SimulateKey(InputKey::Tab, true, false);
        return BodiesFrom(from);
    }
};

// Each case types into a fresh numeric field and checks three things: the beeps for refused
// characters, the text shown after leaving, and the data sent.
TEST_F(EditTest, NumbersAreFilteredStoredScaledAndWrittenBack) {
    struct Case {
        const char* what;
        int type;
        int flags;
        int decimals;
        const char* typed;
        int beeps;
        const char* shown;
        const char* sent;
    } cases[] = {
        {"decimals filled in", 3, 0, 2, "12.5", 0, "12.50", "12.50"},
        {"no sign without 0x20", 3, 0, 2, "-5", 1, "5.00", "5.00"},
        {"a sign with 0x20", 3, 0x20, 0, "-5", 0, "-5", "-5"},
        {"letters and blanks refused", 4, 0, 0, "1a 2", 2, "12", "12"},
        {"no point without decimals", 5, 0, 0, "7.5", 1, "75", "75"},
        {"double scaled", 6, 0, 1, "2.25", 0, "2.2", "2.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server state, connection and application per case, so one case's field and traffic
        // never reach the next.
        server->Reset();
        CloseConnection();
        NewApp();
        StartWith({EditField("3101.1", c.type,
                             {{"iDigits", "8"}, {"iDecs", std::to_string(c.decimals)},
                              {"lFlags", std::to_string(c.flags)}, {"sEditData", ""}})},
                  "3101.1");
        // Taken before typing: the difference counts the refused characters. "1a 2" refuses the
        // letter and the blank, which makes 2 beeps and leaves "12".
        const int64_t beeps = BeepCount();
        Edit("3101.1")->SimulateTyping(c.typed);
        EXPECT_EQ(BeepCount() - beeps, c.beeps);
        const std::string sent = Tab("3101.1");
        EXPECT_EQ(S(Edit("3101.1")->Text()), c.shown);
        // Both bNull 0 and bDataChanged 1 must appear right after the data, as one contiguous
        // fragment.
        const std::string data = "<sEditData>" + std::string(c.sent) +
                                 "</sEditData><bNull>0</bNull><bDataChanged>1</bDataChanged>";
        EXPECT_NE(sent.find(data), std::string::npos) << sent;
        // The field's data goes before the key, in the same document.
        EXPECT_LT(sent.find("NEdit.SetNEditData"), sent.find("<NApp.TabToNextNEntry>")) << sent;
    }
    // The last case's field is still alive after the loop: "2.2" at one decimal is held as 22.0.
    EXPECT_EQ(Field("3101.1")->realValue, 22.0);
}

TEST_F(EditTest, TheScaledIntegerOfTwelveAndAHalf) {
    // Six digits with two decimals: the value is held as a whole number scaled by 100.
    StartWith({EditField("3101.1", 3, {{"iDigits", "6"}, {"iDecs", "2"}})}, "3101.1");
    Edit("3101.1")->SimulateTyping("12.5");
    Tab("3101.1");
    // 12.5 filled out to 12.50, times 100, gives 1250.
    EXPECT_EQ(Field("3101.1")->numberValue, 1250);
    EXPECT_EQ(S(Edit("3101.1")->Text()), "12.50");
}

TEST_F(EditTest, AnEmptyNullDateShowsItsMaskAndSlashesComeByThemselves) {
    // A null date with empty data starts out showing the mask instead of an empty text.
    StartWith({EditField("3111.1", 7, {{"bNull", "1"}, {"sEditData", ""}})}, "3111.1");
    EditControl* date = Edit("3111.1");
    EXPECT_EQ(S(date->Text()), "00/00/0000");
    // The whole mask is selected, so the first digit typed replaces it.
    EXPECT_TRUE(date->HasSelection());
    date->SimulateTyping("01");
    // After the two day digits the "/" is added by the field, and the caret lands after it at
    // position 3.
    EXPECT_EQ(S(date->Text()), "01/");
    EXPECT_EQ(date->Caret(), 3);
    // The "/" the user types after the automatic one is dropped once.
    const int64_t beeps = BeepCount();
    // Only the first "/" is dropped, silently; the refused "x" and "." each beep.
    date->SimulateTyping("/02x.2024");
    EXPECT_EQ(BeepCount() - beeps, 2); // "x" and "."
    EXPECT_EQ(S(date->Text()), "01/02/2024");
    // Only right after the automatic "/": once it is deleted, a "/" typed goes in.
    date->SimulateTyping("\b\b\b\b\b\b3");
    ASSERT_EQ(S(date->Text()), "01/03/");
    // The backspace removes the automatic "/", so the "/" typed next is kept rather than dropped.
    date->SimulateTyping("\b/2024");
    EXPECT_EQ(S(date->Text()), "01/03/2024");
    // Back to "01/0" again; "2" brings the automatic "/", and the typed "/" right after it is
    // dropped.
    date->SimulateTyping("\b\b\b\b\b\b2/2024");
    const std::string sent = Tab("3111.1");
    EXPECT_NE(sent.find("<sEditData>01/02/2024</sEditData><bNull>0</bNull><bDataChanged>1</bDataChanged>"),
              std::string::npos)
        << sent;
    // The parsed text is stored as a day number as well as being sent as text.
    EXPECT_EQ(Field("3111.1")->numberValue, DayNumber(2024, 2, 1));
}

TEST_F(EditTest, AMaskLeftUntouchedGoesAndSendsNothing) {
    // No sEditData this time, so the mask is shown all the same.
    StartWith({EditField("3111.1", 7, {{"bNull", "1"}})}, "3111.1");
    ASSERT_EQ(S(Edit("3111.1")->Text()), "00/00/0000");
    const std::string sent = Tab("3111.1");
    // Leaving an untouched mask counts as no change: no data goes, and the mask is cleared from
    // the control.
    EXPECT_EQ(sent.find("SetNEditData"), std::string::npos) << sent;
    EXPECT_EQ(S(Edit("3111.1")->Text()), "");
}

TEST_F(EditTest, ADateThatDoesNotParseIsKeptAsTyped) {
    StartWith({EditField("3111.1", 7, {{"sEditData", "01/02/2024"}})}, "3111.1");
    // 31 February does not parse as a date; the text still goes to the server as typed.
    Edit("3111.1")->SimulateTyping("31/02/2024");
    const std::string sent = Tab("3111.1");
    EXPECT_NE(sent.find("<sEditData>31/02/2024</sEditData>"), std::string::npos) << sent;
    EXPECT_TRUE(Field("3111.1")->invalidDate);
}

TEST_F(EditTest, LeavingWithoutTypingSendsNothingButDisplayedDataIsReportedOnce) {
    // Data given at creation is shown without being reported as a change.
    StartWith({EditField("3121.1", 1, {{"iChars", "10"}, {"sEditData", "Smith"}})}, "3121.1");
    EXPECT_EQ(S(Edit("3121.1")->Text()), "Smith");
    EXPECT_TRUE(Edit("3121.1")->HasSelection()); // the whole text is selected on entry
    std::string sent = Tab("3121.1");
    EXPECT_NE(sent.find("NApp.TabToNextNEntry"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("SetNEditData"), std::string::npos) << sent;

    // The server's own new value is displayed; leaving then reports it once, with bDataChanged 0.
    Commands(Cmd("NEdit.DisplayChangedData", "3121.1", {{"bNull", "0"}, {"sEditData", "Jones"}}));
    EXPECT_EQ(S(Edit("3121.1")->Text()), "Jones");
    sent = Tab("3121.1");
    // Held padded to its ten characters.
    EXPECT_NE(sent.find("<sEditData>Jones     </sEditData><bNull>0</bNull><bDataChanged>0</bDataChanged>"),
              std::string::npos)
        << sent;
    // The second Tab finds the value already reported and sends no data.
    sent = Tab("3121.1");
    EXPECT_EQ(sent.find("SetNEditData"), std::string::npos) << sent;
}

TEST_F(EditTest, WithFlag0x80000TheTextIsNotSelectedOnEntry) {
    // 524288 is 0x80000; with it the caret is at the end, so typing appends instead of replacing.
    StartWith({EditField("3122.2", 1, {{"iChars", "10"}, {"lFlags", "524288"}, {"sEditData", "Smith"}})}, "3122.2");
    EXPECT_FALSE(Edit("3122.2")->HasSelection());
    Edit("3122.2")->SimulateTyping("!");
    EXPECT_EQ(S(Edit("3122.2")->Text()), "Smith!");
}

TEST_F(EditTest, NullRulesAndCase) {
    struct Case {
        const char* what;
        int type;
        int flags;
        const char* chars;
        const char* typed;
        const char* sent;
    } cases[] = {
        {"zero is null", 3, 0x4000, "4", "0", "<sEditData /><bNull>1</bNull>"},
        {"zero without the flag", 3, 0, "4", "0", "<sEditData>0</sEditData><bNull>0</bNull>"},
        {"blank is null", 1, 0x2000, "4", "   ", "<bNull>1</bNull>"},
        {"upper case", 1, 0x2, "4", "abC1", "<sEditData>ABC1</sEditData><bNull>0</bNull>"},
        {"lower case", 1, 0x4, "4", "AbC1", "<sEditData>abc1</sEditData><bNull>0</bNull>"},
        {"upper case on one line", 2, 0x2, "4", "abC1", "<sEditData>ABC1</sEditData><bNull>0</bNull>"},
        // Without a length nothing typed is cut off.
        {"a text without a length", 1, 0, "0", "abcdef", "<sEditData>abcdef</sEditData><bNull>0</bNull>"},
        {"a fixed text without a length", 2, 0, "0", "abcdef", "<sEditData>abcdef</sEditData><bNull>0</bNull>"},
    };
    // Each case starts fresh with "7" as data and five digits. Then it checks the null rule or the
    // case change both for typed text and for pasted text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->Reset();
        CloseConnection();
        NewApp();
        StartWith({EditField("3131.1", c.type,
                             {{"iChars", c.chars}, {"iDigits", "5"}, {"sEditData", "7"},
                              {"lFlags", std::to_string(c.flags)}})},
                  "3131.1");
        Edit("3131.1")->SimulateTyping(c.typed);
        std::string sent = Tab("3131.1");
        EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
        // Pasted letters take the case as typed ones do.
        Edit("3131.1")->SetText(NString());
        Edit("3131.1")->SimulatePaste(N(c.typed));
        sent = Tab("3131.1");
        EXPECT_NE(sent.find(c.sent), std::string::npos) << sent;
    }
}

TEST_F(EditTest, LimitsAndReadOnly) {
    StartWith({EditField("3141.1", 1, {{"iChars", "3"}}), EditField("3142.2", 3, {{"iDigits", "3"}, {"iDecs", "1"}}),
               EditField("3143.3", 1, {{"iChars", "5"}, {"lFlags", "128"}, {"sEditData", "fixed"}})},
              "3141.1");
    // Three characters allowed, so "abcdef" is cut to "abc".
    Edit("3141.1")->SimulateTyping("abcdef");
    EXPECT_EQ(S(Edit("3141.1")->Text()), "abc");
    // Digits, the point: 3 + 1; no sign allowed.
    EXPECT_EQ(Edit("3142.2")->Limit(), 4);
    // Raising the limit to 5 lets exactly "de" of "def" in.
    Commands(Cmd("NEdit.SetCharLimit", "3141.1", {{"iLimit", "5"}}));
    Edit("3141.1")->SimulateTyping("def");
    EXPECT_EQ(S(Edit("3141.1")->Text()), "abcde");

    // A read-only field takes no focus and no typing; made writable it does.
    NEdit* fixed = Field("3143.3");
    // lFlags 128 makes the control read-only and also disables the item.
    EXPECT_TRUE(Edit("3143.3")->IsReadOnly());
    EXPECT_FALSE(fixed->IsEnabled());
    // Both commands in one batch: the field becomes writable before it is made current.
    Commands(Cmd("NEdit.SetReadonly", "3143.3", {{"bReadonly", "0"}}) +
             Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "3143.3"}}));
    // Three rounds of event processing let the focus change arrive.
    for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
    ASSERT_TRUE(Edit("3143.3")->HasFocus());
    Edit("3143.3")->SimulateTyping("x");
    EXPECT_EQ(S(Edit("3143.3")->Text()), "x");
}

TEST_F(EditTest, CutCopyAndPasteGoThroughTheDesktopsClipboard) {
    StartWith({EditField("3151.1", 1, {{"iChars", "20"}, {"sEditData", "Invoice 42"}}),
               EditField("3152.2", 1, {{"iChars", "20"}, {"lFlags", "1"}, {"sEditData", "secret"}}),
               EditField("3154.4", 1, {{"iChars", "40"}, {"iDigits", "3"}, {"sEditData", "one\r\ntwo"}})},
              "3151.1");
    // A known clipboard content, so the later checks can tell whether anything was written.
    ASSERT_TRUE(SetClipboardText("before"));
    // Cut: the text goes to the clipboard and the change (an empty field of
    // twenty characters) to the server.
    EditControl* invoice = Edit("3151.1");
    // Control-A selects all, and Control-X cuts the selection.
    invoice->SimulateControlKey('A');
    invoice->SimulateControlKey('X');
    EXPECT_EQ(S(ClipboardText()), "Invoice 42");
    EXPECT_EQ(S(invoice->Text()), "");
    const std::string sent = Tab("3151.1");
    // The emptied field is sent padded with blanks to its twenty characters.
    EXPECT_NE(sent.find("<sEditData>" + std::string(20, ' ') + "</sEditData><bNull>0</bNull><bDataChanged>1"),
              std::string::npos)
        << sent;
    // Two pastes after the cut give the cut text twice.
    invoice->SimulateControlKey('V');
    invoice->SimulateControlKey('V');
    EXPECT_EQ(S(invoice->Text()), "Invoice 42Invoice 42");

    // A password never reaches the clipboard.
    ASSERT_TRUE(SetClipboardText("before"));
    Edit("3152.2")->SimulateControlKey('A');
    Edit("3152.2")->SimulateControlKey('C');
    Edit("3152.2")->SimulateControlKey('X');
    EXPECT_EQ(S(ClipboardText()), "before");

    // Lines go to the clipboard as the desktop's lines and come back as the field's.
    EditControl* notes = Edit("3154.4");
    // The field holds CR LF, as created from "one\r\ntwo".
    notes->SimulateControlKey('A');
    notes->SimulateControlKey('C');
    EXPECT_EQ(S(ClipboardText()), "one\rtwo"); // as the program reads the clipboard's lines
    notes->SetText(NString());
    // Pasting turns the clipboard's line back into the field's CR LF.
    notes->SimulateControlKey('V');
    EXPECT_EQ(S(notes->Text()), "one\r\ntwo");
}

// On X11 (the test's X11 run), text selected in one field is pasted into
// another with the middle button, limit and case kept; the field takes the
// focus, so that the change goes to the server when the user leaves it.
TEST_F(EditTest, TheMiddleButtonPastesTheSelection) {
    StartWith({EditField("3161.1", 1, {{"iChars", "20"}, {"sEditData", "Harbour Street"}}),
               EditField("3162.2", 1, {{"iChars", "8"}, {"lFlags", std::to_string(NEdit::kUpperCase)}})},
              "3161.1");
    // The test is skipped, not failed, where the platform has no primary selection.
    if (!SelectionSupported()) GTEST_SKIP() << "the platform has no selection (X11 run: ui_x11_selection)";
    Edit("3161.1")->SimulateControlKey('A');
    for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_EQ(S(SelectionText()), "Harbour Street");
    // The server lets the user in: the field becomes the current entry.
    server->Answer("commands", {Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "3162.2"}})});
    const int before = server->Count();
    Edit("3162.2")->SimulateMouse(true, NativeControl::MouseButton::Middle);
    Edit("3162.2")->SimulateMouse(false, NativeControl::MouseButton::Middle);
    EXPECT_NE(BodiesFrom(before).find("<NApp.JumpToNEntry>"), std::string::npos);
    // Upper-cased by kUpperCase and cut to the field's 8 characters: "Harbour Street" becomes
    // "HARBOUR ".
    EXPECT_EQ(S(Edit("3162.2")->Text()), "HARBOUR ");
    EXPECT_TRUE(Edit("3162.2")->HasFocus());
    const std::string sent = Tab("3162.2");
    EXPECT_NE(sent.find("<sEditData>HARBOUR </sEditData><bNull>0</bNull><bDataChanged>1"), std::string::npos) << sent;
}

TEST_F(EditTest, ChangeNotifications) {
    // The two flags are compared, each in a fresh application: one event per editing round against
    // a commit for every change.
    for (int flags : {0x20000, 0x40000}) {
        SCOPED_TRACE(flags);
        server->Reset();
        CloseConnection();
        NewApp();
        StartWith({EditField("3151.1", 1, {{"iChars", "8"}, {"lFlags", std::to_string(flags)}})}, "3151.1");
        Edit("3151.1")->SimulateTyping("ab");
        const std::vector<std::string> queued = QueuedEvents();
        if (flags == 0x20000) {
            // Once per editing round, the data at the commit.
            EXPECT_EQ(queued, std::vector<std::string>{"NWin.EventHandler"});
            // The round's commit comes with the Tab, carrying uiMsg 32 and the text padded to
            // eight characters.
            const std::string sent = Tab("3151.1");
            EXPECT_NE(sent.find("<uiMsg>32</uiMsg>"), std::string::npos) << sent;
            EXPECT_NE(sent.find("<sEditData>ab      </sEditData>"), std::string::npos) << sent;
        } else {
            // Every change is committed at once.
            EXPECT_EQ(queued, (std::vector<std::string>{"NWin.EventHandler", "NEdit.SetNEditData",
                                                        "NWin.EventHandler", "NEdit.SetNEditData"}));
        }
    }
    // Committed while typed, a number keeps the text typed until it is left.
    Commands(Cmd("NEdit.new", "3152.2", {{"opNItem", "200.1"}, {"cDataType", "3"}, {"iDigits", "6"}, {"iDecs", "2"},
                                         {"lFlags", "262144"}}));
    // The layout runs before the field is made current, so it has a control that can take the
    // focus.
    RunIdleLayout();
    Commands(Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "3152.2"}}));
    ASSERT_TRUE(Edit("3152.2")->HasFocus());
    // Takes whatever is pending, so the next Sent() holds only what the typing sent.
    Sent();
    Edit("3152.2")->SimulateTyping("12");
    EXPECT_EQ(S(Edit("3152.2")->Text()), "12");
    // The data sent while typing is already formatted to two decimals, though the control still
    // shows "12".
    EXPECT_NE(Sent().find("<sEditData>12.00</sEditData>"), std::string::npos);
    Tab("3152.2");
    EXPECT_EQ(S(Edit("3152.2")->Text()), "12.00");
}

TEST_F(EditTest, ServerBytesShowAsWindows1252AndUnchangedValuesGoBackAsTheyCame) {
    const std::string windows = "Caf\xE9 \x80 \x92";  // not UTF-8: Windows-1252
    const std::string utf8 = "Caf\xC3\xA9 \xE2\x82\xAC"; // the same characters, less the quote, in UTF-8
    // The server's bytes are read as Windows-1252 and shown as UTF-8, including the 0x92 quote, as
    // the next line expects.
    StartWith({EditField("3181.1", 1, {{"iChars", "12"}, {"sEditData", windows}})}, "3181.1");
    EXPECT_EQ(S(Edit("3181.1")->Text()), "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x99");
    // The server's own bytes return untouched, whichever encoding they came in.
    for (const std::string& value : {windows, utf8}) {
        Commands(Cmd("NEdit.DisplayChangedData", "3181.1", {{"bNull", "0"}, {"sEditData", value}}));
        const std::string sent = Tab("3181.1");
        // Padding counts characters: the Windows-1252 value has 8 and gets 4 blanks; the UTF-8
        // value has 6 characters, gets 6 blanks.
        const std::string padded = value + std::string(12 - (value == windows ? 8 : 6), ' ');
        EXPECT_NE(sent.find("<sEditData>" + padded + "</sEditData>"), std::string::npos) << sent;
    }
    // A text without a length is not padded: its blanks at the end are its own.
    Commands(Cmd("NEdit.new", "3182.2", {{"opNItem", "200.1"}, {"cDataType", "1"}, {"iChars", "-1"},
                                         {"sEditData", windows + "  "}}) +
             Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "3182.2"}}) +
             Cmd("NEdit.DisplayChangedData", "3182.2", {{"bNull", "0"}, {"sEditData", windows + "  "}}));
    // iChars -1 means no length, so the two trailing blanks are kept as data and nothing is added.
    const std::string sent = Tab("3182.2");
    EXPECT_NE(sent.find("<sEditData>" + windows + "  </sEditData><bNull>0</bNull><bDataChanged>0</bDataChanged>"),
              std::string::npos)
        << sent;
}

TEST_F(EditTest, TypedTextGoesAsWindows1252OrWithTheArgumentAsUtf8) {
    StartWith({EditField("3191.1", 1, {{"iChars", "4"}, {"lFlags", "0"}})}, "3191.1");
    // e acute, the euro sign, omega (not in the code page), a letter: four characters.
    const std::string typed = "\xC3\xA9\xE2\x82\xAC\xCE\xA9x";
    // Five characters typed against a limit of four: the "y" is refused.
    Edit("3191.1")->SimulateTyping(N(typed + "y"));
    EXPECT_EQ(S(Edit("3191.1")->Text()), typed); // the limit counts characters
    std::string sent = Tab("3191.1");
    // Sent in Windows-1252: é and € take their single bytes, while omega, which has none, goes as
    // "?".
    EXPECT_NE(sent.find("<sEditData>\xE9\x80?x</sEditData>"), std::string::npos) << sent;

    // ENCODING=UTF-8 on the command line switches the texts; the settings object is rebuilt below
    // so that it reads it.
    SetCommandLine("/opt/zil/zilclient", N("-s127.0.0.1:" + std::to_string(server->Port()) +
                                           " -czil -avandorel SSL=N ENCODING=UTF-8"));
    delete serverSettings;
    serverSettings = new NServerSettings();
    ASSERT_TRUE(serverSettings->utf8Texts);
    // Selecting all first makes the typing replace the earlier text.
    Edit("3191.1")->SelectAll();
    Edit("3191.1")->SimulateTyping(N(typed));
    sent = Tab("3191.1");
    EXPECT_NE(sent.find("<sEditData>" + typed + "</sEditData>"), std::string::npos) << sent;
}

TEST_F(EditTest, AMegabyteOfPastedTextKeepsTheLimit) {
    StartWith({EditField("3201.1", 1, {{"iChars", "10"}}), EditField("3202.2", 1, {{"iChars", "20"}, {"iDigits", "3"}})},
              "3201.1");
    // 1 << 20 is 1048576 characters, pasted into fields of 10 and of 20 characters.
    const NString big = N(std::string(1 << 20, 'a'));
    const auto start = std::chrono::steady_clock::now();
    Edit("3201.1")->SimulatePaste(big);
    EXPECT_EQ(Edit("3201.1")->Text().Length(), 10);
    Commands(Cmd("NWin.SetEntry", "100.1", {{"opNEntry", "3202.2"}}));
    ASSERT_TRUE(Edit("3202.2")->HasFocus());
    // iDigits 3 makes the second field multi-line, so its limit is checked there as well.
    Edit("3202.2")->SimulatePaste(big);
    EXPECT_EQ(Edit("3202.2")->Text().Length(), 20);
    // Both pastes together must finish within ten seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(EditTest, DropDownChoicesFromTheStatusText) {
    // The status text lists code|label pairs in brackets; flag 16 turns the field into a drop-down
    // of them.
    const std::string colour = "Colour (R|Red,G|Green)";
    StartWith({EditField("3211.1", 1, {{"iChars", "1"}, {"lFlags", "16"}, {"sStatus", colour}, {"sEditData", "g"}}),
               EditField("3212.2", 1, {{"iChars", "1"}, {"lFlags", "16"}, {"sStatus", colour}}),
               EditField("3213.3", 3, {{"iDigits", "2"}, {"lFlags", "16"}, {"sStatus", "Size (1|Small,2|Large)"},
                                       {"sEditData", "9"}})},
              "3211.1");
    auto* green = static_cast<ChoiceControl*>(Field("3211.1")->control);
    // The value "g" matches the code G regardless of case, so index 1 is chosen and its label
    // "Green" shown.
    EXPECT_EQ(green->Chosen(), 1); // "g" is the code G
    EXPECT_EQ(S(Field("3211.1")->Text()), "Green");
    // Without a value the first choice is taken and the server told; a
    // value that is none of the codes chooses nothing.
    EXPECT_EQ(static_cast<ChoiceControl*>(Field("3212.2")->control)->Chosen(), 0);
    EXPECT_EQ(static_cast<ChoiceControl*>(Field("3213.3")->control)->Chosen(), -1);
    // Start-up already sent the first choice for the empty field, with bDataChanged 0. Field
    // 3213.3 was left alone because its 9 matches no code.
    std::string sent = Sent();
    EXPECT_NE(sent.find("<sEditData>R</sEditData><bNull>0</bNull><bDataChanged>0</bDataChanged>"), std::string::npos)
        << sent;
    EXPECT_EQ(sent.find("3213"), std::string::npos) << sent;

    // The user picks: the code goes at once.
    green->SimulateChoice(0);
    EXPECT_NE(Sent().find("<sEditData>R</sEditData><bNull>0</bNull><bDataChanged>1</bDataChanged>"),
              std::string::npos);
    const std::string line = WindowTreeLine(S(WindowTreeText()), S(IdentifierOf(Field("3211.1"))));
    EXPECT_NE(line.find("choices=\"R|Red,G|Green\" chosen=\"R\""), std::string::npos) << line;
    EXPECT_NE(line.find("text=\"Red\""), std::string::npos) << line;

    // New choices: the first one when asked for, else the value goes.
    Commands(Cmd("NEdit.SetStatus", "3213.3", {{"bSetFirst", "1"}, {"sStatus", "Size (5|Medium,7|Huge)"}}) +
             Cmd("NEdit.SetStatus", "3211.1", {{"bSetFirst", "0"}, {"sStatus", "Colour (B|Blue)"}}));
    sent = Sent();
    EXPECT_NE(sent.find("<sEditData>5</sEditData><bNull>0</bNull><bDataChanged>0</bDataChanged>"), std::string::npos)
        << sent;
    EXPECT_NE(sent.find("<sEditData /><bNull>0</bNull><bDataChanged>0</bDataChanged>"), std::string::npos) << sent;
    EXPECT_EQ(green->Chosen(), -1);
}

TEST_F(EditTest, AValueChoosesTheCodeItIsOrTheFirstThatBeginsWithIt) {
    struct Case {
        const char* status;
        const char* value;
        const char* chosen;
    } cases[] = {
        {"(GR|Grey,G|Green)", "g", "G"},    // the code itself before a longer one
        {"(B|Blue,GR|Grey)", "g", "GR"},    // compared over the value's length
        {"(G|Green,B|Blue)", "gr", ""},     // a shorter code is no match
        {"(10|Ten,1|One)", "1", "1"},
    };
    // Each case makes a fresh two-character drop-down and reads which code the window tree says
    // was chosen.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.value);
        server->Reset();
        CloseConnection();
        NewApp();
        StartWith({EditField("3217.1", 1, {{"iChars", "2"}, {"lFlags", "16"}, {"sStatus", c.status},
                                           {"sEditData", c.value}})},
                  "3217.1");
        const std::string line = WindowTreeLine(S(WindowTreeText()), S(IdentifierOf(Field("3217.1"))));
        // The leading :: reaches the free Field() helper; inside the fixture the name Field means
        // the member that finds an NEdit.
        EXPECT_EQ(::Field(line, "chosen"), "\"" + std::string(c.chosen) + "\"") << line;
    }
}

TEST_F(EditTest, ADropDownListOpensUpToHalfTheScreenHigh) {
    // A long list fills half the screen and scrolls the rest; a short one
    // keeps its own height.
    std::string many = "(";
    // Builds "(0|Choice 0,...,99|Choice 99)", a hundred choices.
    for (int i = 0; i < 100; ++i) many += (i ? "," : "") + std::to_string(i) + "|Choice " + std::to_string(i);
    many += ")";
    const int32_t half = PrimaryScreenSize().height / 2;
    // At least 100 pixels of half screen, so the bounds of both cases leave room to be told apart.
    ASSERT_GT(half, 100);
    struct Case {
        const char* what;
        std::string status;
        int32_t least, most;
    } cases[] = {{"a hundred choices", many, half * 9 / 10, half}, {"two choices", "(R|Red,G|Green)", 1, half / 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->Reset();
        CloseConnection();
        NewApp();
        StartWith({EditField("3215.1", 1, {{"iChars", "3"}, {"lFlags", "16"}, {"sStatus", c.status}})}, "3215.1");
        auto* box = static_cast<ChoiceControl*>(Field("3215.1")->control);
        // Closed, the list has no height.
        EXPECT_EQ(box->OpenListHeight(), 0);
        // A press and a release of Space open the list; the three event rounds let it appear.
        box->SimulateKey(InputKey::Space, true, false);
        box->SimulateKey(InputKey::Space, false, false);
        for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
        ASSERT_TRUE(box->IsListOpen());
        EXPECT_GE(box->OpenListHeight(), c.least);
        EXPECT_LE(box->OpenListHeight(), c.most);
    }
}

TEST_F(EditTest, SetFlagsColoursTheFieldAnew) {
    StartWith({EditField("3235.1", 1, {{"iChars", "6"}}), EditField("3236.2", 1, {{"iChars", "6"}, {"lFlags", "512"}}),
               EditField("3237.3", 1, {{"iChars", "6"}, {"lFlags", "16"}, {"sStatus", "(A|Alpha)"}, {"sEditData", "Z"}})},
              "3235.1");
    NativeWindow* main = Window("100.1")->Native();
    const NColour red = Rgb(255, 0, 0), cyan = Rgb(0, 255, 255);
    const NRect plain = Field("3235.1")->control->Geometry();
    // The colour four pixels inside the plain field's right edge, before any style, is the
    // "normal" expected when the style is cleared.
    const NColour normal = main->ClientPixel(plain.Right() - 4, plain.y + plain.height / 2);
    struct Case {
        const char* id;
        const char* style;
        bool inError;
        NColour shown;
    } cases[] = {
        {"3235.1", "\x01" "B12", false, red},
        {"3235.1", "\x01" "B12", true, cyan}, // an error shows over the style's colour
        {"3236.2", "\x01" "B12", true, red},  // unless the field is never coloured for errors
        {"3235.1", "", false, normal},
        {"3237.3", "\x01" "B12", false, red},
        {"3237.3", "\x01" "B12", true, cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.inError ? " in error" : "") + (*c.style ? " red" : " plain"));
        // Error state and style go in one batch, and each case's state carries into the next on
        // the same field.
        Commands(Cmd("NEntry.SetInError", c.id, {{"bIsInError", c.inError ? "1" : "0"}, {"bUserError", "0"}}) +
                 Cmd("NItem.SetFlags", c.id, {{"sFlags", c.style}}));
        RunIdleLayout();
        const NRect r = Field(c.id)->control->Geometry();
        // A drop-down list's face is shaded from the colour: near it is enough.
        const NColour shown = main->ClientPixel(r.Right() - 4, r.y + r.height / 2);
        // Each of the three 8-bit colour channels must lie within 128 of the expected one.
        for (int shift : {0, 8, 16})
            EXPECT_LT(std::abs(int((shown >> shift) & 0xFF) - int((c.shown >> shift) & 0xFF)), 128) << std::hex << shown;
    }
}

TEST_F(EditTest, ThePromptIsShownAndHiddenWithTheField) {
    StartWith({Cmd("NText.new", "3281.1", {{"opNItem", "200.1"}, {"sText", "Name:"}}),
               EditField("3282.2", 1, {{"iChars", "6"}, {"opNText", "3281.1"}}),
               Cmd("NText.new", "3283.3", {{"opNItem", "200.1"}, {"sText", "Town:"}}),
               EditField("3284.4", 1, {{"iChars", "6"}, {"spPrompt", "3283.3"}, {"lFlags", "33554432"}})},
              "3282.2");
    // Reads the hidden field of an item's line in the window tree, as the text "0" or "1".
    const auto promptHidden = [&](const char* id) {
        return ::Field(WindowTreeLine(S(WindowTreeText()), S(IdentifierOf(FindItem(id)))), "hidden");
    };
    // 3282.2 names its prompt with opNText. 3284.4 uses spPrompt with 33554432, which is 0x2000000
    // by the comment below.
    Commands(Cmd("NItem.Hide", "3282.2", {{"bDoLayout", "1"}}) + Cmd("NItem.Hide", "3284.4", {{"bDoLayout", "1"}}));
    EXPECT_EQ(promptHidden("3281.1"), "1");
    EXPECT_EQ(promptHidden("3283.3"), "0"); // 0x2000000: the prompt stays
    // 3283.3 is hidden on its own; showing its field afterwards does not bring it back, while
    // 3281.1 returns with its field.
    Commands(Cmd("NItem.Hide", "3283.3", {{"bDoLayout", "0"}}) + Cmd("NItem.Show", "3282.2", {{"bDoLayout", "1"}}) +
             Cmd("NItem.Show", "3284.4", {{"bDoLayout", "1"}}));
    EXPECT_EQ(promptHidden("3281.1"), "0");
    EXPECT_EQ(promptHidden("3283.3"), "1");
}

TEST_F(EditTest, TheLookupButtonMovesTheFocusAndAsks) {
    StartWith({EditField("3221.1", 1, {{"iChars", "6"}}), EditField("3222.2", 1, {{"iChars", "6"}, {"lFlags", "8"}}),
               EditField("3223.3", 7, {{"lFlags", "8"}})},
              "3221.1");
    NEdit* field = Field("3222.2");
    // Flag 8 gives the field a second control, the look-up button.
    auto* button = static_cast<LookupControl*>(field->SecondControlHandle());
    ASSERT_NE(button, nullptr);
    const NRect r = button->Geometry();
    const NRect c = field->control->Geometry();
    // The button starts where the edit control ends: 15 pixels for a text, 20 for the date field.
    EXPECT_EQ(r.x, c.Right());
    EXPECT_EQ(r.width, 15);
    EXPECT_EQ(Field("3223.3")->SecondControlHandle()->Geometry().width, 20);
    EXPECT_STREQ(field->LookupState(), "shown");

    // Over it, the button is drawn lit; pressed, darker.
    NativeWindow* main = Window("100.1")->Native();
    // The untouched colour, to compare with after the hover ends.
    const NColour before = main->ClientPixel(r.x + 1, r.y + 1);
    button->SimulateHover(true);
    EXPECT_STREQ(field->LookupState(), "hover");
    EXPECT_EQ(main->ClientPixel(r.x, r.y), Rgb(176, 176, 176));
    EXPECT_EQ(main->ClientPixel(r.x + 1, r.y + 1), Rgb(224, 224, 255));
    button->SimulateMouse(true);
    EXPECT_EQ(main->ClientPixel(r.x + 1, r.y + 1), Rgb(176, 176, 255));
    const int from = server->Count();
    // The release moves the focus into the field and queues a LookupPressed. Its jump request is
    // what reaches the server.
    button->SimulateMouse(false);
    EXPECT_TRUE(field->control->HasFocus());
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{"NEdit.LookupPressed"});
    Sent();
    EXPECT_NE(BodiesFrom(from).find("NApp.JumpToNEntry"), std::string::npos);
    button->SimulateHover(false);
    EXPECT_EQ(main->ClientPixel(r.x + 1, r.y + 1), before);

    // Read-only: it stays (sReadOnlyLookup is not "No") but asks nothing.
    Commands(Cmd("NEdit.SetReadonly", "3222.2", {{"bReadonly", "1"}}));
    EXPECT_STREQ(field->LookupState(), "shown");
    button->SimulateMouse(true);
    button->SimulateMouse(false);
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    // A date's button goes while it is read-only.
    Commands(Cmd("NEdit.SetReadonly", "3223.3", {{"bReadonly", "1"}}));
    EXPECT_STREQ(Field("3223.3")->LookupState(), "hidden");
}

TEST_F(EditTest, AFieldInErrorIsColoured) {
    StartWith({EditField("3231.1", 1, {{"iChars", "6"}}), EditField("3232.2", 1, {{"iChars", "6"}, {"lFlags", "512"}})},
              "3231.1");
    NativeWindow* main = Window("100.1")->Native();
    // Both fields are in error; only the one without lFlags 512 turns cyan.
    Commands(Cmd("NEntry.SetInError", "3231.1", {{"bIsInError", "1"}, {"bUserError", "0"}}) +
             Cmd("NEntry.SetInError", "3232.2", {{"bIsInError", "1"}, {"bUserError", "0"}}));
    for (const char* id : {"3231.1", "3232.2"}) {
        const NRect r = Field(id)->control->Geometry();
        const bool coloured = std::string(id) == "3231.1";
        EXPECT_EQ(main->ClientPixel(r.Right() - 4, r.y + r.height / 2) == Rgb(0, 255, 255), coloured) << id;
    }
    // Clearing the error takes the cyan away.
    Commands(Cmd("NEntry.SetInError", "3231.1", {{"bIsInError", "0"}, {"bUserError", "0"}}));
    const NRect r = Field("3231.1")->control->Geometry();
    EXPECT_NE(main->ClientPixel(r.Right() - 4, r.y + r.height / 2), Rgb(0, 255, 255));
}

TEST_F(EditTest, ClickingElsewhereCommitsBeforeTheJump) {
    StartWith({EditField("3241.1", 3, {{"iDigits", "4"}})}, "3241.1");
    Edit("3241.1")->SimulateTyping("42");
    const int from = server->Count();
    // The click on the other button commits the typed number before the jump request, in the same
    // bodies.
    Click("300.99");
    const std::string sent = BodiesFrom(from);
    EXPECT_LT(sent.find("<sEditData>42</sEditData>"), sent.find("<NApp.JumpToNEntry>")) << sent;
    EXPECT_NE(sent.find("<NApp.JumpToNEntry>"), std::string::npos) << sent;
    // Leaving through the click also drops the selection.
    EXPECT_FALSE(Edit("3241.1")->HasSelection());
}

TEST_F(EditTest, AMultiLineFieldKeepsEnterAndSendsItsLinesJoined) {
    // iChars -1 and iDigits -4 give a field with no length showing four lines.
    StartWith({EditField("3251.1", 1, {{"iChars", "-1"}, {"iDigits", "-4"}})}, "3251.1");
    EXPECT_EQ(Field("3251.1")->visibleLines, 4);
    Edit("3251.1")->SimulateTyping("one");
    Edit("3251.1")->SimulateKey(InputKey::Enter, true, false);
    Edit("3251.1")->SimulateTyping("two");
    // Enter inserts a line break inside the field and queues no event.
    EXPECT_EQ(QueuedEvents(), std::vector<std::string>{});
    EXPECT_EQ(S(Edit("3251.1")->Text()), "one\r\ntwo");
    Tab("3251.1");
    // The raw body: the fixture's Body() drops line ends.
    const std::string sent = server->Body(server->Count() - 1);
    EXPECT_NE(sent.find("<sEditData>one\r\ntwo</sEditData>"), std::string::npos) << sent;
}

TEST_F(EditTest, AMultiLineLimitCountsEachLineBreakAsTwoCharacters) {
    // The text goes to the server with CR LF: ten characters hold "abcd",
    // a line break and four more, and nothing typed is cut off afterwards.
    StartWith({EditField("3252.1", 1, {{"iChars", "10"}, {"iDigits", "3"}})}, "3252.1");
    EditControl* notes = Edit("3252.1");
    notes->SimulateTyping("abcd");
    notes->SimulateKey(InputKey::Enter, true, false);
    // 4 characters, 2 for the line break, then 4 more reach the limit of 10; "ij" is cut off.
    notes->SimulateTyping("efghij");
    EXPECT_EQ(S(notes->Text()), "abcd\r\nefgh");
    Tab("3252.1");
    EXPECT_NE(server->Body(server->Count() - 1).find("<sEditData>abcd\r\nefgh</sEditData>"), std::string::npos);

    // Pasted, and Enter with room for one character only.
    notes->SetText(NString());
    // Eleven characters pasted; the last one, "9", goes.
    notes->SimulatePaste(N("12345\r\n6789"));
    EXPECT_EQ(S(notes->Text()), "12345\r\n678");
    notes->SetText("abcdefghi");
    // With 9 of 10 characters used, an Enter needing two does not fit and is refused whole.
    notes->SetCaret(9);
    notes->SimulateKey(InputKey::Enter, true, false);
    EXPECT_EQ(S(notes->Text()), "abcdefghi");
}

TEST_F(EditTest, TheWindowTreeShowsWhatTheUserSees) {
    // One field each for a number, a read-only text, a password with lFlags 1, and a drop-down
    // whose labels contain line breaks and quotes.
    StartWith({EditField("3161.1", 3, {{"iDigits", "6"}, {"iDecs", "2"}, {"sEditData", "12.34"}}),
               EditField("3162.2", 1, {{"iChars", "10"}, {"lFlags", "128"}, {"sEditData", "Read \"me\""}}),
               EditField("3163.3", 1, {{"iChars", "10"}, {"lFlags", "1"}, {"sEditData", "s\xC3\xA9" "cr3"}}),
               EditField("3164.4", 1, {{"iChars", "3"}, {"lFlags", "16"}, {"sStatus", "(A\nB|Two\r\nlines,C|\"Sea\")"},
                                       {"sEditData", "c"}})},
              "3161.1");
    const std::string tree = S(WindowTreeText());
    const std::string number = WindowTreeLine(tree, S(IdentifierOf(Field("3161.1"))));
    EXPECT_EQ(::Field(number, "type"), "3") << number;
    EXPECT_EQ(::Field(number, "readOnly"), "0") << number;
    EXPECT_EQ(::Field(number, "text"), "\"12.34\"") << number;
    const std::string text = WindowTreeLine(tree, S(IdentifierOf(Field("3162.2"))));
    EXPECT_EQ(::Field(text, "readOnly"), "1") << text;
    // Quotes inside the text are written as backslash-quote.
    EXPECT_NE(text.find("text=\"Read \\\"me\\\"\""), std::string::npos) << text;
    // A password is not written out.
    const std::string secret = WindowTreeLine(tree, S(IdentifierOf(Field("3163.3"))));
    // The five characters of the secret are shown as asterisks, not as the text.
    EXPECT_NE(secret.find("text=\"*****\""), std::string::npos) << secret;
    // Choices are quoted as texts are: each item stays on one line.
    const std::string list = WindowTreeLine(tree, S(IdentifierOf(Field("3164.4"))));
    // Line breaks and quotes in the choices are escaped, so the item still takes one line of the
    // tree.
    EXPECT_NE(list.find("choices=\"A\\nB|Two\\r\\nlines,C|\\\"Sea\\\"\" chosen=\"C\""), std::string::npos)
        << list;
}

TEST_F(EditTest, NumbersBeyondTheirRangeKeepToItsEnd) {
    struct Case {
        const char* what;
        int flags;
        int decimals;
        const char* pasted;
        int64_t stored;
    } cases[] = {
        {"above 32 bits", 0x20, 0, "3000000000", INT32_MAX},
        {"below 32 bits", 0x20, 0, "-3000000000", INT32_MIN},
        {"the lowest number without its sign", 0, 2, "-21474836.48", INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->Reset();
        CloseConnection();
        NewApp();
        // Twelve digits let pasted values far outside 32 bits in.
        StartWith({EditField("3105.1", 3,
                             {{"iDigits", "12"}, {"iDecs", std::to_string(c.decimals)},
                              {"lFlags", std::to_string(c.flags)}})},
                  "3105.1");
        Edit("3105.1")->SimulatePaste(N(c.pasted));
        Tab("3105.1");
        EXPECT_EQ(Field("3105.1")->numberValue, c.stored);
    }
}

TEST_F(EditTest, HostileSizesAndStatusTextsAreSurvived) {
    const std::string most = "2147483647", least = "-2147483648";
    struct Case {
        const char* what;
        std::string field;
        size_t choices;
    } cases[] = {
        {"a fixed text of 2^31 characters", EditField("3231.1", 2, {{"iChars", most}, {"sEditData", "x"}}), 0},
        {"a text of 2^31 characters", EditField("3231.1", 1, {{"iChars", most}}), 0},
        {"2^31 digits", EditField("3231.1", 5, {{"iDigits", most}, {"lFlags", "40"}, {"iDecs", "2"}}), 0},
        {"2^31 lines", EditField("3231.1", 1, {{"iChars", "10"}, {"iDigits", most}}), 0},
        {"-2^31 lines", EditField("3231.1", 1, {{"iChars", "10"}, {"iDigits", least}}), 0},
        {"a width of 2^31 characters", EditField("3231.1", 1, {{"iWidth", most}, {"lFlags", "1024"}}), 0},
        {"an open list", EditField("3231.1", 1, {{"lFlags", "16"}, {"sStatus", "Pick ("}}), 0},
        {"a bar only", EditField("3231.1", 1, {{"lFlags", "16"}, {"sStatus", "(|"}}), 0},
        {"no closing bracket", EditField("3231.1", 1, {{"lFlags", "16"}, {"sStatus", "(a|b"}}), 0},
        {"empty brackets", EditField("3231.1", 3, {{"lFlags", "16"}, {"sStatus", "()"}}), 0},
        {"empty choices", EditField("3231.1", 3, {{"lFlags", "16"}, {"sStatus", "(,|)"}}), 2},
        {"a list wider than its characters", EditField("3231.1", 1, {{"lFlags", "8388624"}, {"iChars", most},
                                                                     {"sStatus", "(a|b)"}}), 1},
    };
    // Each extreme creation must leave sizes that are positive and at most INT32_MAX / 4. The text
    // must stay within 1 << 20 characters, and the choices must be the expected count, all within
    // two seconds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->Reset();
        CloseConnection();
        NewApp();
        const auto start = std::chrono::steady_clock::now();
        StartWith({c.field}, "3231.1");
        NEdit* field = Field("3231.1");
        EXPECT_GT(field->preferredWidth, 0);
        EXPECT_LE(field->preferredWidth, INT32_MAX / 4);
        EXPECT_GT(field->preferredHeight, 0);
        EXPECT_LE(field->textValue.Length(), 1 << 20);
        // "(,|)" splits at the comma into two choices, both with empty parts; "(a|b)" makes one.
        EXPECT_EQ(field->choices.size(), c.choices);
        Tab("3231.1");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST_F(EditTest, ADropDownDeletedWhileItsListIsOpen) {
    StartWith({EditField("3261.1", 1, {{"iChars", "1"}, {"lFlags", "16"}, {"sStatus", "(R|Red,G|Green)"}})}, "3261.1");
    auto* box = static_cast<ChoiceControl*>(Field("3261.1")->control);
    // The list is opened as in ADropDownListOpensUpToHalfTheScreenHigh before the deletion.
    box->SimulateKey(InputKey::Space, true, false);
    box->SimulateKey(InputKey::Space, false, false);
    for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
    ASSERT_TRUE(box->IsListOpen());
    // Takes what is pending, so the check below sees only what followed the deletion.
    Sent();
    Commands(Cmd("NEdit.delete", "3261.1"));
    for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_EQ(Field("3261.1"), nullptr);
    // Nothing mentioning the deleted field is sent after it is gone.
    EXPECT_EQ(Sent().find("3261"), std::string::npos);
}

TEST_F(EditTest, ALookupWhoseFieldTheAnswerDeletes) {
    // Pressing the button moves the focus into the field; the server's answer
    // to that move deletes the field: nothing is asked for it afterwards.
    StartWith({EditField("3271.1", 1, {{"iChars", "6"}}), EditField("3272.2", 1, {{"iChars", "6"}, {"lFlags", "8"}})},
              "3271.1");
    auto* button = static_cast<LookupControl*>(Field("3272.2")->SecondControlHandle());
    // Queued before the press, so the answer to the focus move deletes the field.
    server->Answer("commands", {Cmd("NEdit.delete", "3272.2")});
    button->SimulateHover(true);
    button->SimulateMouse(true);
    button->SimulateMouse(false);
    for (int i = 0; i < 3; ++i) ProcessPendingEvents(EventFilter::All);
    EXPECT_EQ(Field("3272.2"), nullptr);
    EXPECT_EQ(Sent().find("LookupPressed"), std::string::npos);
}

TEST_F(EditTest, CreationSizesFollowTheFont) {
    StartWith({EditField("3171.1", 3, {{"iDigits", "10"}}), EditField("3172.2", 3, {{"iDigits", "10"}, {"lFlags", "8"}}),
               EditField("3173.3", 1, {{"iChars", "20"}, {"iDigits", "3"}}), EditField("3174.4", 7, {}),
               EditField("3175.5", 1, {{"iChars", "10"}, {"lFlags", "256"}})},
              "3171.1");
    NEdit* number = Field("3171.1");
    // The look-up button adds its 15 pixels beside the control.
    EXPECT_EQ(Field("3172.2")->preferredWidth, number->preferredWidth + 15);
    EXPECT_EQ(Field("3172.2")->control->Geometry().width, number->control->Geometry().width);
    // Three lines are three times one line's text, plus the same edges.
    const int32_t edges = 2 * ReadSystemMetrics().edgeY;
    // Three lines from iDigits 3: after the edges are removed, three times one line's height.
    EXPECT_EQ(Field("3173.3")->preferredHeight - edges, 3 * (number->preferredHeight - edges));
    EXPECT_TRUE(Field("3173.3")->multiLine);
    // lFlags 256 makes the preferred height one line's text without the edges.
    EXPECT_EQ(Field("3175.5")->preferredHeight, number->preferredHeight - edges);
    EXPECT_GT(Field("3174.4")->preferredWidth, 0);
}

} // namespace
