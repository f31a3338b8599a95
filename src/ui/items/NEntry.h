#pragma once
// NEntry: the base of every item that can take the input focus (buttons,
// check boxes, the status box, and the edit fields, list views, tabs, trees
// and calendars built on it).
//
// Focus protocol: when the user moves the focus into an entry's control, the
// entry tells the server ("NApp.JumpToNEntry") after the current entry has
// committed its data; the server answers with "SetEntry", which makes the
// entry current. A control that gets the focus while its entry or window
// takes no input hands the focus back.

#include "ui/items/NItem.h"
#include "ui/platform/Controls.h"

#include <cstdint>
#include <memory>

class NEntry : public NItem, public ControlEvents {
public:
    explicit NEntry(const ItemParams& params);
    ~NEntry() override;

    bool IsEntry() const override { return true; }
    NString State() const override;
    NativeControl* ControlHandle() const override { return control; }

    // --- the entry's operations ------------------------------------------------------------
    // Takes input: not disabled (buttons: and not held down).
    virtual bool IsEnabled() const { return !disabled; }
    virtual void SetDisabled(bool on);
    // A button acts when the mouse goes up on it.
    virtual bool ClickOnRelease() const { return false; }
    // Selects again what the entry had selected (list views).
    virtual void RestoreSelection() {}
    // The status line in part 2 of the status bar.
    virtual void ShowStatus();
    // Sends changed data to the server (edit fields).
    virtual void CommitData() {}
    virtual void ClearFocusMarks() {
        focused = false;
        clickArmed = false;
    }
    // Runs before the keyboard rules on a key for the current entry; true
    // consumes the key.
    virtual bool PreKey(const InputEvent& /*event*/) { return false; }
    // Enter belongs to the control (list views, multi-line edits) rather
    // than to the server's "NApp.ProcessEnterKey".
    virtual bool KeepsEnter() const { return false; }
    // The window draws the focus frame around the control while the entry
    // has the focus (edit fields).
    virtual bool HasFocusFrame() const { return false; }

    // "SetInError": redraws the focus frame and the control when a flag changed.
    void SetInError(bool isInError, bool isUserError);
    // The error state or the style's background colour changed (edit
    // fields colour their control).
    virtual void LookChanged() {}
    // The status line made of the status and prompt texts ("" for none).
    static NString StatusLine(const NString& status, const NString& prompt);
    // Registers the tool tip (sToolTip, else sStatus) on the control.
    void ApplyToolTip();
    // The associated item, looked up by identifier on every use (the server
    // may have deleted it meanwhile); null when none.
    NServerObject* Associated() const;
    // Whether the control takes input (the entry may refuse it further).
    virtual bool ControlEnabled() const { return IsEnabled(); }
    // The entry still exists after something that may have deleted it.
    std::shared_ptr<bool> LifeToken() const { return life_; }

    // --- ControlEvents ------------------------------------------------------------------------
    void OnControlFocusIn() override;
    void OnControlFocusOut() override;

    bool focused = false;      // the control has the focus
    bool clickArmed = false;   // the focus came through the user
    bool jumpPending = false;  // a jump to this entry is being reported
    bool disabled = false;     // "SetDisabled"
    NString promptId;          // spPrompt / opNText: the prompt text item
    NString statusText;        // sStatus
    NString toolTipText;       // sToolTip
    NString promptText;        // sPromptOverride
    bool inError = false;      // bIsInError
    bool userError = false;    // bUserError: the focus frame is red
    NativeControl* control = nullptr; // the entry's main control
    NString associatedId;      // vpAssociated: the item a button acts on

protected:
    // Takes ownership of the entry's main control and reports its events here.
    void SetControl(std::unique_ptr<NativeControl> newControl);

private:
    std::unique_ptr<NativeControl> ownedControl_;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
};

// The entry of a registry object or item, or null.
NEntry* AsEntry(NServerObject* object);

// The window whose current entry has the focus (null when none).
NWin* CurrentWindow();
