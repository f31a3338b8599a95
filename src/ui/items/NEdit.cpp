/*
 * Handles an entry field holding one value: text, fixed text, a 32- or 64-bit integer, a double or
 * a date. The field is shown in a native edit box, or in a choice box filled from sStatus when it
 * has the drop-down flag. ParseValue reads the value into textValue, numberValue or realValue, and
 * FormatValue turns it back into text. User edits set modified. Commit then reads the control,
 * parses again, works out null and changed, and queues "NEdit.SetNEditData". Server commands come
 * through EditCommand. An optional look-up button beside the field queues "NEdit.LookupPressed".
 */
#include "ui/items/NEdit.h"

#include "base/CodePage.h"
#include "base/Dates.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "session/NServerSettings.h"
#include "session/Session.h"
#include "ui/items/ItemCommands.h"
#include "ui/items/NButton.h"
#include "ui/items/ProgramResources.h"
#include "ui/items/NText.h"
#include "ui/platform/Accessibility.h"
#include "ui/platform/Painter.h"
#include "ui/platform/Services.h"
#include "ui/windows/UiState.h"
#include "ui/windows/WindowTree.h"
#include "xml/NXmlNode.h"

#include <algorithm>

namespace {

// The longest text read from a number or date field.
constexpr int kNumberText = 80;
// The colour behind the text of a field in error.
constexpr NColour kErrorBackground = Rgb(0, 255, 255);
// Width of the look-up button (a date's shows a calendar).
constexpr int32_t kLookupWidth = 15;
constexpr int32_t kDateLookupWidth = 20;
// The most characters, digits or lines a field is given, whatever the server
// asks: a text is held padded to its length, and sizes are made from them.
constexpr int32_t kMostChars = 1 << 20;
// The widest and highest a field is made: the desktop's coordinates end at
// 32767, and a control of millions of pixels takes seconds to draw.
constexpr int32_t kMostPixels = 32767;

// The text padded with blanks, or cut, to a count of characters.
NString PadToChars(const NString& text, int32_t count) {
    // A count of 0 or less gives empty text.
    if (count <= 0) return NString();
    // Counts characters, not bytes: "ab" padded to 4 gives "ab  ", and "abcdef" gives "abcd".
    NString out = LeftCharacters(text, count);
    const int32_t chars = CharacterCount(out);
    if (chars < count) out.AppendChars(count - chars, ' ');
    return out;
}

// Text the user typed (UTF-8, from the control) in the encoding the
// server's applications expect.
NString ServerText(const NString& typed) {
    // With no server settings, the text is converted to Windows-1252.
    return serverSettings && serverSettings->utf8Texts ? typed : Utf8ToWindows1252(typed);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "dd" or "dd/dd": the points where a date's "/" goes in by itself.
bool WantsSlash(const NString& t) {
    // "12" and "12/05" want a slash; "1", "12/" and "12/5" do not.
    if (t.Length() == 2) return IsDigit(t[0]) && IsDigit(t[1]);
    return t.Length() == 5 && IsDigit(t[0]) && IsDigit(t[1]) && t[2] == '/' && IsDigit(t[3]) && IsDigit(t[4]);
}

} // namespace

// --- creation ------------------------------------------------------------------------------

NEdit::Params NEdit::Params::FromCommand(NXmlNode* command) {
    Params p;
    // The type comes as a character: "1" to "7" (or the byte itself).
    const char type = ParamChar(command, "cDataType");
    // "3" and the byte 3 both give 3. "9", "0" and any other value give kText.
    p.dataType = type >= '1' && type <= '7' ? type - '0' : type >= 1 && type <= 7 ? int32_t{type} : int32_t{kText};
    p.width = ParamInt(command, "iWidth");
    p.chars = ParamInt(command, "iChars");
    p.digits = ParamInt(command, "iDigits");
    p.decimals = ParamInt(command, "iDecs");
    p.editData = Param(command, "sEditData");
    p.isNull = ParamBool(command, "bNull");
    p.status = Param(command, "sStatus");
    p.toolTip = Param(command, "sToolTip");
    p.promptOverride = Param(command, "sPromptOverride");
    p.readOnlyLookup = Param(command, "sReadOnlyLookup");
    p.keyboard = ParamInt(command, "iKeyboard");
    p.promptId = Param(command, "opNText");
    // A missing or "NULL" opNText falls back to spPrompt.
    if (p.promptId.IsBlank() || p.promptId == "NULL") p.promptId = Param(command, "spPrompt");
    return p;
}

NEdit::NEdit(const ItemParams& params, const Params& edit) : NEntry(params) {
    // A type outside kText..kDate is treated as text.
    dataType = edit.dataType >= kText && edit.dataType <= kDate ? edit.dataType : kText;
    widthGiven_ = edit.width;
    // chars and digits keep their sign, because negatives carry meaning here. They are only held
    // within ±kMostChars.
    chars = std::clamp(edit.chars, -kMostChars, kMostChars);
    digits = std::clamp(edit.digits, -kMostChars, kMostChars);
    decimals = std::clamp(edit.decimals, 0, 18);
    statusText = edit.status;
    toolTipText = edit.toolTip;
    promptText = edit.promptOverride;
    promptId = edit.promptId;
    keyboard = edit.keyboard;
    isNull = edit.isNull;
    readOnly = (flags & kReadOnly) != 0;
    isCombo = (flags & kDropDown) != 0;
    if (dataType == kText) {
        // For text, chars -1 means unlimited, and -2 means unlimited with wrapping. Any non-zero
        // digits makes a non-combo field multi-line. digits -3, for example, gives 3 visible lines
        // and a vertical scroll bar.
        unlimited = chars == -1 || chars == -2;
        wrap = chars == -2;
        multiLine = digits != 0 && !isCombo;
        if (digits < -1) visibleLines = -digits;
    }
    // The look-up is kept unless sReadOnlyLookup is exactly "No"; a date field never keeps it.
    keepLookup = !(edit.readOnlyLookup == "No") && dataType != kDate;
    if (isCombo) choices = ParseChoices(statusText);
    // typed is false, so a negative value from the server stays negative even without kNegative.
    ParseValue(edit.editData, false);
    Join(params);
}

NEdit::~NEdit() {
    // The button goes first: it must not report to a half-destroyed field.
    if (lookupButton_) lookupButton_->SetEvents(nullptr);
    lookupButton_.reset();
    // A list view that serves the field from nowhere else goes with it.
    const NString listId = dropDownListId;
    // The id is copied and cleared before the list is looked up and deleted.
    dropDownListId.Clear();
    if (NItem* list = listId.IsEmpty() ? nullptr : AsItem(FindItem(listId)); list && !list->parent && !list->window)
        delete list;
}

int32_t NEdit::LookupWidth() const {
    // Without kLookup the width is 0, so sizes and placement ignore the button.
    if (!(flags & kLookup)) return 0;
    return dataType == kDate ? kDateLookupWidth : kLookupWidth;
}

int32_t NEdit::CharacterLimit() const {
    // An unlimited or negative text length gives 0 (no limit). A date gives the 10 characters of
    // "00/00/0000". A number gets its digits (at least 1), plus one for a sign with kNegative and
    // one for the point with decimals. For example, 5 digits with both gives 7.
    if (IsText()) return unlimited ? 0 : std::max(chars, 0);
    if (dataType == kDate) return 10;
    return std::max(digits, 1) + ((flags & kNegative) ? 1 : 0) + (decimals > 0 ? 1 : 0);
}

void NEdit::Create() {
    BuildStyle();
    if (control || !window || !window->Native()) return;
    if (isCombo) {
        auto box = std::make_unique<ChoiceControl>(window->Native());
        // Half the screen's height, so that the list has room to open.
        box->SetListHeight(PrimaryScreenSize().height / 2);
        SetControl(std::move(box));
        // setFirst and reportNoMatch are both false, so creating the field queues no event. A
        // value with no matching choice leaves nothing chosen.
        LoadChoices(false, false);
    } else {
        EditOptions options;
        options.multiLine = multiLine;
        options.wrap = wrap;
        options.verticalScroll = visibleLines > 0;
        options.password = (flags & kPassword) != 0;
        options.rightAligned = IsNumeric();
        options.sunken = !(flags & kNoEdge);
        options.limit = CharacterLimit();
        // Letter case applies to text only; kUpperCase wins over kLowerCase.
        options.letterCase = !IsText() ? 0 : (flags & kUpperCase) ? 'U' : (flags & kLowerCase) ? 'L' : 0;
        auto edit = std::make_unique<EditControl>(window->Native(), options);
        edit->SetReadOnly(readOnly);
        SetControl(std::move(edit));
        // ShowValue comes after SetControl, because it finds the edit box through the control.
        ShowValue();
    }
    if ((flags & kLookup) && !lookupButton_) {
        // The button is made once, and its events go to lookupEvents_.
        lookupButton_ = std::make_unique<LookupControl>(window->Native());
        lookupButton_->SetEvents(&lookupEvents_);
    }
    ApplyColours();
}

void NEdit::Measure(LayoutContext& ctx) {
    const NativeFont& font = Font()->font;
    const FontMetrics m = font.Metrics();
    const SystemMetrics system = ReadSystemMetrics();
    const int32_t edges = 2 * system.edgeX;
    const int32_t lookup = LookupWidth();
    int32_t width = 0;
    if (widthGiven_ != 0) {
        // A given width is either a character count estimated with the average width plus edges,
        // or a length through ctx.Length. The look-up width is added in both cases.
        width = (flags & kWidthInChars)
                    ? EstimatedWidth(m.averageCharWidth, std::clamp(widthGiven_, 0, kMostChars)) + edges
                    : ctx.Length(*this, widthGiven_);
        width += lookup;
    } else if (isCombo) {
        // A combo with no given width uses chars (digits when chars is not positive) as an
        // estimate, or else the widest description plus half an average character. It then adds
        // two scroll-bar widths and 15 pixels.
        if (flags & kListWidthInChars) {
            width = EstimatedWidth(m.averageCharWidth, chars > 0 ? chars : digits);
        } else {
            for (const Choice& c : choices)
                width = std::max(width, font.TextWidth(c.description) + m.averageCharWidth / 2);
        }
        width += 2 * system.vScrollWidth + 15;
    } else if (IsText()) {
        width = EstimatedWidth(m.averageCharWidth, std::max(chars, 0)) + edges + lookup;
    } else if (dataType == kDate) {
        // Room for "dd/mm/yyyy": eight digit widths and two slashes.
        width = 8 * font.TextWidth("8") + 2 * font.TextWidth("/") + edges + lookup;
    } else {
        // With digits 5, "8" 7 pixels wide, "-" 4, "." 3, edges 4 and no look-up: 35 + 4 + 3 + 4 =
        // 46.
        width = std::max(digits, 0) * font.TextWidth("8") + ((flags & kNegative) ? font.TextWidth("-") : 0) +
                (decimals > 0 ? font.TextWidth(".") : 0) + edges + lookup;
    }
    // A multi-line field is as tall as digits lines when digits is positive, or else visibleLines
    // lines, at least 1.
    const int32_t lines = multiLine ? (digits > 0 ? digits : std::max(visibleLines, 1)) : 1;
    const int32_t height = fixedHeight != 0 ? ctx.Length(*this, fixedHeight)
                                            : (m.height + m.externalLeading) * lines +
                                                  ((flags & kNoEdge) ? 0 : 2 * system.edgeY);
    preferredWidth = std::min(width, kMostPixels);
    preferredHeight = std::min(height, kMostPixels);
}

void NEdit::Placed(LayoutContext& ctx) {
    // Without a look-up button, the field is placed like any other control.
    if (!lookupButton_ || !control) {
        PlaceControl(control, ctx);
        return;
    }
    // Collapsed or scrolled out of view, the field and its button are hidden together.
    if (collapsed || outOfView) {
        control->Hide();
        lookupButton_->Hide();
        return;
    }
    // The look-up button takes the right end, 2 pixels lower than the field.
    const int32_t lookup = LookupWidth();
    const NRect r{left + MarginLeft(ctx) - ctx.scrollX, top + MarginTop(ctx) - ctx.scrollY,
                  std::max(preferredWidth + extraWidth - lookup, 0), preferredHeight + extraHeight};
    // The control is moved, and Resized called, only when its geometry actually changed.
    if (!(control->Geometry() == r)) {
        control->Move(r);
        Resized(r.width, r.height);
    }
    control->Show();
    // The button spans from one pixel below the field's top to one pixel above its bottom.
    lookupButton_->Move(NRect{r.Right(), r.y + 1, lookup, std::max(r.height - 2, 0)});
    if (LookupVisible()) lookupButton_->Show();
    else lookupButton_->Hide();
}

// --- values ------------------------------------------------------------------------------

void NEdit::ParseValue(const NString& text, bool typed) {
    // Only the date case sets invalidDate again, so every other type leaves it false.
    invalidDate = false;
    switch (dataType) {
    case kText:
    case kFixed:
        // A text without a length (unlimited, or none given) is held whole:
        // cut to no characters, what the user typed would be lost.
        textValue = chars > 0 ? PadToChars(text, chars) : text;
        break;
    case kInt:
    case kInt2: {
        // Read in 64 bits: a number beyond 32 bits keeps to the nearest end
        // of the range instead of wrapping round.
        int64_t v = ToInt64(text, decimals);
        // A typed negative without kNegative becomes positive. INT64_MIN has no positive
        // counterpart, so it becomes INT64_MAX.
        if (typed && v < 0 && !(flags & kNegative)) v = v == INT64_MIN ? INT64_MAX : -v;
        // For example, "3000000000" gives 2147483647, and "-5000000000" typed with kNegative gives
        // INT32_MIN.
        numberValue = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
        break;
    }
    case kInt64: {
        int64_t v = ToInt64(text, decimals);
        if (typed && v < 0 && !(flags & kNegative)) v = v == INT64_MIN ? INT64_MAX : -v;
        numberValue = v;
        break;
    }
    case kDouble: {
        double v = ToDouble(text.Text(), text.Length(), decimals);
        // A typed negative without kNegative is made positive, as for the integers.
        if (typed && v < 0 && !(flags & kNegative)) v = -v;
        realValue = v;
        break;
    }
    case kDate: {
        NString trimmed = text;
        trimmed.TrimLeft();
        trimmed.TrimRight();
        int32_t date = 0;
        if (!trimmed.IsEmpty()) {
            // A blank date stays 0, a valid "no date". ParseDateEntry reads the entry against
            // Today(), and a negative result means it was not understood.
            date = ParseDateEntry(trimmed, Today());
            // The server may write dates in one of the fixed layouts as well.
            if (date < 0) date = ParseDate(trimmed);
        }
        if (date < 0) {
            invalidDate = true;
            // Text that is not a date is kept, so FormatValue shows exactly what was typed.
            textValue = text;
            numberValue = 0;
        } else {
            numberValue = date;
        }
        break;
    }
    }
}

NString NEdit::FormatValue() const {
    switch (dataType) {
    case kText:
    case kFixed: return textValue;
    case kInt:
    // A null zero shows as empty. A non-null zero shows as 0, with its decimals.
    case kInt2: return isNull && numberValue == 0 ? NString() : NString::FromInt(static_cast<int32_t>(numberValue), decimals);
    case kInt64: return isNull && numberValue == 0 ? NString() : NString::FromInt64(numberValue, decimals);
    case kDouble: return isNull && realValue == 0 ? NString() : NString::FromDouble(realValue, decimals);
    case kDate:
        if (invalidDate) return textValue;
        return isNull && numberValue == 0 ? NString() : DateText(static_cast<int32_t>(numberValue));
    }
    return NString();
}

NString NEdit::ReadControl() const {
    // A combo gives the code of the chosen entry, or empty text when none is chosen.
    if (ChoiceControl* box = Choices()) {
        const int32_t chosen = box->Chosen();
        return chosen >= 0 && chosen < static_cast<int32_t>(choices.size()) ? choices[chosen].code : NString();
    }
    EditControl* edit = Edit();
    if (!edit) return FormatValue();
    NString text = edit->Text();
    // What the user left as it was shown goes back as it came.
    if (text.SameBytes(shownText_)) return shownBytes_;
    text = ServerText(text);
    // For numbers and dates, the text is cut to kNumberText in the units of Length.
    if (!IsText() && text.Length() > kNumberText) text = text.Left(kNumberText);
    return text;
}

void NEdit::ShowValue() {
    if (ChoiceControl* box = Choices()) {
        box->SetChosen(MatchingChoice());
        return;
    }
    EditControl* edit = Edit();
    if (!edit) return;
    NString shown = FormatValue();
    // Text is held padded; the blanks at its end are not shown. A text
    // without a length is not padded: its blanks are its own.
    if (IsText() && chars > 0) shown.TrimRight();
    edit->SetText(shown);
    // shownBytes_ holds the server-side text and shownText_ holds the control's own reading of it.
    // ReadControl compares the control's text against shownText_.
    shownBytes_ = shown;
    shownText_ = edit->Text();
}

NString NEdit::Text() const {
    if (ChoiceControl* box = Choices()) {
        const int32_t chosen = box->Chosen();
        // A combo shows its description, not its code.
        return chosen >= 0 && chosen < static_cast<int32_t>(choices.size()) ? choices[chosen].description : NString();
    }
    const NString shown = Edit() ? Edit()->Text() : FormatValue();
    if (!(flags & kPassword)) return shown;
    // A password shows as many stars as it has characters, here too.
    NString stars;
    // One star per character, not per byte.
    stars.AppendChars(CharacterCount(shown), '*');
    return stars;
}

NString NEdit::State() const {
    NString out = NEntry::State();
    out.Append(" type=");
    out.Append(NString::FromInt(dataType));
    out.Append(readOnly ? " readOnly=1" : " readOnly=0");
    out.Append(isNull ? " null=1" : " null=0");
    out.Append(" lookup=");
    out.Append(LookupState());
    if (isCombo) {
        out.Append(" choices=");
        NString list;
        for (const Choice& c : choices) {
            if (!list.IsEmpty()) list.Append(',');
            list.Append(c.code);
            list.Append('|');
            list.Append(c.description);
        }
        AppendQuoted(out, list);
        out.Append(" chosen=");
        const int32_t chosen = Choices() ? Choices()->Chosen() : -1;
        AppendQuoted(out, chosen >= 0 && chosen < static_cast<int32_t>(choices.size()) ? choices[chosen].code
                                                                                        : NString());
    }
    return out;
}

// --- commit ---------------------------------------------------------------------------------

void NEdit::CommitData() { Commit(true); }

void NEdit::Commit(bool writeBack) {
    // With no edit since the last commit, nothing is queued; only the mask and any pending
    // reformat are dealt with.
    if (!modified) {
        // A date's mask is only for the eye.
        if (maskShown) {
            maskShown = false;
            if (EditControl* edit = Edit()) edit->SetText(NString());
        }
        // A value committed while it was typed is shown formatted now.
        if (writeBack && writeBackPending_) ShowValue();
        writeBackPending_ = false;
        return;
    }
    // The old value is saved so that bDataChanged can compare against it after parsing.
    const NString before = textValue;
    const int64_t beforeNumber = numberValue;
    const double beforeReal = realValue;
    const bool beforeInvalid = invalidDate;
    const bool wasNull = isNull;

    const NString text = ReadControl();
    ParseValue(text, true);
    const bool zero = dataType == kDouble ? realValue == 0 : numberValue == 0;
    // Blank text is null under either kBlankIsNull or kZeroIsNull. A valid zero in a non-text
    // field is null under kZeroIsNull. So "0" typed in a number field with kZeroIsNull is null,
    // but in a text field it is not.
    isNull = (text.IsBlank() && (flags & (kBlankIsNull | kZeroIsNull))) ||
             (!IsText() && !invalidDate && zero && (flags & kZeroIsNull));
    // textValue is compared byte for byte.
    const bool changed = isNull != wasNull || invalidDate != beforeInvalid || numberValue != beforeNumber ||
                         realValue != beforeReal || !textValue.SameBytes(before);
    // A commit made while typing (writeBack false) leaves a number or date as typed. The formatted
    // form waits, through writeBackPending_, for a later commit with writeBack set.
    writeBackPending_ = !writeBack && !IsText() && !isCombo;
    if (writeBack && !IsText() && !isCombo) ShowValue();

    // The event is queued for every commit of a modified field, even when changed is false.
    NXmlNode* event = QueueFrom("NEdit.SetNEditData", this);
    AddText(event, "sEditData", FormatValue());
    AddBool(event, "bNull", isNull);
    AddBool(event, "bDataChanged", changed);
    modified = false;
    // Cleared so that the next edit sends kChangeMessage again.
    changeReported = false;
    maskShown = false;
    // A list view named by dropDownListId that is a DropDownServer is told the chosen index, or -1
    // for an edit box.
    if (auto* list = dropDownListId.IsEmpty() ? nullptr : dynamic_cast<DropDownServer*>(FindItem(dropDownListId)))
        list->DropDownCommitted(Choices() ? Choices()->Chosen() : -1);
}

// --- the server's commands ---------------------------------------------------------------------

void NEdit::SetReadOnly(bool on) {
    readOnly = on;
    // The button is shown or hidden here only while the field is visible; otherwise Placed
    // decides.
    if (lookupButton_ && control && control->IsVisible()) {
        if (LookupVisible()) lookupButton_->Show();
        else lookupButton_->Hide();
    }
    if (!control) return;
    if (EditControl* edit = Edit()) edit->SetReadOnly(on);
    control->SetEnabled(ControlEnabled());
}

void NEdit::SetCharLimit(int32_t limit) {
    // Only an edit box takes a limit; a combo ignores it.
    if (EditControl* edit = Edit()) edit->SetLimit(limit);
}

void NEdit::DisplayChangedData(bool null, const NString& data) {
    isNull = null;
    ParseValue(data, false);
    // A value from the server clears any user error.
    userError = false;
    maskShown = false;
    ShowValue();
    // The next commit reports the value again.
    modified = true;
}

void NEdit::SetStatus(bool setFirst, const NString& status) {
    statusText = status;
    ApplyToolTip();
    // The tooltip always follows the status; the choices change only for a combo.
    if (!isCombo) return;
    choices = ParseChoices(statusText);
    LoadChoices(setFirst, true);
    if (window) window->MarkDirty();
}

std::vector<NEdit::Choice> NEdit::ParseChoices(const NString& status) {
    std::vector<Choice> out;
    // Choices lie between the first "(" and the next ")". They are comma separated, and each is
    // "code|description" or a single text used as both. "Pick (A|Apple,B)" gives {A, Apple} and
    // {B, B}. No parentheses, or nothing between them, gives no choices.
    const int open = status.Find('(');
    const int close = open >= 0 ? status.Find(')', open + 1) : -1;
    if (open < 0 || close < 0) return out;
    const NString inside = status.Mid(open + 1, close - open - 1);
    if (inside.IsEmpty()) return out;
    int start = 0;
    // The loop runs while start <= Length, so an empty item after a final comma is kept: "(A,)"
    // gives A and an empty choice.
    while (start <= inside.Length()) {
        int comma = inside.Find(',', start);
        if (comma < 0) comma = inside.Length();
        const NString one = inside.Mid(start, comma - start);
        const int bar = one.Find('|');
        out.push_back(bar < 0 ? Choice{one, one} : Choice{one.Left(bar), one.Mid(bar + 1)});
        start = comma + 1;
    }
    return out;
}

void NEdit::LoadChoices(bool setFirst, bool reportNoMatch) {
    ChoiceControl* box = Choices();
    if (!box) return;
    std::vector<NString> descriptions;
    int32_t widest = 0;
    const NativeFont& font = Font()->font;
    for (const Choice& c : choices) {
        descriptions.push_back(c.description);
        widest = std::max(widest, font.TextWidth(c.description));
    }
    box->SetChoices(descriptions);
    // The open list is as wide as the widest description plus two scroll-bar widths.
    box->SetListWidth(widest + 2 * ReadSystemMetrics().vScrollWidth);

    const int32_t match = MatchingChoice();
    if (match >= 0) {
        box->SetChosen(match);
        return;
    }
    box->SetChosen(-1);
    const bool zero = dataType == kDouble ? realValue == 0 : numberValue == 0;
    const bool empty = FormatValue().IsBlank() || (IsNumeric() && zero);
    // The first choice is taken only when there are choices and either setFirst is set or the
    // value is empty (blank, or a numeric zero). Otherwise nothing is chosen. With reportNoMatch
    // set, the value is also cleared and the server is told, with bDataChanged false.
    if (choices.empty() || (!setFirst && !empty)) {
        if (reportNoMatch) {
            // The value the server had is not among the new choices: it goes.
            ParseValue(NString(), false);
            NXmlNode* event = QueueFrom("NEdit.SetNEditData", this);
            AddText(event, "sEditData", NString());
            AddBool(event, "bNull", isNull);
            AddBool(event, "bDataChanged", false);
        }
        return;
    }
    // The first choice is taken, and the server told.
    ParseValue(choices[0].code, false);
    isNull = false;
    box->SetChosen(0);
    NXmlNode* event = QueueFrom("NEdit.SetNEditData", this);
    AddText(event, "sEditData", choices[0].code);
    AddBool(event, "bNull", false);
    AddBool(event, "bDataChanged", false);
}

int32_t NEdit::MatchingChoice() const {
    NString value = FormatValue();
    value.TrimLeft();
    value.TrimRight();
    const bool zero = dataType == kDouble ? realValue == 0 : numberValue == 0;
    // Codes compare without letter case over the value's length; a code
    // that is the value itself goes before one that only begins with it.
    // A blank code of a number is 0.
    int32_t begins = -1;
    // With value "AB" and codes "ABC" then "AB", index 1 wins as the exact match; with only "ABC",
    // index 0 is returned. A number field whose value is not zero skips blank codes entirely.
    for (size_t i = 0; i < choices.size(); ++i) {
        const NString& code = choices[i].code;
        if (IsNumeric() && code.IsBlank()) {
            if (zero) return static_cast<int32_t>(i);
        } else if (!value.IsEmpty() && code == value) {
            return static_cast<int32_t>(i);
        } else if (begins < 0 && !value.IsEmpty() && code.Left(value.Length()) == value) {
            begins = static_cast<int32_t>(i);
        }
    }
    return begins;
}

void NEdit::ApplyColours() {
    // The error background applies unless kNoErrorColour is set. Otherwise the style's background
    // is used, or no colour at all without a style.
    const NColour background = inError && !(flags & kNoErrorColour) ? kErrorBackground
                               : style                              ? style->background
                                                                    : kNoColour;
    if (EditControl* edit = Edit()) edit->SetColours(kNoColour, background);
    else if (ChoiceControl* box = Choices()) box->SetColours(kNoColour, background);
}

void NEdit::LookChanged() { ApplyColours(); }

void NEdit::StyleChanged() {
    // A new style may bring another font and background.
    if (control && Font()) control->SetFont(Font()->font);
    ApplyColours();
}

NItem* NEdit::Prompt() const {
    // A blank or "NULL" id means the field has no prompt.
    return promptId.IsBlank() || promptId == "NULL" ? nullptr : AsItem(FindItem(promptId));
}

bool NEdit::Describe(AccessibleItem& item) const {
    if (!NEntry::Describe(item)) return false;
    AccessibleItem prompt;
    // The field takes the prompt's accessible name when the prompt describes itself with a
    // non-blank name.
    if (const NItem* text = Prompt(); text && text->Describe(prompt) && !prompt.name.IsBlank()) item.name = prompt.name;
    return true;
}

void NEdit::Show(bool doLayout) {
    if (!hidden) return;
    // The prompt is shown without a layout of its own (false); NEntry::Show then lays out as
    // doLayout says.
    if (NItem* prompt = Prompt(); prompt && PromptFollows()) prompt->Show(false);
    NEntry::Show(doLayout);
}

void NEdit::Hide(bool doLayout) {
    if (hidden) return;
    if (NItem* prompt = Prompt(); prompt && PromptFollows()) prompt->Hide(false);
    NEntry::Hide(doLayout);
}

// --- the user -------------------------------------------------------------------------------------

void NEdit::OnControlFocusIn() {
    // After a call that can run other code, the token is read. Once it reads false, nothing more
    // of this field is touched.
    const std::shared_ptr<bool> life = LifeToken();
    NEntry::OnControlFocusIn();
    if (!*life || !control || !control->HasFocus() || !IsEnabled()) return;
    EditControl* edit = Edit();
    if (!edit) return;
    // The mask appears only for a null, zero, valid date whose box is blank.
    if (dataType == kDate && isNull && numberValue == 0 && !invalidDate && edit->Text().IsBlank()) {
        // An empty date shows where its digits go.
        edit->SetText("00/00/0000");
        edit->SelectAll();
        maskShown = true;
    } else if (!(flags & kNoSelectOnFocus)) {
        edit->SelectAll();
    } else {
        edit->Deselect();
    }
}

void NEdit::OnControlFocusOut() {
    const std::shared_ptr<bool> life = LifeToken();
    // The value is committed before the base handler runs, and the token is checked in between.
    CommitData();
    if (!*life) return;
    NEntry::OnControlFocusOut();
    if (EditControl* edit = Edit()) edit->Deselect();
}

uint32_t NEdit::OnEditCharacter(uint32_t c) {
    EditControl* edit = Edit();
    if (maskShown && edit) {
        // The first character typed takes the mask away.
        maskShown = false;
        edit->SetText(NString());
    }
    if (IsNumeric() && !readOnly) {
        // Printable non-digits (space to "/", ":" to "~") are refused with a beep, except "." when
        // decimals are allowed and "-" with kNegative. Returning 0 drops the character. Control
        // characters and characters above "~" pass.
        const bool refused = (c >= ' ' && c <= '/') || (c >= ':' && c <= '~');
        if (refused && !(c == '.' && decimals > 0) && !(c == '-' && (flags & kNegative))) {
            Beep();
            return 0;
        }
        return c;
    }
    if (dataType == kDate) {
        // Dates take only digits, "-" and "/" among the printable characters.
        if ((c >= ' ' && c <= ',') || c == '.' || (c >= ':' && c <= '~')) {
            Beep();
            return 0;
        }
        const bool separator = c == '/' || c == '-';
        // Right after an automatic slash, one typed "/" or "-" is swallowed, so typing "12/" gives
        // "12/" and not "12//".
        if (separator && slashTyped) {
            slashTyped = false;
            return 0;
        }
        slashTyped = false;
        return c;
    }
    if ((flags & kUpperCase) && c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((flags & kLowerCase) && c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    return c;
}

void NEdit::OnEditCharacterInserted() {
    EditControl* edit = Edit();
    // Only for dates, and only when nothing is selected, so typing over a selection never gets a
    // slash added.
    if (dataType != kDate || !edit || edit->HasSelection()) return;
    const NString text = edit->Text();
    // Typing "1" then "2" gives "12", which becomes "12/" with the caret at the end.
    if (!WantsSlash(text)) return;
    NString withSlash = text;
    withSlash.Append('/');
    edit->SetText(withSlash);
    edit->SetCaret(withSlash.Length());
    slashTyped = true;
}

void NEdit::OnEditChanged() {
    maskShown = false;
    // Only the character typed right after an automatic "/" is dropped; a
    // change in between (a character typed, one deleted) ends that.
    slashTyped = false;
    modified = true;
    // The window's handler gets kChangeMessage once per commit cycle, since changeReported is
    // cleared only by Commit.
    if (flags & (kNotifyChange | kCommitEveryChange)) {
        const std::shared_ptr<bool> life = LifeToken();
        if (!changeReported && window) {
            changeReported = true;
            window->EventHandler(this, kChangeMessage, 0, 0);
            if (!*life) return;
        }
        if (flags & kCommitEveryChange) {
            // While the user types, the text stays as typed.
            Commit(false);
            return;
        }
    }
    // A choice taken with the list closed (by the keyboard) counts at once.
    if (ChoiceControl* box = Choices(); box && !box->IsListOpen()) CommitData();
}

// Closing the list commits what was chosen in it.
void NEdit::OnChoiceListClosed() { CommitData(); }

// --- look-up button -------------------------------------------------------------------------------------

void NEdit::LookupPressed() {
    if (!window || !control) return;
    // A window that accepts no input gets its focus restored, and nothing is queued.
    if (!window->AcceptsInput()) {
        RestoreFocus(false);
        return;
    }
    const std::shared_ptr<bool> life = LifeToken();
    if (!control->HasFocus()) control->SetFocus();
    // A read-only field still takes the focus but queues no look-up.
    if (!*life || readOnly) return;
    QueueFrom("NEdit.LookupPressed", this);
}

const char* NEdit::LookupState() const {
    // The names are used by State: "none", "hidden", "pressed", "hover" or "shown".
    if (!lookupButton_) return "none";
    if (!lookupButton_->IsVisible()) return "hidden";
    if (lookupButton_->IsPressed()) return "pressed";
    return lookupButton_->IsHovered() ? "hover" : "shown";
}

void NEdit::PaintLookup(Painter& painter, int32_t width, int32_t height, bool pressed) {
    const NRect all{0, 0, width, height};
    // Pressed or hovered, the button gets a one-pixel grey frame around a light blue fill, darker
    // when pressed. Otherwise it takes the surface colour behind the field.
    if (pressed || (lookupButton_ && lookupButton_->IsHovered())) {
        painter.FillRect(all, Rgb(176, 176, 176));
        painter.FillRect(NRect{1, 1, width - 2, height - 2}, pressed ? Rgb(176, 176, 255) : Rgb(224, 224, 255));
    } else {
        painter.FillRect(all, SurfaceColour(this));
    }
    // Each glyph is loaded once and shared by all fields.
    static const NativeBitmap lookupGlyph = NativeBitmap::FromImage(ProgramGlyph(kLookupGlyph));
    static const NativeBitmap calendarGlyph = NativeBitmap::FromImage(ProgramGlyph(kCalendarGlyph));
    const NativeBitmap& glyph = dataType == kDate ? calendarGlyph : lookupGlyph;
    // The glyph sits two pixels from the left and is centred vertically.
    painter.Bitmap(glyph, NRect{2, (height - glyph.Height()) / 2, glyph.Width(), glyph.Height()}, false, true);
}

// --- commands -----------------------------------------------------------------------------------------

void EditCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    // The target may not be an NEdit; only "new" works without one.
    auto* edit = dynamic_cast<NEdit*>(target);
    if (method == "new") {
        const ItemParams params = ItemParams::FromCommand(command);
        // A field is made only when the parameters give it a place.
        if (params.HasPlace()) new NEdit(params, NEdit::Params::FromCommand(command));
    } else if (edit && method == "SetReadonly") {
        edit->SetReadOnly(ParamBool(command, "bReadonly"));
    } else if (edit && method == "SetKeyboard") {
        edit->SetKeyboard(ParamInt(command, "iKeyboard"));
    } else if (edit && method == "SetCharLimit") {
        edit->SetCharLimit(ParamInt(command, "iLimit"));
    } else if (edit && method == "SetStatus") {
        edit->SetStatus(ParamBool(command, "bSetFirst"), Param(command, "sStatus"));
    } else if (edit && method == "DisplayChangedData") {
        edit->DisplayChangedData(ParamBool(command, "bNull"), Param(command, "sEditData"));
    } else {
        // Unknown methods, and any method sent to a target that is not an NEdit, go to
        // EntryCommand.
        EntryCommand(command, method, target);
    }
}
