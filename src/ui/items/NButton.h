#pragma once
// NButton: a button that turns clicks into server events by the action code
// in the top bits of its lFlags; NCheckbox: a check box the client toggles
// itself and reports; NStatusBox: a read-only log the server appends to.

#include "ui/items/NEntry.h"
#include "ui/platform/NativeBitmap.h"

#include <cstdint>

// What a button asks of the list view it acts on (list views provide it).
class ButtonListTarget {
public:
    // The selected row, or -1 when none.
    virtual int32_t SelectedRow() const = 0;

protected:
    ~ButtonListTarget() = default;
};

// The colour of the window's surface behind an item: the nearest
// background among the item and its containers, else the window's.
NColour SurfaceColour(const LayoutNode* node);

class NButton : public NEntry {
public:
    // lFlags
    static constexpr int32_t kRadioLook = 0x1;
    static constexpr int32_t kCheckLook = 0x2;
    static constexpr int32_t kNoGroupStart = 0x10;
    static constexpr int32_t kActOnRelease = 0x20;
    static constexpr int32_t kStartDisabled = 0x40;
    static constexpr int32_t kLatching = 0x80;
    static constexpr int32_t kPicture = 0x100;
    static constexpr int32_t kMultiLine = 0x200;
    static constexpr int32_t kLinkLook = 0x800;
    static constexpr int32_t kFlatLook = 0x1000;
    static constexpr int32_t kOpenHttp = 0x2000;
    static constexpr uint32_t kActionMask = 0xFFF00000u;
    // Actions
    static constexpr uint32_t kClose = 0x100000;
    static constexpr uint32_t kAssistance = 0x2000000;

    struct Params {
        int32_t width = 0;  // iWidth; negative: pixels scaled only by the zoom ratio
        int32_t height = 0; // iHeight
        NString status, toolTip, promptOverride, http, imageOverride;
        int32_t imageWidth = 0;
        int32_t imageHeight = 0;
        NString associatedId; // vpAssociated
        NString promptId;     // spPrompt
    };
    NButton(const ItemParams& params, const Params& button);

    int32_t ItemType() const override { return 12; }
    const char* ClassName() const override { return "NButton"; }
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::Button); }
    NString Text() const override;
    NString State() const override { return NEntry::State() + (heldDown ? " held=1" : " held=0"); }
    bool TextCarriesStyle() const override { return !(flags & kPicture); }
    bool IsEnabled() const override { return !disabled && !heldDown; }
    // Held down, the control refuses input itself but does not look disabled.
    bool ControlEnabled() const override { return !disabled; }
    bool ClickOnRelease() const override {
        const uint32_t action = Action();
        return (flags & kActOnRelease) || action == kClose || action == kAssistance;
    }
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override { PlaceControl(control, ctx); }
    // "SetText": new text, no image override; the button is measured again.
    bool SetText(const NString& newText) override;

    void OnControlFocusIn() override;
    void OnControlFocusOut() override;
    void OnControlClicked() override;
    void OnControlPaint(Painter& painter, int32_t width, int32_t height, bool pressed) override;

    // "Down" and "Up".
    void HoldDown(bool down);
    // "SetTextImage".
    void SetTextImage(int32_t width, int32_t height, const NString& image, const NString& newText);
    // Runs the button's action for a window ("ProcessClicked", a click).
    void ProcessClicked(NWin* target);
    // The left mouse button went up on the button: a button that acts on
    // release (or got the focus from this click) acts now and marks that
    // the click notification which follows has been handled.
    void MouseReleased();
    // The left mouse button went down on it: a new click starts.
    void MousePressed() { pressedMark = false; }

    uint32_t Action() const { return static_cast<uint32_t>(flags) & kActionMask; }
    // The text shown: after the style prefix; a picture button shows none.
    NString Caption() const;
    bool OwnerDrawn() const;

    bool created = false;
    bool heldDown = false;
    bool negativeWidth = false;
    NString httpTarget;    // sHTTP
    NString imageOverride; // sImageOverride
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    NativeBitmap bitmap;   // the picture, or the image override
    bool pressedMark = false; // the click was handled on mouse-up

private:
    void LoadBitmap();
    void MakeControl();
    // After a new text or picture: style, picture and control made to match.
    void Renew(bool wasOwnerDrawn);
    ButtonControl* Button() const { return static_cast<ButtonControl*>(control); }
};

class NCheckbox : public NEntry {
public:
    static constexpr int32_t kStartDisabled = 0x1;
    static constexpr int32_t kEstimateWidth = 0x2;

    struct Params {
        NString data; // sData: "Y" = checked
        NString status, toolTip, promptOverride, promptId;
    };
    NCheckbox(const ItemParams& params, const Params& box);

    int32_t ItemType() const override { return 14; }
    const char* ClassName() const override { return "NCheckbox"; }
    bool Describe(AccessibleItem& item) const override { return DescribeAs(item, AccessibleRole::CheckBox); }
    NString Text() const override;
    bool TextCarriesStyle() const override { return true; }
    bool IsEnabled() const override { return !disabled && !readOnly; }
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override { PlaceControl(control, ctx); }
    bool SetText(const NString& newText) override;
    void OnControlClicked() override;

    // "SetReadonly".
    void SetReadOnly(bool on);
    // "DisplayChangedData": checked when data begins with "Y".
    void DisplayChangedData(const NString& data);

    bool checked = false;
    bool readOnly = false;

private:
    CheckBoxControl* Box() const { return static_cast<CheckBoxControl*>(control); }
};

class NStatusBox : public NEntry {
public:
    NStatusBox(const ItemParams& params, const NString& status, int32_t width, int32_t height);

    int32_t ItemType() const override { return 15; }
    const char* ClassName() const override { return "NStatusBox"; }
    NString Text() const override { return log; }
    void Create() override;
    void Measure(LayoutContext& ctx) override;
    void Placed(LayoutContext& ctx) override { PlaceControl(control, ctx); }

    // "Add": one line, cut at its first CR or LF.
    void Add(const NString& data);

    NString log;           // the whole text, lines ending with CR LF
    int32_t lineCount = 0;

private:
    StatusBoxControl* Box() const { return static_cast<StatusBoxControl*>(control); }
};
