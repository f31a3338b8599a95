/*
 * Routes the server's commands on windows to a handler per class name: InstallWindowCommands
 * registers one handler for each window class and wraps the "NApp" handler, keeping the one it
 * replaces. Each kind's handler takes "new" and its own methods, then falls through to
 * WindowCommand for the methods all windows share. Targets are turned into windows with AsWindow
 * or dynamic_cast, so a command aimed at an object of another kind does nothing. SetInterfaceFonts
 * and the application commands reach the windows through theApp.
 */
#include "ui/windows/WindowCommands.h"

#include "session/AppCommands.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "session/NApp.h"
#include "ui/platform/Services.h"
#include "ui/windows/NMainWin.h"
#include "ui/windows/NMenu.h"
#include "ui/windows/NPopupWin.h"
#include "ui/windows/NPrintWin.h"
#include "ui/windows/NTaskWin.h"
#include "ui/windows/UiState.h"
#include "xml/NXmlNode.h"

namespace {

// The "NApp" handler that was installed before AppWindowCommand. Application commands not taken
// here are passed on to it; while it is null they are dropped.
ClassHandler previousAppHandler = nullptr;

// The commands every window takes ("new" and "delete" never come here).
void WindowCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    // A target that is not a window (or is no longer one) makes every shared command a no-op.
    NWin* window = AsWindow(target);
    if (!window) return;
    if (method == "SetTitle") {
        window->SetTitle(Param(command, "sTitle"));
    } else if (method == "DoLayout") {
        // The flag is only ever set here, never cleared. bDoFlow becomes the propagate argument:
        // with it false, neither the layoutStarting hook nor a task window's re-layout of its top
        // window runs.
        ui.serverDrivenLayout = true;
        window->LayoutPass(ParamBool(command, "bDoFlow"));
    } else if (method == "DoWinLayout") {
        window->LayoutPass(ParamBool(command, "bNotResize"));
    } else if (method == "Show") {
        window->Show(ParamBool(command, "bCheckLayout"));
    } else if (method == "Hide") {
        window->Hide();
    } else if (method == "Echo") {
        // The reply carries back the iID it was given, queued as "NWin.SendEcho" from this window.
        AddInt(QueueFrom("NWin.SendEcho", window), "iID", ParamInt(command, "iID"));
    } else if (method == "ScrollTopLeft") {
        window->ScrollTopLeft();
    } else if (method == "Exit") {
        window->Exit(ParamInt(command, "iExitStatus"));
    } else if (method == "StatusBarDisplay") {
        window->StatusText(ParamInt(command, "iPart"), Param(command, "sStatus"));
    } else if (method == "StatusBarClear") {
        // Clearing a part is displaying an empty text in it.
        window->StatusText(ParamInt(command, "iPart"), NString());
    } else if (method == "SetEntry") {
        // The entry is taken as given, possibly null. This window becomes the current window
        // before RestoreFocus, because RestoreFocus acts on the current entry of the current
        // window.
        window->currentEntry = ParamItem(command, "opNEntry");
        if (theApp) theApp->currentWindow = window;
        RestoreFocus(false);
    } else if (method == "SetMessageWin") {
        if (theApp) theApp->messageWindow = window;
    } else if (method == "ClearMessageWin") {
        if (theApp) theApp->messageWindow = nullptr;
        // With the message window gone, the focus goes back to the current entry without forcing
        // it.
        RestoreFocus(false);
    } else if (method == "PutClipboard") {
        window->clipboardText = Param(command, "sClipboard");
        // The text is also kept in clipboardText, which GetClipboard overwrites with whatever the
        // clipboard then holds.
        SetClipboardText(window->clipboardText);
    } else if (method == "GetClipboard") {
        window->clipboardText = ClipboardText();
        AddText(QueueFrom("NWin.GetClipboard", window), "sClipboard", window->clipboardText);
    }
}

void MainWinCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    // The result is not kept: the window registers itself under the command's target id and
    // NApp::windows owns it.
    if (method == "new") {
        new NMainWin(TargetId(command), Param(command, "sWinID"), ParamInt(command, "lFlags"),
                     ParamInt(command, "iWidth"), ParamInt(command, "iHeight"), Param(command, "sFlags"));
        return;
    }
    if (method == "AddMenu") {
        NWin* main = AsWindow(target);
        // Menus are taken only by main windows. A missing or non-window opParentNWin passes null
        // as the menu's owner.
        if (main && main->IsMainWin()) AddMenu(main, AsWindow(ParamWindow(command, "opParentNWin")), command);
        return;
    }
    if (method == "RemoveMenu") {
        if (NWin* main = AsWindow(target); main && main->IsMainWin()) RemoveMenu(main);
        return;
    }
    if (method == "ClearSetToMinSize") {
        // ClearSetToMinSize exists only on NMainWin, hence the cast rather than AsWindow.
        if (auto* main = dynamic_cast<NMainWin*>(target))
            main->ClearSetToMinSize(ParamInt(command, "iWidth"), ParamInt(command, "iHeight"));
        return;
    }
    WindowCommand(command, method, target);
}

void TaskWinCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method == "new") {
        // A task window needs an existing parent window; without one the command creates nothing.
        if (NWin* parent = AsWindow(ParamWindow(command, "opParentNWin")))
            new NTaskWin(TargetId(command), Param(command, "sWinID"), parent, ParamInt(command, "lFlags"),
                         Param(command, "sFlags"));
        return;
    }
    WindowCommand(command, method, target);
}

void TabWinCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method == "new") {
        if (NWin* parent = AsWindow(ParamWindow(command, "opParentNWin")))
            new NTabWin(TargetId(command), Param(command, "sWinID"), parent, ParamInt(command, "lFlags"),
                        Param(command, "sFlags"));
        return;
    }
    WindowCommand(command, method, target);
}

void PopupWinCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method == "new") {
        if (NWin* parent = AsWindow(ParamWindow(command, "opParentNWin")))
            new NPopupWin(TargetId(command), Param(command, "sWinID"), parent, Param(command, "sTitle"),
                          ParamInt(command, "lFlags"), ParamInt(command, "iWidth"), ParamInt(command, "iHeight"),
                          Param(command, "sFlags"));
        return;
    }
    if (method == "NearItem") {
        if (auto* popup = dynamic_cast<NPopupWin*>(target))
            popup->anchorId = ParamItem(command, "opNItem") ? Param(command, "opNItem") : NString();
        return;
    }
    WindowCommand(command, method, target);
}

void PrintWinCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method == "new") {
        // A print window takes no parent and no sWinID.
        new NPrintWin(TargetId(command), ParamInt(command, "iPointSize"), ParamInt(command, "lPrintFlags"),
                      Param(command, "sLockName"), Param(command, "sDeviceName"), Param(command, "sPrinter"),
                      Param(command, "sDevice"));
        return;
    }
    auto* print = dynamic_cast<NPrintWin*>(target);
    // A target that is not a print window still gets the shared window methods.
    if (!print) return WindowCommand(command, method, target);
    if (method == "Open") {
        // The owner is stored before Open runs.
        print->ownerId = Param(command, "opOwnerWin");
        print->Open();
    } else if (method == "ShrinkToFit") {
        print->ShrinkToFit(ParamInt(command, "iWidth"));
    } else if (method == "Print") {
        print->Print();
    } else if (method == "Close") {
        print->Close();
    } else if (method == "SaveAs") {
        print->SaveAs(Param(command, "sName"));
    } else if (method == "Email") {
        print->Email(Param(command, "sName"), Param(command, "sTo"), Param(command, "sSubject"),
                     Param(command, "sMessage"));
    } else {
        WindowCommand(command, method, target);
    }
}

// Like SetEntry, but the window comes from opNWin rather than the target, and bSetFocus decides
// whether RestoreFocus forces the focus.
void SelectActNEntry(NXmlNode* command) {
    NWin* window = AsWindow(ParamWindow(command, "opNWin"));
    if (!window || !theApp) return;
    theApp->currentWindow = window;
    window->currentEntry = ParamItem(command, "opNEntry");
    RestoreFocus(ParamBool(command, "bSetFocus"));
}

// The application commands that act on windows; the rest go on to the
// session's own handler.
void AppWindowCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    // Each command here needs theApp. Without it, all three tests fail and the command goes on to
    // the previous handler.
    if (theApp && method == "SetFonts") {
        const NString type = Param(command, "sType");
        SetInterfaceFonts(type.Text(), ParamInt(command, "iPercent"));
    } else if (theApp && method == "LayoutWindows") {
        RunIdleLayout();
    } else if (theApp && method == "SelectActNEntry") {
        SelectActNEntry(command);
    } else if (previousAppHandler) {
        previousAppHandler(command, method, target);
    }
}

} // namespace

// When ApplySetFonts returns false, no window is marked dirty. The list holds NObject, so each
// entry is checked with dynamic_cast before MarkDirty.
void SetInterfaceFonts(const char* type, int percent) {
    if (!theApp) return;
    if (!ApplySetFonts(type, percent, theApp->mainWindow != nullptr, theApp->screenHeight, theApp->fontName,
                       theApp->fontSize))
        return;
    // Every window measures again with the new fonts and zoom.
    for (NObject* o = theApp->windows.Head(); o; o = o->Next())
        if (NWin* w = dynamic_cast<NWin*>(o)) w->MarkDirty();
}

void InstallWindowCommands() {
    // Without this guard, a second call would store AppWindowCommand as its own previous handler.
    // An application command it does not take would then call itself without end.
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetClassHandler("NWin", WindowCommand);
    SetClassHandler("NMainWin", MainWinCommand);
    SetClassHandler("NTaskWin", TaskWinCommand);
    SetClassHandler("NTabWin", TabWinCommand);
    SetClassHandler("NPopupWin", PopupWinCommand);
    SetClassHandler("NPrintWin", PrintWinCommand);
    previousAppHandler = SetClassHandler("NApp", AppWindowCommand);
}
