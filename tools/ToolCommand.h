#pragma once
// Sub-commands of zil-tool. Each tools/tool_*.cpp registers its commands with
// a static ToolCommand:
//   static ToolCommand xml("xml", "FILE|-", "parse a document as the client does", RunXml);
// The function receives the arguments after the command name.

#include "base/NString.h"

struct ToolCommand {
    using Run = int (*)(int argc, char** argv);
    ToolCommand(const char* name, const char* arguments, const char* summary, Run run);

    const char* name;
    const char* arguments;
    const char* summary;
    Run run;
    ToolCommand* next;
};

// Reads a whole file ("-" or null: standard input). On failure prints a
// message naming the file to standard error and returns false.
bool ReadWholeFile(const char* path, NString& out);
