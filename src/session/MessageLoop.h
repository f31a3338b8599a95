#pragma once
// The message loop and the pumps that keep the windows alive while the
// client waits, the windows queued for destruction, the busy state, and the
// exit sequence of client mode.

#include "session/NRegistry.h"
#include "ui/platform/EventLoop.h"

#include <cstdint>

// Handles waiting events without blocking, at most 300 rounds. Stops when
// quitRequested is set. True unless quitRequested is set.
bool Pump(EventFilter filter);
// Waits for the next events and handles them. When the wait takes the quit
// request, "NApp:Shutdown" is queued (when the session is ready) and
// quitRequested is set.
void PumpOne(EventFilter filter);
// The pump the socket layer calls while it waits: paint-only.
void PaintPump();

// The message loop. The main loop runs with no flag and singleStep false;
// modal windows pass their own done flag (the loop ends when it becomes
// non-zero). Each round handles events and then flushes the outgoing
// document (unless commands are aborted); a failed flush sets
// quitRequested. When quitRequested ends a nested loop (a done flag or
// singleStep), the exit sequence runs and the process ends.
void MessageLoop(const int32_t* doneFlag, bool singleStep);

// Runs at the start of every round of a message loop, before it waits for
// events: the windows' idle layout pass. Returns the previous hook.
using IdleHook = void (*)();
IdleHook SetIdleHook(IdleHook hook);

// A window hidden and kept until the main loop comes round; then deleted.
void QueueWindowForDestruction(NServerObject* window);
void DestroyQueuedWindows();
// Takes a window out of the queue (every NServerObject does so when it is
// deleted).
void ForgetQueuedWindow(NServerObject* window);

// "SetBusy": the busy flag and the wait cursor. The same value again does
// nothing.
void SetBusyState(bool busy);

// The exit sequence of client mode: sets quitRequested; unless a fatal error
// was counted, closes the connection and deletes the server settings and
// the application object (the exit code is the application's exitCode,
// else 0); destroys the windows queued for destruction and releases sockets
// and TLS. Returns the exit code.
int ExitSequence();
