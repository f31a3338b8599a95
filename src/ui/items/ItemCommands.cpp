/*
 * Routes the server's commands on items to the objects they name. InstallUserInterface gives each
 * class name one handler; a handler tries its own class's methods first and passes anything it
 * does not know down a chain (class handler, then EntryCommand for entries, then ItemCommand). For
 * "new", a handler reads ItemParams from the command and constructs the item; the pointer from new
 * is not kept here, and NButton's constructor, for one, ends by calling Join(params). A handler
 * silently drops a command when the target has the wrong type or when the new item has no place.
 */
#include "ui/items/ItemCommands.h"

#include "session/AppCommands.h"
#include "session/Dispatch.h"
#include "ui/items/EntryInput.h"
#include "ui/items/NButton.h"
#include "ui/items/NEdit.h"
#include "ui/items/NGraphic.h"
#include "ui/items/NLayout.h"
#include "ui/items/NListView.h"
#include "ui/items/NPopupError.h"
#include "ui/items/NProgressBar.h"
#include "ui/items/NRule.h"
#include "ui/items/NStatusBar.h"
#include "ui/items/NTaskContainer.h"
#include "ui/items/NText.h"
#include "ui/windows/NTaskWin.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowCommands.h"
#include "xml/NXmlNode.h"

// The commands every item takes ("new" and "delete" never come here).
void ItemCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    // AsItem gives null for a target that is not an item, and such a command is ignored.
    NItem* item = AsItem(target);
    if (!item) return;
    if (method == "SetFlags") {
        const NString flags = Param(command, "sFlags");
        // The byte comparison with the old style text means that a repeated identical SetFlags
        // still rebuilds the style but does not mark the window for layout.
        const bool changed = !flags.SameBytes(item->styleText);
        item->styleText = flags;
        // An item that is not in a window yet only stores the style text here.
        if (item->window) {
            item->BuildStyle();
            item->StyleChanged();
            if (changed) item->window->MarkDirty();
        }
    } else if (method == "SetFlagl") {
        // The whole flag word is replaced rather than merged, so bits set locally before, such as
        // kOverlay from SetPosition, are lost.
        item->flags = ParamInt(command, "lFlags");
        if (item->window) item->window->MarkDirty();
    } else if (method == "SetBackgroundColor") {
        // The style may not exist yet; building it first gives the background a style object to
        // land in.
        if (!item->style) item->BuildStyle();
        item->style->background = ParamInt(command, "oColor");
        if (NEntry* entry = AsEntry(item)) entry->LookChanged();
        // A new background only invalidates the native window for repainting; MarkDirty is not
        // called.
        if (item->window && item->window->Native()) item->window->Native()->Invalidate();
    } else if (method == "SetPosition") {
        item->posX = ParamInt(command, "iXCord");
        item->posY = ParamInt(command, "iYCord");
        const int32_t dpi = ParamInt(command, "iDPI");
        // A zero DPI leaves designDpi as it was.
        if (dpi != 0) item->designDpi = dpi;
        // A positioned layout gets kOverlay ORed in; nothing in this function clears it.
        if (item->IsLayout()) item->flags |= BoxData::kOverlay;
        if (item->window) item->window->MarkDirty();
    } else if (method == "StatusBarClear") {
        item->StatusBarClear(ParamInt(command, "iPart"));
    } else if (method == "PositionWindow") {
        item->PlaceHostedWindow(AsWindow(ParamWindow(command, "opNWin")), ParamBool(command, "bHidden"), true);
    } else if (method == "Show") {
        item->Show(ParamBool(command, "bDoLayout"));
    } else if (method == "Hide") {
        item->Hide(ParamBool(command, "bDoLayout"));
    } else if (method == "SetText") {
        // SetText reports whether the text changed, and only then is the window marked dirty;
        // NText items are left out of that step.
        if (item->SetText(Param(command, "srText")) && item->window && !dynamic_cast<NText*>(item))
            item->window->MarkDirty();
    } else if (method == "GridEnd") {
        // GridEnd only ever sets lineEnd; nothing here clears it.
        item->lineEnd = true;
        if (item->window) item->window->MarkDirty();
    }
}

namespace {

// Layout methods apply only when the target really is an NLayout; any other method or target goes
// on to ItemCommand.
void LayoutCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* layout = dynamic_cast<NLayout*>(target);
    if (layout && method == "SetSize") {
        layout->SetSize(ParamInt(command, "iDPI"), ParamInt(command, "iWidth"), ParamInt(command, "iHeight"));
    } else if (layout && method == "SetGap") {
        layout->SetGap(ParamInt(command, "iGapX"), ParamInt(command, "iGapWidth"));
    } else if (layout && method == "SetMaxSize") {
        layout->SetMaxSize(ParamInt(command, "iWidth"), ParamInt(command, "iHeight"));
    } else if (layout && method == "LoadGraphic") {
        layout->LoadGraphic(Param(command, "sImage"), Param(command, "sFilename"));
    } else {
        ItemCommand(command, method, target);
    }
}

// One instance per layout kind is registered: "NHGrid" with "new" builds NLayout(params, HGrid,
// iGrid), while any other method goes to LayoutCommand.
template <NLayout::Kind kind>
void NewLayoutCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method != "new") {
        LayoutCommand(command, method, target);
        return;
    }
    const ItemParams params = ItemParams::FromCommand(command);
    // Without a place the item is not created and the command is dropped.
    if (!params.HasPlace()) return;
    new NLayout(params, kind, ParamInt(command, "iGrid"));
}

void EmptyCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method != "new") {
        ItemCommand(command, method, target);
        return;
    }
    const ItemParams params = ItemParams::FromCommand(command);
    if (params.HasPlace()) new NEmpty(params);
}

// "new" does not use the target, so it is tested before the cast result; the text methods need the
// cast to succeed.
void TextCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* text = dynamic_cast<NText*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        new NText(params, ParamInt(command, "iWidth"), ParamInt(command, "iFitWidth"), ParamInt(command, "iFitCol"),
                  ParamInt(command, "iFitSpacing"), ParamChar(command, "cFitPlace"));
    } else if (text && method == "FitToSize") {
        text->FitToSize(ParamInt(command, "iFitWidth"), ParamInt(command, "iFitSpacing"),
                        ParamChar(command, "cFitPlace"));
    } else if (text && method == "FitToCol") {
        text->FitToColumn(ParamInt(command, "iFitCol"), ParamInt(command, "iFitSpacing"),
                          ParamChar(command, "cFitPlace"));
    } else {
        ItemCommand(command, method, target);
    }
}

void GraphicCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* graphic = dynamic_cast<NGraphic*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        new NGraphic(params, ParamInt(command, "lPredefined"), Param(command, "cpImage"),
                     ParamInt(command, "iImageDPI"), ParamInt(command, "iWidth"), ParamInt(command, "iHeight"),
                     Param(command, "sFilename"));
    } else if (graphic && method == "Replace") {
        graphic->Replace(ParamInt(command, "lPredefined"), Param(command, "cpImage"), ParamInt(command, "iImageDPI"),
                         ParamInt(command, "iWidth"), ParamInt(command, "iHeight"), Param(command, "sFlags"),
                         Param(command, "sFilename"));
    } else {
        ItemCommand(command, method, target);
    }
}

// The template argument is fixed by registration: "NHLine" passes false and "NVLine" passes true.
template <bool vertical>
void RuleCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method != "new") {
        ItemCommand(command, method, target);
        return;
    }
    const ItemParams params = ItemParams::FromCommand(command);
    if (params.HasPlace()) new NRule(params, vertical, ParamInt(command, "iWidth"), ParamInt(command, "iHeight"));
}

// Progress bar methods run only on an NProgressBar target; unknown methods fall back to
// ItemCommand.
void ProgressCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* bar = dynamic_cast<NProgressBar*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        new NProgressBar(params, ParamInt(command, "iTotal"), ParamInt(command, "iStep"), ParamInt(command, "iWidth"),
                         ParamInt(command, "iHeight"));
    } else if (bar && method == "SetPos") {
        bar->SetPosition(ParamInt(command, "iPos"));
    } else if (bar && method == "Step") {
        bar->Step();
    } else {
        ItemCommand(command, method, target);
    }
}

} // namespace

// Entry methods need an entry target; every other method, and every non-entry target, goes to
// ItemCommand.
void EntryCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    NEntry* entry = AsEntry(target);
    if (entry && method == "SetInError") {
        entry->SetInError(ParamBool(command, "bIsInError"), ParamBool(command, "bUserError"));
    } else if (entry && method == "SetDisabled") {
        entry->SetDisabled(ParamBool(command, "bDisabled"));
    } else {
        ItemCommand(command, method, target);
    }
}

namespace {

// Unknown methods fall back to EntryCommand, so buttons also take SetInError and SetDisabled.
void ButtonCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* button = dynamic_cast<NButton*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        NButton::Params p;
        // The sign of iWidth is kept: NButton's constructor treats a negative width as a zoomed
        // pixel size. For example, -80 becomes fixedWidth 80 with negativeWidth set.
        p.width = ParamInt(command, "iWidth");
        p.height = ParamInt(command, "iHeight");
        p.status = Param(command, "sStatus");
        p.toolTip = Param(command, "sToolTip");
        p.promptOverride = Param(command, "sPromptOverride");
        p.http = Param(command, "sHTTP");
        p.imageOverride = Param(command, "sImageOverride");
        p.imageWidth = ParamInt(command, "iImageWidth");
        p.imageHeight = ParamInt(command, "iImageHeight");
        p.associatedId = Param(command, "vpAssociated");
        p.promptId = Param(command, "spPrompt");
        new NButton(params, p);
    } else if (button && method == "Up") {
        button->HoldDown(false);
    } else if (button && method == "Down") {
        button->HoldDown(true);
    } else if (button && method == "ProcessClicked") {
        // When opNWin does not resolve to a window, ProcessClicked gets null and returns without
        // doing anything.
        button->ProcessClicked(AsWindow(ParamWindow(command, "opNWin")));
    } else if (button && method == "SetTextImage") {
        button->SetTextImage(ParamInt(command, "iImageWidth"), ParamInt(command, "iImageHeight"),
                             Param(command, "srImageOverride"), Param(command, "srText"));
    } else {
        EntryCommand(command, method, target);
    }
}

void CheckboxCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* box = dynamic_cast<NCheckbox*>(target);
    if (method == "new") {
        ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        NCheckbox::Params p;
        p.data = Param(command, "sData");
        p.status = Param(command, "sStatus");
        p.toolTip = Param(command, "sToolTip");
        p.promptOverride = Param(command, "sPromptOverride");
        p.promptId = Param(command, "spPrompt");
        // A blank spPrompt or the literal text "NULL" makes the prompt id come from opNText
        // instead.
        if (p.promptId.IsBlank() || p.promptId == "NULL") p.promptId = Param(command, "opNText");
        new NCheckbox(params, p);
    } else if (box && method == "SetReadonly") {
        box->SetReadOnly(ParamBool(command, "bReadonly"));
    } else if (box && method == "DisplayChangedData") {
        box->DisplayChangedData(Param(command, "sData"));
    } else {
        EntryCommand(command, method, target);
    }
}

// The status box appends lines through "Add"; its other methods go through EntryCommand.
void StatusBoxCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* box = dynamic_cast<NStatusBox*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (!params.HasPlace()) return;
        new NStatusBox(params, Param(command, "sStatus"), ParamInt(command, "iWidth"), ParamInt(command, "iHeight"));
    } else if (box && method == "Add") {
        box->Add(Param(command, "cpData"));
    } else {
        EntryCommand(command, method, target);
    }
}

void StatusBarCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method != "new") {
        ItemCommand(command, method, target);
        return;
    }
    const ItemParams params = ItemParams::FromCommand(command);
    // Status bars and task containers need only a container, not the full place that HasPlace
    // checks.
    if (params.container) new NStatusBar(params);
}

void TaskContainerCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    auto* container = dynamic_cast<NTaskContainer*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        if (params.container) new NTaskContainer(params);
    } else if (container && (method == "SetTask" || method == "SetOverlayTask")) {
        // Both SetTask and SetOverlayTask add the task. A parameter that is not a task window
        // reaches AddTask or SwitchTask as null.
        container->AddTask(dynamic_cast<NTaskWin*>(ParamWindow(command, "opCurNTaskWin")), Param(command, "cpLabel"));
    } else if (container && method == "SetSwitchTask") {
        container->SwitchTask(dynamic_cast<NTaskWin*>(ParamWindow(command, "opCurNTaskWin")));
    } else {
        ItemCommand(command, method, target);
    }
}

} // namespace

void InstallUserInterface() {
    // The static flag turns every call after the first into a no-op.
    static bool installed = false;
    if (installed) return;
    installed = true;
    InstallWindowCommands();
    SetClassHandler("NItem", ItemCommand);
    SetClassHandler("NLayout", LayoutCommand);
    SetClassHandler("NHBox", NewLayoutCommand<NLayout::Kind::HBox>);
    SetClassHandler("NVBox", NewLayoutCommand<NLayout::Kind::VBox>);
    SetClassHandler("NHGrid", NewLayoutCommand<NLayout::Kind::HGrid>);
    SetClassHandler("NVGrid", NewLayoutCommand<NLayout::Kind::VGrid>);
    SetClassHandler("NEmpty", EmptyCommand);
    SetClassHandler("NText", TextCommand);
    SetClassHandler("NGraphic", GraphicCommand);
    SetClassHandler("NHLine", RuleCommand<false>);
    SetClassHandler("NVLine", RuleCommand<true>);
    SetClassHandler("NProgressBar", ProgressCommand);
    SetClassHandler("NStatusBar", StatusBarCommand);
    SetClassHandler("NTaskContainer", TaskContainerCommand);
    SetClassHandler("NEntry", EntryCommand);
    SetClassHandler("NButton", ButtonCommand);
    SetClassHandler("NCheckbox", CheckboxCommand);
    SetClassHandler("NStatusBox", StatusBoxCommand);
    SetClassHandler("NEdit", EditCommand);
    InstallViewCommands();
    SetClassHandler("NListView", ListViewCommand);
    // Besides the class handlers, these hooks are set: row checks are sent when a layout starts,
    // entry input takes focus restoring, overlay painting and the input filter, and errors show
    // through ShowErrorPopup.
    ui.layoutStarting = SendPendingRowChecks;
    InstallEntryInput();
    SetPopupHook(ShowErrorPopup);
}
