#pragma once
// Launcher files: the freedesktop.org desktop entries ("*.desktop") by which
// a Linux desktop shows and starts programs.
//
// Only the group "[Desktop Entry]" is read. Values of the string kind carry
// the escapes \s \n \t \r and \\; the Exec value carries on top of them the
// quoting of its arguments (double quotes, inside which ", `, $ and \ are
// escaped with a backslash) and the field codes (%f, %U, ...; "%%" is a
// percent sign). A launcher rewritten here keeps every other line as it was.

#include "base/NString.h"

// The file name ending of a launcher.
inline constexpr const char* kLauncherSuffix = ".desktop";

// True when the text holds a "[Desktop Entry]" group.
bool HasLauncherGroup(const NString& text);
// The value of key (exact key, no locale variant) in the "[Desktop Entry]"
// group with the string escapes resolved; "" when absent. Of a key written
// twice the last counts, as desktops read it.
NString LauncherValue(const NString& text, const char* key);
// The text with key set to value (given unescaped) in the "[Desktop Entry]"
// group: its first line replaced (repeated ones removed), or added at the end
// of the group (the group is added when missing). An empty value removes the
// key's lines.
NString WithLauncherValue(const NString& text, const char* key, const NString& value);

// Splits an Exec value (as LauncherValue gives it) into the program and the
// argument text, whose tokens are separated by one space and quoted when they
// hold blanks (the command-line form SplitCommandText reads). Field codes are
// dropped: they only stand for files dropped onto the launcher.
void SplitLauncherExec(const NString& exec, NString& program, NString& arguments);
// The Exec value (unescaped, for WithLauncherValue) that starts program with
// the tokens of the argument text, each quoted as a launcher needs.
NString LauncherExec(const NString& program, const NString& arguments);
