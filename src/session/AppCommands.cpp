/*
 * Carries out the server's commands of class NApp and provides the popups that other code uses for
 * alerts and fatal errors. AppCommand compares the method name against a fixed chain of names and
 * acts on the global theApp, the session and the process flags. Unknown methods and the
 * placeholder branches do nothing. Popups go through a replaceable hook kept in popupHook. A
 * system message box is the fallback only for ShowPopupOrMessage and FatalErrorPopup.
 */
#include "session/AppCommands.h"

#include "base/CommandLine.h"
#include "base/Dates.h"
#include "base/Process.h"
#include "base/ProcessFlags.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "session/MessageLoop.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "session/SessionStart.h"
#include "ui/platform/EventLoop.h"
#include "ui/platform/Services.h"

#include <vector>

namespace {

// Null until SetPopupHook installs a hook; while it is null, AlertPopup shows nothing.
PopupHook popupHook = nullptr;

void Init(NXmlNode* command) {
    theApp->currentWindow = nullptr;
    theApp->jumpTarget = nullptr;
    // The connection window goes; the server's own windows follow.
    NServerObject* connectionWindow = theApp->mainWindow;
    // mainWindow is cleared before the delete, so theApp never holds a pointer to the window being
    // destroyed.
    theApp->mainWindow = nullptr;
    delete connectionWindow;
    // The current showCommand is passed back unchanged, and SetIdentity rebuilds the start-up
    // document from these values.
    theApp->SetIdentity(Param(command, "sApp"), Param(command, "sName"), Param(command, "sVersion"),
                        theApp->showCommand);
    theApp->clientId = Param(command, "sClientID");
    theApp->keepAlive = ParamInt(command, "lKeepAlive");
}

// Drops every token of oldClient that starts with prefix and joins the rest with single blanks.
// The result is stored both in theApp and in the start-up document's NApp section. Example:
// "old.exe -A1 -B2" with prefix "-A" leaves "old.exe -B2".
void RemoveOldClient(const NString& prefix) {
    NString kept;
    for (const NString& token : SplitCommandText(theApp->oldClient)) {
        if (token.StartsWith(prefix.Text(), prefix.Length())) continue;
        if (!kept.IsEmpty()) kept.Append(' ');
        kept.Append(token);
    }
    theApp->oldClient = kept;
    theApp->SetStoredValue("NApp", "OldClient", kept);
}

// A wait of 0 queues a request at once. Otherwise a deadline already pending is first turned into
// an immediate request, and then ElapsedCounter() + wait replaces it. A result of 0 or less is
// stored as 1, because 0 means no deadline is pending. Example: counter 5000 and wait 200 give
// deadline 5200.
void MakeRequest(int32_t wait) {
    if (wait == 0) {
        Queue("NApp.Request");
        return;
    }
    if (theApp->requestDeadline != 0) Queue("NApp.Request");
    const int64_t deadline = static_cast<int64_t>(ElapsedCounter()) + wait;
    theApp->requestDeadline = deadline > 0 ? static_cast<uint64_t>(deadline) : 1;
}

} // namespace

// Example: oldClient "C:\a b\old.exe" -x with command run gives "C:\a b\old.exe" run -x -EXE. With
// a blank command the program text is used whole, and " -EXE" is appended in every case.
NString OldClientCommandLine(const NString& oldClient, const NString& command) {
    const NString program = oldClient.IsBlank() ? NString("vevarud.exe -EXE") : oldClient;
    NString line;
    if (command.IsBlank()) {
        line = program;
    } else {
        // The first token as written (quotes kept), then the command, then
        // the rest of the program text from its second token on.
        const int length = program.Length();
        int at = 0;
        while (at < length && (program[at] == ' ' || program[at] == '\t')) ++at;
        const int start = at;
        // program is not blank here, so at is still inside the text. An opening double quote,
        // single quote or backtick runs to the matching quote, which is kept; an unmatched quote
        // takes the rest of the text.
        if (program[at] == '"' || program[at] == '\'' || program[at] == '`') {
            const char quote = program[at++];
            while (at < length && program[at] != quote) ++at;
            if (at < length) ++at;
        } else {
            while (at < length && program[at] != ' ' && program[at] != '\t') ++at;
        }
        line = program.Mid(start, at - start);
        line.Append(' ');
        line.Append(command);
        while (at < length && (program[at] == ' ' || program[at] == '\t')) ++at;
        if (at < length) {
            line.Append(' ');
            line.Append(program.Mid(at));
        }
    }
    line.Append(" -EXE");
    return line;
}

// The methods are compared in this order.
void AppCommand(NXmlNode* command, const NString& method, NServerObject*) {
    // Commands that arrive while there is no application object are dropped.
    if (!theApp) return;
    if (method == "InUSA") {
        brandedClient = true;
    } else if (method == "NBeep") {
        Beep();
    } else if (method == "NUploadClient") {
        UploadClient(Param(command, "sClientImage"));
    } else if (method == "Init") {
        Init(command);
    } else if (method == "SetName") {
        theApp->name = Param(command, "sName");
    } else if (method == "WriteRegistry") {
        theApp->WriteSetting(Param(command, "sMainKey"), Param(command, "sKey"), Param(command, "sValue"));
    } else if (method == "SetFonts") {
        // The interface fonts come with the windows.
    } else if (method == "SetBusy") {
        SetBusyState(ParamBool(command, "bBusy"));
    } else if (method == "HideLoadingPage") {
        // No effect.
    } else if (method == "SetExitWithError") {
        // While this count is non-zero, QueueWindowEvent lets close and exit events through only
        // for the error window.
        ++fatalErrors;
    } else if (method == "SelectActNEntry") {
        // Needs the windows' current entries; comes with them.
    } else if (method == "ExecuteOldClient") {
        StartProgram(OldClientCommandLine(theApp->oldClient, Param(command, "sCommand")), false);
    } else if (method == "RemoveOldClient") {
        RemoveOldClient(Param(command, "sParam"));
    } else if (method == "PostQuitMessage") {
        // abortCommands is set on every such command, but only the first one posts a quit request.
        session.abortCommands = true;
        if (!theApp->quitPosted) {
            theApp->quitPosted = true;
            PostQuitRequest();
        }
    } else if (method == "MakeRequest") {
        MakeRequest(ParamInt(command, "lWait"));
    } else if (method == "LayoutWindows") {
        // The layout passes come with the windows.
    } else if (method == "StopSetLayoutDirty") {
        theApp->layoutSuspended = true;
    } else if (method == "StartSetLayoutDirty") {
        theApp->layoutSuspended = false;
    }
}

// --- popups -----------------------------------------------------------------------------

PopupHook SetPopupHook(PopupHook hook) {
    const PopupHook previous = popupHook;
    popupHook = hook;
    return previous;
}

void ShowPopupOrMessage(NServerObject* parent, const NString& title, const NString& text, int32_t flags) {
    // The window popup needs both a parent and a hook; otherwise flags are dropped and a system
    // message box shows the title and text.
    if (parent && popupHook) popupHook(parent, title, text, flags);
    else ShowMessageBox(title, text);
}

void FatalErrorPopup(const NString& text) {
    // Set before the popup, so that it is already in effect while the popup is shown.
    session.abortCommands = true;
    NServerObject* parent = nullptr;
    if (theApp) {
        // Here the main window ranks above the current one, the reverse of AlertPopup; without
        // theApp the parent stays null and the message box is used.
        parent = theApp->messageWindow ? theApp->messageWindow
               : theApp->mainWindow    ? theApp->mainWindow
                                       : theApp->currentWindow;
    }
    ShowPopupOrMessage(parent, "Fatal Error", text, kFatalPopupFlags);
}

void AlertPopup(const NString& text) {
    if (!theApp) return;
    NServerObject* parent = theApp->messageWindow ? theApp->messageWindow
                          : theApp->currentWindow ? theApp->currentWindow
                                                  : theApp->mainWindow;
    // There is no message-box fallback: without a parent or a hook the alert is dropped.
    if (parent && popupHook) popupHook(parent, "Alert", text, kAlertPopupFlags);
}
