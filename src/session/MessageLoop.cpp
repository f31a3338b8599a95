/*
 * Drives client-mode event handling. Pump and PumpOne process window events, MessageLoop
 * alternates between waiting for events and flushing the outgoing document, and ExitSequence tears
 * the client down. Queued windows are deleted only by a loop with no done flag and no single step,
 * and by the exit sequence.
 */
#include "session/MessageLoop.h"

#include "session/NServerSettings.h"
#include "base/Dates.h"
#include "base/Error.h"
#include "base/ProcessFlags.h"
#include "session/Events.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/platform/Services.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Windows waiting for destruction. A window deleted meanwhile by other means
// takes itself out (ForgetQueuedWindow).
std::vector<NServerObject*> destructionQueue;

constexpr int kMaxPumpRounds = 300;

IdleHook idleHook = nullptr;

void HandleQuit() {
    if (SessionReady()) Queue("NApp:Shutdown");
    quitRequested = true;
}

} // namespace

bool Pump(EventFilter filter) {
    for (int round = 0; round < kMaxPumpRounds && !quitRequested; ++round) {
        // With the full filter, a pending quit request is taken through PumpOne, whose wait turns
        // it into HandleQuit. The loop then ends on quitRequested.
        if (filter == EventFilter::All && QuitRequestPending()) {
            PumpOne(filter);
            continue;
        }
        if (!ProcessPendingEvents(filter)) break;
    }
    return !quitRequested;
}

void PumpOne(EventFilter filter) {
    if (WaitForEvents(filter) == WaitResult::Quit) HandleQuit();
}

void PaintPump() { Pump(EventFilter::Paint); }

void MessageLoop(const int32_t* doneFlag, bool singleStep) {
    const bool nested = doneFlag || singleStep;
    while (!quitRequested) {
        if (doneFlag && *doneFlag) break;
        if (!nested) DestroyQueuedWindows();
        if (idleHook) idleHook();
        const uint64_t deadline = theApp ? theApp->requestDeadline : 0;
        if (!session.abortCommands && OutgoingHasContent()) {
            // Events wait to be sent: handle what is there, without waiting.
            Pump(EventFilter::All);
        } else if (deadline && !session.abortCommands) {
            // A deferred request is pending: wait no longer than its deadline.
            const uint64_t now = ElapsedCounter();
            // The wait is rounded up: 25 counter units left give (25 + 9) / 10 = 3. A passed
            // deadline gives 0, so the wait returns at once and the Flush below queues the
            // request.
            const int32_t waitMs = now >= deadline ? 0 : static_cast<int32_t>((deadline - now + 9) / 10);
            if (WaitForEvents(EventFilter::All, waitMs) == WaitResult::Quit) HandleQuit();
        } else {
            PumpOne(EventFilter::All);
        }
        if (!session.abortCommands && !Flush()) quitRequested = true;
        if (singleStep) break;
    }
    // A nested loop never returns after a quit. It runs the exit sequence, flushes standard output
    // and error, and ends the process with the exit code.
    if (quitRequested && nested) {
        const int code = ExitSequence();
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(code);
    }
}

IdleHook SetIdleHook(IdleHook hook) {
    const IdleHook previous = idleHook;
    idleHook = hook;
    return previous;
}

void QueueWindowForDestruction(NServerObject* window) {
    if (!window) return;
    for (NServerObject* queued : destructionQueue)
        if (queued == window) return;
    destructionQueue.push_back(window);
}

void ForgetQueuedWindow(NServerObject* window) {
    for (size_t i = 0; i < destructionQueue.size(); ++i) {
        if (destructionQueue[i] == window) {
            destructionQueue.erase(destructionQueue.begin() + static_cast<long>(i));
            return;
        }
    }
}

void DestroyQueuedWindows() {
    // Each deletion takes the window out of the queue.
    while (!destructionQueue.empty()) delete destructionQueue.front();
}

void SetBusyState(bool busy) {
    if (!theApp || theApp->busy == busy) return;
    theApp->busy = busy;
    SetWaitCursor(busy);
}

int ExitSequence() {
    quitRequested = true;
    int code = 0;
    // After a fatal error, the application object and settings are kept; only the queued windows
    // and process resources go.
    if (fatalErrors == 0) {
        shuttingDown = true;
        CloseConnection();
        if (theApp) code = theApp->exitCode;
        delete serverSettings;
        serverSettings = nullptr;
        delete theApp;
        theApp = nullptr;
    }
    DestroyQueuedWindows();
    ReleaseProcessResources();
    return code;
}
