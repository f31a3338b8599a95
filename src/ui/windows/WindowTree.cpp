/*
 * Builds a text dump of every application window and its layout items, and the accessibility tree
 * of a window, both from the window's layout context and ItemRect. WriteWindowTree regenerates the
 * whole text each time and rewrites the file only when its bytes differ from the last successful
 * write. AfterLayout chains that writer with the snapshot writer. UpdateAfterLayout puts
 * AfterLayout in ui.afterLayout only while a tree path or a snapshot directory is set.
 * StartWindowTree and StartWindowSnapshots both call UpdateAfterLayout, so either one can switch
 * its own output on or off without removing the other's hook.
 */
#include "ui/windows/WindowTree.h"

#include "io/NFile.h"
#include "session/NApp.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/NMenu.h"
#include "ui/windows/NPrintWin.h"
#include "ui/windows/NWin.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowSnapshot.h"

#include <cstdio>

namespace {

NString treePath;
// Text of the last successful write, compared with each new text so that unchanged files are not
// rewritten.
NString lastWritten;
bool written = false; // lastWritten is what the file holds

// Escapes only the double quote, the backslash, CR, LF and other bytes below 0x20, which become
// \xNN (a tab gives \x09). The unsigned cast makes bytes from 0x7F upward compare as 127 or more,
// so they pass through unchanged.
void Quoted(NString& out, const NString& text) {
    out.Append('"');
    for (char c : text.View()) {
        switch (c) {
        case '"': out.Append("\\\""); break;
        case '\\': out.Append("\\\\"); break;
        case '\r': out.Append("\\r"); break;
        case '\n': out.Append("\\n"); break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char hex[8];
                // The escape is four characters plus a terminator, which fits in hex.
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out.Append(hex);
            } else {
                out.Append(c);
            }
        }
    }
    out.Append('"');
}

// Booleans passed here print as 0 or 1 through the int64_t parameter.
void Number(NString& out, const char* name, int64_t value) {
    out.Append(' ');
    out.Append(name);
    out.Append('=');
    out.Append(NString::FromInt64(value));
}

// Writes one line per node, indented two spaces per depth, then the node's DetailLines one level
// deeper, then its children recursively. Hidden and collapsed nodes are still listed, with their
// flags.
void Item(NString& out, LayoutNode* node, const LayoutContext& ctx, int depth) {
    out.AppendChars(2 * depth, ' ');
    out.Append(node->ClassName());
    out.Append(" id=");
    out.Append(IdentifierOf(node));
    out.Append(" name=");
    Quoted(out, node->Name());
    Number(out, "hidden", node->hidden);
    Number(out, "collapsed", node->collapsed);
    const NRect r = ItemRect(*node, ctx);
    out.Append(" rect=");
    out.Append(NString::FromInt(r.x) + "," + NString::FromInt(r.y) + "," + NString::FromInt(r.width) + "," +
               NString::FromInt(r.height));
    out.Append(node->State());
    out.Append(" text=");
    Quoted(out, node->Text());
    out.Append('\n');
    out.Append(node->DetailLines(depth + 1));
    for (LayoutNode* child : node->children) Item(out, child, ctx, depth + 1);
}

// What a screen reader is told of a node and what it holds, appended to
// out; plain groups give their children in their place.
void Describe(std::vector<AccessibleItem>& out, LayoutNode* node, const NWin& w, const LayoutContext& ctx,
              int depth) {
    // A hidden or collapsed node drops out with its whole subtree. Beyond depth 200 nothing more
    // is described.
    if (node->hidden || node->collapsed || depth > 200) return;
    AccessibleItem item;
    // An unnamed group that is not a control gets no item of its own: its children go straight
    // into out, at this node's level.
    if (node->Describe(item) && !(item.role == AccessibleRole::Group && item.name.IsEmpty() && !item.control)) {
        item.key = node;
        const NRect r = ItemRect(*node, ctx);
        // ItemRect gives content positions, and subtracting the scroll offsets gives client
        // positions. An item at y=500 with vScrollPos=300 is reported at y=200.
        item.rect = NRect{r.x - w.hScrollPos, r.y - w.vScrollPos, r.width, r.height};
        for (LayoutNode* child : node->children) Describe(item.children, child, w, ctx, depth + 1);
        out.push_back(std::move(item));
    } else {
        for (LayoutNode* child : node->children) Describe(out, child, w, ctx, depth + 1);
    }
    // Hosted windows are added to out, next to this node's item rather than inside it, whichever
    // branch ran above. Each such entry carries only the native window.
    for (NWin* hosted : {node->HostedWindow(), node->HostedWindow2()}) {
        if (!hosted || !hosted->Native() || !hosted->Native()->IsVisible()) continue;
        AccessibleItem inside;
        inside.hosted = hosted->Native();
        out.push_back(std::move(inside));
    }
}

// The menu bar as shown: the owner of its menu, then one line per entry.
void Menu(NString& out, NWin* w) {
    if (!w->Native()) return;
    const std::vector<NativeWindow::MenuLine> lines = w->Native()->MenuLines();
    NMenu* menu = w->ShownMenu();
    // A menu with no lines still prints its owner line. With no lines and no menu, nothing is
    // printed.
    if (lines.empty() && !menu) return;
    out.Append("  menu owner=");
    out.Append(menu ? IdentifierOf(menu->owner) : NString("none"));
    out.Append('\n');
    for (const NativeWindow::MenuLine& line : lines) {
        // Entries start at four spaces, under the two-space owner line, and each submenu level
        // adds two more.
        out.AppendChars(4 + 2 * line.depth, ' ');
        if (line.separator) {
            out.Append("separator\n");
            continue;
        }
        out.Append(line.dropDown ? "dropdown text=" : "entry text=");
        Quoted(out, line.text);
        if (!line.dropDown) Number(out, "command", line.command);
        out.Append('\n');
    }
}

void Window(NString& out, NWin* w) {
    out.Append("window ");
    // The first predicate that matches, in this order, names the class, so a window that answers
    // to several is listed under the earliest.
    out.Append(w->IsMainWin() ? "NMainWin" : w->IsPopupWin() ? "NPopupWin" : w->IsTaskWin() ? "NTaskWin"
               : w->IsTabWin() ? "NTabWin" : w->IsPrintWin() ? "NPrintWin" : "NWin");
    out.Append(" id=");
    out.Append(IdentifierOf(w));
    out.Append(" winId=");
    Quoted(out, w->winId);
    out.Append(" title=");
    Quoted(out, w->title);
    out.Append(" parent=");
    out.Append(w->parent ? IdentifierOf(w->parent) : NString("none"));
    Number(out, "main", theApp && theApp->mainWindow == w);
    Number(out, "hidden", w->hidden);
    Number(out, "visible", w->Native() && w->Native()->IsVisible());
    Number(out, "laidOut", w->laidOut);
    Number(out, "dirty", w->layoutDirty);
    Number(out, "passes", w->layoutPasses);
    Number(out, "x", w->x);
    Number(out, "y", w->y);
    const NRect outer = w->Native() ? w->Native()->Geometry() : NRect();
    out.Append(" outer=" + NString::FromInt(outer.width) + "x" + NString::FromInt(outer.height));
    out.Append(" client=" + NString::FromInt(w->clientWidth) + "x" + NString::FromInt(w->clientHeight));
    out.Append(" content=" + NString::FromInt(w->contentWidth) + "x" + NString::FromInt(w->contentHeight));
    out.Append(" scroll=" + NString::FromInt(w->hScrollPos) + "," + NString::FromInt(w->vScrollPos));
    out.Append(" bars=h");
    out.Append(w->hScrollShown ? '1' : '0');
    out.Append('v');
    out.Append(w->vScrollShown ? '1' : '0');
    // Only print windows add print state. A zero target prints as '?'.
    if (const auto* print = dynamic_cast<const NPrintWin*>(w)) {
        out.Append(" target=");
        out.Append(print->target ? print->target : '?');
        Number(out, "pages", print->pageCount);
        Number(out, "opened", print->opened);
        Number(out, "failed", print->failed);
        Number(out, "closed", print->closed);
    }
    out.Append('\n');
    Menu(out, w);
    const LayoutContext ctx = w->MakeContext();
    // Items start at depth 1, two spaces below the window line.
    for (LayoutNode* top : w->topLayouts) Item(out, top, ctx, 1);
}

// Tree first, then snapshots. Each returns at once when its own output is off, and the results are
// ignored here.
void AfterLayout() {
    WriteWindowTree();
    WriteWindowSnapshots();
}

} // namespace

void AppendQuoted(NString& out, const NString& text) { Quoted(out, text); }

// Top layouts start at depth 0, so Describe's limit of 200 counts from the window's outermost
// layouts.
void NWin::DescribeContents(std::vector<AccessibleItem>& items) {
    const LayoutContext ctx = MakeContext();
    for (LayoutNode* top : topLayouts) Describe(items, top, *this, ctx, 0);
}

NString WindowTreeText() {
    NString out;
    // Without an application the text is empty, and that empty text is still written.
    if (!theApp) return out;
    for (NObject* o = theApp->windows.Head(); o; o = o->Next())
        if (NWin* w = dynamic_cast<NWin*>(o)) Window(out, w);
    return out;
}

void StartWindowTree(const NString& path) {
    treePath = path;
    // Forgetting the last text forces the first write after a start, even when the file already
    // holds the same bytes.
    lastWritten.Clear();
    written = false;
    UpdateAfterLayout();
}

// The hook is null only when the tree path and the snapshot directory are both blank.
void UpdateAfterLayout() { ui.afterLayout = treePath.IsBlank() && !WindowSnapshotsOn() ? nullptr : AfterLayout; }

bool WriteWindowTree() {
    if (treePath.IsBlank()) return true;
    const NString text = WindowTreeText();
    // The written flag guards the comparison, so an empty first text, which would equal the
    // cleared lastWritten, is still written once.
    if (written && text.SameBytes(lastWritten)) return true;
    // On failure lastWritten stays as it was, so the next call tries the write again.
    if (!ReplaceFileText(treePath, text)) return false;
    lastWritten = text;
    written = true;
    return true;
}
