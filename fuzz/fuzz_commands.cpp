// Fuzz target: the server's commands on windows and items, run through the
// real dispatch (RunCommands, as an exchange carries out an answer) with the
// windows on Qt's offscreen platform.
//
// The input bytes are read as a program that writes valid command
// documents: each step takes one byte for the step and a few more for its
// arguments (identifiers among the objects made so far, flags, texts). Main,
// task, tab and popup windows and items of every built kind (edit fields with
// their flags, choices and commands among them, list views with their rows
// and the server's answers with rows) are made with
// any parent, shown, hidden, deleted in any order, given texts and current
// entries, popups are opened over popups and placed next to items, and
// "NTerminate" ends the application. Between answers the message loop's
// idle pass lays the windows out. Every sequence ends with the exit sequence
// of the main loop, after which no window, item or popup may be left.
//
// ZIL_FUZZ_PRINT=1 writes each answer document to standard error, so that a
// crashing input can be read as commands (and turned into a test).
//
// A long run of one million sequences: fuzz/run.sh long (see there).
#include "base/ProcessFlags.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "session/MessageLoop.h"
#include "session/NApp.h"
#include "session/NRegistry.h"
#include "session/Session.h"
#include "ui/items/ItemCommands.h"
#include "ui/platform/EventLoop.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/windows/NWin.h"
#include "ui/windows/UiState.h"
#include "xml/NXmlDoc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr int kMaxSteps = 32;
constexpr int kMaxWindows = 6;
constexpr int kMaxItems = 32;

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool Empty() const { return n_ == 0; }
    uint8_t Byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    int Pick(int count) { return Byte() % count; }
    bool Flag() { return Byte() & 1; }

private:
    const uint8_t* p_;
    size_t n_;
};

const char* const kTexts[] = {
    "",
    "OK",
    "Customer's order & <delivery>",
    "one two three four five six seven eight nine ten eleven twelve",
    "first line\rsecond line\r\nthird",
    ("\x01" "B\x01" "bold \x01" "I\x01" "italic"),
    "see \x01Pn1\x01 here",
    "\x01Pn2\x01\x01Pn3\x01 and \x01Pn0\x01",
    "\x01Pn4\x01",
    "wrap-me-please at-the-hyphens and blanks",
    ("\x01LX1\x01" "caption"),
    "{brace}Caption",
};

const char* const kStyles[] = {
    "",
    "\x01LX1\x01",
    "\x01LCX\x01LCY\x01",
    "\x01LbA5\x01",
    "\x01LX1\x01\x01LY1\x01",
    ("\x01" "B\x01"),
};

const char* const kItemClasses[] = {"NVBox",    "NHBox", "NHGrid", "NVGrid",     "NText",       "NText",
                                    "NButton",  "NCheckbox", "NGraphic", "NHLine", "NProgressBar", "NEmpty",
                                    "NStatusBox", "NVLine", "NEdit", "NEdit", "NListView", "NListView",
                                    "NTab", "NTreeView", "NCalendar", "NStatusBar", "NTaskContainer"};

// List views: flags, columns and row counts, the server's extremes among them.
const int32_t kListFlags[] = {0, 0x1, 0x2, 0x8 | 0x4, 0x10, 0x800010, 0x200, 0x800, 0x2000, 0x4000, 0x10000, 0x400000,
                              0x2 | 0x8 | 0x800010 | 0x10000};
const char* const kListColumns[] = {"", "Name[10]", "A[KU5]|B[HN$,9]R|C[A0]N|D[D]", "Go[B* 6]|Edit[BEdit * H4]|X[L3]",
                                    "[]|[|]]|[B]|[N]|[A-3]|Chk[1]"};
const int32_t kListRows[] = {0, 1, 3, 40, 1000, 2147483647, -5};

// Edit field flags: password, case, look-up, drop-down, signed, read-only,
// null rules, notifications, prompt bits.
const int32_t kEditFlags[] = {0, 0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x100, 0x400, 0x2000 | 0x4000,
                              0x20000, 0x40000, 0x80000, 0x10 | 0x800000, 0x2000000, 0x8 | 0x80};
const char* const kEditStatus[] = {"", "(R|Red,G|Green)", "(", "(|", "(a|b", "(1|One,10|Ten,)"};

// Button flags: looks and actions, never one that opens a web page.
const int32_t kButtonFlags[] = {0, 0x100000, 0x200000, 0x20, 0x40, 0x80, 0x1, 0x2, 0x700000, 0x900000};

// Window flags of main windows and popups.
const int32_t kWindowFlags[] = {0, 0x20, 0x2, 0x6, 0x1, 0x10000, 0x200000, 0x400000, 0x1000000, 0x20 | 0x10 | 0x8};

class Sequence {
public:
    explicit Sequence(Input& in) : in_(in) { NewAnswer(); }

    // Writes and runs answers until the input ends or the application does.
    void Run() {
        for (int step = 0; step < kMaxSteps && !in_.Empty() && !quitRequested; ++step) Step();
        if (!quitRequested) EndAnswer();
    }

private:
    void NewAnswer() {
        doc_.Clear();
        root_ = doc_.SetRoot("commands");
    }

    // Carries out the answer as an exchange would, then one round of the
    // main loop: the windows queued for destruction go, the idle pass lays
    // out, and a posted quit request ends the application.
    void EndAnswer() {
        if (root_->FirstChild()) {
            if (getenv("ZIL_FUZZ_PRINT")) std::fprintf(stderr, "%s\n", doc_.Write().Text());
            RunCommands(root_);
        }
        NewAnswer();
        if (quitRequested) return;
        DestroyQueuedWindows();
        RunIdleLayout();
        if (QuitRequestPending()) {
            WaitForEvents(EventFilter::All, 0);
            quitRequested = true;
            return;
        }
        ProcessPendingEvents(EventFilter::All);
    }

    NXmlNode* Command(const char* name, const NString& id) {
        return id.IsEmpty() ? root_->AddNode(NXmlNode::kElement, name)
                            : root_->AddNode(NXmlNode::kElement, name, "id", id);
    }
    static void P(NXmlNode* command, const char* name, const NString& value) { AddText(command, name, value); }
    static void P(NXmlNode* command, const char* name, int64_t value) {
        AddText(command, name, NString::FromInt64(value));
    }

    NString NewId() {
        NString id = NString::FromInt64(++serial_);
        id.Append('.');
        id.AppendNumber(1 + in_.Pick(12));
        return id;
    }
    // One of the identifiers made so far (perhaps deleted since), or "NULL".
    NString Any(const std::vector<NString>& ids) {
        const int pick = in_.Byte();
        if (ids.empty() || pick == 255) return "NULL";
        return ids[static_cast<size_t>(pick) % ids.size()];
    }
    NString AnyWindow() { return Any(windows_); }
    NString AnyItem() { return Any(items_); }
    NString Text() { return kTexts[in_.Pick(sizeof kTexts / sizeof *kTexts)]; }
    NString Style() { return kStyles[in_.Pick(sizeof kStyles / sizeof *kStyles)]; }
    NString Name() {
        NString name("n");
        name.AppendNumber(in_.Pick(6));
        return name;
    }
    int32_t WindowFlags() { return kWindowFlags[in_.Pick(sizeof kWindowFlags / sizeof *kWindowFlags)]; }
    // Small windows: every window shown costs a picture of its size.
    int32_t Size() { return in_.Pick(4) * 50; }

    void NewWindow(int kind) {
        if (static_cast<int>(windows_.size()) >= kMaxWindows) return;
        const NString id = NewId();
        NXmlNode* c = nullptr;
        switch (kind) {
        case 0:
            c = Command("NMainWin.new", id);
            P(c, "sWinID", "main");
            P(c, "lFlags", WindowFlags());
            P(c, "iWidth", Size());
            P(c, "iHeight", Size());
            break;
        case 1:
        case 2:
            c = Command(kind == 1 ? "NTaskWin.new" : "NTabWin.new", id);
            P(c, "sWinID", "task");
            P(c, "opParentNWin", AnyWindow());
            break;
        default:
            c = Command("NPopupWin.new", id);
            P(c, "sWinID", "popup");
            P(c, "opParentNWin", AnyWindow());
            P(c, "sTitle", Text());
            P(c, "lFlags", WindowFlags());
            P(c, "iWidth", Size());
            P(c, "iHeight", Size());
            break;
        }
        P(c, "sFlags", Style());
        windows_.push_back(id);
    }

    void NewItem() {
        if (static_cast<int>(items_.size()) >= kMaxItems) return;
        const NString kind = kItemClasses[in_.Pick(sizeof kItemClasses / sizeof *kItemClasses)];
        const NString id = NewId();
        NXmlNode* c = Command((kind + ".new").Text(), id);
        if (in_.Pick(4) == 0 || items_.empty()) {
            P(c, "opNItem", "NULL");
            P(c, "opNWin", AnyWindow());
        } else {
            P(c, "opNItem", AnyItem());
        }
        P(c, "sID", Name());
        P(c, "sFlags", Style());
        P(c, "sText", Text());
        if (kind == "NButton") {
            P(c, "lFlags", kButtonFlags[in_.Pick(sizeof kButtonFlags / sizeof *kButtonFlags)]);
            P(c, "vpAssociated", AnyItem());
        } else if (kind == "NText") {
            P(c, "lFlags", in_.Pick(2) ? 0x10 : in_.Pick(16));
            P(c, "iWidth", in_.Pick(3) * 40);
        } else if (kind == "NHGrid" || kind == "NVGrid") {
            P(c, "iGrid", 1 + in_.Pick(3));
        } else if (kind == "NGraphic") {
            P(c, "lPredefined", in_.Flag() ? 0x1000002 : 0x1000004);
        } else if (kind == "NProgressBar") {
            P(c, "iTotal", 100);
            P(c, "iStep", 10);
        } else if (kind == "NCheckbox") {
            P(c, "sData", in_.Flag() ? "1" : "0");
        } else if (kind == "NEdit") {
            P(c, "cDataType", 1 + in_.Pick(7));
            P(c, "lFlags", kEditFlags[in_.Pick(sizeof kEditFlags / sizeof *kEditFlags)]);
            P(c, "iChars", static_cast<int32_t>(in_.Pick(5)) * 8 - 2);
            P(c, "iDigits", in_.Pick(12));
            P(c, "iDecs", in_.Pick(4));
            P(c, "sEditData", Text());
            P(c, "bNull", in_.Flag());
            P(c, "sStatus", kEditStatus[in_.Pick(sizeof kEditStatus / sizeof *kEditStatus)]);
            P(c, "opNText", AnyItem());
        } else if (kind == "NStatusBox") {
            P(c, "sStatus", "1");
        } else if (kind == "NCalendar") {
            P(c, "lDate", in_.Flag() ? 0 : 739000 + in_.Pick(400));
        } else if (kind == "NListView") {
            P(c, "lFlags", kListFlags[in_.Pick(sizeof kListFlags / sizeof *kListFlags)]);
            P(c, "sColumns", kListColumns[in_.Pick(sizeof kListColumns / sizeof *kListColumns)]);
            P(c, "opDropDown", in_.Pick(3) == 0 ? AnyItem() : NString("NULL"));
            P(c, "iRowLines", in_.Pick(4));
            P(c, "iRowPad", in_.Pick(3) * 3);
        } else {
            P(c, "lFlags", in_.Pick(3) == 0 ? 0x20 : 0);
        }
        P(c, "iWidth", in_.Pick(3) * 50);
        P(c, "iHeight", in_.Pick(3) * 30);
        items_.push_back(id);
    }

    void WindowCommand() {
        const NString id = AnyWindow();
        switch (in_.Pick(16)) {
        case 12: AddMenu(id); break;
        case 13: Command("NMainWin.RemoveMenu", id); break;
        case 14: {
            NXmlNode* c = Command("NWin.StatusBarDisplay", id);
            P(c, "iPart", static_cast<int32_t>(in_.Pick(6)) - 1);
            P(c, "sStatus", Text());
            break;
        }
        case 15: P(Command("NWin.StatusBarClear", id), "iPart", static_cast<int32_t>(in_.Pick(6)) - 1); break;
        case 0: P(Command("NWin.Show", id), "bCheckLayout", in_.Flag()); break;
        case 1: Command("NWin.Hide", id); break;
        case 2: P(Command("NWin.SetTitle", id), "sTitle", Text()); break;
        case 3: P(Command("NWin.DoLayout", id), "bDoFlow", in_.Flag()); break;
        case 4: P(Command("NWin.DoWinLayout", id), "bNotResize", in_.Flag()); break;
        case 5: Command("NWin.ScrollTopLeft", id); break;
        case 6: Command("NWin.SetMessageWin", id); break;
        case 7: Command("NWin.ClearMessageWin", id); break;
        case 8: P(Command("NWin.Exit", id), "iExitStatus", in_.Pick(3)); break;
        case 9: P(Command("NPopupWin.NearItem", id), "opNItem", AnyItem()); break;
        case 10: P(Command("NWin.Echo", id), "iID", in_.Byte()); break;
        default: P(Command("NMainWin.ClearSetToMinSize", id), "iWidth", Size()); break;
        }
    }

    // A menu of a few entries at levels that may jump, with separators,
    // empty texts and drop-downs, for any owner.
    void AddMenu(const NString& id) {
        static const char* const kShort[] = {"&File", "line", "LINE ", "", "&Open", "E&xit"};
        NXmlNode* c = Command("NMainWin.AddMenu", id);
        P(c, "opParentNWin", AnyWindow());
        const int count = in_.Pick(8);
        for (int i = 0; i < count; ++i) {
            NXmlNode* item = c->AddNode(NXmlNode::kElement, in_.Flag() ? "NMenuItem" : "z:NMenuItem");
            P(item, "sShort", kShort[in_.Pick(6)]);
            P(item, "sLong", Text());
            P(item, "iLevel", static_cast<int32_t>(in_.Pick(5)) - 1);
            P(item, "bIsSub", in_.Flag());
            P(item, "iID", in_.Pick(4));
        }
    }

    // Task containers and the windows they show.
    void TaskCommand() {
        const NString id = AnyItem();
        switch (in_.Pick(4)) {
        case 0:
        case 1: {
            NXmlNode* c = Command(in_.Flag() ? "NTaskContainer.SetTask" : "NTaskContainer.SetOverlayTask", id);
            P(c, "opCurNTaskWin", AnyWindow());
            P(c, "cpLabel", Text());
            break;
        }
        case 2: P(Command("NTaskContainer.SetSwitchTask", id), "opCurNTaskWin", AnyWindow()); break;
        default: {
            NXmlNode* c = Command("NItem.PositionWindow", id);
            P(c, "opNWin", AnyWindow());
            P(c, "bHidden", in_.Flag());
            break;
        }
        }
    }

    void ItemCommand() {
        const NString id = AnyItem();
        switch (in_.Pick(26)) {
        case 0: P(Command("NItem.Show", id), "bDoLayout", in_.Flag()); break;
        case 1: P(Command("NItem.Hide", id), "bDoLayout", in_.Flag()); break;
        case 2: P(Command("NItem.SetText", id), "srText", Text()); break;
        case 3: P(Command("NText.SetText", id), "srText", Text()); break;
        case 4: P(Command("NItem.SetFlags", id), "sFlags", Style()); break;
        case 5: Command("NItem.GridEnd", id); break;
        case 6: {
            NXmlNode* c = Command("NItem.SetPosition", id);
            P(c, "iXCord", in_.Pick(8) * 20);
            P(c, "iYCord", in_.Pick(8) * 20);
            break;
        }
        case 7: {
            NXmlNode* c = Command("NText.FitToSize", id);
            P(c, "iFitWidth", in_.Pick(4) * 30);
            P(c, "cFitPlace", in_.Flag() ? "C" : "S");
            break;
        }
        case 8: P(Command("NProgressBar.SetPos", id), "iPos", in_.Pick(120)); break;
        case 9: P(Command("NEntry.SetDisabled", id), "bDisabled", in_.Flag()); break;
        case 10: {
            NXmlNode* c = Command("NEntry.SetInError", id);
            P(c, "bIsInError", in_.Flag());
            P(c, "bUserError", in_.Flag());
            break;
        }
        case 11: P(Command("NButton.ProcessClicked", id), "opNWin", AnyWindow()); break;
        case 12: {
            NXmlNode* c = Command("NLayout.SetSize", id);
            P(c, "iWidth", in_.Pick(4) * 60);
            P(c, "iHeight", in_.Pick(4) * 40);
            break;
        }
        case 13: P(Command("NEdit.SetReadonly", id), "bReadonly", in_.Flag()); break;
        case 14: P(Command("NEdit.SetCharLimit", id), "iLimit", static_cast<int32_t>(in_.Pick(6)) * 4 - 1); break;
        case 15: {
            NXmlNode* c = Command("NEdit.SetStatus", id);
            P(c, "bSetFirst", in_.Flag());
            P(c, "sStatus", kEditStatus[in_.Pick(sizeof kEditStatus / sizeof *kEditStatus)]);
            break;
        }
        case 16: {
            NXmlNode* c = Command("NEdit.DisplayChangedData", id);
            P(c, "bNull", in_.Flag());
            P(c, "sEditData", Text());
            break;
        }
        case 17: {
            NXmlNode* c = Command("NListView.FillRows", id);
            P(c, "iRows", ListRows());
            P(c, "iInitialSelect", static_cast<int32_t>(in_.Pick(5)) - 1);
            P(c, "bCheckButtons", in_.Flag());
            break;
        }
        case 18: P(Command("NListView.SetNumberRows", id), "iRows", ListRows()); break;
        case 19: P(Command("NListView.UpdateRow", id), "iRow", static_cast<int32_t>(in_.Pick(5)) - 1); break;
        case 20: {
            NXmlNode* c = Command("NListView.SelectRow", id);
            P(c, "bNotifySent", in_.Flag());
            P(c, "iRow", ListRows());
            break;
        }
        case 21: P(Command("NListView.EmptyCache", id), "bRedraw", in_.Flag()); break;
        case 22: {
            // Rows asked or not, with as many cells as it comes.
            NXmlNode* c = Command("NListView.GetDataResponse", id);
            P(c, "iRows", ListRows());
            for (int n = in_.Pick(4); n > 0; --n) {
                NXmlNode* row = c->AddNode(NXmlNode::kElement, "ColumnData", "iRow", NString::FromInt(ListRows()));
                for (int cells = in_.Pick(6); cells > 0; --cells) AddText(row, "s", Text());
            }
            break;
        }
        case 23: {
            NXmlNode* c = Command("NListView.SetRowLines", id);
            P(c, "iRowPad", in_.Pick(4) * 4);
            P(c, "iRowLines", in_.Pick(4));
            break;
        }
        case 24: ViewCommand(id); break;
        default: P(Command("NLayout.SetMaxSize", id), "iWidth", in_.Pick(4) * 60); break;
        }
    }
    int32_t ListRows() { return kListRows[in_.Pick(sizeof kListRows / sizeof *kListRows)]; }

    // Tabs, trees and calendars: leaves named from a few identifiers, so
    // that commands meet the leaves made before.
    void ViewCommand(const NString& id) {
        const int64_t leaf = in_.Pick(8);
        switch (in_.Pick(16)) {
        case 0:
        case 1: {
            NXmlNode* c = Command(in_.Flag() ? "NTreeView.Add" : "NTreeView.Insert", id);
            P(c, "wAfterID", static_cast<int64_t>(in_.Pick(8)));
            P(c, "wParentID", static_cast<int64_t>(in_.Pick(8)));
            P(c, "wLeafID", leaf);
            P(c, "lFlags", in_.Pick(2));
            P(c, "iID", in_.Byte());
            P(c, "sTreeItem", in_.Flag() ? NString("{") + NString::FromInt(in_.Pick(3)) + "}Leaf" : Text());
            break;
        }
        case 2: {
            static const char* const kLeafCommands[] = {"Delete", "Show", "Hide", "Expand", "Collapse", "Select",
                                                        "ClearForegroundColor", "ClearBackgroundColor"};
            const NString name = NString("NTreeView.") + kLeafCommands[in_.Pick(8)];
            P(Command(name.Text(), id), "wLeafID", leaf);
            break;
        }
        case 3: {
            NXmlNode* c = Command(in_.Flag() ? "NTreeView.SetForegroundColor" : "NTreeView.SetBackgroundColor", id);
            P(c, "wLeafID", leaf);
            P(c, "oColor", in_.Pick(3) * 0x7F);
            break;
        }
        case 4: {
            NXmlNode* c = Command("NTreeView.SetText", id);
            P(c, "wLeafID", leaf);
            P(c, "sText", Text());
            break;
        }
        case 5: {
            NXmlNode* c = Command("NTreeView.ExpandAllName", id);
            P(c, "sName", in_.Flag() ? "*a|C" : Text());
            P(c, "sIgnore", in_.Flag() ? "{" : "");
            break;
        }
        case 6: P(Command(in_.Flag() ? "NTreeView.ExpandAll" : "NTreeView.Empty", id), "iLevels", in_.Pick(3)); break;
        case 7: P(Command("NTreeView.ExpandAllBackground", id), "oColor", in_.Pick(3) * 0x7F); break;
        case 8: {
            if (in_.Flag()) {
                NXmlNode* c = Command("NTreeView.CreateImages", id);
                P(c, "iExtraSpace", static_cast<int32_t>(in_.Pick(3)) * 1000 - 1000);
                P(c, "iExtraImages", in_.Pick(3));
            } else {
                P(Command("NTreeView.AddImage", id), "sImage", Text());
            }
            break;
        }
        case 9:
        case 10: {
            NXmlNode* c = Command(in_.Flag() ? "NTab.AddItem" : "NTab.SelectItem", id);
            P(c, "sLabel", Text());
            P(c, "iPos", static_cast<int32_t>(in_.Pick(5)) - 1);
            break;
        }
        case 11: {
            static const char* const kTabCommands[] = {"DeleteItem", "DeleteAllItems", "ChangeItem", "SetWindowSize",
                                                       "PaintTab", "AllowTabResponse"};
            const NString name = NString("NTab.") + kTabCommands[in_.Pick(6)];
            NXmlNode* c = Command(name.Text(), id);
            P(c, "iPos", static_cast<int32_t>(in_.Pick(5)) - 1);
            P(c, "sLabel", Text());
            P(c, "bAllowTab", in_.Flag());
            break;
        }
        case 12: P(Command(in_.Flag() ? "NTab.SetCurrentTabWin" : "NTab.DeleteTabWin", id), "opNTabWin", AnyWindow()); break;
        case 13: {
            NXmlNode* c = Command("NCalendar.SetDayState", id);
            P(c, "iMonths", static_cast<int32_t>(in_.Pick(16)) - 1);
            for (int i = 0; i < 14; ++i) {
                const NString name = NString("oState") + NString::FromInt(i);
                P(c, name.Text(), static_cast<int64_t>(in_.Byte()) * 0x01010101);
            }
            break;
        }
        default: Command(in_.Flag() ? "NCalendar.SendDate" : "NCalendar.DisplayDayState", id); break;
        }
    }

    void Step() {
        switch (in_.Pick(16)) {
        case 0: NewWindow(0); break;
        case 1: NewWindow(1 + in_.Pick(2)); break;
        case 2:
        case 3: NewWindow(3); break;
        case 4:
        case 5:
        case 6: NewItem(); break;
        case 7: Command("NWin.delete", AnyWindow()); break;
        case 8: Command("NItem.delete", AnyItem()); break;
        case 9: WindowCommand(); break;
        case 10:
            if (in_.Pick(5) == 0) TaskCommand();
            else ItemCommand();
            break;
        case 11: {
            NXmlNode* c = Command("NWin.SetEntry", AnyWindow());
            P(c, "opNEntry", AnyItem());
            break;
        }
        case 12: {
            NXmlNode* c = Command("NApp.SelectActNEntry", NString());
            P(c, "opNWin", AnyWindow());
            P(c, "opNEntry", AnyItem());
            P(c, "bSetFocus", in_.Flag());
            break;
        }
        case 13:
            if (in_.Pick(4) == 0) {
                Command("NTerminate", NString());
                EndAnswer();
            } else {
                Command(in_.Flag() ? "NApp.StopSetLayoutDirty" : "NApp.StartSetLayoutDirty", NString());
            }
            break;
        default: EndAnswer(); break;
        }
    }

    Input& in_;
    NXmlDoc doc_{"1.0", "UTF-8"};
    NXmlNode* root_ = nullptr;
    std::vector<NString> windows_;
    std::vector<NString> items_;
    int64_t serial_ = 1000;
};

// The application as the start-up leaves it. Main windows take the size
// the server asks for (a stored normal placement) unless maximised says
// otherwise: a maximised window costs a screen-sized picture to paint.
void StartApp(bool maximised, bool noPump) {
    theApp = new NApp();
    theApp->name = "Fuzz";
    theApp->startupDocument = std::make_unique<NXmlDoc>("1.0", "UTF-8");
    theApp->SetStoredValue("User", "WinState", maximised ? "Maximize" : "Normal");
    ResetInterfaceFonts();
    session = SessionState();
    ResetOutgoingDocument();
    session.noPump = noPump;
    quitRequested = false;
    shuttingDown = false;
    fatalErrors = 0;
    ui.serverDrivenLayout = false;
}

bool RegistryEmpty(const NRegistry& registry) {
    for (int32_t slot = 0; slot < registry.SlotCount(); ++slot)
        if (registry.ObjectAt(slot)) return false;
    return true;
}

} // namespace

// Allocation stacks of a few frames instead of 30, and new blocks not
// filled: the stack depot stays small, so an allocation stays cheap over a
// long run (the faulting access is reported with its whole stack; run a
// crashing input again with ASAN_OPTIONS=malloc_context_size=30 to see
// where its block was made and freed in full).
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=4:max_malloc_fill_size=0:allocator_release_to_os_interval_ms=-1";
}

// Leaks of the system's font library, which keeps its configuration for the
// life of the process, are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The main window saves its placement when it goes: here into a place
    // that cannot be written, so the user's settings stay as they are and
    // a sequence costs no file writes (failing writes are silent).
    setenv("XDG_CONFIG_HOME", "/dev/null/fuzz_commands", 1);
    CreateApplicationObject("fuzz_commands");
    InstallUserInterface();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Mostly without the paint pump between the commands of an answer (a
    // session setting too): the windows are then painted once per answer.
    const uint8_t mode = in.Byte();
    StartApp(mode % 32 == 0, mode % 4 != 0);
    Sequence(in).Run();
    // The end of the application, as the main loop ends it.
    ExitSequence();
    Check(theApp == nullptr);
    Check(ui.openPopups.empty() && !ui.focusFrameEntry && !ui.wheelTarget && !ui.lastEntered);
    Check(RegistryEmpty(windowRegistry) && RegistryEmpty(itemRegistry));
    // The native windows retired meanwhile go now.
    while (QuitRequestPending()) WaitForEvents(EventFilter::All, 0);
    ProcessPendingEvents(EventFilter::All);
    return 0;
}
