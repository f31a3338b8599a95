/*
 * Creates the application's top-level window, restoring its position, size and maximised state
 * from the "User" stored values, and the destructor writes them back. The constructor sets a
 * default origin of 10,10, creates the native window and then calls Place. Holding Shift at
 * creation makes Place ignore the stored values. ClearSetToMinSize later leaves the content-size
 * start mode, reapplying the style and the full stored placement. The first NMainWin made while
 * the app has no main window becomes it.
 */
#include "ui/windows/NMainWin.h"

#include "session/NApp.h"
#include "ui/platform/Services.h"
#include "ui/windows/UiState.h"

namespace {

// Without an app the value is 0, which Place reads as nothing stored.
int32_t Stored(const char* name) { return theApp ? ToInt(theApp->StoredValue("User", name)) : 0; }

} // namespace

NMainWin::NMainWin(const NString& registryId, const NString& id, int32_t windowFlags, int32_t width, int32_t height,
                   const NString& styleFlags)
    : NWin(registryId, id, nullptr, windowFlags, styleFlags) {
    if (theApp) title = theApp->name;
    x = y = 10;
    CreateNative(NativeWindowKind::TopLevel, nullptr, StyleOfFlags(flags, false));
    native->SetTitle(title);
    ignorePlacement = ShiftKeyDown();
    // In content-size mode only the stored position applies, and the state is forced to Normal, as
    // it is when Shift was held.
    Place(width, height, (flags & kStartAtContentSize) != 0, ignorePlacement || (flags & kStartAtContentSize));
    if (theApp && !theApp->mainWindow) theApp->mainWindow = this;
}

NMainWin::~NMainWin() {
    // NormalGeometry stores the restored rectangle even for a maximised window, whose state is
    // saved separately.
    if (!(flags & kStartAtContentSize) && theApp && native) {
        const NRect r = native->NormalGeometry();
        theApp->WriteSetting("User", "WinState", native->IsMaximized() ? "Maximize" : "Normal");
        theApp->WriteSetting("User", "WinTop", NString::FromInt(r.y));
        theApp->WriteSetting("User", "WinBottom", NString::FromInt(r.Bottom()));
        theApp->WriteSetting("User", "WinLeft", NString::FromInt(r.x));
        theApp->WriteSetting("User", "WinRight", NString::FromInt(r.Right()));
    }
}

void NMainWin::Place(int32_t width, int32_t height, bool onlyPosition, bool normalState) {
    NString state = "Normal";
    int32_t left = x, topY = y;
    if (!ignorePlacement) {
        if (onlyPosition) {
            const int32_t storedTop = Stored("WinTop"), storedLeft = Stored("WinLeft");
            // Both values zero counts as nothing stored, so the default origin stays.
            if (storedTop != 0 || storedLeft != 0) {
                left = storedLeft;
                topY = storedTop;
            }
        } else {
            const int32_t t = Stored("WinTop"), b = Stored("WinBottom");
            const int32_t l = Stored("WinLeft"), r = Stored("WinRight");
            if (theApp) state = theApp->StoredValue("User", "WinState");
            if (t != 0 || b != 0 || l != 0 || r != 0) {
                left = l;
                topY = t;
                // Width and height come from the stored edges, e.g. WinLeft 100 and WinRight 900
                // give 800.
                width = r - l;
                height = b - t;
            }
        }
    }
    if (normalState) state = "Normal";
    const int32_t screenW = theApp ? theApp->screenWidth : 0;
    const int32_t screenH = theApp ? theApp->screenHeight : 0;
    // Sizes are clamped to the screen less 20 wide and 40 high (screen 1920, asked 2000: 1900);
    // clamping clears firstLayoutPending.
    if (screenW > 0 && width > screenW - 20) {
        width = screenW - 20;
        firstLayoutPending = false;
    }
    if (screenH > 0 && height > screenH - 40) {
        height = screenH - 40;
        firstLayoutPending = false;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    x = left;
    y = topY;
    native->SetGeometry(left, topY, width, height);
    ReadClientSize();
    // A blank stored state also maximises; afterwards x and y are 0 and the client size is read
    // again.
    if (state == "Maximize" || state.IsBlank()) {
        native->ShowMaximized();
        x = y = 0;
        ReadClientSize();
    }
}

// Acts once: the flag is cleared at once, so later calls return; the window is hidden, restyled,
// placed from the full stored values and shown again.
void NMainWin::ClearSetToMinSize(int32_t width, int32_t height) {
    if (!(flags & kStartAtContentSize)) return;
    flags &= ~kStartAtContentSize;
    firstLayoutPending = false;
    Hide();
    native->SetStyle(StyleOfFlags(flags, false));
    Place(width, height, false, ignorePlacement);
    hidden = true;
    Show(false);
    native->Show();
}
