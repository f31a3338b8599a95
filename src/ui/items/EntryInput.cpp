#include "ui/items/EntryInput.h"

#include "base/ProcessFlags.h"
#include "session/Events.h"
#include "session/NApp.h"
#include "session/Session.h"
#include "ui/items/NButton.h"
#include "ui/platform/Painter.h"
#include "ui/windows/UiState.h"

namespace {

// Tab and Enter: the current entry commits its data; unless that removed
// the entry or talked to the server already, the key goes to the server,
// which decides where the focus goes. The key is consumed either way.
bool SendEntryKey(NEntry* current, const char* eventName, const char* parameter, bool shift) {
    const std::shared_ptr<bool> life = current->LifeToken();
    const int64_t exchanges = session.exchangesStarted;
    current->CommitData();
    if (!*life || session.exchangesStarted != exchanges) return true;
    AddBool(Queue(eventName), parameter, shift);
    if (!Flush()) quitRequested = true;
    return true;
}

// The task or popup window a window belongs to (itself included).
NWin* OwningTaskOrPopup(NWin* window) {
    for (NWin* w = window; w; w = w->parent)
        if (w->IsTaskWin() || w->IsPopupWin()) return w;
    return nullptr;
}

bool IsButtonControl(NEntry* entry) { return dynamic_cast<NButton*>(entry) || dynamic_cast<NCheckbox*>(entry); }

} // namespace

bool FilterInput(const InputEvent& event) {
    NEntry* target = event.control ? dynamic_cast<NEntry*>(event.control->Events()) : nullptr;
    NWin* current = CurrentWindow();
    const bool keyDown = event.kind == InputKind::KeyDown;

    // A function key held down asks once.
    if (event.key == InputKey::Function && event.autoRepeat) return false;
    if (keyDown && event.key == InputKey::Function && event.function == 1) {
        if (!current || !current->currentEntry) return false;
        NXmlNode* help = QueueFrom("NWin.Help", current);
        AddObject(help, "opNEntry", current->currentEntry);
        AddBool(help, "bSetup", event.shift);
        return true;
    }
    if (keyDown && event.key == InputKey::Function && event.function == 2) {
        NWin* window = current ? current : dynamic_cast<NWin*>(event.window);
        NXmlNode* assistance = QueueFrom("NWin.Assistance", window);
        AddBool(assistance, "bKeyboard", true);
        AddBool(assistance, "bSetup", event.shift);
        return true;
    }
    if (event.kind == InputKind::MouseDown) {
        // A new click: a mark left by the last one goes.
        if (auto* button = dynamic_cast<NButton*>(target)) button->MousePressed();
        return false;
    }

    if (keyDown && event.key == InputKey::Escape && current) {
        // Also in a window without entries: a popup of texts closes with Escape too.
        NWin* owner = OwningTaskOrPopup(current);
        if (owner && !(owner->IsPopupWin() && !(owner->flags & NWin::kCloseBox))) owner->ExitWindow();
        return true;
    }

    NEntry* entry = current ? AsEntry(current->currentEntry) : nullptr;
    if (!entry || !entry->control) return false;
    if (entry->PreKey(event)) return true;

    if (IdentifierOf(current).IsEmpty()) {
        // The client's own popups: no server to ask. Enter presses the
        // button that has the focus; Tab moves as the desktop moves it.
        if (keyDown && event.key == InputKey::Enter) {
            if (auto* button = dynamic_cast<NButton*>(entry)) button->ProcessClicked(current);
            return true;
        }
        return false;
    }
    if (keyDown && event.key == InputKey::Tab)
        return SendEntryKey(entry, "NApp.TabToNextNEntry", "bDoPrev", event.shift);
    if (keyDown && event.key == InputKey::Enter && !entry->KeepsEnter())
        return SendEntryKey(entry, "NApp.ProcessEnterKey", "bShift", event.shift);
    const bool key = event.kind == InputKind::KeyDown || event.kind == InputKind::KeyUp;
    if (key && target && IsButtonControl(target) && event.key != InputKey::Space) return true;
    if (event.kind == InputKind::MouseUp) {
        if (auto* button = dynamic_cast<NButton*>(target)) button->MouseReleased();
    }
    return false;
}

void PaintFocusFrame(NWin* window, Painter& painter) {
    auto* entry = dynamic_cast<NEntry*>(ui.focusFrameEntry);
    if (!entry || entry->window != window || !entry->control || !entry->HasFocusFrame()) return;
    const NRect r = entry->control->Geometry();
    const NColour colour = entry->userError ? Rgb(255, 0, 0) : Rgb(0, 70, 213);
    painter.FillRect(NRect{r.x - 2, r.y - 2, r.width + 4, 2}, colour);
    painter.FillRect(NRect{r.x - 2, r.Bottom(), r.width + 4, 2}, colour);
    painter.FillRect(NRect{r.x - 2, r.y, 2, r.height}, colour);
    painter.FillRect(NRect{r.Right(), r.y, 2, r.height}, colour);
}

void InstallEntryInput() {
    ui.restoreFocus = RestoreEntryFocus;
    ui.paintOverlay = PaintFocusFrame;
    SetInputFilter(FilterInput);
}
