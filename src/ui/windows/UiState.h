#pragma once
// The user-interface state the application keeps beside NApp: open modal
// popups, the wheel target, the server-driven layout switch and the
// system metrics read at start.

#include "ui/platform/Services.h"

#include <cstdint>
#include <vector>

class LayoutNode;
class NWin;
class Painter;

struct UiState {
    std::vector<NWin*> openPopups;   // every open popup, oldest first; each is modal
    NWin* wheelTarget = nullptr;     // the window the wheel scrolls
    NWin* lastEntered = nullptr;     // the window the mouse entered last
    bool serverDrivenLayout = false; // "DoLayout" was used: the server lays windows out
    bool certificatePopupOpen = false; // while set, ExitWindow runs Exit directly
    uint64_t lastPopupClose = 0;     // elapsed counter when a popup last closed
    SystemMetrics metrics;           // read when the first window is made
    bool metricsRead = false;
    // Puts the keyboard focus back on the current entry of the current
    // window (force: even when no control of the program has it). Installed
    // by the entries; nothing without them.
    void (*restoreFocus)(bool force) = nullptr;
    // The focused entry that carries the focus frame (an edit field), or null.
    LayoutNode* focusFrameEntry = nullptr;
    // Draws over a window's items once they are painted (the focus frame);
    // client coordinates. Installed by the entries.
    void (*paintOverlay)(NWin* window, Painter& painter) = nullptr;
    // Runs when a window's layout pass starts (not a nested one): the list
    // views send their pending row-check events. Installed by the items.
    void (*layoutStarting)(NWin* window) = nullptr;
    // Runs after every window layout pass and idle pass (the window tree
    // writes its file); null when no window tree runs.
    void (*afterLayout)() = nullptr;
};

extern UiState ui;

// The system metrics (read once).
const SystemMetrics& Metrics();
// Asks the entries to put the focus back (nothing without them).
void RestoreFocus(bool force = false);
