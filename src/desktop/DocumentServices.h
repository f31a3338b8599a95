#pragma once
// The server's use of this desktop's dialogs and programs: saving data to a
// file the user chooses, uploading a file the user picks, opening and
// editing documents with the desktop's programs, reading a file back,
// comparing two texts, opening a web site and choosing a colour. Each is a
// service of the class "static" and answers with its own event.

#include "base/NString.h"

#include <cstdint>

// Registers the services with the dispatcher (once).
void InstallDocumentServices();

// The comparison program for two files: the program named by the
// environment variable ZIL_DIFF, else the server's choice when this machine
// has it, else the first of meld, kdiff3 and kompare found in PATH. Empty
// when there is none.
NString ComparisonProgram(const NString& serverChoice);
