#pragma once
// Stored settings of the client: the stand-in for the registry key
// "Software\<root>\<app key>\values".
//
// Each key is a text file "<root>/<app key>/values" of name=value lines, kept
// in the order the values were first written. The user's file lies under
// $XDG_CONFIG_HOME (default ~/.config) and is read and written; the
// machine's lies under the first directory of $XDG_CONFIG_DIRS (default
// /etc/xdg) and is only read. <root> is "ZIL" for the branded client and
// "TAVROSK" otherwise.
//
// In a value, a backslash, a line feed and a carriage return are written as
// "\\", "\n" and "\r"; any other backslash stands for itself. Names hold no
// "=", CR or LF. As with the registry's 256-byte buffers, a name or value of
// more than 255 bytes cannot be read: reading stops there.

#include "base/NString.h"

#include <utility>
#include <vector>

using SettingValues = std::vector<std::pair<NString, NString>>;

constexpr int kMaxSettingBytes = 255;

// "ZIL" while brandedClient is set, "TAVROSK" otherwise.
NString SettingsRoot();
// The two files for an application key. The key is one path component: "/"
// becomes "_", and "." or ".." become "_".
NString UserSettingsFile(const NString& appKey);
NString MachineSettingsFile(const NString& appKey);

// Reads the values of a settings file in order, up to the first one that
// does not fit (see above). False when the file cannot be opened.
bool ReadSettings(const NString& file, SettingValues& values);
// Sets one value (replacing a value of the same name, compared without
// regard to case; the name keeps its first spelling), creating the file and its directories when missing. The
// file is replaced in one step. False when the name cannot be stored or the
// file cannot be written.
bool WriteSetting(const NString& file, const NString& valueName, const NString& value);

// The operating-system text reported at start-up, e.g.
// "Linux 6.1 (Debian GNU/Linux 12 (bookworm))"; empty when the system does
// not report its version.
NString OsVersionText();
// The same from the parts: uname's system name and release, and the text of
// /etc/os-release (its PRETTY_NAME, else NAME, goes in parentheses).
NString OsVersionText(const NString& systemName, const NString& release, const NString& osRelease);
