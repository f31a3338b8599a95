#pragma once
// The controls of typed edit fields: EditControl, a single- or multi-line
// edit, and ChoiceControl, a drop-down list of choices. Both report focus
// changes through ControlEvents; what the user types, and changes of the
// text or of the chosen entry, through EditEvents.

#include "base/NString.h"
#include "ui/platform/Controls.h"

#include <cstdint>
#include <vector>

// What an edit control tells the field that owns it, beside ControlEvents.
// The control finds it by a cast of its ControlEvents.
class EditEvents {
public:
    // A character the user typed, before it goes in: returns the character
    // to insert (the same or another), or 0 to refuse it.
    virtual uint32_t OnEditCharacter(uint32_t character) = 0;
    // The character accepted by OnEditCharacter went in.
    virtual void OnEditCharacterInserted() {}
    // The user changed the text (typing, deleting, pasting, cutting) or
    // chose another entry of a drop-down list. Never for what the program
    // sets.
    virtual void OnEditChanged() = 0;
    // A drop-down list closed its list.
    virtual void OnChoiceListClosed() {}

protected:
    ~EditEvents() = default;
};

struct EditOptions {
    bool multiLine = false;      // Enter starts a new line
    bool wrap = false;           // multi-line: long lines wrap, no horizontal scrolling
    bool verticalScroll = false; // multi-line: a vertical scroll bar when the text is longer than the view
    bool password = false;       // characters are hidden
    bool rightAligned = false;   // numbers
    bool sunken = true;          // a sunken edge
    int32_t limit = 0;           // characters; 0 for no limit
    char letterCase = 0;         // 'U': letters become capitals, 'L': small letters
};

class EditControl : public NativeControl {
public:
    EditControl(NativeWindow* window, const EditOptions& options);
    // The text, set by the program (no change is reported). Lines end with
    // CR LF (a lone CR or LF ends one too); a single-line edit shows them
    // as blanks.
    void SetText(const NString& text);
    // The text; the lines of a multi-line edit joined with CR LF.
    NString Text() const;
    // The most characters the user may enter; 0 for no limit.
    void SetLimit(int32_t characters);
    int32_t Limit() const;
    void SetReadOnly(bool on);
    bool IsReadOnly() const;
    void SelectAll();
    // Removes the selection; the caret stays where it is.
    void Deselect();
    bool HasSelection() const;
    // The caret's place in characters from the start.
    void SetCaret(int32_t position);
    int32_t Caret() const;
    // The text and background colours (kNoColour: the desktop's own).
    void SetColours(NColour text, NColour background);

    // For tests: the text typed key by key as the windowing system
    // delivers the keys (through the input filter); "\b" is Backspace.
    void SimulateTyping(const NString& text);
    // For tests: the text pasted from the clipboard.
    void SimulatePaste(const NString& text);
    // For tests: Ctrl with a letter (A selects all, C copies, X cuts, V
    // pastes), as the windowing system delivers it.
    void SimulateControlKey(char letter);
};

// The look-up button beside an edit field: painted by its ControlEvents,
// reports clicks, never takes the focus, and knows whether the mouse is over it.
class LookupControl : public NativeControl {
public:
    explicit LookupControl(NativeWindow* window);
    bool IsHovered() const;
    // The left button holds it down now.
    bool IsPressed() const;

    // For tests: the mouse comes over the button or leaves it.
    void SimulateHover(bool over);
};

class ChoiceControl : public NativeControl {
public:
    explicit ChoiceControl(NativeWindow* window);
    // The descriptions shown; nothing is chosen afterwards.
    void SetChoices(const std::vector<NString>& descriptions);
    // The chosen entry, -1 for none (the program's choice is not reported).
    void SetChosen(int32_t index);
    int32_t Chosen() const;
    // Width of the list when it opens, in pixels.
    void SetListWidth(int32_t width);
    // The most height the opened list takes, in pixels; 0 leaves it to the
    // toolkit. The list shows as many entries as fit and scrolls the rest.
    void SetListHeight(int32_t height);
    // The list is open now.
    bool IsListOpen() const;
    // The height of the open list in pixels (0 while it is closed).
    int32_t OpenListHeight() const;
    // The text and background colours (kNoColour: the desktop's own).
    void SetColours(NColour text, NColour background);

    // For tests: the user picks the entry from the opened list.
    void SimulateChoice(int32_t index);
};
