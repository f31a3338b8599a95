#pragma once
// The commands of class "NApp", which act on the application as a whole,
// and the two message popups other parts use.

#include "base/NString.h"
#include "session/NRegistry.h"

#include <cstdint>

class NXmlNode;

// The handler of class "NApp" in the class table.
void AppCommand(NXmlNode* command, const NString& method, NServerObject* target);

// "ExecuteOldClient": the command line that starts the old terminal program
// (oldClient, or "vevarud.exe -EXE" when blank) with a command.
NString OldClientCommandLine(const NString& oldClient, const NString& command);

// Popup flags: the icon and buttons of the two popups.
constexpr int32_t kFatalPopupFlags = 0x1000004;
constexpr int32_t kAlertPopupFlags = 0x1000002;

// Shows a modal popup over a window. The window classes install the real
// popup; until then, and whenever there is no window to show it over, the
// caller decides (see below).
using PopupHook = void (*)(NServerObject* parent, const NString& title, const NString& text, int32_t flags);
PopupHook SetPopupHook(PopupHook hook);

// "Fatal Error": sets abortCommands, then shows text over the message
// window, else the main window, else the current window; with none of them
// (or no popup hook) in a system message box.
void FatalErrorPopup(const NString& text);
// "Alert": over the message window, else the current window, else the main
// window; with none of them nothing is shown.
void AlertPopup(const NString& text);
// The same popup over a given window, falling back to the message box; for
// the messages that must be seen before the process ends.
void ShowPopupOrMessage(NServerObject* parent, const NString& title, const NString& text, int32_t flags);
