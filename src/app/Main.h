#pragma once
// The program's entry point, shared by both run modes.

// Keeps the command line, chooses the run mode and runs it; returns the
// process exit code.
int ZilMain(int argc, char** argv);

// The command-line help.
const char* UsageText();
