#pragma once
// Process-wide flags shared by every subsystem. One thread uses them.

#include <cstdint>

// Set once; every message loop ends when it is set.
extern bool quitRequested;
// Raised by every fatal error and by the paths that replace the process or end
// it early; while non-zero the exit sequence skips the orderly clean-up.
extern int32_t fatalErrors;
// The branded (US) client: product registry root, client name and the
// month-first order of numeric dates.
extern bool brandedClient;
// Set at the start of the exit sequence; waits return at once and no fatal
// message is shown.
extern bool shuttingDown;
