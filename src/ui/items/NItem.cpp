/*
 * Holds the shared behaviour of every item: reading creation parameters from a server command,
 * registering the item, joining a container or window, building its style, and showing, hiding and
 * placing its native controls. The path is FromCommand, then the NItem constructor, which
 * registers the item and splits sID, then the concrete class's constructor, which calls Join. Join
 * calls SetWindow, which runs the virtual Create down the subtree, and Create in turn runs
 * BuildStyle. Show and Hide flip the hidden flag, walk the subtree's hosted windows and controls,
 * and mark the window dirty.
 */
#include "ui/items/NItem.h"

#include "session/Dispatch.h"
#include "session/NApp.h"
#include "ui/platform/NativeFont.h"
#include "ui/windows/LayoutPaint.h"
#include "ui/windows/UiState.h"
#include "xml/NXmlNode.h"

ItemParams ItemParams::FromCommand(NXmlNode* command) {
    ItemParams p;
    p.id = TargetId(command);
    const NString containerId = Param(command, "opNItem");
    // A blank container value or the literal "NULL" means no container, and only then is the
    // window parameter read. If the named container is not a LayoutNode, both stay null and
    // HasPlace is false.
    if (!containerId.IsBlank() && !(containerId == "NULL")) {
        p.container = dynamic_cast<LayoutNode*>(FindItem(containerId));
    } else {
        p.window = AsWindow(ParamWindow(command, "opNWin"));
    }
    p.sID = Param(command, "sID");
    p.flags = ParamInt(command, "lFlags");
    p.styleText = Param(command, "sFlags");
    p.text = Param(command, "sText");
    p.posX = ParamInt(command, "iXCord");
    p.posY = ParamInt(command, "iYCord");
    p.dpi = ParamInt(command, "iDPI");
    return p;
}

NItem* AsItem(NServerObject* object) { return dynamic_cast<NItem*>(object); }

NItem::NItem(const ItemParams& params) : styleText(params.styleText), text(params.text) {
    // The item is registered under the command's id before anything else runs.
    itemRegistry.Register(this, params.id);
    // sID is split at its first comma, so "Main,Alt" gives name "Main" and name2 "Alt"; without a
    // comma name2 stays empty.
    const int comma = params.sID.Find(',');
    if (comma < 0) {
        name = params.sID;
    } else {
        name = params.sID.Left(comma);
        name2 = params.sID.Mid(comma + 1);
    }
    flags = params.flags;
    posX = params.posX;
    posY = params.posY;
    designDpi = params.dpi;
}

NItem::~NItem() {
    ForgetItemInWindows(this);
    style.reset();
}

bool NItem::Describe(AccessibleItem& item) const {
    NativeControl* main = ControlHandle();
    if (!main) return LayoutNode::Describe(item);
    item.control = main;
    item.role = AccessibleRole::EditField;
    item.name = Name();
    if (NativeControl* second = SecondControlHandle()) {
        AccessibleItem next;
        next.role = AccessibleRole::Button;
        next.control = second;
        item.children.push_back(std::move(next));
    }
    return true;
}

void NItem::Join(const ItemParams& params) {
    // A container takes precedence over a window. The container's window may still be null, and in
    // that case Create waits until a later SetWindow gives the item a window.
    if (params.container) {
        params.container->AppendChild(this);
        SetWindow(params.container->window);
    } else if (params.window) {
        params.window->AddTopLayout(this);
        SetWindow(params.window);
    }
    if (window) window->MarkDirty();
}

void NItem::SetWindow(NWin* newWindow) {
    window = newWindow;
    // Create runs each time a non-null window arrives, on this item before its children. Children
    // that are not items only receive the window pointer.
    if (window) Create();
    for (LayoutNode* child : children) {
        if (auto* item = dynamic_cast<NItem*>(child)) item->SetWindow(newWindow);
        else child->window = newWindow;
    }
}

void NItem::BuildStyle() {
    // The style record is made once and reused. Reset returns it to the defaults at the screen's
    // dpi before each rebuild.
    if (!style) style = std::make_unique<NStyle>();
    style->Reset(ScreenDpi());
    const NStyle* parentStyle = parent && parent->style ? parent->style.get() : nullptr;
    // The class style, then sFlags, then the text's directives are parsed into the same record, in
    // that order. The parent's style is passed in when the parent has one.
    ParseStyle(*style, ClassStyle(), designDpi, parentStyle);
    ParseStyle(*style, styleText, designDpi, parentStyle);
    if (TextCarriesStyle()) {
        // The text's own directives; prefixLength then tells where its plain text starts.
        ParseStyle(*style, text, designDpi, parentStyle);
    } else {
        // With prefixLength at 0, the whole text counts as plain text.
        style->prefixLength = 0;
    }
}

void NItem::Create() {
    if (!style) BuildStyle();
}

NFont* NItem::Font() {
    if (!style) BuildStyle();
    if (window) return window->FontFor(*style);
    // Without a window, the interface font index adds 2 for fixed pitch, 1 for bold and 4 for
    // italic; bold italic therefore gives 5.
    return InterfaceFont((style->fixedPitch ? 2 : 0) + (style->bold ? 1 : 0) + (style->italic ? 4 : 0));
}

LayoutContext NItem::Context() const {
    if (window) return window->MakeContext();
    LayoutContext ctx;
    ctx.targetDpi = ScreenDpi();
    ctx.zoomBase = interfaceFonts.baseHeight;
    ctx.zoomCurrent = interfaceFonts.currentHeight;
    return ctx;
}

void NItem::InvalidateRect(const NRect& rect) {
    if (!window || !window->Native()) return;
    NRect r = rect;
    // Item rectangles are in layout coordinates, so the scroll position is subtracted to get the
    // native window's coordinates.
    r.x -= window->hScrollPos;
    r.y -= window->vScrollPos;
    window->Native()->Invalidate(r);
}

bool NItem::SetText(const NString& newText) {
    // Exact bytes: a change of letter case is a change too.
    if (text.SameBytes(newText)) return false;
    text = newText;
    return true;
}

void NItem::Show(bool doLayout) {
    // Showing an item that is already shown does nothing.
    if (!hidden) return;
    hidden = false;
    if (NWin* hosted = HostedWindow()) hosted->Show(false);
    if (NWin* hosted = HostedWindow2()) hosted->Show(false);
    struct Walk {
        static void ShowHosted(LayoutNode* node) {
            for (LayoutNode* child : node->children) {
                // Hidden children are skipped along with their whole subtree, so their hosted
                // windows stay hidden.
                if (child->hidden) continue;
                if (NWin* w = child->HostedWindow()) w->Show(false);
                if (NWin* w = child->HostedWindow2()) w->Show(false);
                ShowHosted(child);
            }
        }
    };
    Walk::ShowHosted(this);
    if (window) {
        window->MarkDirty();
        // A layout pass runs only when asked for, when the window has been laid out once, and when
        // ui.serverDrivenLayout is set; otherwise the window is only marked dirty.
        if (doLayout && window->laidOut && ui.serverDrivenLayout) window->LayoutPass(true);
    }
}

void NItem::Hide(bool doLayout) {
    if (hidden) return;
    hidden = true;
    struct Walk {
        static void HideAll(LayoutNode* node) {
            // Hide reaches every descendant whatever its own hidden flag. HideControls is virtual,
            // so layouts hide their frame here as well.
            node->HideControls();
            for (LayoutNode* child : node->children) HideAll(child);
        }
    };
    Walk::HideAll(this);
    if (window) {
        window->MarkDirty();
        if (doLayout && window->laidOut && ui.serverDrivenLayout) window->LayoutPass(true);
    }
}

void NItem::HideControls() {
    if (NWin* w = HostedWindow()) w->Hide();
    if (NWin* w = HostedWindow2()) w->Hide();
    if (NativeControl* c = ControlHandle()) c->Hide();
    if (NativeControl* c = SecondControlHandle()) c->Hide();
}

void NItem::PlaceControl(NativeControl* control, LayoutContext& ctx) {
    if (!control) return;
    if (collapsed || outOfView) {
        control->Hide();
        return;
    }
    // The rectangle is the item's left and top plus its margins, minus the scroll, and its size is
    // the preferred size plus the extra size the layout gave it.
    const NRect r{left + MarginLeft(ctx) - ctx.scrollX, top + MarginTop(ctx) - ctx.scrollY,
                  preferredWidth + extraWidth, preferredHeight + extraHeight};
    const NRect before = control->Geometry();
    // The control is moved and Resized is called only when the geometry really changed, but Show
    // runs every time.
    if (!(before == r)) {
        control->Move(r);
        Resized(r.width, r.height);
    }
    control->Show();
}

NItem* NItem::FindByName(const NString& itemName) {
    // This item is checked first, then each child's subtree in order; children that are not items
    // are skipped.
    if (name == itemName) return this;
    for (LayoutNode* child : children) {
        if (auto* item = dynamic_cast<NItem*>(child)) {
            if (NItem* found = item->FindByName(itemName)) return found;
        }
    }
    return nullptr;
}

void NItem::StatusBarClear(int32_t part) {
    // The item's own window is used when it has a status bar; otherwise the main window is used,
    // and nothing happens when there is none.
    NWin* target = window && window->statusBar ? window : (theApp ? AsWindow(theApp->mainWindow) : nullptr);
    if (target) target->StatusText(part, NString());
}
