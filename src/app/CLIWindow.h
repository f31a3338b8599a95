#pragma once
// CLIWindow: the connection window the client shows while it contacts the
// server. It is the main window until the server's "Init" replaces it, and
// the session adds its progress lines to its status box meanwhile.

#include "ui/windows/NMainWin.h"

class NLayout;
class NServerSettings;

class CLIWindow : public NMainWin {
public:
    // Builds the window and its items for the settings and connection name,
    // lays it out 325 pixels wide and shows it.
    CLIWindow(const NServerSettings& settings, const NString& connectTo);
    // Takes the status box out of the server settings.
    ~CLIWindow() override;

    NLayout* statusBox = nullptr;
};

// Adds a progress line (bold) to the connection window's status box and
// lays the window out and repaints it at once. Nothing without the window.
void AddStatusLine(const NString& line);
