#pragma once
// NItem: the base of everything a window contains (layouts, static items,
// entries, the status bar, the task container).
//
// An item lives in the tree under its window's root layout, is registered in
// the item registry under the "id" of its "new" command, owns at most one or
// two controls, and carries a style record made from its class's style text
// and its own sFlags when it joins a window.

#include "base/NString.h"
#include "ui/platform/Controls.h"
#include "ui/windows/InterfaceFonts.h"
#include "ui/windows/LayoutNode.h"
#include "ui/windows/NWin.h"

#include <cstdint>

class NXmlNode;

// The creation parameters every item class reads from its "new" command.
struct ItemParams {
    NString id;                   // the "id" attribute
    LayoutNode* container = nullptr; // opNItem
    NWin* window = nullptr;       // opNWin (used when there is no container)
    NString sID;                  // name[,second name]
    int32_t flags = 0;            // lFlags
    NString styleText;            // sFlags
    NString text;                 // sText
    int32_t posX = 0;             // iXCord
    int32_t posY = 0;             // iYCord
    int32_t dpi = 0;              // iDPI

    static ItemParams FromCommand(NXmlNode* command);
    // The item has somewhere to go: a live container or window.
    bool HasPlace() const { return container || window; }
};

class NItem : public LayoutNode {
public:
    explicit NItem(const ItemParams& params);
    ~NItem() override;

    // Puts the item where its parameters say: at the end of the container's
    // children, or as a top layout of the window. Concrete classes call it
    // at the end of their constructors; Create then runs when there is a window.
    void Join(const ItemParams& params);

    // --- the item's operations ----------------------------------------------------------
    virtual int32_t ItemType() const { return 0; }
    virtual bool IsEntry() const { return false; }
    // The class's own style text, parsed before the item's sFlags.
    virtual const char* ClassStyle() const { return ""; }
    // The directives at the start of the item's text belong to its style
    // too (texts and layout captions).
    virtual bool TextCarriesStyle() const { return false; }
    // Stores the text and sends it to the control; false when unchanged.
    virtual bool SetText(const NString& newText);
    virtual NString GetText() const { return text; }
    // The style was made again (layouts make room for their frame).
    virtual void StyleChanged() {}
    virtual void Show(bool doLayout);
    virtual void Hide(bool doLayout);
    virtual NativeControl* ControlHandle() const { return nullptr; }
    virtual NativeControl* SecondControlHandle() const { return nullptr; }
    // An item with controls is its main control, named by the item's name
    // (a second control follows it); others are told as LayoutNode says.
    bool Describe(AccessibleItem& item) const override;
    // Describe with the role the item shows as.
    bool DescribeAs(AccessibleItem& item, AccessibleRole role) const {
        const bool shown = NItem::Describe(item);
        item.role = role;
        return shown;
    }
    // The control changed size or place.
    virtual void Resized(int32_t /*width*/, int32_t /*height*/) {}
    // Makes the style record and the controls; runs when the item gets its window.
    virtual void Create();
    // Empties a part of the window's status bar (or the main window's).
    void StatusBarClear(int32_t part);

    // --- helpers for the classes ------------------------------------------------------------
    // Makes the style record anew: defaults, the class style, sFlags (and
    // the text's directives where the text carries style).
    void BuildStyle();
    // The font of the item's style.
    NFont* Font();
    // Moves a control to the item's place (less the scroll offsets) and
    // shows it, or hides it when the item is collapsed or out of view.
    void PlaceControl(NativeControl* control, LayoutContext& ctx);
    // The item of that name in this subtree (this item first, then children
    // depth first); null when none.
    NItem* FindByName(const NString& itemName);
    // The window's layout context, or a plain one without a window.
    LayoutContext Context() const;
    // Repaints the item's rectangle.
    void InvalidateRect(const NRect& rect);

    void HideControls() override;
    NString Name() const override { return name; }
    NString Text() const override { return text; }

    NString name;      // sID up to its first comma
    NString name2;     // sID after its first comma
    NString styleText; // sFlags
    NString text;      // sText / srText

private:
    // Gives this item and its children the window and runs their Create.
    void SetWindow(NWin* newWindow);
};

// The item of a registry object, or null when it is not an item.
NItem* AsItem(NServerObject* object);
