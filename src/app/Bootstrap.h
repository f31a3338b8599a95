#pragma once
// The bootstrap: what happens between the creation of the application
// object and the opening of the session.

#include <cstdint>

// Decides whether the session uses TLS (off when "ZILWORK.TXT" or
// "ZILNOSSL.TXT" lies beside the program, on otherwise, whatever "SSL="
// said), reads the old-client and connection arguments, applies the
// built-in server profile, deletes a previous program file named by
// "deleteClient=" (after two seconds), runs the upgrade of older clients'
// launchers, the first-run installation and the export hand-over where they
// apply (each ends the process when it starts another copy), sets up the
// client identity and opens the connection window. True when the session may
// be opened; false when the process is to end.
bool Bootstrap(int32_t showCommand);
