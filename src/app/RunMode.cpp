/*
 * Gateway mode whenever a non-blank "MySQL=" argument exists, otherwise client mode.
 */
#include "app/RunMode.h"

#include "base/CommandLine.h"

RunMode ChooseRunMode() { return Argument("MySQL=").IsBlank() ? RunMode::Client : RunMode::Gateway; }
