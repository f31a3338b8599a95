/*
 * Implements the base window shared by every window kind: registration with the application,
 * native windows and their styles, native events (paint, scroll, wheel, menu, close) passed on to
 * the server as queued events, fonts for styles, and the idle layout pass. UI state lives in ui;
 * the application's window list, its current, main, error and message windows and the
 * layoutPending flag are shared with NApp. MarkDirty sets layoutPending, and RunIdleLayout later
 * lays out each dirty, visible window. Because a pass can delete windows, WindowAlive is checked
 * before any window is touched after one.
 */
#include "ui/windows/NWin.h"

#include "base/Dates.h"
#include "base/ProcessFlags.h"
#include "session/Events.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/platform/EventLoop.h"
#include "ui/platform/Painter.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/NMenu.h"
#include "ui/windows/UiState.h"

#include <algorithm>

// The single UI state shared by the window code: open popups, wheel target, hooks and the cached
// system metrics.
UiState ui;

// Read lazily once the application object exists; until then the default metrics are returned and
// the read is tried again on the next call.
const SystemMetrics& Metrics() {
    if (!ui.metricsRead && ApplicationObjectExists()) {
        ui.metrics = ReadSystemMetrics();
        ui.metricsRead = true;
    }
    return ui.metrics;
}

// Does nothing until a hook is installed in ui.restoreFocus.
void RestoreFocus(bool force) {
    if (ui.restoreFocus) ui.restoreFocus(force);
}

// Null for null or for a server object that is not a window.
NWin* AsWindow(NServerObject* object) { return dynamic_cast<NWin*>(object); }

// The base frame is chosen by bit 0x2 first, then by popup, then by kStartAtContentSize; after
// that, bits 0x8 to 0x80 each add one frame element. For example, a non-popup with 0x2 and 0x4 is
// frameless with a thin border, while 0x2, 0x4 and 0x8 start bare and get a caption from 0x8.
NativeWindowStyle StyleOfFlags(int32_t f, bool popup) {
    NativeWindowStyle s;
    s.caption = s.sizingFrame = s.systemMenu = s.minimizeBox = s.maximizeBox = false;
    bool additive = true;
    if (f & 0x2) {
        if (f & NWin::kStartAtContentSize) {
            s.caption = s.systemMenu = true;
        } else if ((f & 0x4) && (f & 0x8)) {
            // No frame style of its own; the additive bits decide.
        } else {
            s.frameless = true;
            s.thinBorder = (f & 0x4) != 0;
        }
    } else if (popup) {
        if (f & 0x1) s.caption = s.sizingFrame = s.systemMenu = s.minimizeBox = s.maximizeBox = true;
        else s.caption = true;
        // A popup with bit 0x1 keeps its full frame and skips the additive bits.
        additive = !(f & 0x1);
    } else if (f & NWin::kStartAtContentSize) {
        s.caption = s.systemMenu = true;
    } else {
        s.caption = s.sizingFrame = s.systemMenu = s.minimizeBox = s.maximizeBox = true;
    }
    if (additive) {
        if (f & 0x8) s.caption = true;
        if (f & 0x10) s.sizingFrame = true;
        if (f & 0x20) s.systemMenu = true;
        if (f & 0x40) s.minimizeBox = true;
        if (f & 0x80) s.maximizeBox = true;
        // A caption or system menu overrides a frameless base.
        if (s.caption || s.systemMenu) s.frameless = false;
    }
    return s;
}

// --- construction and destruction ----------------------------------------------------------

NWin::NWin(const NString& registryId, const NString& id, NWin* parentWindow, int32_t windowFlags,
           const NString& styleFlags)
    : winId(id), parent(parentWindow), flags(windowFlags), styleText(styleFlags) {
    windowRegistry.Register(this, registryId);
    // Without a style text, style stays null and FontFor falls back to 900 hundredths of a point.
    if (!styleText.IsBlank()) {
        style = std::make_unique<NStyle>();
        style->Reset(ScreenDpi());
        ParseStyle(*style, styleText, 96, nullptr);
    }
    if (theApp) {
        theApp->windows.Append(this);
        // While fatal errors are pending, the newest window becomes the error window, the only one
        // whose close requests still reach the server.
        if (fatalErrors != 0) theApp->errorWindow = this;
    }
    // Lets the first idle pass lay the window out; ignored while layout is suspended.
    MarkDirty();
}

NWin::~NWin() {
    closing = true;
    if (theApp && theApp->currentWindow == this) theApp->currentWindow = nullptr;
    // Out of the parent's hosted windows.
    if (parent) {
        auto& list = parent->childWindows;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // A watcher installed through exitWatch sees -2 once the window is destroyed.
    if (exitWatch) *exitWatch = -2;
    // Popups never outlive the window they were opened over, nor hosted
    // windows the window whose client area shows them (their native windows
    // go with its own). Each takes itself out of the lists.
    ClosePopups();
    while (!childWindows.empty()) delete childWindows.back();
    if (theApp) {
        if (theApp->currentWindow == this) theApp->currentWindow = nullptr;
        if (theApp->errorWindow == this) theApp->errorWindow = nullptr;
        if (theApp->mainWindow == this) theApp->mainWindow = nullptr;
        if (theApp->messageWindow == this) theApp->messageWindow = nullptr;
    }
    // The menu this window owns is deleted; a menu of another owner that is shown here is only
    // unhooked.
    delete ownMenu;
    ownMenu = nullptr;
    if (NMenu* shown = ShownMenu()) shown->shownOn = nullptr;
    menuOwner = nullptr;
    if (ui.wheelTarget == this) ui.wheelTarget = nullptr;
    if (ui.focusFrameEntry && ui.focusFrameEntry->window == this) ui.focusFrameEntry = nullptr;
    if (ui.lastEntered == this) ui.lastEntered = nullptr;
    ui.openPopups.erase(std::remove(ui.openPopups.begin(), ui.openPopups.end(), this), ui.openPopups.end());
    // Items first (their controls live in the native window), then the window.
    rootItem = nullptr;
    topLayouts.Clear();
    native.reset();
    // Other windows may need a new layout now that this one is gone.
    if (theApp) theApp->layoutPending = true;
}

// Searches from the newest, so with two popups over this window the more recent one is returned.
NWin* NWin::OpenPopup() const {
    for (auto it = ui.openPopups.rbegin(); it != ui.openPopups.rend(); ++it)
        if ((*it)->parent == this) return *it;
    return nullptr;
}

void NWin::ClosePopups() {
    // Each deletion takes the popup (and the popups over it) out of the list.
    while (NWin* open = OpenPopup()) delete open;
}

void NWin::CreateNative(NativeWindowKind kind, NativeWindow* owner, const NativeWindowStyle& nativeStyle) {
    Metrics();
    native = std::make_unique<NativeWindow>(kind, owner, nativeStyle, this);
}

// The frame size is the outer geometry less the client area, floored at 0; a window without a
// native window keeps its old values.
void NWin::ReadClientSize() {
    if (!native) return;
    clientWidth = native->ClientWidth();
    clientHeight = native->ClientHeight();
    const NRect outer = native->Geometry();
    frameWidth = outer.width - clientWidth;
    frameHeight = outer.height - clientHeight;
    if (frameWidth < 0) frameWidth = 0;
    if (frameHeight < 0) frameHeight = 0;
}

// --- the kinds' base operations ------------------------------------------------------------------

bool NWin::Exit(int32_t status) {
    if (theApp) {
        theApp->exitCode = status;
        if (!theApp->quitPosted) {
            theApp->quitPosted = true;
            PostQuitRequest();
        }
    } else {
        PostQuitRequest();
    }
    return true;
}

// With a certificate popup open or no server, the window closes itself. While commands are
// aborted, EventHandler decides. Otherwise the server is asked through a queued event, and during
// fatal errors only the error window may ask.
void NWin::ExitWindow() {
    if (ui.certificatePopupOpen) {
        Exit(0);
        return;
    }
    if (session.abortCommands) {
        if (EventHandler(nullptr, 2, 0, 0)) Exit(0);
        return;
    }
    if (!SessionReady() || IdentifierOf(this).IsEmpty()) {
        // No server to ask (or it never named this window, as with the
        // client's own popups): the window closes itself.
        Exit(0);
        return;
    }
    if (fatalErrors != 0 && (!theApp || theApp->errorWindow != this)) return;
    QueueWindowEvent("NWin.ExitWindow", this);
}

void NWin::WindowClose() {
    if (session.abortCommands) {
        if (EventHandler(nullptr, 1, 0, 0)) ExitWindow();
        return;
    }
    if (!SessionReady()) return;
    if (fatalErrors != 0 && (!theApp || theApp->errorWindow != this)) return;
    QueueWindowEvent("NWin.WindowClose", this);
}

// Queues the message with its item and both parameters for the server, and always reports it
// handled.
bool NWin::EventHandler(NServerObject* item, int32_t message, int64_t param1, int64_t param2) {
    NXmlNode* event = QueueFrom("NWin.EventHandler", this);
    AddObject(event, "opNItem", item);
    AddInt(event, "uiMsg", message);
    AddInt64(event, "wParam1", param1);
    AddInt64(event, "wParam2", param2);
    return true;
}

// --- showing, hiding, dirt ----------------------------------------------------------------------------

void NWin::Show(bool /*checkLayout*/) {
    // An already visible window is not shown again; only its host re-places it, and only while the
    // server drives layout.
    if (!hidden && !inLayout) {
        // With the server laying windows out, a task window is placed anew.
        if (LayoutNode* host = ui.serverDrivenLayout ? HostItem() : nullptr) host->PlaceHostedWindow(this, false, true);
        return;
    }
    // The native window appears only during or after layout.
    if ((inLayout || laidOut) && native) native->Show();
    if (!inLayout && theApp) theApp->layoutPending = true;
    hidden = false;
    // A task window is placed in its container as it appears.
    if (LayoutNode* host = HostItem()) host->PlaceHostedWindow(this, false, true);
}

void NWin::Hide() {
    if (hidden) return;
    if (theApp && theApp->currentWindow) {
        NWin* current = AsWindow(theApp->currentWindow);
        // Clears the current window if it is this one or inside it, so a hidden window is never
        // current.
        if (current && Contains(current)) theApp->currentWindow = nullptr;
    }
    if (native) native->Hide();
    hidden = true;
}

void NWin::MarkDirty() {
    if (!theApp || theApp->layoutSuspended) return;
    layoutDirty = true;
    theApp->layoutPending = true;
}

void NWin::SetTitle(const NString& newTitle) {
    title = newTitle;
    // A blank title shows the application's name.
    if (native) native->SetTitle(title.IsBlank() && theApp ? theApp->name : title);
}

void NWin::AddTopLayout(LayoutNode* layout) {
    topLayouts.Append(layout);
    // Top layouts have no parent item, and the first one added becomes the root item.
    layout->parent = nullptr;
    if (!rootItem) rootItem = layout;
    MarkDirty();
}

// Clears each pointer this window holds to the item and, when the item belonged to this window,
// marks it for layout.
void NWin::ForgetNode(const LayoutNode* node) {
    if (rootItem == node) rootItem = nullptr;
    if (currentEntry == node) currentEntry = nullptr;
    if (statusBar == node) statusBar = nullptr;
    if (node->window == this) MarkDirty();
}

void ForgetItemInWindows(const LayoutNode* node) {
    if (ui.focusFrameEntry == node) ui.focusFrameEntry = nullptr;
    if (!theApp) {
        if (node->window) node->window->ForgetNode(node);
        return;
    }
    if (theApp->jumpTarget == node) theApp->jumpTarget = nullptr;
    // A window may hold an item of another window (a current entry set
    // through "SetEntry" on the wrong window, a task container).
    for (NObject* o = theApp->windows.Head(); o; o = o->Next())
        if (NWin* w = dynamic_cast<NWin*>(o)) w->ForgetNode(node);
    if (node->window && !node->window->List()) node->window->ForgetNode(node);
}

void NWin::StatusText(int32_t part, const NString& text) {
    if (statusTextHook) statusTextHook(this, part, text);
}

// Valid only while the owner is alive with the same identity and its menu is shown on this window;
// after the owner is deleted this returns null.
NMenu* NWin::ShownMenu() const {
    if (!WindowAlive(menuOwner, menuOwnerIdentity) || !menuOwner->ownMenu) return nullptr;
    NMenu* menu = menuOwner->ownMenu;
    return menu->shownOn == this ? menu : nullptr;
}

// Walks the popups opened over this window and its hosted windows at any depth.
bool NWin::Contains(const NWin* other) const {
    if (!other) return false;
    if (other == this) return true;
    for (const NWin* open : ui.openPopups)
        if (open->parent == this && open->Contains(other)) return true;
    for (const NWin* child : childWindows)
        if (child->Contains(other)) return true;
    return false;
}

// Climbs parents but stops at a popup, so a window hosted in a popup leads to the popup, not to
// the window it opened over.
NWin* NWin::TopWindow() {
    NWin* w = this;
    while (w->parent && !w->IsPopupWin()) w = w->parent;
    return w;
}

NColour NWin::BackgroundColour() const { return Rgb(255, 255, 255); }

// Uses the screen resolution and zooms unless kNoZoom is set and forceZoom is not; print windows
// use the device resolution, at least 96, and never zoom.
LayoutContext NWin::MakeContext() const {
    LayoutContext ctx;
    ctx.targetDpi = ScreenDpi();
    ctx.zoom = !(flags & kNoZoom) || interfaceFonts.forceZoom;
    ctx.zoomBase = interfaceFonts.baseHeight;
    ctx.zoomCurrent = interfaceFonts.currentHeight;
    ctx.clientWidth = clientWidth;
    ctx.clientHeight = clientHeight;
    ctx.scrollX = hScrollPos;
    ctx.scrollY = vScrollPos;
    ctx.printing = IsPrintWin();
    if (ctx.printing) {
        // Device pixels, unzoomed.
        ctx.targetDpi = PrintDpi() > 96 ? PrintDpi() : 96;
        ctx.zoom = false;
    }
    return ctx;
}

// --- fonts ----------------------------------------------------------------------------------------------

NFont* NWin::FontFor(NStyle& s) {
    // The style caches its font with the generation it was made in. A new interface-font
    // generation invalidates both that cache and this window's font list.
    const uint32_t generation = interfaceFonts.generation;
    if (s.font && s.fontGeneration == generation) return s.font;
    if (fontsGeneration_ != generation) {
        fonts_.clear();
        fontsGeneration_ = generation;
    }
    NFont* found = nullptr;
    const bool print = IsPrintWin();
    // Styles with no size or name, outside printing, use an interface font indexed as fixed pitch
    // 2 + bold 1 + italic 4.
    if (print || s.pointSize != 0 || !s.fontName.IsBlank()) {
        NString name = s.fontName;
        name.TrimRight();
        if (name == "Courier") name = "Courier New";
        if (name.IsBlank()) name = s.fixedPitch ? (print ? "Courier New" : "Fix") : (print ? "Helvetica" : "Std");
        int32_t size = s.pointSize;
        // The size falls back to the window's own style, then to 900.
        if (size == 0 && style) size = style->pointSize;
        if (size == 0) size = 900;
        const int32_t fontFlags = (s.bold ? NFont::kBold : 0) | (s.italic ? NFont::kItalic : 0);
        for (const auto& f : fonts_) {
            if (f->size == size && f->flags == fontFlags && f->name == name) {
                found = f.get();
                break;
            }
        }
        if (!found) {
            auto f = std::make_unique<NFont>();
            f->name = name;
            f->size = size;
            f->flags = fontFlags;
            NString face = name;
            if (name == "Std") face = InterfaceFont(0)->font.FaceName();
            else if (name == "Fix") face = InterfaceFont(2)->font.FaceName();
            // A print window's fonts are in its device pixels, unzoomed.
            int64_t pixels = static_cast<int64_t>(size) * (print && PrintDpi() > 0 ? PrintDpi() : ScreenDpi()) / 72 / 100;
            if (!print && (!(flags & kNoZoom) || interfaceFonts.forceZoom))
                pixels = ZoomLength(static_cast<int32_t>(pixels));
            // Bold is enlarged by 100/97, so 100 pixels become 103.
            if (s.bold) pixels = pixels * 100 / 97;
            f->font = NativeFont::Create(face, static_cast<int32_t>(pixels > 0 ? pixels : 1), s.bold, s.italic);
            found = f.get();
            fonts_.push_back(std::move(f));
        }
    } else {
        found = InterfaceFont((s.fixedPitch ? 2 : 0) + (s.bold ? 1 : 0) + (s.italic ? 4 : 0));
    }
    s.font = found;
    s.fontGeneration = generation;
    return found;
}

// --- events of the native window -------------------------------------------------------------------

void NWin::OnMoved(int32_t newX, int32_t newY) {
    x = newX;
    y = newY;
}

void NWin::OnClientResized(int32_t width, int32_t height) {
    if (width == clientWidth && height == clientHeight) return;
    clientWidth = width;
    clientHeight = height;
    // Only main and popup windows lay themselves out again on resize, and only once laid out and
    // not already inside a pass.
    if (laidOut && !inLayout && !hidden && (IsMainWin() || IsPopupWin())) LayoutPass(false);
}

void NWin::OnPaint(Painter& painter, const NRect& dirty) {
    // The background fills the dirty area in window coordinates; the tree is painted shifted by
    // the scroll position, and the shift is undone before the overlay hook draws.
    painter.FillRect(dirty, BackgroundColour());
    painter.Translate(-hScrollPos, -vScrollPos);
    if (rootItem) {
        const LayoutContext ctx = MakeContext();
        PaintTree(rootItem, painter, ctx);
    }
    painter.Translate(hScrollPos, vScrollPos);
    if (ui.paintOverlay) ui.paintOverlay(this, painter);
}

void NWin::OnCloseRequest() {
    if (IsPopupWin()) ExitWindow();
    else WindowClose();
}

void NWin::ScrollBy(bool vertical, int32_t position) {
    const int32_t content = vertical ? contentHeight : contentWidth;
    const int32_t client = vertical ? clientHeight : clientWidth;
    // Clamps to [0, content - client]: with content 1000 and client 400, a request for 700 scrolls
    // to 600.
    const int32_t most = content - client > 0 ? content - client : 0;
    if (position > most) position = most;
    if (position < 0) position = 0;
    int32_t& current = vertical ? vScrollPos : hScrollPos;
    if (position == current) return;
    // Old minus new position, so scrolling forward moves the drawn content back by the same amount
    // before the repaint.
    const int32_t delta = current - position;
    current = position;
    if (!native) return;
    native->ScrollContent(vertical ? 0 : delta, vertical ? delta : 0);
    native->SetScrollBar(vertical, true, content, client, position, true);
    native->Invalidate();
    if (rootItem) {
        LayoutContext ctx = MakeContext();
        // Freely positioned items follow the new scroll position.
        RefreshFreePositioned(rootItem, ctx);
    }
}

void NWin::OnScroll(bool vertical, ScrollAction action, int32_t trackPosition) {
    // Ignored unless that bar is shown. A line is 15 zoomed pixels and a page is the client size;
    // ToEnd asks for the full content size, which ScrollBy clamps to the last position.
    if (!(vertical ? vScrollShown : hScrollShown)) return;
    const int32_t line = ZoomLength(15);
    const int32_t page = vertical ? clientHeight : clientWidth;
    const int32_t current = vertical ? vScrollPos : hScrollPos;
    int32_t next = current;
    switch (action) {
    case ScrollAction::LineBack: next = current - line; break;
    case ScrollAction::LineForward: next = current + line; break;
    case ScrollAction::PageBack: next = current - page; break;
    case ScrollAction::PageForward: next = current + page; break;
    case ScrollAction::Track: next = trackPosition; break;
    case ScrollAction::ToStart: next = 0; break;
    case ScrollAction::ToEnd: next = vertical ? contentHeight : contentWidth; break;
    }
    ScrollBy(vertical, next);
}

void NWin::OnWheel(int32_t notches, bool pageModifier) {
    // The wheel goes to the last entered window that shows a vertical bar, otherwise to this one;
    // that window scrolls vertically, or horizontally when only the horizontal bar is shown.
    NWin* target = ui.wheelTarget && ui.wheelTarget->vScrollShown ? ui.wheelTarget : this;
    bool vertical = true;
    if (!target->vScrollShown) {
        if (!target->hScrollShown) return;
        vertical = false;
    }
    // Each notch scrolls a page or two lines, so three notches of line scrolling move six lines.
    const bool page = pageModifier || Metrics().wheelLines == kWheelPage;
    const int32_t count = notches > 0 ? notches : -notches;
    for (int32_t i = 0; i < count; ++i) {
        // Away from the user scrolls back (up).
        if (page) {
            target->OnScroll(vertical, notches > 0 ? ScrollAction::PageBack : ScrollAction::PageForward, 0);
        } else {
            for (int k = 0; k < 2; ++k)
                target->OnScroll(vertical, notches > 0 ? ScrollAction::LineBack : ScrollAction::LineForward, 0);
        }
    }
}

void NWin::OnMouseEnter() {
    if (ui.lastEntered == this) return;
    ui.lastEntered = this;
    // Entering a window without a vertical bar leaves the previous wheel target in place.
    if (vScrollShown) ui.wheelTarget = this;
}

void NWin::OnFocusIn() { RestoreFocus(false); }

bool NWin::AcceptsInput() {
    // With popups open, only the newest one and the windows hosted in it take input; while a
    // message window is up, only that window and what it contains do.
    if (!ui.openPopups.empty()) {
        const NWin* top = ui.openPopups.back();
        // Only the most recent popup and the windows shown inside it.
        if (top != this) {
            bool inside = false;
            for (const NWin* child : top->childWindows)
                if (child->Contains(this)) inside = true;
            if (!inside) return false;
        }
    }
    if (theApp && theApp->messageWindow) {
        const NWin* message = AsWindow(theApp->messageWindow);
        if (message && !message->Contains(this)) return false;
    }
    return true;
}

// --- the menu bar -----------------------------------------------------------------------------------------

void NWin::OnMenuHighlight(int32_t dropDown, int32_t command) {
    NMenu* menu = ShownMenu();
    if (!menu) return;
    const NMenu::NMenuItem* item = menu->ItemFor(dropDown, command);
    // Shows the long text of the highlighted item in status part 2, or clears that part when no
    // item matches.
    StatusText(2, item ? item->sLong : NString());
}

void NWin::OnMenuClosed() {
    if (ShownMenu()) StatusText(2, NString());
}

void NWin::OnMenuCommand(int32_t command) {
    // Ignored while a message window is up; otherwise the command goes to the menu's owner as
    // message 22 with the command as the first parameter.
    if (theApp && theApp->messageWindow) return;
    NMenu* menu = ShownMenu();
    if (menu && menu->owner) menu->owner->EventHandler(nullptr, 22, command, 0);
}

// --- the idle pass ------------------------------------------------------------------------------------------

namespace {

// A layout pass may end in a question to the server, whose answer may
// delete any window: each window is looked at only while it is alive.
void Visit(NWin* window, std::vector<NWin*>& visited) {
    // visited keeps a window reached by two paths from being laid out twice in one pass.
    if (std::find(visited.begin(), visited.end(), window) != visited.end()) return;
    visited.push_back(window);
    // Taken before the pass, so WindowAlive can tell afterwards whether this same window survived
    // it.
    const uint64_t identity = window->Identity();
    if (window->layoutDirty && !window->hidden) window->LayoutPass(true);
    if (!WindowAlive(window, identity)) return;
    // Children are copied with their identities first because the pass of one child can change or
    // delete the list.
    std::vector<std::pair<NWin*, uint64_t>> children;
    for (NWin* child : window->childWindows) children.emplace_back(child, child->Identity());
    for (auto& [child, childIdentity] : children)
        if (WindowAlive(child, childIdentity)) Visit(child, visited);
}

} // namespace

// Checks the address against the live list first and then the identity, so a new window allocated
// at a deleted window's address is not taken for it.
bool WindowAlive(const NWin* window, uint64_t identity) {
    if (!window) return false;
    if (!theApp) return window->IsSame(identity);
    // Found among the live windows first: nothing of a deleted one is read.
    for (NObject* o = theApp->windows.Head(); o; o = o->Next())
        if (o == window) return o->IsSame(identity);
    return false;
}

void RunIdleLayout() {
    if (theApp && theApp->layoutPending) {
        // Cleared before the pass, so any window dirtied during it schedules another pass.
        theApp->layoutPending = false;
        std::vector<NWin*> visited;
        // The main window's tree is visited first, then each top-level window or popup not yet
        // visited.
        if (NWin* main = AsWindow(theApp->mainWindow)) Visit(main, visited);
        // Popups and windows without a main window are laid out too.
        std::vector<std::pair<NWin*, uint64_t>> others;
        for (NObject* o = theApp->windows.Head(); o; o = o->Next())
            if (NWin* w = dynamic_cast<NWin*>(o)) others.emplace_back(w, w->Identity());
        for (auto& [window, identity] : others) {
            // A pass may end the application, leaving no list to continue with.
            if (!theApp) break;
            if (!WindowAlive(window, identity)) continue;
            if (!window->parent || window->IsPopupWin()) Visit(window, visited);
        }
    }
    // Runs on every call, whether or not layout was pending.
    if (ui.afterLayout) ui.afterLayout();
}
