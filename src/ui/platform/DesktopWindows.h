#pragma once
// The top-level windows of every program on the desktop (X11): the window
// manager's client list, or without one the root window's mapped children.
// Without an X11 display there are none.

#include "base/NString.h"

#include <cstdint>
#include <vector>

struct DesktopWindow {
    uint64_t id = 0;  // the X11 window
    NString title;    // _NET_WM_NAME (UTF-8), else WM_NAME
    int64_t pid = 0;  // _NET_WM_PID; 0 when the window does not tell
};

// At most kMaxDesktopWindows of them.
constexpr size_t kMaxDesktopWindows = 4096;
std::vector<DesktopWindow> DesktopWindows();

// Shows the window maximised (asks the window manager, and without one
// sizes it to the screen). False when there is no such top-level window.
bool MaximizeDesktopWindow(uint64_t id);
