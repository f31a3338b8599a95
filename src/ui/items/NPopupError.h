#pragma once
// NPopupError: the client's own message popup ("Fatal Error", "Alert"):
// an icon, the message and an "OK" button, run modally in a nested message
// loop until it closes.

#include "ui/windows/NPopupWin.h"

class NPopupError : public NPopupWin {
public:
    // parent must be a live window; icon is a system icon id of NGraphic.
    NPopupError(NWin* parent, const NString& title, const NString& message, int32_t icon);

    bool BuildContents() override;
    // Builds the contents and runs the nested loop until the popup is gone.
    // Deletes the popup (the caller must not use it afterwards).
    void Run();

    NString message; // word-wrapped
    int32_t icon;
};

class NButton;
class LayoutNode;

// The client's popups end in an "OK" button that closes them, centred with
// a margin; it becomes the popup's current entry.
NButton* AddOkButton(NWin* popup, LayoutNode* container);
// Lays the popup out, gives the focus to its current entry, and runs the
// nested loop until the popup is gone (or closes it as the user would when
// the loop ends otherwise).
void RunPopup(NWin* popup);

// Shows a message in an error popup over parent and returns when it is
// closed; the popup hook of the application commands.
void ShowErrorPopup(NServerObject* parent, const NString& title, const NString& text, int32_t icon);
