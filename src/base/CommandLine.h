#pragma once
// The process command line: kept at start for the life of the process.

#include "base/NString.h"

#include <vector>

// Keeps the command line: argv[0] (or /proc/self/exe) as the program path and
// the remaining arguments joined by single spaces, an argument holding blanks
// or nothing being written in quotes.
void SetCommandLine(int argc, char** argv);
// Sets the two parts directly (tests, the self-upgrade's restart).
void SetCommandLine(const NString& programPath, const NString& arguments);

// With a prefix: the rest of the first space-separated token that starts with
// it (ASCII case ignored); a token that begins with a quote runs to the
// matching quote and is compared without its quotes. "" when there is none.
// With an empty prefix: the last token, unless it begins with "-" or holds "=".
NString Argument(const char* prefix);
// Splits a command text into tokens: runs of spaces and tabs separate; a token
// that begins with a quote (", ' or `) runs to the matching quote, which is
// not part of it.
std::vector<NString> SplitCommandText(const NString& text);
// One argument as SplitCommandText reads it back: as it is when it holds no
// blank or quote, else in the first quote character it does not hold.
NString QuoteArgument(const NString& argument);
NString ProgramName();
NString ProgramDirectory(); // ends in "/" (empty when the path has none)
NString ProgramPath();
NString Arguments();
