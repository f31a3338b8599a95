#pragma once
// Window snapshots: for developers of server applications and for tests,
// pictures of the windows exactly as they are painted, on a screen or on a
// platform without one.
//
// After every layout pass and every round of the message loop that follow
// painting (the window tree's hook runs it), each shown window whose client
// area, painted afresh, differs from its last picture is written
// as a PNG into the snapshot directory twice: numbered, "<name>-<n>.png"
// (n = 1, 2, ... per name), and as the latest, "<name>.png". The name is the
// window's server name (sWinID), else its identifier, else "client" for the
// client's own windows; bytes other than letters, digits, "-", "_" and "."
// become "_", and so does a leading ".". Files are replaced whole (written
// beside and renamed).

#include "base/NString.h"

class NWin;

// Writes snapshots into directory from now on (created when missing; the
// caller resolves a relative name). An empty directory stops them.
void StartWindowSnapshots(const NString& directory);
bool WindowSnapshotsOn();

// Writes the windows that changed since their last picture now; false when
// a picture could not be written.
bool WriteWindowSnapshots();

// The name a window's pictures carry (see above).
NString SnapshotName(const NWin* window);
