#pragma once
// The server's commands on windows: class "NWin" (any window) and the
// classes of the window kinds, plus the application commands that act on
// windows ("SetFonts", "LayoutWindows", "SelectActNEntry").

// Gives the window classes and those application commands their handlers
// in the dispatch table. Idempotent.
void InstallWindowCommands();

// "SetFonts" for a type and a percentage, then the windows laid out anew.
void SetInterfaceFonts(const char* type, int percent);
