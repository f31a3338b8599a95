/*
 * Builds the client's message popup, with an icon beside the word-wrapped text above an OK button,
 * and holds the helpers that other popups share. AddOkButton adds the closing button and makes it
 * the current entry, and RunPopup runs the nested message loop against a status that the popup
 * watches. Run builds the popup and then runs it. ShowErrorPopup uses a message box instead when
 * there is no native parent window or the platform is headless.
 */
#include "ui/items/NPopupError.h"

#include "session/MessageLoop.h"
#include "session/NApp.h"
#include "ui/items/NButton.h"
#include "ui/items/NGraphic.h"
#include "ui/items/NLayout.h"
#include "ui/items/NText.h"
#include "ui/platform/Services.h"
#include "ui/windows/UiState.h"

// The text is wrapped at 120 here, once, so layout only ever sees the wrapped lines.
NPopupError::NPopupError(NWin* parentWindow, const NString& popupTitle, const NString& text, int32_t iconId)
    : NPopupWin(NString(), NString(), parentWindow, popupTitle, kCloseBox, 200, 0, NString()),
      message(text.WordWrap(120)), icon(iconId) {}

bool NPopupError::BuildContents() {
    // A blank title falls back to "Error".
    if (title.IsBlank()) SetTitle("Error");
    ItemParams place;
    place.window = this;
    auto* column = new NLayout(place, NLayout::Kind::VBox, 0);
    ItemParams inColumn;
    inColumn.container = column;
    auto* row = new NLayout(inColumn, NLayout::Kind::HBox, 0);
    ItemParams inRow;
    inRow.container = row;
    new NGraphic(inRow, icon, NString(), 0, 0, 0, NString());
    // A copy of inRow, so the text goes into the same row, to the right of the icon.
    ItemParams textParams = inRow;
    textParams.text = message;
    new NText(textParams, 0, 0, 0, 0, 0);
    AddOkButton(this, column);
    if (theApp) theApp->currentWindow = this;
    LayoutPass(true);
    RestoreFocus(true);
    // BuildContents only builds and beeps; the nested loop runs from Run.
    Beep();
    return true;
}

void NPopupError::Run() {
    BuildContents();
    RunPopup(this);
}

// kClose makes a press of the button close the popup; as the current entry it is the item that
// RestoreFocus focuses.
NButton* AddOkButton(NWin* popup, LayoutNode* container) {
    ItemParams buttonParams;
    buttonParams.container = container;
    buttonParams.text = "OK";
    buttonParams.flags = static_cast<int32_t>(NButton::kClose);
    buttonParams.styleText = "\x01LX1\x01\x01LCX\x01LCY\x01LbA5\x01";
    NButton::Params ok;
    ok.status = "Press OK To Continue";
    auto* button = new NButton(buttonParams, ok);
    popup->currentEntry = button;
    return button;
}

// The popup's exitWatch points at the local status, which the message loop watches until the popup
// ends.
void RunPopup(NWin* popup) {
    int32_t status = 0;
    popup->exitWatch = &status;
    MessageLoop(&status, false);
    // For any status other than -2, the watch is cleared before ExitWindow, so the popup no longer
    // points at a local that is about to go out of scope.
    if (status != -2) {
        // The loop ended for another reason: the popup closes the way the user would.
        popup->exitWatch = nullptr;
        popup->ExitWindow();
    }
}

void ShowErrorPopup(NServerObject* parentObject, const NString& title, const NString& text, int32_t icon) {
    // A parent object that is not a window yields null here and leads to the message box path.
    NWin* parentWindow = AsWindow(parentObject);
    if (!parentWindow || !parentWindow->Native() || HeadlessPlatform()) {
        // Nobody could see or close a popup: the message goes where a
        // message box would put it.
        ShowMessageBox(title, text);
        return;
    }
    (new NPopupError(parentWindow, title, text, icon))->Run();
}
