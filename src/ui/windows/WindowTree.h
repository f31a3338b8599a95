#pragma once
// The window tree: for developers of server applications and for tests, a
// text file that shows the windows and items as the client has them,
// rewritten after every layout pass and exchange that changed it.
//
// One line per window, then one line per item indented two spaces per
// level:
//
//   window NMainWin id=1021.1 winId="main" title="Orders" parent=none main=1
//          hidden=0 visible=1 laidOut=1 dirty=0 passes=3 x=0 y=0 outer=800x600
//          client=800x600 content=640x480 scroll=0,0 bars=h0v0
//     NVBox id=1044.3 name="root" hidden=0 collapsed=0 rect=0,0,800,600 text=""
//
// (each window is one line). Positions and sizes are window content pixels:
// rect is left, top, width, height of the item (margins outside it for
// items, inside it for layouts). Texts are quoted with \", \\, \r, \n and
// \xNN escapes; style directives are left out.

#include "base/NString.h"

// The text the window tree writes for the application's windows now.
NString WindowTreeText();

// Writes the window tree to path after every window layout pass and every
// round of the message loop from now on (through UiState::afterLayout),
// when the text changed. A relative path is
// taken as it is (the caller resolves it). An empty path stops it.
void StartWindowTree(const NString& path);

// Installs the hook that writes the window tree and the window snapshots
// (WindowSnapshot.h) after layout passes while either runs, and removes it
// when neither does.
void UpdateAfterLayout();

// Writes the file now when the text changed since the last write; false
// when it cannot be written.
bool WriteWindowTree();

// Appends text quoted as the window tree quotes its texts (items' State()
// uses it for texts of their own).
void AppendQuoted(NString& out, const NString& text);
