// Command dispatch, the class table and the application commands that need
// no server.
#include "SessionTestSupport.h"

#include "session/AppCommands.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "session/MessageLoop.h"
#include "xml/NXmlDoc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A bare server object whose destructor sets the given flag, so a test can see when dispatch or
// Init deletes an object it was handed.
struct Thing : NServerObject {
    explicit Thing(bool* deleted = nullptr) : deleted_(deleted) {}
    ~Thing() override {
        if (deleted_) *deleted_ = true;
    }
    bool* deleted_;
};

class DispatchTest : public ::testing::Test {
protected:
    // ResetSessionState deletes theApp, so the fresh NApp must be created after it; TearDown
    // resets again so no application object outlives the test.
    void SetUp() override {
        StartOffscreenQt();
        ResetSessionState();
        SetCommandLine("/opt/zil/zilclient", "-czil");
        theApp = new NApp();
        ResetOutgoingDocument();
    }
    void TearDown() override { ResetSessionState(); }

    // Parses a document and dispatches its commands as an exchange does.
    void Run(const std::string& xml) {
        // A failed parse returns only from this helper, not from the test; the test's later
        // expectations still run and fail.
        ASSERT_TRUE(document.Parse(N(xml)));
        // Only element children are dispatched, in document order; text between commands is
        // skipped.
        for (NXmlNode* command = document.Root()->FirstChild(); command; command = command->NextSibling())
            if (command->Kind() == NXmlNode::kElement) Dispatch(command);
    }
    // Serialises the whole outgoing document, so tests search it for the commands queued so far.
    std::string Outgoing() { return S(session.outgoing->Write()); }

    NXmlDoc document;
};

// Counts what the handler of a class saw.
int handled = 0;
NServerObject* lastTarget = nullptr;
std::string lastMethod;
// Records what the class handler was given; a command that needs no target arrives here with a
// null target.
void CountingHandler(NXmlNode*, const NString& method, NServerObject* target) {
    ++handled;
    lastTarget = target;
    lastMethod = S(method);
}
int staticRuns = 0;
void CountingStatic(NXmlNode*) { ++staticRuns; }

// The class is the part before the first dot and the method the part after the last, so
// "NWin.a.b.SetTitle" gives NWin and SetTitle; a name with no dot, such as "NTerminate", is both.
TEST_F(DispatchTest, ClassAndMethodNames) {
    struct Case {
        const char* element;
        const char* className;
        const char* method;
    } cases[] = {
        {"NApp.Init", "NApp", "Init"},
        {"NTerminate", "NTerminate", "NTerminate"},
        {"static.NWebSite", "static", "NWebSite"},
        {"NWin.a.b.SetTitle", "NWin", "SetTitle"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(document.Parse(N(std::string("<commands><") + c.element + "/></commands>")));
        const NXmlNode* command = document.Root()->FirstChild();
        EXPECT_TRUE(ClassName(command).SameBytes(c.className)) << c.element;
        EXPECT_TRUE(MethodName(command).SameBytes(c.method)) << c.element;
    }
}

// The table is checked name by name in order. Lookup ignores case ("nmainwin" finds NMainWin), the
// registry field picks where targets are looked up, and an unknown name gives nullptr.
TEST_F(DispatchTest, ClassTableOrder) {
    const char* expected[] = {"NTerminate", "NApp", "NWin", "NMainWin", "NTaskWin", "NTabWin", "NPopupWin",
                              "NPrintWin", "NItem", "NStatusBar", "NTaskContainer", "NLayout", "NHBox", "NVBox",
                              "NHGrid", "NVGrid", "NEmpty", "NText", "NGraphic", "NHLine", "NVLine",
                              "NProgressBar", "NEntry", "NButton", "NEdit", "NCheckbox", "NStatusBox",
                              "NListView", "NTab", "NTreeView", "NCalendar", "NRemoteLink", "static"};
    const auto& table = CommandClasses();
    ASSERT_EQ(table.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < table.size(); ++i) EXPECT_STREQ(table[i].name, expected[i]);
    EXPECT_EQ(FindCommandClass("nmainwin")->registry, TargetRegistry::Window);
    EXPECT_EQ(FindCommandClass("NCalendar")->registry, TargetRegistry::Item);
    EXPECT_EQ(FindCommandClass("NRemoteLink")->registry, TargetRegistry::RemoteLink);
    EXPECT_EQ(FindCommandClass("NFoo"), nullptr);
}

// The prefix of each parameter name sets its type.
TEST_F(DispatchTest, ParametersAreTypedByPrefix) {
    Thing item;
    itemRegistry.Register(&item, "1044.2");
    ASSERT_TRUE(document.Parse(
        "<commands><X><sTitle>  a b </sTitle><iWidth>-42</iWidth><lFlags>1,024</lFlags><bBusy>2</bBusy>"
        "<bNo>0</bNo><wLeafID>-9000000000</wLeafID><oColor>16777215</oColor><cDataType>Nx</cDataType>"
        "<opNItem>1044.2</opNItem><opNull>NULL</opNull><iBad>abc</iBad><sData><![CDATA[<raw>]]> tail</sData>"
        "</X></commands>"));
    NXmlNode* c = document.Root()->FirstChild();
    // The name matches without case ("stitle" finds sTitle), and the text keeps its spaces.
    EXPECT_TRUE(Param(c, "stitle").SameBytes("  a b "));
    EXPECT_EQ(ParamInt(c, "iWidth"), -42);
    // The thousands separator is skipped: "1,024" reads as 1024.
    EXPECT_EQ(ParamInt(c, "lFlags"), 1024);
    // Any nonzero value is true; 2 counts as true.
    EXPECT_TRUE(ParamBool(c, "bBusy"));
    EXPECT_FALSE(ParamBool(c, "bNo"));
    EXPECT_FALSE(ParamBool(c, "bMissing"));
    EXPECT_EQ(ParamInt64(c, "wLeafID"), -9000000000LL);
    EXPECT_EQ(ParamInt(c, "oColor"), 16777215);
    EXPECT_EQ(ParamChar(c, "cDataType"), 'N');
    EXPECT_EQ(ParamChar(c, "cMissing"), 0);
    // The id resolves only through the item registry, so the window lookup of the same id finds
    // nothing.
    EXPECT_EQ(ParamItem(c, "opNItem"), &item);
    EXPECT_EQ(ParamWindow(c, "opNItem"), nullptr);
    EXPECT_EQ(ParamItem(c, "opNull"), nullptr);
    EXPECT_EQ(ParamInt(c, "iBad"), 0);
    // CDATA and the text after it join into one value.
    EXPECT_TRUE(Param(c, "sData").SameBytes("<raw> tail"));
    EXPECT_TRUE(Param(c, "sMissing").IsEmpty());
}

TEST_F(DispatchTest, TargetsAreLookedUpBeforeTheHandler) {
    // The previous handler is kept and put back at the end, so later tests get the real NWin
    // handler.
    const ClassHandler previous = SetClassHandler("NWin", CountingHandler);
    handled = 0;
    bool deleted = false;
    auto* window = new Thing(&deleted);
    windowRegistry.Register(window, "1021.1");

    // Of the five commands, the target 1021.1 is found, the unknown 77.1, the malformed "1021.1x"
    // and the missing id are ignored, and "new" runs with no target and its method name as
    // written.
    Run("<commands><NWin.SetTitle id='1021.1'><sTitle>x</sTitle></NWin.SetTitle>"
        "<NWin.SetTitle id='77.1'/><NWin.SetTitle id='1021.1x'/><NWin.SetTitle/>"
        "<nwin.new id='5.5'/></commands>");
    EXPECT_EQ(handled, 2); // the found target and "new"; unknown targets are ignored
    EXPECT_EQ(lastTarget, nullptr);
    EXPECT_EQ(lastMethod, "new");

    // delete is not passed to the class handler: it deletes the window, and the SetTitle after it
    // finds no target, so the count stays at 2.
    Run("<commands><NWin.delete id='1021.7'/><NWin.SetTitle id='1021.1'/></commands>");
    EXPECT_TRUE(deleted);
    EXPECT_EQ(handled, 2);
    SetClassHandler("NWin", previous);
}

// Static services are chosen by the method name, ignoring case in both parts, so "STATIC.nwebsite"
// runs the same handler and the unknown service is skipped: 2 runs.
TEST_F(DispatchTest, StaticServicesRunByMethodAndUnknownOnesAreIgnored) {
    const StaticHandler previous = SetStaticHandler("NWebSite", CountingStatic);
    staticRuns = 0;
    Run("<commands><static.NWebSite><sSite>x</sSite></static.NWebSite><static.NoSuchService/>"
        "<STATIC.nwebsite/></commands>");
    EXPECT_EQ(staticRuns, 2);
    SetStaticHandler("NWebSite", previous);
    EXPECT_EQ(StaticMethods().size(), 12u);
}

TEST_F(DispatchTest, UnknownClassesMethodsAndBadNumbersAreHarmless) {
    // None of these stops dispatch: the SetName at the end still takes effect.
    Run("<commands><NFoo.Bar/><NApp.NoSuchMethod/><NApp/><NItem.SetText id='abc'/>"
        "<NApp.MakeRequest><lWait>soon</lWait></NApp.MakeRequest>"
        "<NApp.SetName><sName>still here</sName></NApp.SetName></commands>");
    EXPECT_TRUE(theApp->name.SameBytes("still here"));
    // "soon" reads as 0: the request is queued at once.
    EXPECT_NE(Outgoing().find("<NApp.Request"), std::string::npos);
}

// mainWindow and currentWindow point at the same object; Init deletes it and clears both pointers.
TEST_F(DispatchTest, InitSetsIdentityClientIdAndKeepAlive) {
    bool deleted = false;
    theApp->mainWindow = new Thing(&deleted);
    theApp->currentWindow = theApp->mainWindow;
    // Method names compare without case.
    Run("<commands><NApp.init><sVersion>2.0</sVersion><sName>Shop</sName><sApp>shop</sApp>"
        "<sClientID>c-17</sClientID><lKeepAlive>60</lKeepAlive></NApp.init></commands>");
    EXPECT_TRUE(deleted);
    EXPECT_EQ(theApp->mainWindow, nullptr);
    EXPECT_EQ(theApp->currentWindow, nullptr);
    EXPECT_TRUE(theApp->clientId.SameBytes("c-17"));
    EXPECT_EQ(theApp->keepAlive, 60);
    EXPECT_TRUE(theApp->appKey.SameBytes("shop"));
    EXPECT_TRUE(theApp->StoredValue("NApp", "ClientVersion").SameBytes("2.0"));
}

// SetBusy keeps only the last value sent, and SetExitWithError counts one fatal error.
TEST_F(DispatchTest, SimpleApplicationCommands) {
    Run("<commands><NApp.InUSA/><NApp.SetName><sName>Shop</sName></NApp.SetName>"
        "<NApp.StopSetLayoutDirty/><NApp.HideLoadingPage/><NApp.NBeep/></commands>");
    EXPECT_TRUE(brandedClient);
    EXPECT_TRUE(theApp->name.SameBytes("Shop"));
    EXPECT_TRUE(theApp->layoutSuspended);
    Run("<commands><NApp.StartSetLayoutDirty/><NApp.SetBusy><bBusy>1</bBusy></NApp.SetBusy></commands>");
    EXPECT_FALSE(theApp->layoutSuspended);
    EXPECT_TRUE(theApp->busy);
    Run("<commands><NApp.SetBusy><bBusy>1</bBusy></NApp.SetBusy><NApp.SetBusy><bBusy>0</bBusy></NApp.SetBusy>"
        "</commands>");
    EXPECT_FALSE(theApp->busy);
    Run("<commands><NApp.SetExitWithError/></commands>");
    EXPECT_EQ(fatalErrors, 1);
}

// The second PostQuitMessage posts nothing more: after one pump no quit request is left.
TEST_F(DispatchTest, PostQuitMessageAbortsAndPostsTheQuitOnce) {
    Run("<commands><NApp.PostQuitMessage/><NApp.PostQuitMessage/></commands>");
    EXPECT_TRUE(session.abortCommands);
    EXPECT_TRUE(theApp->quitPosted);
    EXPECT_TRUE(QuitRequestPending());
    PumpOne(EventFilter::All);
    EXPECT_TRUE(quitRequested);
    // The quit message queues the shutdown notice for the last flush.
    EXPECT_NE(Outgoing().find("<NApp:Shutdown"), std::string::npos);
    EXPECT_FALSE(QuitRequestPending());
}

// Options starting with the given prefix are dropped without regard to case, so "-Xa", "-xb" and
// "-Xc" go, and the new line is also stored under NApp/OldClient.
TEST_F(DispatchTest, RemoveOldClientDropsOptionsAndUpdatesTheStartupDocument) {
    theApp->oldClient = "vevarud.exe -Xa -xb  -EXE -Xc";
    theApp->SetIdentity("vandorel", "Client", "1", 1);
    Run("<commands><NApp.RemoveOldClient><sParam>-X</sParam></NApp.RemoveOldClient></commands>");
    EXPECT_TRUE(theApp->oldClient.SameBytes("vevarud.exe -EXE"));
    EXPECT_TRUE(theApp->StoredValue("NApp", "OldClient").SameBytes("vevarud.exe -EXE"));
}

// The command goes right after the program name and "-EXE" at the end. An empty old client stands
// for "vevarud.exe -EXE", which is why "-EXE" appears twice. A quoted program name stays one word,
// a blank command is left out, and double spaces in the rest are kept.
TEST_F(DispatchTest, OldClientCommandLines) {
    struct Case {
        const char* oldClient;
        const char* command;
        const char* line;
    } cases[] = {
        {"", "", "vevarud.exe -EXE -EXE"},
        {"", "-Fmenu", "vevarud.exe -Fmenu -EXE -EXE"},
        {"term.exe", "-Fmenu", "term.exe -Fmenu -EXE"},
        {"term.exe -a  -b", "run", "term.exe run -a  -b -EXE"},
        {"\"my term.exe\" -a", "run", "\"my term.exe\" run -a -EXE"},
        {"term.exe -a", "  ", "term.exe -a -EXE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S(OldClientCommandLine(c.oldClient, c.command)), c.line) << c.oldClient << " / " << c.command;
}

// The program runs on its own, so the test polls its output file for up to 200 × 10 ms = 2 s.
TEST_F(DispatchTest, ExecuteOldClientStartsTheProgram) {
    ScratchDirectory dir;
    const std::string script = dir / "term.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho \"$@\" > '" << (dir / "args.txt") << "'\n";
    }
    chmod(script.c_str(), 0755);
    theApp->oldClient = N(script + " -a");
    Run("<commands><NApp.ExecuteOldClient><sCommand>run</sCommand></NApp.ExecuteOldClient></commands>");
    std::string args;
    for (int i = 0; i < 200 && args.empty(); ++i) {
        usleep(10000);
        args = ReadFileText(dir / "args.txt");
    }
    EXPECT_EQ(args, "run -a -EXE\n");
}

// A MakeRequest with a wait only sets a deadline. A second deferred one sends the pending request
// at once and sets a later deadline.
TEST_F(DispatchTest, MakeRequestDefersAndSendsAPendingOneAtOnce) {
    Run("<commands><NApp.MakeRequest><lWait>100000</lWait></NApp.MakeRequest></commands>");
    EXPECT_EQ(Outgoing().find("NApp.Request"), std::string::npos);
    EXPECT_NE(theApp->requestDeadline, 0u);
    const uint64_t first = theApp->requestDeadline;
    // A second deferred request: the pending one is due now.
    Run("<commands><NApp.MakeRequest><lWait>200000</lWait></NApp.MakeRequest></commands>");
    EXPECT_NE(Outgoing().find("NApp.Request"), std::string::npos);
    EXPECT_GT(theApp->requestDeadline, first);
}

// CRs in the message become newlines on stderr, and the popup sets abortCommands so the remaining
// commands are not run.
TEST_F(DispatchTest, FatalErrorPopupAbortsCommands) {
    testing::internal::CaptureStderr();
    FatalErrorPopup("Cannot establish the connection\rwith the server");
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(session.abortCommands);
    EXPECT_NE(shown.find("Fatal Error: Cannot establish the connection\nwith the server"), std::string::npos);
}

} // namespace
