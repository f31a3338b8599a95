// The server's commands on tab strips, trees and calendars.

#include "ui/items/ItemCommands.h"

#include "session/Dispatch.h"
#include "ui/items/NCalendar.h"
#include "ui/items/NTab.h"
#include "ui/items/NTreeView.h"
#include "xml/NXmlNode.h"

namespace {

// Routes one server command aimed at a tab strip. "new" builds an NTab from the command's
// parameters, but drops the command when ItemParams gives no place. A target that is not an NTab
// goes to EntryCommand whatever the method is, and so does any method not handled here.
void TabCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* tab = dynamic_cast<NTab*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        new NTab(params, ParamInt(command, "iWidth"), ParamInt(command, "iHeight"), Param(command, "sStatus"));
    } else if (!tab) {
        EntryCommand(command, method, target);
    } else if (method == "AddItem") {
        tab->AddItem(Param(command, "sLabel"), ParamInt(command, "iPos"));
    } else if (method == "DeleteItem") {
        tab->DeleteItem(ParamInt(command, "iPos"));
    } else if (method == "DeleteAllItems") {
        tab->DeleteAllItems();
    } else if (method == "ChangeItem") {
        tab->ChangeItem(Param(command, "sLabel"), ParamInt(command, "iPos"));
    } else if (method == "SelectItem") {
        tab->SelectItem(Param(command, "sLabel"), ParamInt(command, "iPos"));
    } else if (method == "SetCurrentTabWin") {
        tab->SetCurrentTabWin(Param(command, "opNTabWin"));
    } else if (method == "DeleteTabWin") {
        tab->DeleteTabWin();
    } else if (method == "SetWindowSize") {
        // SetWindowSize reads nothing from the command: the strip refits its tab window from what
        // it already holds.
        tab->FitTabWindow();
    } else if (method == "PaintTab") {
        tab->PaintTab();
    } else if (method == "AllowTabResponse") {
        tab->AllowTabResponse(ParamBool(command, "bAllowTab"));
    } else {
        EntryCommand(command, method, target);
    }
}

// Routes one server command aimed at a tree. "new" and a non-tree target both return at once, so
// the leaf methods below only ever see a live NTreeView. SetText and the two Set colour methods
// reach the tree only when the command carries wLeafID. Without it they fall to EntryCommand, so
// the same method names still work on the item as a whole.
void TreeCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* tree = dynamic_cast<NTreeView*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        new NTreeView(params, ParamInt(command, "iWidth"), ParamInt(command, "iHeight"), Param(command, "sStatus"));
        return;
    }
    if (!tree) {
        EntryCommand(command, method, target);
        return;
    }
    // Read once for every method, including Empty, ExpandAll and AddImage, which take no leaf and
    // leave this value unused.
    const int64_t leaf = ParamInt64(command, "wLeafID");
    if (method == "Add") {
        tree->Add(ParamInt64(command, "wParentID"), leaf, ParamInt(command, "lFlags"), ParamInt(command, "iID"),
                  Param(command, "sTreeItem"));
    } else if (method == "Insert") {
        tree->Insert(ParamInt64(command, "wAfterID"), ParamInt64(command, "wParentID"), leaf,
                     ParamInt(command, "lFlags"), ParamInt(command, "iID"), Param(command, "sTreeItem"));
    } else if (method == "Delete") {
        tree->Delete(leaf);
    } else if (method == "Empty") {
        tree->Empty();
    } else if (method == "Show" || method == "Hide") {
        // Without a leaf these are the item's own Show and Hide.
        if (command->Child("wLeafID")) tree->ShowLeaf(leaf, method == "Show");
        else EntryCommand(command, method, target);
    } else if (method == "Expand" || method == "Collapse") {
        // Expand and Collapse share one call: the flag is true for Expand and false for Collapse.
        tree->Expand(leaf, method == "Expand");
    } else if (method == "Select") {
        tree->Select(leaf);
    } else if (method == "SetText" && command->Child("wLeafID")) {
        tree->SetLeafText(leaf, Param(command, "sText"));
    } else if ((method == "SetForegroundColor" || method == "SetBackgroundColor") && command->Child("wLeafID")) {
        // The flag picks foreground for SetForegroundColor and background otherwise. oColor is
        // read as an int and passed on as the colour.
        tree->SetLeafColour(leaf, method == "SetForegroundColor", ParamInt(command, "oColor"));
    } else if (method == "ClearForegroundColor" || method == "ClearBackgroundColor") {
        // Clearing does not check for wLeafID. It passes kNoColour, which SetLeafColour takes as
        // removing that leaf colour.
        tree->SetLeafColour(leaf, method == "ClearForegroundColor", kNoColour);
    } else if (method == "ExpandAll") {
        tree->ExpandAll(ParamInt(command, "iLevels"));
    } else if (method == "ExpandAllName") {
        tree->ExpandAllName(Param(command, "sName"), Param(command, "sIgnore"));
    } else if (method == "ExpandAllBackground") {
        tree->ExpandAllBackground(ParamInt(command, "oColor"));
    } else if (method == "AddImage") {
        tree->AddImage(Param(command, "sImage"));
    } else if (method == "CreateImages") {
        tree->CreateImages(ParamInt(command, "iExtraSpace"), ParamInt(command, "iExtraImages"));
    } else {
        EntryCommand(command, method, target);
    }
}

// Routes one server command aimed at a calendar. Each method below tests the cast itself, so a
// non-calendar target or an unknown method ends in EntryCommand. lDate gives the date the new
// calendar starts with.
void CalendarCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* calendar = dynamic_cast<NCalendar*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        new NCalendar(params, ParamInt(command, "iWidth"), ParamInt(command, "iHeight"), ParamInt(command, "lDate"),
                      Param(command, "sStatus"));
    } else if (calendar && method == "SendDate") {
        calendar->SendDate();
    } else if (calendar && method == "SetDayState") {
        // SetDayState gets the whole command node and reads its own parameters from it.
        calendar->SetDayState(command);
    } else if (calendar && method == "DisplayDayState") {
        calendar->DisplayDayState();
    } else {
        EntryCommand(command, method, target);
    }
}

} // namespace

// Binds each handler to its server class name. Commands for NTab, NTreeView and NCalendar reach
// these handlers only once this has run.
void InstallViewCommands() {
    SetClassHandler("NTab", TabCommand);
    SetClassHandler("NTreeView", TreeCommand);
    SetClassHandler("NCalendar", CalendarCommand);
}
