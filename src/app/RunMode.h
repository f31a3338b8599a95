#pragma once
// The choice between the two run modes of the one executable.

enum class RunMode { Client, Gateway };

// Gateway mode when the command line has a "MySQL=" argument (any letter
// case) with a value that is not blank.
RunMode ChooseRunMode();
