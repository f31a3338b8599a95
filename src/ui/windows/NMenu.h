#pragma once
// NMenu: a menu the server builds for an owner window ("AddMenu") and shows
// on the main window's menu bar. Its entries come in one flat list with a
// nesting level each: level 0 is the bar, a drop-down entry opens the next
// level for the entries that follow it. Choosing an entry sends its command
// number to the owner as "NWin.EventHandler" with message 22.
//
// The owner owns the menu; the window that shows it refers to it through
// the owner's identity (NWin::ShownMenu), and the menu to that window
// likewise, so either may go first.

#include "base/NObject.h"
#include "base/NString.h"

#include <cstdint>

class NWin;
class NXmlNode;

class NMenu : public NObject {
public:
    // The menu deepens at most this far; deeper entries are not shown.
    static constexpr int32_t kMostLevels = 32;
    static constexpr int32_t kMostItems = 4096;

    class NMenuItem : public NObject {
    public:
        int32_t iLevel = 0;
        bool bIsSub = false;
        NString sID;
        NString sShort; // the text shown; "&" underlines the next letter; "line" is a separator
        NString sLong;  // shown in the status bar while highlighted
        NString sTask;
        int32_t iID = 0;     // the command number
        int32_t submenu = 0; // the drop-down's handle while the menu is shown
    };

    explicit NMenu(NWin* ownerWindow) : owner(ownerWindow) {}
    // Taken off the bar that shows it first.
    ~NMenu() override;

    // Reads the "NMenuItem" children of an "AddMenu" command.
    void Build(NXmlNode* command);
    // The window showing the menu, while it is alive (else null).
    NWin* ShownOn() const;
    // The entry that a highlighted menu line stands for, or null.
    NMenuItem* ItemFor(int32_t dropDown, int32_t command) const;

    NListOf<NMenuItem> items; // owned
    NWin* owner;              // the window that owns the menu and receives its commands
    NWin* shownOn = nullptr;  // checked against shownOnIdentity before use
    uint64_t shownOnIdentity = 0;
    bool built = false;
};

// "AddMenu" on a main window: the owner's new menu, shown on window.
void AddMenu(NWin* window, NWin* owner, NXmlNode* command);
// Shows the menu on the window's menu bar (replacing what it showed).
void AttachMenu(NWin* window, NMenu* menu);
// Empties the window's menu bar; the menu stays with its owner.
void RemoveMenu(NWin* window);
