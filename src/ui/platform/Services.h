#pragma once
// Small services of the windowing system: beep, message box, wait cursor and
// screen metrics.

#include "base/NString.h"
#include "ui/platform/Geometry.h"

#include <cstdint>

// The default system beep.
void Beep();
// The beeps given so far (for tests).
int64_t BeepCount();

// A modal message box with an OK button; lines of text are separated by CR.
// On a platform without a screen a user could look at (offscreen, minimal)
// and without the application object, the title and text go to standard
// error instead and nothing blocks.
void ShowMessageBox(const NString& title, const NString& text);

// Shows the wait cursor over every window of the program, or returns to the
// normal cursor.
void SetWaitCursor(bool on);

struct ScreenSize {
    int32_t width = 0;
    int32_t height = 0;
};
// The primary screen in pixels; 0 x 0 without the application object.
ScreenSize PrimaryScreenSize();

// The save-file dialog: a file name for a filter ("PDF Document", "*.pdf")
// starting at defaultName; empty when the user cancels. On a headless
// platform there is no one to ask: the answer is the hook's (tests set one),
// else empty.
NString AskSaveFileName(const NString& filterName, const NString& pattern, const NString& defaultName);
void SetSaveFileNameHook(NString (*hook)(const NString& defaultName));

// The windowing platform shows nothing to a user (offscreen, minimal).
bool HeadlessPlatform();

// One of the program's windows is the active window of the desktop.
bool ProgramIsActive();

// The Shift key is held down now.
bool ShiftKeyDown();

// The clipboard's plain text (empty when there is none or no application
// object). SetClipboardText puts plain text there; false when it cannot.
NString ClipboardText();
bool SetClipboardText(const NString& text);
// The desktop's selection (X11's primary selection: the text selected last,
// pasted with the middle button), as ClipboardText; empty where the desktop
// has none (SelectionSupported false).
bool SelectionSupported();
NString SelectionText();

// Sizes the windowing system uses for decorations and controls, in pixels.
// The window manager's frame and caption lie outside the windows here, so
// the frame and caption sizes are 0.
struct SystemMetrics {
    int32_t frameX = 0;        // sizing frame width
    int32_t frameY = 0;        // sizing frame height
    int32_t edgeX = 2;         // three-dimensional edge width
    int32_t edgeY = 2;         // three-dimensional edge height
    int32_t captionHeight = 0;
    int32_t menuHeight = 0;    // height of a menu bar
    int32_t vScrollWidth = 0;  // width of a vertical scroll bar
    int32_t hScrollHeight = 0; // height of a horizontal scroll bar
    int32_t iconSize = 32;     // system icons are square
    int32_t wheelLines = 3;    // lines scrolled per wheel notch; kWheelPage for a page
};
constexpr int32_t kWheelPage = -1;
SystemMetrics ReadSystemMetrics();

enum class SystemColour { ActiveBorder, ButtonFace, WindowBackground, WindowText };
NColour SystemColourOf(SystemColour which);
