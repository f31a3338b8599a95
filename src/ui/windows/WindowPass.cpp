// The window layout pass: measure and place the item tree, size the window
// to its content where the kind allows, and show or hide the scroll bars.
#include "ui/windows/NWin.h"

#include "session/NApp.h"
#include "ui/windows/UiState.h"

#include <algorithm>

namespace {

// The larger of the two values; on a tie, either (they are equal).
int32_t Larger(int32_t a, int32_t b) { return a > b ? a : b; }

} // namespace

// Popups override this virtual method. The base keeps the native window's current origin, or the
// stored x and y when there is no native window yet.
void NWin::PlaceAtFirstSizing(int32_t /*width*/, int32_t /*height*/, int32_t& newX, int32_t& newY) {
    // Windows other than popups keep their place.
    if (native) {
        const NRect r = native->Geometry();
        newX = r.x;
        newY = r.y;
    } else {
        newX = x;
        newY = y;
    }
}

// Pass 0 measures and pass 1 places. Each pass resets the content size and rebuilds it from the
// root's outer size. Between them, a window that must fit its content is resized and its client
// size read back, so pass 1 places into the new area.
void NWin::RunPasses(LayoutContext& ctx) {
    for (int pass = 0; pass < 2; ++pass) {
        LayoutNode* root = rootItem;
        VisibilityPass(root);
        const int32_t previousContentWidth = contentWidth;
        contentWidth = 0;
        contentHeight = 0;
        ctx.clientWidth = clientWidth;
        ctx.clientHeight = clientHeight;
        ctx.scrollX = hScrollPos;
        ctx.scrollY = vScrollPos;
        ctx.place = pass == 1;
        // Content wider than the client is placed at its own width and scrolled. On pass 1,
        // previousContentWidth is pass 0's measure: client 400, measured 600 gives a 600-wide
        // rectangle.
        const int32_t available = Larger(clientWidth, previousContentWidth);
        if (root && !root->collapsed) {
            if (pass == 0) {
                MeasureNode(root, ctx);
            } else {
                // The space beyond the root's outer size is handed to PlaceNode, clamped at zero:
                // available 600 and root 450 leave 150.
                const int32_t shareW = Larger(0, available - root->OuterWidth(ctx));
                const int32_t shareH = Larger(0, clientHeight - root->OuterHeight(ctx));
                PlaceNode(root, ctx, NRect{0, 0, available, clientHeight}, shareW, shareH, true);
            }
            contentWidth = Larger(contentWidth, root->OuterWidth(ctx));
            contentHeight = Larger(contentHeight, root->OuterHeight(ctx));
        }
        // Sizing happens only after measuring, and print windows are never resized here.
        if (pass != 0 || IsPrintWin()) continue;

        // First sizing to the content.
        const bool sizing = firstLayoutPending || (flags & kStartAtContentSize);
        // Sizing happens only at the first layout or with kStartAtContentSize. Even then, only
        // popups, or windows whose content exceeds the client area, are resized. Because of Larger
        // below, a window only grows.
        if (!sizing || !(IsPopupWin() || clientWidth < contentWidth || clientHeight < contentHeight)) continue;
        const int32_t screenW = theApp ? theApp->screenWidth : 0;
        const int32_t screenH = theApp ? theApp->screenHeight : 0;
        // Example: client 300, content 350 with kWiderContent gives 370. On a 1024-wide screen the
        // cap is 1004, and the height is capped at screen height minus 70.
        int32_t width = Larger(clientWidth, contentWidth + (flags & kWiderContent ? 20 : 0));
        int32_t height = Larger(clientHeight, contentHeight);
        if (screenW > 0 && width > screenW - 20) width = screenW - 20;
        if (screenH > 0 && height > screenH - 70) height = screenH - 70;
        if (!native) continue;
        int32_t newX = x, newY = y;
        // At the first sizing the kind chooses the place; later sizings keep the current position.
        if (firstLayoutPending) {
            PlaceAtFirstSizing(width, height, newX, newY);
        } else {
            const NRect r = native->Geometry();
            newX = r.x;
            newY = r.y;
        }
        // SetGeometry takes the outer size, so the frame is added to the client size.
        native->SetGeometry(newX, newY, width + frameWidth, height + frameHeight);
        if (flags & kStartAtContentSize) {
            // A client area that came out otherwise is corrected once.
            const int32_t gotW = native->ClientWidth(), gotH = native->ClientHeight();
            // Asking for twice the wanted size minus what was got offsets a constant error. Wanted
            // 400 and got 390: asking 410 yields 400.
            if (gotW != width || gotH != height)
                native->SetGeometry(newX, newY, 2 * width - gotW + frameWidth, 2 * height - gotH + frameHeight);
        }
        x = newX;
        y = newY;
        // The client size read back here is what pass 1 places into.
        ReadClientSize();
    }
}

// Decides the bars from the content against the area without bars. A vertical bar narrows the
// width, which can then call for a horizontal bar too.
void NWin::UpdateScrollBars() {
    if (!native) return;
    const int32_t extent = NativeWindow::ScrollBarExtent();
    // The client area as it would be without scroll bars.
    const int32_t fullW = clientWidth + (vScrollShown ? extent : 0);
    const int32_t fullH = clientHeight + (hScrollShown ? extent : 0);
    bool needH = contentWidth > fullW;
    bool needV = contentHeight > fullH - (needH ? extent : 0);
    // Example: full area 500x400, extent 16, content 495x420. The horizontal bar is not needed at
    // first and the vertical one is; then 495 > 484 adds the horizontal bar.
    if (needV && !needH) needH = contentWidth > fullW - extent;

    const int32_t pageW = fullW - (needV ? extent : 0);
    const int32_t pageH = fullH - (needH ? extent : 0);
    for (int i = 0; i < 2; ++i) {
        const bool vertical = i == 1;
        const bool need = vertical ? needV : needH;
        bool& shown = vertical ? vScrollShown : hScrollShown;
        int32_t& position = vertical ? vScrollPos : hScrollPos;
        const int32_t content = vertical ? contentHeight : contentWidth;
        const int32_t page = vertical ? pageH : pageW;
        int32_t target = 0;
        if (need) {
            // The position is clamped to 0..content-page. Content 800, page 500, position 400
            // gives 300.
            const int32_t most = content - page > 0 ? content - page : 0;
            target = std::min(Larger(position, 0), most);
            native->SetScrollBar(vertical, true, content, page, target, content > page);
        } else if (shown) {
            native->SetScrollBar(vertical, false, content, page, 0, false);
        }
        shown = need;
        // The drawn content is shifted by the change, here 100 pixels, to match the new position.
        if (target != position) {
            const int32_t delta = position - target;
            position = target;
            native->ScrollContent(vertical ? 0 : delta, vertical ? delta : 0);
        }
    }
}

// A nested call (inLayout already set) only measures, places and sets scroll bars. Only the
// outermost call marks laidOut, counts the pass, shows the window, fixes the focus and runs
// afterLayout.
void NWin::LayoutPass(bool propagate) {
    if (IsPrintWin()) propagate = false;
    const bool wasInLayout = inLayout;
    inLayout = true;
    layoutDirty = false;
    if (!wasInLayout && propagate && ui.layoutStarting) ui.layoutStarting(this);
    // The identity is taken so that, after child passes that may delete this window, WindowAlive
    // can be checked before any field is read. The children are copied with their identities for
    // the same reason.
    const uint64_t identity = Identity();

    // Windows shown inside this one are laid out first when it is sized to
    // its content.
    if (firstLayoutPending || (flags & kStartAtContentSize)) {
        std::vector<std::pair<NWin*, uint64_t>> hosted;
        for (NWin* child : childWindows) hosted.emplace_back(child, child->Identity());
        for (auto& [child, childIdentity] : hosted) {
            if (!WindowAlive(this, identity)) return;
            if (WindowAlive(child, childIdentity) && !child->laidOut && !child->hidden) child->LayoutPass(true);
        }
        if (!WindowAlive(this, identity)) return;
    }

    LayoutContext ctx = MakeContext();
    RunPasses(ctx);
    // Runs once more when layout reported that a text wrapped at the client width.
    if (ctx.tookClientWidth) {
        // A text wrapped at the client width: once more with its container's width.
        ctx.tookClientWidth = false;
        RunPasses(ctx);
    }
    // A task window laid out again asks its content-sized top window to resize without
    // propagating, so the top window's pass does not call back into this one.
    if (!wasInLayout && propagate && IsTaskWin() && laidOut) {
        NWin* top = TopWindow();
        if (top != this && (top->firstLayoutPending || (top->flags & kStartAtContentSize))) top->LayoutPass(false);
    }
    firstLayoutPending = false;
    if (IsPrintWin()) {
        laidOut = true;
        inLayout = wasInLayout;
        return;
    }

    const int32_t oldW = clientWidth, oldH = clientHeight;
    UpdateScrollBars();
    ReadClientSize();
    const bool changed = clientWidth != oldW || clientHeight != oldH;
    if (wasInLayout) {
        inLayout = wasInLayout;
        return;
    }
    // The client size changed because scroll bars appeared or went. The rerun is nested (inLayout
    // is still set), so it stops after the scroll bars and cannot recurse further.
    if (changed) LayoutPass(true);

    laidOut = true;
    ++layoutPasses;
    if (native) native->Invalidate();
    Show(false);
    // The focus is never left on an entry that is collapsed.
    if (LayoutNode* entry = dynamic_cast<LayoutNode*>(currentEntry); entry && entry->collapsed) currentEntry = nullptr;
    RestoreFocus(false);
    inLayout = wasInLayout;
    if (native) native->ContentsChanged();
    if (ui.afterLayout) ui.afterLayout();
}

// Without a native window, only the offsets are reset. Otherwise the content is moved back by the
// old offsets, and the shown bars are reset to 0 with the client size as the page.
void NWin::ScrollTopLeft() {
    if (!native) {
        hScrollPos = vScrollPos = 0;
        return;
    }
    const int32_t dx = hScrollPos, dy = vScrollPos;
    hScrollPos = vScrollPos = 0;
    if (dx || dy) native->ScrollContent(dx, dy);
    if (hScrollShown) native->SetScrollBar(false, true, contentWidth, clientWidth, 0, contentWidth > clientWidth);
    if (vScrollShown) native->SetScrollBar(true, true, contentHeight, clientHeight, 0, contentHeight > clientHeight);
    native->Invalidate();
}
