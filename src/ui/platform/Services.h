#pragma once
// Small services of the windowing system: beep, message box, wait cursor and
// screen metrics.

#include "base/NString.h"

#include <cstdint>

// The default system beep.
void Beep();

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

// The windowing platform shows nothing to a user (offscreen, minimal).
bool HeadlessPlatform();
