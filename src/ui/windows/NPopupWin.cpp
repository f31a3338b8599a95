#include "ui/windows/NPopupWin.h"

#include "base/Dates.h"
#include "session/NApp.h"
#include "ui/platform/Services.h"
#include "ui/windows/UiState.h"

#include <algorithm>

namespace {

// The native window of the top-level window around a window (popups are
// owned by top-level windows).
NativeWindow* OwnerOf(NWin* window) {
    NWin* w = window;
    while (w && w->parent && !w->IsPopupWin() && !w->IsMainWin()) w = w->parent;
    return w ? w->Native() : nullptr;
}

} // namespace

NPopupWin::NPopupWin(const NString& registryId, const NString& id, NWin* parentWindow, const NString& popupTitle,
                     int32_t windowFlags, int32_t width, int32_t height, const NString& styleFlags)
    : NWin(registryId, id, parentWindow, windowFlags, styleFlags) {
    title = popupTitle;
    ui.openPopups.push_back(this);
    if (theApp) theApp->currentWindow = this;

    if (!(flags & kNoZoom) || interfaceFonts.forceZoom) {
        width = ZoomLength(width);
        height = ZoomLength(height);
    }
    int32_t margin = 15;
    NWin* main = theApp ? AsWindow(theApp->mainWindow) : nullptr;
    if (main && main->Native() && (flags & (kFillMain | kFullHeight))) {
        const NRect outer = main->Native()->Geometry();
        if (flags & kFillMain) {
            width = outer.width - 10;
            height = outer.height - 10;
            margin = 5;
        } else {
            height = outer.height - 10;
        }
    }
    const int32_t screenW = theApp ? theApp->screenWidth : 0;
    const int32_t screenH = theApp ? theApp->screenHeight : 0;
    if (screenW > 0 && width > screenW - 2 * margin) {
        width = screenW - 2 * margin;
        firstLayoutPending = false;
    }
    if (screenH > 0 && height > screenH - margin - 30) {
        height = screenH - margin - 30;
        firstLayoutPending = false;
    }
    x = y = margin;
    CreateNative(NativeWindowKind::OwnedPopup, OwnerOf(parent), StyleOfFlags(flags, true));
    native->SetTitle(title.IsBlank() && theApp ? theApp->name : title);
    native->SetGeometry(x, y, width > 0 ? width : 0, height > 0 ? height : 0);
    ReadClientSize();
}

NPopupWin::~NPopupWin() {
    closing = true;
    ui.lastPopupClose = ElapsedCounter();
    // The popups opened over this one go first.
    ClosePopups();
    if (theApp && theApp->currentWindow == this) theApp->currentWindow = nullptr;
    // A parent that is going itself takes nothing back.
    if (parent && !parent->closing) {
        if (parent->Native()) parent->Native()->Invalidate();
        if (theApp && !theApp->currentWindow) theApp->currentWindow = parent;
    }
    // No longer modal: the windows underneath take input again. The program
    // had the keyboard in this popup: it goes on in the window underneath
    // (nothing else would give it there without a window manager).
    ui.openPopups.erase(std::remove(ui.openPopups.begin(), ui.openPopups.end(), this), ui.openPopups.end());
    RestoreFocus(ProgramIsActive());
}

bool NPopupWin::Exit(int32_t status) {
    exitStatus = status;
    delete this;
    return true;
}

void NPopupWin::PlaceAtFirstSizing(int32_t width, int32_t height, int32_t& newX, int32_t& newY) {
    const int32_t screenW = theApp ? theApp->screenWidth : 0;
    const int32_t screenH = theApp ? theApp->screenHeight : 0;
    NWin* owner = parent;
    // Looked up now: the server may have deleted the item since "NearItem".
    auto* anchor = dynamic_cast<LayoutNode*>(FindItem(anchorId));
    if (owner && anchor && owner->Native()) {
        // Below the anchor, kept 10 pixels inside the parent's client area.
        const LayoutContext ctx = owner->MakeContext();
        int32_t ax = anchor->left - owner->hScrollPos;
        int32_t ay = anchor->top + anchor->OuterHeight(ctx) + anchor->extraHeight - owner->vScrollPos;
        if (ax + width > owner->clientWidth - 10) ax = owner->clientWidth - 10 - width;
        if (ay + height > owner->clientHeight - 10) ay = owner->clientHeight - 10 - height;
        if (ax < 0) ax = 0;
        if (ay < 0) ay = 0;
        // Through the windows between the parent and its top window.
        NWin* w = owner;
        while (w) {
            const NRect r = w->Native() ? w->Native()->Geometry() : NRect{w->x, w->y, 0, 0};
            ax += r.x;
            ay += r.y;
            if (!w->parent || w->IsPopupWin() || w->IsMainWin()) break;
            w = w->parent;
        }
        newX = ax;
        newY = ay;
        return;
    }
    if (!owner || !owner->Native()) {
        newX = x;
        newY = y;
        return;
    }
    NWin* top = owner->TopWindow();
    const NRect p = top->Native() ? top->Native()->Geometry() : NRect{top->x, top->y, 0, 0};
    newX = p.x + (p.width - width - frameWidth) / 2;
    newY = p.y + (p.height - height - frameHeight) / 2;
    const bool parentOnScreen = screenW <= 0 || (p.x < screenW && p.y < screenH && p.Right() > 0 && p.Bottom() > 0);
    if (parentOnScreen) {
        const int32_t maxX = screenW - width - 20;
        const int32_t maxY = screenH - Metrics().menuHeight - height - 40;
        if (screenW > 0 && newX > maxX) newX = maxX;
        if (screenH > 0 && newY > maxY) newY = maxY;
        if (newX < 15) newX = 15;
        if (newY < 15) newY = 15;
    }
}
