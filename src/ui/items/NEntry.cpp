/*
 * Implements the base of focus-taking items: it owns the entry's native control, reports focus
 * moves to the server, builds the status line and tool tip, and gives the focus back to the
 * current entry. When the user focuses a control, OnControlFocusIn asks the server to jump there,
 * and the previous entry commits through CommitEntry first. A shared life flag, cleared in the
 * destructor, lets callers see whether an entry was destroyed during such a call. The file-wide
 * restoring pointer marks the entry the program itself is focusing, so its focus notification is
 * not taken as the user's move.
 */
#include "ui/items/NEntry.h"

#include "session/Events.h"
#include "session/NApp.h"
#include "ui/platform/Services.h"
#include "ui/windows/UiState.h"

namespace {

// The entry whose control is being given the focus by the program: its
// focus notification is not the user's move.
NEntry* restoring = nullptr;

// Non-entries count as done; for an entry the result is whether it still exists after its commit,
// read from the life token taken before CommitData ran.
bool CommitEntry(NServerObject* object) {
    NEntry* entry = AsEntry(object);
    if (!entry) return true;
    const std::shared_ptr<bool> life = entry->LifeToken();
    entry->CommitData();
    return *life;
}

NServerObject* ItemOf(const NString& id) {
    // A blank identifier or the literal "NULL" means no item; otherwise the item is looked up
    // again on each call.
    return id.IsBlank() || id == "NULL" ? nullptr : FindItem(id);
}

} // namespace

NEntry* AsEntry(NServerObject* object) { return dynamic_cast<NEntry*>(object); }

NWin* CurrentWindow() { return theApp ? AsWindow(theApp->currentWindow) : nullptr; }

NEntry::NEntry(const ItemParams& params) : NItem(params) {}

NEntry::~NEntry() {
    *life_ = false;
    // Clears the file-wide pointer so it never refers to a destroyed entry.
    if (restoring == this) restoring = nullptr;
    // The control goes first: it must not report to a half-destroyed entry.
    control = nullptr;
    ownedControl_.reset();
}

NString NEntry::State() const {
    NString out = " focus=";
    out.Append(control && control->HasFocus() ? '1' : '0');
    out.Append(" enabled=");
    out.Append(IsEnabled() ? '1' : '0');
    out.Append(" error=");
    out.Append(userError ? '2' : inError ? '1' : '0');
    return out;
}

void NEntry::SetControl(std::unique_ptr<NativeControl> newControl) {
    // The old control goes first and reports nothing more while it goes.
    const bool hadFocus = control && control->HasFocus();
    control = nullptr;
    ownedControl_ = std::move(newControl);
    control = ownedControl_.get();
    if (!control) return;
    control->SetEvents(this);
    control->SetEnabled(ControlEnabled());
    if (Font()) control->SetFont(Font()->font);
    ApplyToolTip();
    if (hadFocus) RestoreFocus(false);
}

NServerObject* NEntry::Associated() const { return ItemOf(associatedId); }

void NEntry::ApplyToolTip() {
    if (!control) return;
    // Only the part before the first '(' is shown, trimmed: "Code (A|Cash,B|Bank)" gives "Code".
    NString tip = toolTipText.IsBlank() ? statusText : toolTipText;
    const int paren = tip.Find('(');
    if (paren >= 0) tip = tip.Left(paren);
    tip.TrimRight();
    control->SetToolTip(tip);
}

void NEntry::SetDisabled(bool on) {
    disabled = on;
    if (control) control->SetEnabled(ControlEnabled());
}

void NEntry::SetInError(bool isInError, bool isUserError) {
    // Nothing is redrawn when neither flag changes.
    if (inError == isInError && userError == isUserError) return;
    inError = isInError;
    userError = isUserError;
    if (focused && HasFocusFrame() && window && window->Native()) window->Native()->Invalidate();
    LookChanged();
    if (control) control->Invalidate();
}

NString NEntry::StatusLine(const NString& status, const NString& prompt) {
    const int open = status.Find('(');
    const int close = open >= 0 ? status.Find(')', open + 1) : -1;
    const NString inside = open >= 0 && close > open ? status.Mid(open + 1, close - open - 1) : NString();
    if (!prompt.IsBlank()) {
        NString line = prompt;
        line.TrimRight();
        const int last = line.Length() - 1;
        if (last >= 0 && (line[last] == '?' || line[last] == ':')) line = line.Left(last);
        // A prompt "Quantity?" with status "Qty (max 9)" gives "Quantity (max 9)"; a list
        // containing '|', or a line longer than 126 characters, leaves the prompt alone.
        if (!inside.IsEmpty() && inside.Find('|') < 0 && line.Length() + inside.Length() + 3 <= 126) {
            line.Append(" (");
            line.Append(inside);
            line.Append(")");
        }
        return line;
    }
    // Without a prompt, a choice list or a status over 128 characters is cut before its '('.
    if (open >= 0 && ((close > open && inside.Find('|') >= 0) || status.Length() > 128)) return status.Left(open);
    return status;
}

void NEntry::ShowStatus() {
    // Falls back to the main window when the entry's own window has no status bar.
    NWin* target = window && window->statusBar ? window : (theApp ? AsWindow(theApp->mainWindow) : nullptr);
    if (target) target->StatusText(2, StatusLine(statusText, promptText));
}

void NEntry::OnControlFocusIn() {
    if (!window) return;
    if (!IsEnabled() || !window->AcceptsInput()) {
        // Not the user's to enter now: the focus goes back where it belongs.
        if (restoring != this) RestoreFocus(false);
        return;
    }
    if (HasFocusFrame() && ui.focusFrameEntry != this) {
        ui.focusFrameEntry = this;
        if (window->Native()) window->Native()->Invalidate();
    }
    if (focused) return;
    focused = true;
    // No jump is reported while one is already pending, while the program is restoring this entry,
    // or when the entry is already current.
    if (jumpPending || restoring == this) return;
    NWin* current = CurrentWindow();
    if (current && current->currentEntry == this) return;
    // JumpToNEntry may delete this entry, so jumpPending is reset only if the copied life flag
    // still holds.
    const std::shared_ptr<bool> life = life_;
    jumpPending = true;
    clickArmed = true;
    JumpToNEntry(this, current ? current->currentEntry : nullptr, CommitEntry);
    if (*life) jumpPending = false;
}

void NEntry::OnControlFocusOut() {
    StatusBarClear(2);
    ClearFocusMarks();
    if (ui.focusFrameEntry == this) {
        ui.focusFrameEntry = nullptr;
        if (window && window->Native()) window->Native()->Invalidate();
    }
    if (control) control->Invalidate();
}

// --- focus restoring -------------------------------------------------------------------------

void RestoreEntryFocus(bool force) {
    NWin* window = CurrentWindow();
    if (!window || !window->Native()) return;
    NEntry* entry = AsEntry(window->currentEntry);
    if (!force && !ProgramIsActive()) {
        // The user is in another program: nothing is taken from it. The
        // focus comes back when one of our windows is activated.
        if (entry) entry->ShowStatus();
        return;
    }
    if (entry && entry->control && entry->window && entry->IsEnabled() && entry->window->AcceptsInput()) {
        entry->RestoreSelection();
        NEntry* previous = restoring;
        // The previous value is kept and put back, so a restore nested inside another leaves the
        // outer marker in place.
        restoring = entry;
        entry->control->SetFocus();
        restoring = previous;
        entry->ShowStatus();
        return;
    }
    // With no usable entry, the window itself takes the focus, but only if it accepts input.
    if (window->AcceptsInput()) window->Native()->SetFocus();
    if (entry) entry->ShowStatus();
}
