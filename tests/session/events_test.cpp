// Events: their form, their values and the rules that decide whether they
// may be queued.
#include "SessionTestSupport.h"

#include "session/Events.h"
#include "xml/NXmlDoc.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// An empty server object. Registering it in a registry gives it an identifier that events can
// carry.
struct Thing : NServerObject {};

class EventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSessionState();
        theApp = new NApp();
    }
    void TearDown() override { ResetSessionState(); }
    // The outgoing document written out as text, for searching by substring.
    std::string Outgoing() { return S(session.outgoing->Write()); }
};

TEST_F(EventsTest, NothingIsQueuedBeforeTheSessionIsReady) {
    // Before ResetOutgoingDocument the session is not ready and Queue returns null. After it,
    // Queue returns the new event node and the document has content.
    EXPECT_EQ(Queue("NApp:KeepAlive"), nullptr);
    ResetOutgoingDocument();
    EXPECT_TRUE(SessionReady());
    EXPECT_FALSE(OutgoingHasContent());
    EXPECT_NE(Queue("NApp:KeepAlive"), nullptr);
    EXPECT_TRUE(OutgoingHasContent());
}

TEST_F(EventsTest, ValuesAreWrittenByType) {
    ResetOutgoingDocument();
    Thing window, item;
    windowRegistry.Register(&window, "1021.1");
    itemRegistry.Register(&item, "1044.3b");
    // QueueFrom writes the raiser's identifier, here "1021.1" from the window registry, into the
    // event's id attribute.
    NXmlNode* event = QueueFrom("NWin.EventHandler", &window);
    // Each Add call writes one child element whose text depends on its type. An object becomes its
    // identifier or "NULL", a bool becomes 1 or 0, and a 64-bit integer is written in full beyond
    // the 32-bit range.
    AddObject(event, "opNItem", &item);
    AddInt(event, "uiMsg", -16);
    AddInt64(event, "wParam1", 9000000000LL);
    AddBool(event, "bTrue", true);
    AddBool(event, "bFalse", false);
    AddObject(event, "opNone", nullptr);
    AddText(event, "sText", "a < b & \"c\"");
    AddText(nullptr, "sIgnored", "x"); // a dropped event takes no parameters

    // The document is parsed back rather than searched as text, so the <, & and quotes in sText
    // must survive the escaping round trip.
    NXmlDoc parsed;
    ASSERT_TRUE(parsed.Parse(session.outgoing->Write()));
    NXmlNode* e = parsed.Root()->FirstChild();
    EXPECT_TRUE(e->Name().SameBytes("NWin.EventHandler"));
    EXPECT_TRUE(e->Attribute("id").SameBytes("1021.1"));
    EXPECT_TRUE(e->ChildText("opNItem").SameBytes("1044.3b"));
    EXPECT_TRUE(e->ChildText("uiMsg").SameBytes("-16"));
    EXPECT_TRUE(e->ChildText("wParam1").SameBytes("9000000000"));
    EXPECT_TRUE(e->ChildText("bTrue").SameBytes("1"));
    EXPECT_TRUE(e->ChildText("bFalse").SameBytes("0"));
    EXPECT_TRUE(e->ChildText("opNone").SameBytes("NULL"));
    EXPECT_TRUE(e->ChildText("sText").SameBytes("a < b & \"c\""));
}

TEST_F(EventsTest, EventsKeepTheirOrderAndObjectsWithoutIdentifierRaiseNothing) {
    ResetOutgoingDocument();
    auto box = std::make_unique<Thing>();
    itemRegistry.Register(box.get(), "50.2");
    QueueFrom("NCheckbox.Checked", box.get());
    QueueFrom("NCheckbox.Unchecked", box.get());
    Thing unnamed;
    // An object that was never registered has no identifier, so QueueFrom queues nothing and
    // returns null. The root keeps exactly the two checkbox events.
    EXPECT_EQ(QueueFrom("NCheckbox.Checked", &unnamed), nullptr);
    // Destroying the box after queuing leaves both written events carrying "50.2", in the order
    // they were queued.
    box.reset();
    const std::string text = Outgoing();
    const size_t checked = text.find("<NCheckbox.Checked id=\"50.2\"");
    const size_t unchecked = text.find("<NCheckbox.Unchecked id=\"50.2\"");
    ASSERT_NE(checked, std::string::npos);
    ASSERT_NE(unchecked, std::string::npos);
    EXPECT_LT(checked, unchecked);
    EXPECT_EQ(session.outgoing->Root()->ChildCount(), 2);
}

TEST_F(EventsTest, WindowClosingRules) {
    Thing window, errorWindow;
    windowRegistry.Register(&window, "7.1");
    windowRegistry.Register(&errorWindow, "8.2");
    // Each case sets readiness, abort, fatal-error count and raiser, and states whether
    // "NWin.WindowClose" may be queued.
    struct Case {
        const char* what;
        bool ready;
        bool abort;
        int fatal;
        const NServerObject* raiser;
        bool closeQueued;
    } cases[] = {
        {"normal", true, false, 0, &window, true},
        {"aborted", true, true, 0, &window, false},
        {"not ready", false, false, 0, &window, false},
        {"after a fatal error", true, false, 1, &window, false},
        {"the error window after a fatal error", true, false, 1, &errorWindow, true},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh SessionState, and only the ready cases get an outgoing
        // document.
        session = SessionState();
        if (c.ready) ResetOutgoingDocument();
        session.abortCommands = c.abort;
        fatalErrors = c.fatal;
        // After a fatal error, only the registered error window may still queue its close event.
        // An aborted session queues no close at all, even when ready.
        theApp->errorWindow = &errorWindow;
        EXPECT_EQ(QueueWindowEvent("NWin.WindowClose", c.raiser) != nullptr, c.closeQueued) << c.what;
        // Without an open connection "NWin.ExitWindow" never goes.
        EXPECT_EQ(QueueWindowEvent("NWin.ExitWindow", c.raiser), nullptr) << c.what;
        // Other window events follow the plain rules.
        EXPECT_EQ(QueueWindowEvent("NWin.SendEcho", c.raiser) != nullptr, c.ready) << c.what;
    }
    fatalErrors = 0;
}

TEST_F(EventsTest, JumpToEntry) {
    ResetOutgoingDocument();
    Thing a, b;
    itemRegistry.Register(&a, "60.1");
    itemRegistry.Register(&b, "61.2");
    theApp->messageWindow = &a; // no flush now: the event stays queued
    // The target equals the current entry given as the second argument, so nothing is queued and
    // the callback is not needed.
    JumpToNEntry(&a, &a, nullptr);
    EXPECT_FALSE(OutgoingHasContent()); // already the current entry

    static int commits = 0;
    commits = 0;
    // The callback runs once and returns true. The jump target then becomes b, and the queued
    // event names b by its identifier, "61.2".
    JumpToNEntry(&b, &a, [](NServerObject*) {
        ++commits;
        return true;
    });
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(theApp->jumpTarget, &b);
    NXmlNode* event = session.outgoing->Root()->FirstChild();
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->Name().SameBytes("NApp.JumpToNEntry"));
    EXPECT_TRUE(event->ChildText("opNEntry").SameBytes("61.2"));

    // A committing entry that goes away abandons the jump.
    ResetOutgoingDocument();
    // A callback returning false abandons the jump, and no event is queued.
    JumpToNEntry(&a, &b, [](NServerObject*) { return false; });
    EXPECT_FALSE(OutgoingHasContent());
    // Cleared so that later tests in this process find no message window.
    theApp->messageWindow = nullptr;
}

} // namespace
