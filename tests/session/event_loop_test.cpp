// The event loop on Qt's offscreen platform: pumps and their filters, the
// quit request, system timers and nested loops.
#include "SessionTestSupport.h"

#include "session/MessageLoop.h"
#include "ui/platform/Services.h"

#include <gtest/gtest.h>


namespace {

// Counts calls made by the system timer in PaintOnlyPumpsRunNoTimers. SetUp sets it to 0 before
// each test.
int ticks = 0;
void Tick() { ++ticks; }

// FinishLoop sets this to 1 when the 20 ms timer fires. MessageLoop gets its address as the flag
// that ends the nested loop.
int32_t loopDone = 0;
void FinishLoop() { loopDone = 1; }

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartOffscreenQt();
        ResetSessionState();
        ticks = 0;
    }
    void TearDown() override { ResetSessionState(); }
};

TEST_F(EventLoopTest, TheApplicationObjectRunsOffscreen) {
    EXPECT_TRUE(ApplicationObjectExists());
    EXPECT_TRUE(HeadlessPlatform());
    const ScreenSize screen = PrimaryScreenSize();
    EXPECT_GT(screen.width, 0);
    EXPECT_GT(screen.height, 0);
}

TEST_F(EventLoopTest, PaintOnlyPumpsRunNoTimers) {
    const int32_t timer = StartSystemTimer(1, Tick);
    ASSERT_GT(timer, 0);
    // The 30 ms sleep lets the 1 ms timer come due first. This shows that the paint-only pumps
    // skip a timer that is already waiting, not one that has not fired yet.
    usleep(30000);
    Pump(EventFilter::Paint);
    PaintPump();
    EXPECT_EQ(ticks, 0);
    // Up to 50 rounds of 5 ms, 250 ms in all, give the full pump time to deliver a tick. The loop
    // stops at the first tick.
    for (int i = 0; i < 50 && ticks == 0; ++i) {
        usleep(5000);
        Pump(EventFilter::All);
    }
    EXPECT_GT(ticks, 0);
    StopSystemTimer(timer);
    // Once the timer is stopped it must not tick again, even after 20 ms and another full pump.
    const int after = ticks;
    usleep(20000);
    Pump(EventFilter::All);
    EXPECT_EQ(ticks, after);
}

TEST_F(EventLoopTest, TheQuitRequestEndsTheLoop) {
    ResetOutgoingDocument();
    PostQuitRequest();
    // A paint-only pump leaves the quit request in the queue.
    EXPECT_TRUE(Pump(EventFilter::Paint));
    EXPECT_FALSE(quitRequested);
    // The full pump returns false once it handles the quit request. The test also expects a
    // shutdown element in the outgoing document.
    EXPECT_FALSE(Pump(EventFilter::All));
    EXPECT_TRUE(quitRequested);
    EXPECT_NE(S(session.outgoing->Write()).find("<NApp:Shutdown"), std::string::npos);
    // The main loop does not start a round once quitRequested is set.
    MessageLoop(nullptr, false);
}

TEST_F(EventLoopTest, WaitEndsAtItsTimeOut) {
    const long long start = peers::NowMs();
    // A 50 ms wait with nothing pending still reports Handled. The 2 s bound only catches a wait
    // that ignores its time-out.
    EXPECT_EQ(WaitForEvents(EventFilter::All, 50), WaitResult::Handled);
    EXPECT_LT(peers::NowMs() - start, 2000);
}

TEST_F(EventLoopTest, NestedLoopEndsWithItsDoneFlag) {
    theApp = new NApp();
    loopDone = 0;
    // After 20 ms the timer sets loopDone. That alone ends the nested loop, with no quit request.
    const int32_t timer = StartSystemTimer(20, FinishLoop);
    const long long start = peers::NowMs();
    MessageLoop(&loopDone, false);
    StopSystemTimer(timer);
    EXPECT_EQ(loopDone, 1);
    EXPECT_FALSE(quitRequested);
    EXPECT_LT(peers::NowMs() - start, 5000);
}

TEST_F(EventLoopTest, NestedLoopEndsTheProcessWhenTheApplicationQuits) {
    // EXPECT_EXIT runs the block in a child process, so Qt is started again there. A quit request
    // met inside a nested loop must end that process with the application's exit code, 7.
    EXPECT_EXIT(
        {
            StartOffscreenQt();
            theApp = new NApp();
            theApp->exitCode = 7;
            loopDone = 0;
            PostQuitRequest();
            MessageLoop(&loopDone, false);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(EventLoopTest, ExitSequence) {
    theApp = new NApp();
    theApp->exitCode = 3;
    // ExitSequence returns the application's exit code, and the test expects theApp to be null and
    // both quit flags set afterwards.
    EXPECT_EQ(ExitSequence(), 3);
    EXPECT_EQ(theApp, nullptr);
    EXPECT_TRUE(quitRequested);
    EXPECT_TRUE(shuttingDown);

    // After a fatal error nothing is cleaned up and the exit code is 0.
    ResetSessionState();
    theApp = new NApp();
    theApp->exitCode = 3;
    // A single fatal error is enough for ExitSequence to return 0, keep theApp and leave
    // shuttingDown false.
    fatalErrors = 1;
    EXPECT_EQ(ExitSequence(), 0);
    EXPECT_NE(theApp, nullptr);
    EXPECT_FALSE(shuttingDown);
}

TEST_F(EventLoopTest, QueuedWindowsAreDestroyedByTheMainLoop) {
    struct Window : NServerObject {
        explicit Window(int* count) : count_(count) {}
        ~Window() override { ++*count_; }
        int* count_;
    };
    int destroyed = 0;
    auto* kept = new Window(&destroyed);
    auto* gone = new Window(&destroyed);
    // gone is queued twice and then deleted, which takes it out of the queue; its destructor alone
    // brings the count to 1. The first DestroyQueuedWindows then destroys only kept, and the
    // second finds nothing left to destroy.
    QueueWindowForDestruction(kept);
    QueueWindowForDestruction(gone);
    QueueWindowForDestruction(gone);
    delete gone; // deleted meanwhile: it leaves the queue
    EXPECT_EQ(destroyed, 1);
    DestroyQueuedWindows();
    EXPECT_EQ(destroyed, 2);
    DestroyQueuedWindows();
    EXPECT_EQ(destroyed, 2);
}

} // namespace
