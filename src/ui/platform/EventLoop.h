#pragma once
// The event loop of the windowing system, in the program's own terms.
//
// Client mode creates the application object once, before anything else of
// the user interface; every function below needs it and does nothing (nothing
// pending, nothing handled) without it. The gateway never creates it and so
// runs without a display.
//
// One thread. Nested loops are plain nested calls of ProcessPendingEvents and
// WaitForEvents; whoever nests keeps its own done flag.

#include <cstdint>

// Which events a pump handles.
enum class EventFilter : int32_t {
    All = 0,   // every event
    Paint = 15 // no user input and no system timers: only repainting and internal work
};

// Creates the application object (idempotent). argv[0] names the program to
// the windowing system.
void CreateApplicationObject(const char* programName);
// Deletes it with every native window that is left.
void DeleteApplicationObject();
bool ApplicationObjectExists();

// Handles the events that are waiting, without blocking. True when at least
// one event was handled.
bool ProcessPendingEvents(EventFilter filter);

enum class WaitResult {
    Handled, // events were handled (or the time-out passed)
    Quit     // the quit request was taken from the queue
};
// Waits for the next events and handles them. timeoutMs >= 0 ends the wait
// after that many milliseconds even when nothing arrived. The quit request is
// taken (and so reported) only once, by the first wait that sees it.
WaitResult WaitForEvents(EventFilter filter, int32_t timeoutMs = -1);

// Posts the quit request: the next WaitForEvents returns Quit. Also wakes a
// wait in progress.
void PostQuitRequest();
// The quit request is posted and not yet taken.
bool QuitRequestPending();

// A periodic timer that needs no window. The callback runs from the event
// loop on this thread, never while a paint-only pump is running (a tick that
// falls into one is skipped). Returns an id > 0, or 0 without the
// application object.
using SystemTimerCallback = void (*)();
int32_t StartSystemTimer(int32_t periodMs, SystemTimerCallback callback);
// Stops the timer; unknown ids are ignored.
void StopSystemTimer(int32_t id);

// The paint events the program's windows and controls have received, counted
// from the first call on (0 at the first call and without the application
// object): whoever watches the painted pictures looks again only when it
// changed.
uint64_t PaintEventCount();
