/*
 * Builds task and tab windows as frameless native children of the parent's native window and adds
 * them to the parent's childWindows, where the parent's destructor and the idle layout reach them.
 * A task window closes through Exit, clearing the help text in a status bar first; both kinds drop
 * their pointer to the hosting item when ForgetNode reports that item gone.
 */
#include "ui/windows/NTaskWin.h"

#include "session/NApp.h"
#include "ui/platform/Services.h"

namespace {

// Every frame element is switched off, so only the client area shows inside the parent.
NativeWindowStyle ChildStyle() {
    NativeWindowStyle s;
    s.caption = s.sizingFrame = s.systemMenu = s.minimizeBox = s.maximizeBox = false;
    s.frameless = true;
    return s;
}

} // namespace

NTaskWin::NTaskWin(const NString& registryId, const NString& id, NWin* parentWindow, int32_t windowFlags,
                   const NString& styleFlags)
    : NWin(registryId, id, parentWindow, windowFlags, styleFlags) {
    // Without a parent the native window has no owner and is neither listed nor sized here.
    CreateNative(NativeWindowKind::Child, parent ? parent->Native() : nullptr, ChildStyle());
    if (parent) {
        parent->childWindows.push_back(this);
        native->SetGeometry(0, 0, parent->clientWidth, parent->clientHeight);
    }
    native->Raise();
    // Read after the geometry is set, so the client size matches the parent's client area.
    ReadClientSize();
}

bool NTaskWin::Exit(int32_t /*status*/) {
    if (container) {
        // The help text of the task goes with it; the container looks its
        // tasks up by identifier and so finds this one no more.
        NWin* holder = container->window;
        // The status bar of the container's window if it has one, otherwise the main window; when
        // neither exists nothing is cleared.
        NWin* target = holder && holder->statusBar ? holder : (theApp ? AsWindow(theApp->mainWindow) : nullptr);
        if (target) target->StatusText(2, NString());
    }
    if (parent && parent->Native()) parent->Native()->Invalidate();
    // The destructor takes the window out of the parent's list; no member may be touched after
    // this line.
    delete this;
    return true;
}

void NTaskWin::ForgetNode(const LayoutNode* node) {
    NWin::ForgetNode(node);
    if (container == node) container = nullptr;
}

NTabWin::NTabWin(const NString& registryId, const NString& id, NWin* parentWindow, int32_t windowFlags,
                 const NString& styleFlags)
    : NWin(registryId, id, parentWindow, windowFlags, styleFlags) {
    // Unlike a task window, a tab window is listed in its parent but not sized to it.
    CreateNative(NativeWindowKind::Child, parent ? parent->Native() : nullptr, ChildStyle());
    if (parent) parent->childWindows.push_back(this);
    native->SetGeometry(0, 0, 0, 0);
    native->Raise();
    ReadClientSize();
}

NColour NTabWin::BackgroundColour() const { return SystemColourOf(SystemColour::ButtonFace); }

void NTabWin::ForgetNode(const LayoutNode* node) {
    NWin::ForgetNode(node);
    if (tabItem == node) tabItem = nullptr;
}
