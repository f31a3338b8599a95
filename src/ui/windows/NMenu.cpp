/*
 * Builds a menu's entries from the NMenuItem children of an "AddMenu" command and puts them on a
 * native window's menu bar. AttachMenu turns the flat, levelled list into nested drop-downs by
 * tracking, for each level, the handle its entries go into. Menu and window refer to each other
 * through a pointer plus an identity, checked with WindowAlive before use. AttachMenu and
 * RemoveMenu set inLayout around changes to the bar and restore it afterwards, then re-read the
 * client size and mark the window dirty.
 */
#include "ui/windows/NMenu.h"

#include "session/Dispatch.h"
#include "ui/windows/NWin.h"
#include "xml/NXmlNode.h"

#include <vector>

NMenu::~NMenu() {
    // A live window showing this menu has its bar cleared before the items go.
    if (NWin* window = ShownOn()) RemoveMenu(window);
}

NWin* NMenu::ShownOn() const { return WindowAlive(shownOn, shownOnIdentity) ? shownOn : nullptr; }

void NMenu::Build(NXmlNode* command) {
    for (NXmlNode* child : command->Children()) {
        if (child->Kind() != NXmlNode::kElement) continue;
        // Any prefix ending in ":" is not part of the name.
        const NString& full = child->Name();
        // Keeps the text after the last colon, so "x:NMenuItem" matches.
        int start = 0;
        for (int at = 0; at < full.Length(); ++at)
            if (full[at] == ':') start = at + 1;
        if (full.Mid(start) != "NMenuItem") continue;
        // Children beyond kMostItems are dropped; entries are appended to whatever items already
        // holds.
        if (items.Count() >= kMostItems) break;
        auto* item = new NMenuItem();
        item->sID = Param(child, "sID");
        item->sShort = Param(child, "sShort");
        item->sLong = Param(child, "sLong");
        item->sTask = Param(child, "sTask");
        item->iID = ParamInt(child, "iID");
        item->iLevel = ParamInt(child, "iLevel");
        item->bIsSub = ParamBool(child, "bIsSub");
        items.Append(item);
    }
    built = true;
}

NMenu::NMenuItem* NMenu::ItemFor(int32_t dropDown, int32_t command) const {
    for (NMenuItem* item : items) {
        // With a drop-down handle a drop-down entry is matched by its handle, otherwise a plain
        // entry by command number; the first match wins.
        if (dropDown != 0 ? item->bIsSub && item->submenu == dropDown : !item->bIsSub && item->iID == command)
            return item;
    }
    return nullptr;
}

void AddMenu(NWin* window, NWin* owner, NXmlNode* command) {
    if (!window || !owner) return;
    // The old menu's destructor clears any bar it was shown on before the new one is built.
    delete owner->ownMenu;
    owner->ownMenu = new NMenu(owner);
    owner->ownMenu->Build(command);
    AttachMenu(window, owner->ownMenu);
}

namespace {

// The bar's client size may have changed: read back and laid out anew.
void MenuBarChanged(NWin* window) {
    window->ReadClientSize();
    window->MarkDirty();
}

} // namespace

void AttachMenu(NWin* window, NMenu* menu) {
    // Clearing first also resets the handles of the menu shown until now.
    RemoveMenu(window);
    NativeWindow* native = window->Native();
    if (!native || !menu) return;
    const bool wasInLayout = window->inLayout;
    window->inLayout = true;
    // The handle of each level opened so far; level 0 is the bar itself
    // (handle 0), -1 marks a level that has no drop-down.
    std::vector<int32_t> levels{0};
    for (NMenu::NMenuItem* item : menu->items) {
        // Handles are reset so a stale one from an earlier attach cannot match in ItemFor.
        item->submenu = 0;
        if (item->sShort.IsEmpty()) continue;
        // A level more than one beyond the deepest opened so far, or a
        // negative one, has nowhere to go.
        if (item->iLevel < 0 || item->iLevel >= NMenu::kMostLevels ||
            static_cast<size_t>(item->iLevel) > levels.size())
            continue;
        // Opening a level one deeper than any so far gives it no handle (-1), so plain entries
        // there are skipped below.
        if (static_cast<size_t>(item->iLevel) == levels.size()) levels.push_back(-1);
        const int32_t into = levels[static_cast<size_t>(item->iLevel)];
        if (item->bIsSub) {
            // A drop-down under a level without a handle gets 0, and the next level becomes -1, so
            // everything nested beneath it is skipped until a shallower drop-down sets that level
            // again.
            const int32_t handle = into >= 0 ? native->AddMenuDropDown(into, item->sShort) : 0;
            item->submenu = handle;
            const size_t next = static_cast<size_t>(item->iLevel) + 1;
            if (next < levels.size()) levels[next] = handle > 0 ? handle : -1;
            else levels.push_back(handle > 0 ? handle : -1);
            continue;
        }
        if (into < 0) continue;
        if (item->sShort == "line") native->AddMenuSeparator(into);
        else native->AddMenuCommand(into, item->sShort, item->iID);
    }
    // The identities let ShownMenu and ShownOn notice when the other side has gone.
    window->menuOwner = menu->owner;
    window->menuOwnerIdentity = menu->owner->Identity();
    menu->shownOn = window;
    menu->shownOnIdentity = window->Identity();
    MenuBarChanged(window);
    window->inLayout = wasInLayout;
}

void RemoveMenu(NWin* window) {
    const bool wasInLayout = window->inLayout;
    window->inLayout = true;
    if (window->Native()) window->Native()->ClearMenuBar();
    // The shown menu is looked up before menuOwner is cleared below, since it is found through the
    // owner.
    if (NMenu* shown = window->ShownMenu()) {
        for (NMenu::NMenuItem* item : shown->items) item->submenu = 0;
        shown->shownOn = nullptr;
    }
    window->menuOwner = nullptr;
    window->menuOwnerIdentity = 0;
    MenuBarChanged(window);
    window->inLayout = wasInLayout;
}
