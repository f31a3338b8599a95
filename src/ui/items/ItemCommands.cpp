#include "ui/items/ItemCommands.h"

#include "session/Dispatch.h"
#include "ui/items/NGraphic.h"
#include "ui/items/NLayout.h"
#include "ui/items/NProgressBar.h"
#include "ui/items/NRule.h"
#include "ui/items/NText.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowCommands.h"
#include "xml/NXmlNode.h"

namespace {

// The commands every item takes ("new" and "delete" never come here).
void ItemCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    NItem* item = AsItem(target);
    if (!item) return;
    if (method == "SetFlags") {
        const NString flags = Param(command, "sFlags");
        const bool changed = !flags.SameBytes(item->styleText);
        item->styleText = flags;
        if (item->window) {
            item->BuildStyle();
            item->StyleChanged();
            if (changed) item->window->MarkDirty();
        }
    } else if (method == "SetFlagl") {
        item->flags = ParamInt(command, "lFlags");
        if (item->window) item->window->MarkDirty();
    } else if (method == "SetBackgroundColor") {
        if (!item->style) item->BuildStyle();
        item->style->background = ParamInt(command, "oColor");
        if (item->window && item->window->Native()) item->window->Native()->Invalidate();
    } else if (method == "SetPosition") {
        item->posX = ParamInt(command, "iXCord");
        item->posY = ParamInt(command, "iYCord");
        const int32_t dpi = ParamInt(command, "iDPI");
        if (dpi != 0) item->designDpi = dpi;
        if (item->IsLayout()) item->flags |= BoxData::kOverlay;
        if (item->window) item->window->MarkDirty();
    } else if (method == "StatusBarClear") {
        item->StatusBarClear(ParamInt(command, "iPart"));
    } else if (method == "Show") {
        item->Show(ParamBool(command, "bDoLayout"));
    } else if (method == "Hide") {
        item->Hide(ParamBool(command, "bDoLayout"));
    } else if (method == "SetText") {
        if (item->SetText(Param(command, "srText")) && item->window && !dynamic_cast<NText*>(item))
            item->window->MarkDirty();
    } else if (method == "GridEnd") {
        item->lineEnd = true;
        if (item->window) item->window->MarkDirty();
    }
}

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

template <NLayout::Kind kind>
void NewLayoutCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method != "new") {
        LayoutCommand(command, method, target);
        return;
    }
    const ItemParams params = ItemParams::FromCommand(command);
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

template <bool vertical>
void RuleCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    if (method != "new") {
        ItemCommand(command, method, target);
        return;
    }
    const ItemParams params = ItemParams::FromCommand(command);
    if (params.HasPlace()) new NRule(params, vertical, ParamInt(command, "iWidth"), ParamInt(command, "iHeight"));
}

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

void InstallUserInterface() {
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
}
