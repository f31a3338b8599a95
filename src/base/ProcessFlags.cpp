/*
 * Storage for the process-wide flags, all cleared at start-up.
 */
#include "base/ProcessFlags.h"

bool quitRequested = false;
int32_t fatalErrors = 0;
bool brandedClient = false;
bool shuttingDown = false;
