#pragma once
// The system's file and colour dialogs, shown modally over an owner window.
//
// On a platform without a screen (offscreen, minimal) nobody could answer a
// dialog, so every dialog answers as cancelled at once, unless a dialog
// driver is set (tests): then the toolkit's own dialogs really run, and the
// driver is called for each modal dialog that comes up (the file dialog, its
// overwrite question, the colour dialog) and says how to answer it.

#include "base/NString.h"
#include "ui/platform/Geometry.h"

#include <functional>
#include <vector>

class NativeWindow;

struct FileFilter {
    NString description; // "Text files"
    NString pattern;     // "*.txt", several separated by ";" or blanks
};

struct FileDialogOptions {
    bool save = true;              // a save dialog, else an open dialog
    NString fileName;              // preset in the file-name field (may hold a directory)
    NString defaultSuffix;         // added to a name typed without an extension
    std::vector<FileFilter> filters;
    bool confirmOverwrite = false; // save: ask before an existing file is replaced
    bool mustExist = false;        // the chosen file must exist already
    NativeWindow* owner = nullptr; // null: no owner
};

// The chosen file's full path, or empty when the dialog was cancelled.
NString AskFileName(const FileDialogOptions& options);

// The colour dialog, preset to colour, with the 16 custom colours that the
// user may change there (they are written back, also when cancelled). True
// and colour = the choice when the user confirms.
bool AskColour(NColour& colour, NColour custom[16], NativeWindow* owner);

// --- driving dialogs without a screen ------------------------------------------------
enum class DialogKind { SaveFile, OpenFile, Colour, Question };

// What a driver sees of a dialog that came up.
struct ShownDialog {
    DialogKind kind = DialogKind::Question;
    NString fileName;             // file dialogs: the text of the file-name field
    std::vector<NString> filters; // file dialogs: as offered, "Text files (*.txt)"
    NString defaultSuffix;        // file dialogs
    NColour colour = 0;           // colour dialog: the colour it shows
    NColour custom[16] = {};      // colour dialog: its custom colours
    NString text;                 // question: its text
};

// The driver's answer: accept with a file name (a full path) or a colour,
// or cancel. A question is answered "yes" by accept, "no" by cancel.
struct DialogAnswer {
    bool accept = false;
    NString fileName;
    NColour colour = 0;
};

using DialogDriver = std::function<DialogAnswer(const ShownDialog&)>;
// Sets the driver (an empty function removes it); returns the previous one.
DialogDriver SetDialogDriver(DialogDriver driver);
