#pragma once
// The keyboard and mouse rules that move the user between entries, the
// focus restorer and the focus frame. InstallEntryInput hooks them into the
// windows and the windowing layer.

#include "ui/platform/NativeWindow.h"

class NWin;
class Painter;

void InstallEntryInput();

// Puts the focus back on the current window's current entry, or on the
// current window when the entry cannot take it, and shows the entry's
// status line.
void RestoreEntryFocus(bool force);

// The rules for keys and the left mouse button that run before the window
// or control handles them; true consumes the event.
bool FilterInput(const InputEvent& event);

// Draws the focus frame of the focused entry that carries one, when it is
// on this window: 2 pixels just outside its control, blue, or red while
// the entry is in error.
void PaintFocusFrame(NWin* window, Painter& painter);
