#pragma once
// NEdit: the typed data-entry field. It holds a value of one of seven data
// types, shows it in an edit control (or a drop-down list of choices),
// filters what the user types, formats the value again when the field is
// left, and reports it to the server with "NEdit.SetNEditData".
//
// Editing round: the first change of the control's text by the user marks
// the field modified (and, when asked for, tells the server at once); the
// round ends with the commit, when the field is left, Tab or Enter is
// pressed or the server makes another entry current.

#include "ui/items/NEntry.h"
#include "ui/platform/EditControl.h"

#include <cstdint>
#include <memory>
#include <vector>

class NXmlNode;

// The list view that serves a drop-down field as its list of choices: told
// the chosen entry (-1 for none) each time the field commits.
class DropDownServer {
public:
    virtual void DropDownCommitted(int32_t chosen) = 0;

protected:
    ~DropDownServer() = default;
};

class NEdit : public NEntry, public EditEvents {
public:
    // cDataType
    enum Type : int32_t {
        kText = 1,     // a string of iChars characters, padded with blanks
        kFixed = 2,    // a fixed buffer of iChars characters, padded with blanks
        kInt = 3,      // 32-bit integer with iDecs implied decimals
        kInt2 = 4,     // the same, second integer form
        kInt64 = 5,    // 64-bit integer with iDecs implied decimals
        kDouble = 6,   // double, scaled by 10^iDecs
        kDate = 7      // a day number
    };
    // lFlags
    static constexpr int32_t kPassword = 0x1;
    static constexpr int32_t kUpperCase = 0x2;
    static constexpr int32_t kLowerCase = 0x4;
    static constexpr int32_t kLookup = 0x8;
    static constexpr int32_t kDropDown = 0x10;
    static constexpr int32_t kNegative = 0x20;
    static constexpr int32_t kReadOnly = 0x80;
    static constexpr int32_t kNoEdge = 0x100;
    static constexpr int32_t kNoErrorColour = 0x200;
    static constexpr int32_t kWidthInChars = 0x400;
    static constexpr int32_t kBlankIsNull = 0x2000;
    static constexpr int32_t kZeroIsNull = 0x4000;
    static constexpr int32_t kNotifyChange = 0x20000;
    static constexpr int32_t kCommitEveryChange = 0x40000;
    static constexpr int32_t kNoSelectOnFocus = 0x80000;
    static constexpr int32_t kListWidthInChars = 0x800000;
    static constexpr int32_t kPromptDetached = 0x1000000;
    static constexpr int32_t kPromptHidden = 0x2000000;

    // The event code of a change notification ("NWin.EventHandler").
    static constexpr int32_t kChangeMessage = 32;

    struct Params {
        int32_t dataType = kText; // cDataType
        int32_t width = 0;        // iWidth
        int32_t chars = 0;        // iChars
        int32_t digits = 0;       // iDigits
        int32_t decimals = 0;     // iDecs
        NString editData;         // sEditData
        bool isNull = false;      // bNull
        NString status, toolTip, promptOverride, readOnlyLookup;
        int32_t keyboard = 0;     // iKeyboard
        NString promptId;         // opNText / spPrompt

        static Params FromCommand(NXmlNode* command);
    };
    NEdit(const ItemParams& params, const Params& edit);
    ~NEdit() override;

    int32_t ItemType() const override { return 13; }
    const char* ClassName() const override { return "NEdit"; }
    // The text the user sees (a password as stars).
    NString Text() const override;
    NString State() const override;
    bool IsEnabled() const override { return !disabled && !readOnly; }
    // A read-only field keeps a working control (its text can be selected
    // and copied); a drop-down list is disabled instead.
    bool ControlEnabled() const override { return !disabled && !(isCombo && readOnly); }
    bool HasFocusFrame() const override { return true; }
    bool KeepsEnter() const override { return multiLine; }
    NativeControl* SecondControlHandle() const override { return lookupButton_.get(); }
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override;
    void CommitData() override;
    void LookChanged() override;
    void StyleChanged() override;
    // The prompt is shown and hidden with the field (unless 0x2000000).
    void Show(bool doLayout) override;
    void Hide(bool doLayout) override;
    // The prompt text item, or null.
    NItem* Prompt() const;
    // A screen reader names the field by its prompt, as the user reads it.
    bool Describe(AccessibleItem& item) const override;
    bool PromptFollows() const { return !(flags & kPromptHidden); }

    // --- the server's commands ------------------------------------------------------------
    // "SetReadonly".
    void SetReadOnly(bool on);
    // "SetKeyboard": kept for the server's use.
    void SetKeyboard(int32_t value) { keyboard = value; }
    // "SetCharLimit".
    void SetCharLimit(int32_t limit);
    // "SetStatus": a new status text; a drop-down list takes its choices from it.
    void SetStatus(bool setFirst, const NString& status);
    // "DisplayChangedData": a new value, shown and reported again at the next commit.
    void DisplayChangedData(bool null, const NString& data);

    // --- values ---------------------------------------------------------------------------
    bool IsNumeric() const { return dataType >= kInt && dataType <= kDouble; }
    bool IsText() const { return dataType == kText || dataType == kFixed; }
    // The value as the field shows and reports it.
    NString FormatValue() const;
    // The choices written in a status text: "(code|description,...)".
    struct Choice {
        NString code;
        NString description;
    };
    static std::vector<Choice> ParseChoices(const NString& status);

    // The look-up button was pressed: the focus moves into the field, which
    // then (unless read-only) sends "NEdit.LookupPressed".
    void LookupPressed();
    // "none", "hidden", "shown", "hover" or "pressed".
    const char* LookupState() const;

    // --- ControlEvents and EditEvents -------------------------------------------------------
    void OnControlFocusIn() override;
    void OnControlFocusOut() override;
    uint32_t OnEditCharacter(uint32_t character) override;
    void OnEditCharacterInserted() override;
    void OnEditChanged() override;
    void OnChoiceListClosed() override;

    // The value: text types and a date typed that does not parse keep text,
    // numbers and dates a number.
    NString textValue;
    int64_t numberValue = 0;
    double realValue = 0;
    bool invalidDate = false;   // a date field keeps the text typed

    int32_t dataType = kText;   // cDataType
    bool modified = false;      // the control's text changed since the last commit
    bool changeReported = false; // the change notification of this round was sent
    int32_t chars = 0;          // iChars
    int32_t digits = 0;         // iDigits
    int32_t decimals = 0;       // iDecs
    int32_t visibleLines = 0;   // lines shown when iDigits was below -1
    bool readOnly = false;
    bool unlimited = false;     // text type 1 with iChars -1 or -2
    bool wrap = false;          // text type 1 with iChars -2
    bool multiLine = false;     // text type 1 with iDigits not 0
    bool keepLookup = false;    // the look-up button stays on a read-only field
    bool isNull = false;        // bNull
    int32_t keyboard = 0;       // iKeyboard
    bool isCombo = false;       // a drop-down list of choices
    bool maskShown = false;     // a date field shows its empty mask
    bool slashTyped = false;    // a "/" went in by itself; the next "/" or "-" is dropped
    std::vector<Choice> choices; // of a drop-down list
    NString dropDownListId;     // the list view serving the field's choices, or empty

private:
    // What the look-up button reports goes to its field.
    class LookupEvents : public ControlEvents {
    public:
        explicit LookupEvents(NEdit* edit) : edit_(edit) {}
        void OnControlClicked() override { edit_->LookupPressed(); }
        void OnControlPaint(Painter& painter, int32_t width, int32_t height, bool pressed) override {
            edit_->PaintLookup(painter, width, height, pressed);
        }

    private:
        NEdit* edit_;
    };
    void PaintLookup(Painter& painter, int32_t width, int32_t height, bool pressed);
    int32_t LookupWidth() const;
    // The look-up button shows: a read-only field keeps it only when asked.
    bool LookupVisible() const { return !readOnly || keepLookup; }
    // The choice whose code is the value, or -1.
    int32_t MatchingChoice() const;

    // The commit; writeBack: numbers and dates show their value formatted
    // again (not while the user is still typing).
    void Commit(bool writeBack);
    // The text read from the control: a drop-down list gives the code of its
    // choice (blank for none).
    NString ReadControl() const;
    // Takes a text as the value of the field's type; typed: the user's
    // (a number without its allowed sign loses the sign).
    void ParseValue(const NString& text, bool typed);
    // Shows the formatted value in the control.
    void ShowValue();
    // The most characters the user may enter (0: no limit).
    int32_t CharacterLimit() const;
    // Fills the drop-down list and chooses the value's entry; reports the
    // first choice when it is taken for want of a match.
    void LoadChoices(bool setFirst, bool reportNoMatch);
    void ApplyColours();
    EditControl* Edit() const { return isCombo ? nullptr : static_cast<EditControl*>(control); }
    ChoiceControl* Choices() const { return isCombo ? static_cast<ChoiceControl*>(control) : nullptr; }

    int32_t widthGiven_ = 0; // iWidth
    NString shownBytes_;     // the value's text as last shown by the program
    NString shownText_;      // the control's text right after it was shown
    bool writeBackPending_ = false; // committed while typed: formatted when the field is left
    LookupEvents lookupEvents_{this};
    std::unique_ptr<LookupControl> lookupButton_;
};

// The handler of class "NEdit".
void EditCommand(NXmlNode* command, const NString& method, NServerObject* target);
