/*
 * Implements three entry kinds: push-style buttons, checkboxes and a status box that keeps a log
 * of lines. Each builds its native control in Create, sizes itself in Measure and reacts to the
 * control's callbacks. A button is either drawn by the desktop or owner drawn (pictures, link and
 * flat looks, image overrides), and it paints itself in OnControlPaint. Changing its text or image
 * recreates the control when that choice flips. Clicks reach ProcessClicked from the control's
 * click or from FilterInput's MouseReleased, and pressedMark stops the action from running twice.
 * ProcessClicked turns the button's Action code into a window event or a queued server event,
 * aimed at an associated list when there is one.
 */
#include "ui/items/NButton.h"

#include "base/Process.h"
#include "print/NPicture.h"
#include "session/Events.h"
#include "session/NApp.h"
#include "ui/platform/Painter.h"
#include "ui/platform/Services.h"
#include "ui/windows/UiState.h"

#include <algorithm>

// Walks up from node through its parents and returns the first style background that is set.
// Failing that it uses the window's background, or white outside a window. node must not be null,
// since it is read after the loop.
NColour SurfaceColour(const LayoutNode* node) {
    for (const LayoutNode* n = node; n; n = n->parent)
        if (n->style && n->style->background != kNoColour) return n->style->background;
    return node->window ? node->window->BackgroundColour() : Rgb(255, 255, 255);
}

namespace {

// Every "&" doubled, so that the control shows it rather than underlining
// the next letter.
NString Literal(const NString& text) {
    // For example, "Save & Exit" becomes "Save && Exit".
    NString out = text;
    out.Replace("&", "&&");
    return out;
}

// The lines of a text (CR, LF or CR LF end a line).
std::vector<NString> Lines(const NString& text) {
    // The result starts with one empty line, so an empty text gives one empty line, and "a\r\nb\n"
    // gives "a", "b" and "".
    std::vector<NString> lines(1);
    const int n = text.Length();
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // A CR directly followed by LF counts as one break, not two.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back().Append(c);
        }
    }
    return lines;
}

// Text centred in width x height, one line or several.
void CentredText(Painter& painter, const std::vector<NString>& lines, const NativeFont& font, int32_t width,
                 int32_t height, NColour colour, int32_t shift) {
    const FontMetrics& m = font.Metrics();
    const int32_t total = m.height * static_cast<int32_t>(lines.size());
    // The block of lines is centred vertically. With height 30 and two lines of 12, y starts at 3;
    // a block taller than the box starts above it. shift moves both x and y, which gives the
    // pressed look its one-pixel offset.
    int32_t y = (height - total) / 2 + shift;
    for (const NString& line : lines) {
        const int32_t x = (width - font.TextWidth(line)) / 2 + shift;
        // Text is drawn from its baseline, so each line's top y is moved down by the ascent.
        painter.Text(x, y + m.ascent, line.Text(), line.Length(), font, colour, kNoColour);
        y += m.height;
    }
}

// A one-pixel border along the inner edge of the width x height area.
void Frame(Painter& painter, int32_t width, int32_t height, NColour colour) {
    painter.FillRect(NRect{0, 0, width, 1}, colour);
    painter.FillRect(NRect{0, height - 1, width, 1}, colour);
    painter.FillRect(NRect{0, 0, 1, height}, colour);
    painter.FillRect(NRect{width - 1, 0, 1, height}, colour);
}

} // namespace

// --- NButton ---------------------------------------------------------------------------

NButton::NButton(const ItemParams& params, const Params& button)
    : NEntry(params), httpTarget(button.http), imageOverride(button.imageOverride), imageWidth(button.imageWidth),
      imageHeight(button.imageHeight) {
    // A negative width means both fixed sizes are measured in zoomed pixels instead of through the
    // layout context; only the absolute value is kept.
    negativeWidth = button.width < 0;
    fixedWidth = button.width < 0 ? -button.width : button.width;
    fixedHeight = button.height;
    statusText = button.status;
    toolTipText = button.toolTip;
    promptText = button.promptOverride;
    associatedId = button.associatedId;
    promptId = button.promptId;
    disabled = (flags & kStartDisabled) != 0;
    // The bitmap is loaded before Join so that the picture is ready for the first Measure.
    LoadBitmap();
    Join(params);
}

// A picture button has no caption, because LoadBitmap uses its text as the picture to load.
NString NButton::Caption() const { return (flags & kPicture) ? NString() : TextAfterPrefix(text); }

NString NButton::Text() const { return Caption(); }

// Any one of the picture, link or flat flags, or a non-empty image override, makes the button
// owner drawn.
bool NButton::OwnerDrawn() const {
    return (flags & (kPicture | kLinkLook | kFlatLook)) || !imageOverride.IsEmpty();
}

void NButton::LoadBitmap() {
    // Resetting first means that a button which has lost both its override and kPicture also drops
    // its old bitmap.
    bitmap = NativeBitmap();
    if (!imageOverride.IsEmpty()) bitmap = NativeBitmap::FromImage(LoadPicture(imageOverride));
    else if (flags & kPicture) bitmap = NativeBitmap::FromImage(LoadPicture(text));
}

void NButton::MakeControl() {
    if (!window || !window->Native()) return;
    // Owner drawing takes precedence over the radio and check looks, and Push is the default.
    const ButtonLook look = OwnerDrawn()            ? ButtonLook::OwnerDrawn
                          : (flags & kRadioLook)    ? ButtonLook::Radio
                          : (flags & kCheckLook)    ? ButtonLook::Check
                                                    : ButtonLook::Push;
    auto button = std::make_unique<ButtonControl>(window->Native(), look, (flags & kMultiLine) != 0);
    button->SetText(Literal(Caption()));
    if (look == ButtonLook::OwnerDrawn) button->SetHandCursor();
    // A control that is recreated while the button is held down gets the held state back.
    if (heldDown) button->SetHeldDown(true, (flags & kLatching) != 0);
    SetControl(std::move(button));
    created = true;
}

void NButton::Create() {
    BuildStyle();
    // Only the first Create builds the control; later calls just rebuild the style.
    if (!control) MakeControl();
}

void NButton::Measure(LayoutContext& ctx) {
    const bool zoom = !Style().noZoom;
    // The negativeWidth test applies to the height as well. Zoom is skipped when the style sets
    // noZoom.
    auto scale = [&](int32_t v) { return negativeWidth ? (zoom ? ZoomLength(v) : v) : ctx.Length(*this, v); };
    int32_t width = fixedWidth != 0 ? scale(fixedWidth) : 0;
    int32_t height = fixedHeight != 0 ? scale(fixedHeight) : 0;
    // A fixed dimension is used as given; only a missing one comes from the content.
    if (width == 0 || height == 0) {
        int32_t w = 0, h = 0;
        // A picture button whose bitmap failed to load is measured by its empty caption, which
        // leaves only the padding.
        if ((flags & kPicture) && !bitmap.IsNull()) {
            w = bitmap.Width();
            h = bitmap.Height();
        } else {
            const NativeFont& font = Font()->font;
            const FontMetrics& m = font.Metrics();
            const std::vector<NString> lines = (flags & kMultiLine) ? Lines(Caption()) : std::vector<NString>{Caption()};
            int32_t textWidth = 0;
            for (const NString& line : lines) textWidth = std::max(textWidth, font.TextWidth(line));
            const int32_t textHeight = m.height * static_cast<int32_t>(lines.size());
            if (flags & kLinkLook) {
                w = textWidth;
                h = textHeight;
            } else if (flags & kFlatLook) {
                // The flat look pads 3 pixels on each side and 2 above and below: text 50x13 gives
                // 56x17.
                w = textWidth + 6;
                h = textHeight + 4;
            } else {
                w = textWidth + 2 * Metrics().edgeX;
                h = textHeight + m.externalLeading + 2 * Metrics().edgeY;
                if (!imageOverride.IsEmpty()) {
                    // The image sits beside the text with 4 pixels of spacing: with 60 pixels of
                    // text and a 16-pixel image, w grows by 20.
                    w += imageWidth + 4;
                    h = std::max(h, imageHeight + 2 * Metrics().edgeY);
                }
                // The desktop's buttons need room for their own frame and padding.
                if (control && !OwnerDrawn()) {
                    int32_t nw = 0, nh = 0;
                    control->NaturalSize(nw, nh);
                    w = std::max(w, nw);
                    h = std::max(h, nh);
                }
            }
        }
        // With fixedWidth 100 and fixedHeight 0, the width is the scaled 100 and the height comes
        // from the content.
        if (width == 0) width = w;
        if (height == 0) height = h;
    }
    preferredWidth = width;
    preferredHeight = height;
}

bool NButton::SetText(const NString& newText) {
    // The owner-drawn state is taken before the change so that Renew can tell whether the control
    // kind flips. An unchanged text returns false and keeps any image override; a new text drops
    // it.
    const bool wasOwnerDrawn = OwnerDrawn();
    if (!NItem::SetText(newText)) return false;
    imageOverride.Clear();
    Renew(wasOwnerDrawn);
    return true;
}

// Unlike SetText, this always renews and writes text directly, without NItem::SetText's change
// check.
void NButton::SetTextImage(int32_t width, int32_t height, const NString& image, const NString& newText) {
    const bool wasOwnerDrawn = OwnerDrawn();
    imageWidth = width;
    imageHeight = height;
    imageOverride = image;
    text = newText;
    Renew(wasOwnerDrawn);
}

void NButton::Renew(bool wasOwnerDrawn) {
    // Style and bitmap are rebuilt first, since OwnerDrawn and the caption depend on the new flags
    // and text.
    if (window) BuildStyle();
    LoadBitmap();
    if (control && wasOwnerDrawn != OwnerDrawn()) {
        // Another kind of control draws it now.
        SetControl(nullptr);
        // The replacement control is made by the same path that Create uses.
        MakeControl();
    } else if (control) {
        Button()->SetText(Literal(Caption()));
        control->Invalidate();
    }
    if (window) window->MarkDirty();
}

void NButton::HoldDown(bool down) {
    heldDown = down;
    if (!control) return;
    // The enabled state is refreshed through ControlEnabled before the held look is shown.
    control->SetEnabled(ControlEnabled());
    Button()->SetHeldDown(down, (flags & kLatching) != 0);
    control->Invalidate();
}

void NButton::OnControlFocusIn() {
    // Reporting the move to the server may delete the button.
    const std::shared_ptr<bool> life = LifeToken();
    NEntry::OnControlFocusIn();
    if (!*life) return;
    // The server's answer to the move may have sent the focus on already.
    if (control && control->HasFocus() && !OwnerDrawn() && !(flags & (kRadioLook | kCheckLook)))
        Button()->SetDefault(true);
}

void NButton::OnControlFocusOut() {
    // The default-button look is removed before the base class handles the focus loss.
    if (control) Button()->SetDefault(false);
    NEntry::OnControlFocusOut();
}

void NButton::OnControlClicked() {
    // A held-down button ignores clicks. A window that does not accept input gets the focus
    // restored instead of running the action.
    if (!window || heldDown) return;
    if (!window->AcceptsInput()) {
        RestoreFocus(false);
        return;
    }
    // FilterInput calls MousePressed on each new click, which clears a mark that was never
    // consumed.
    if (pressedMark) {
        // The action ran when the mouse went up.
        pressedMark = false;
        return;
    }
    ProcessClicked(window);
}

void NButton::MouseReleased() {
    // Runs only while the control reports itself pressed and the button acts on release or was
    // armed; pressedMark then makes the control's click that follows skip the action.
    if (!window || heldDown || !control || !Button()->IsPressed()) return;
    if (!ClickOnRelease() && !clickArmed) return;
    if (!window->AcceptsInput()) return;
    pressedMark = true;
    ProcessClicked(window);
}

void NButton::ProcessClicked(NWin* target) {
    if (!target) return;
    NServerObject* associated = Associated();
    // The link opens first with surrounding white space trimmed, and the action below still runs.
    if ((flags & kOpenHttp) && !httpTarget.IsBlank()) {
        NString address = httpTarget;
        address.TrimLeftWhite();
        address.TrimRightWhite();
        OpenWithDesktop(address);
    }
    // list is null when the associated object is not a ButtonListTarget; listEvent then sends the
    // fallback code to the window instead, and listMessage does nothing.
    auto* list = dynamic_cast<ButtonListTarget*>(associated);
    // A list event with the selected row, or the button's own code without a list.
    auto listEvent = [&](const char* name, int32_t fallback, bool withRow) {
        if (!list) {
            target->EventHandler(this, fallback, 0, 0);
            return;
        }
        NXmlNode* event = QueueFrom(name, associated);
        if (withRow) AddInt(event, "iRow", list->SelectedRow());
    };
    auto listMessage = [&](int32_t message) {
        if (!list) return;
        NXmlNode* event = QueueFrom("NListView.ListMessage", associated);
        AddInt(event, "iRow", list->SelectedRow());
        AddInt(event, "uiMsg", message);
    };
    // Action picks the case; any value not listed sends code 16 to the window's EventHandler.
    switch (Action()) {
    case 0x100000: target->ExitWindow(); break;
    case 0x200000: target->EventHandler(this, 17, 0, 0); break;
    case 0x300000: listEvent("NListView.Delete", 18, true); break;
    case 0x400000: listEvent("NListView.Insert", 19, true); break;
    case 0x500000: listEvent("NListView.New", 20, false); break;
    case 0x600000: listEvent("NListView.Apply", 21, true); break;
    case 0x700000: QueueFrom("NButton.TabButtonPressed", this); break;
    case 0x800000: listMessage(24); break;
    case 0x900000: {
        NEntry* entry = AsEntry(associated);
        // Nothing is queued without an associated object, or when that object is an entry with its
        // own associated object. Otherwise the fill request is queued ahead of SetEntry on the
        // target window.
        if (!associated || (entry && entry->Associated())) break;
        AddBool(QueueFrom("NListView.DoFillRows", associated), "bForceQuery", true);
        NXmlNode* event = QueueFrom("NWin.SetEntry", target);
        AddObject(event, "opNEntry", associated);
        AddInt(event, "lFlow", 32);
        break;
    }
    case 0xA00000:
        // Queued only while a row is selected.
        if (list && list->SelectedRow() >= 0) listMessage(25);
        break;
    case 0xB00000: listMessage(26); break;
    case 0xC00000: listEvent("NListView.Undo", 41, true); break;
    case 0xE00000: target->EventHandler(this, 55, 0, 0); break;
    case 0xF00000: target->EventHandler(this, 56, 0, 0); break;
    case 0x1000000: target->EventHandler(this, 58, 0, 0); break;
    case 0x2000000:
        // Only task windows ask for assistance here.
        if (target->IsTaskWin()) {
            NXmlNode* event = QueueFrom("NWin.Assistance", target);
            AddBool(event, "bKeyboard", false);
            AddBool(event, "bSetup", false);
        }
        break;
    case 0x3000000: listEvent("NListView.CloseEditData", 61, true); break;
    default: target->EventHandler(this, 16, 0, 0); break;
    }
}

void NButton::OnControlPaint(Painter& painter, int32_t width, int32_t height, bool pressed) {
    const NStyle& s = Style();
    const NativeFont& font = Font()->font;
    const bool enabled = !disabled;
    const NColour buttonFace = SystemColourOf(SystemColour::ButtonFace);
    const std::vector<NString> lines =
        (flags & kMultiLine) ? Lines(Caption()) : std::vector<NString>{Caption()};
    const NColour foreground = s.foreground == kNoColour ? Rgb(0, 0, 0) : s.foreground;
    // A latched held-down button shows its caption on one line with no pressed offset and a black
    // frame. The checks run in order: latched, picture or image, link, then flat.
    if (heldDown && (flags & kLatching)) {
        painter.FillRect(NRect{0, 0, width, height}, s.background != kNoColour ? s.background : buttonFace);
        Frame(painter, width, height, Rgb(0, 0, 0));
        CentredText(painter, {Caption()}, font, width, height, foreground, 0);
        return;
    }
    if ((flags & kPicture) || !imageOverride.IsEmpty()) {
        painter.FillRect(NRect{0, 0, width, height}, s.background != kNoColour ? s.background : buttonFace);
        if (flags & kPicture) {
            // The picture is stretched only when its size differs from the control's.
            const bool exact = bitmap.Width() == width && bitmap.Height() == height;
            painter.Bitmap(bitmap, NRect{0, 0, width, height}, !exact, false);
        } else {
            // The picture at its given size on the left, the text beside it.
            const int32_t w = imageWidth > 0 ? imageWidth : bitmap.Width();
            const int32_t h = imageHeight > 0 ? imageHeight : bitmap.Height();
            const int32_t shift = pressed ? 1 : 0;
            // The image is centred vertically: height 24 and h 16 put its top at 4, or 5 when
            // pressed.
            painter.Bitmap(bitmap, NRect{2 + shift, (height - h) / 2 + shift, w, h}, true, false);
            // The text area starts 2 pixels after the image, so a 16-pixel image gives textLeft
            // 20. Moving the origin lets CentredText centre within the remaining width, and the
            // move is undone after.
            const int32_t textLeft = 2 + w + 2;
            painter.Translate(textLeft, 0);
            CentredText(painter, lines, font, width - textLeft, height, enabled ? foreground : Rgb(128, 128, 128),
                        shift);
            painter.Translate(-textLeft, 0);
            Frame(painter, width, height, pressed ? Rgb(0, 0, 0) : Rgb(160, 160, 160));
        }
        return;
    }
    if (flags & kLinkLook) {
        painter.FillRect(NRect{0, 0, width, height}, SurfaceColour(this));
        if (!enabled) return;
        // A foreground that is unset or 0 is drawn blue.
        const NColour colour = s.foreground == kNoColour || s.foreground == 0 ? Rgb(0, 0, 255) : s.foreground;
        CentredText(painter, lines, font, width, height, colour, 0);
        // The underline runs 2 pixels above the bottom edge.
        painter.FillRect(NRect{0, height - 2, width, 1}, colour);
        return;
    }
    // Flat look.
    NColour fill = s.background != kNoColour ? s.background : buttonFace;
    // A disabled flat button takes its fill from the surface around it.
    if (!enabled) fill = SurfaceColour(parent ? parent : this);
    painter.FillRect(NRect{0, 0, width, height}, fill);
    Frame(painter, width, height, Rgb(0, 0, 0));
    CentredText(painter, lines, font, width, height, enabled ? foreground : Rgb(128, 128, 128), pressed ? 1 : 0);
}

// --- NCheckbox -----------------------------------------------------------------------------

NCheckbox::NCheckbox(const ItemParams& params, const Params& box) : NEntry(params) {
    // The box starts checked when the data begins with "Y".
    checked = box.data.StartsWith("Y", 1);
    statusText = box.status;
    toolTipText = box.toolTip;
    promptText = box.promptOverride;
    promptId = box.promptId;
    disabled = (flags & kStartDisabled) != 0;
    Join(params);
}

// For example, a checked box labelled Print gives "[x] Print".
NString NCheckbox::Text() const { return (checked ? "[x] " : "[ ] ") + TextAfterPrefix(text); }

void NCheckbox::Create() {
    BuildStyle();
    if (control || !window || !window->Native()) return;
    auto box = std::make_unique<CheckBoxControl>(window->Native());
    box->SetText(Literal(TextAfterPrefix(text)));
    box->SetChecked(checked);
    box->SetColours(Style().foreground, Style().background);
    SetControl(std::move(box));
}

void NCheckbox::Measure(LayoutContext& ctx) {
    const NativeFont& font = Font()->font;
    const FontMetrics& m = font.Metrics();
    const NString label = TextAfterPrefix(text);
    int32_t width = 0;
    if (fixedWidth != 0) {
        width = ctx.Length(*this, fixedWidth);
    } else if (flags & kEstimateWidth) {
        // The width is estimated from the average character width: 7 pixels and 10 characters give
        // 70*145/100 = 101, plus 18 = 119.
        width = m.averageCharWidth * label.Length() * 145 / 100 + 18;
    } else {
        width = font.TextWidth(label) + 18;
    }
    int32_t height = fixedHeight != 0 ? ctx.Length(*this, fixedHeight) : m.height;
    // The control's natural size can only enlarge the box, and only when the width is not fixed;
    // the height grows only when it is not fixed either.
    if (control && fixedWidth == 0) {
        int32_t nw = 0, nh = 0;
        control->NaturalSize(nw, nh);
        width = std::max(width, nw);
        if (fixedHeight == 0) height = std::max(height, nh);
    }
    preferredWidth = width;
    preferredHeight = height;
}

bool NCheckbox::SetText(const NString& newText) {
    if (!NItem::SetText(newText)) return false;
    if (window) BuildStyle();
    if (control) Box()->SetText(Literal(TextAfterPrefix(text)));
    if (window) window->MarkDirty();
    return true;
}

void NCheckbox::OnControlClicked() {
    if (!window) return;
    if (!window->AcceptsInput()) {
        RestoreFocus(false);
        return;
    }
    // The box toggles locally and reports the change. DisplayChangedData later sets the state from
    // the server without queuing anything.
    checked = !checked;
    if (control) Box()->SetChecked(checked);
    QueueFrom(checked ? "NCheckbox.Checked" : "NCheckbox.Unchecked", this);
}

void NCheckbox::SetReadOnly(bool on) {
    readOnly = on;
    // Read-only works through the control's enabled state, which IsEnabled works out.
    if (control) control->SetEnabled(IsEnabled());
}

void NCheckbox::DisplayChangedData(const NString& data) {
    checked = data.StartsWith("Y", 1);
    if (control) Box()->SetChecked(checked);
}

// --- NStatusBox ------------------------------------------------------------------------------

NStatusBox::NStatusBox(const ItemParams& params, const NString& status, int32_t width, int32_t height)
    : NEntry(params) {
    statusText = status;
    fixedWidth = width;
    fixedHeight = height;
    Join(params);
}

void NStatusBox::Create() {
    BuildStyle();
    if (control || !window || !window->Native()) return;
    auto box = std::make_unique<StatusBoxControl>(window->Native());
    box->SetText(log);
    SetControl(std::move(box));
}

void NStatusBox::Measure(LayoutContext& ctx) {
    // A dimension that is not fixed measures as 0.
    preferredWidth = fixedWidth != 0 ? ctx.Length(*this, fixedWidth) : 0;
    preferredHeight = fixedHeight != 0 ? ctx.Length(*this, fixedHeight) : 0;
}

void NStatusBox::Add(const NString& data) {
    // Only the data up to its first CR or LF is kept: "ok\r\nmore" appends "ok" and then CR LF.
    int cut = data.Length();
    for (int i = 0; i < data.Length(); ++i) {
        if (data[i] == '\r' || data[i] == '\n') {
            cut = i;
            break;
        }
    }
    log.Append(data.Left(cut));
    log.Append("\r\n");
    if (control) {
        // Both changes show in one repaint.
        Box()->SetText(log);
        Box()->ScrollToLine(lineCount + 1);
    }
    // The count grows even without a control, so it stays in step with the log for when the
    // control is made.
    ++lineCount;
}
