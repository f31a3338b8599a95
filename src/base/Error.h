#pragma once
// The fatal error path and the error log "NERROR.LOG".
//
// A log record is: TimestampText(Now()), " Process:<pid>", optionally
// " Core dumped" (a file "Debug" or "DumpCore" beside the log while the quiet
// switch is off) and " 2nd" (raised while another fatal error was handled),
// CR, the message (a CR added unless it ends in CR or LF), 79 "-" and CR.
// The file is written in text mode: every CR goes out as CR LF.
//
// No record grows without bound: each line of a message (up to a CR or LF)
// is cut to kLogTextLimit bytes with a note of its full length, in the log,
// on standard error and in the message shown. A record that would take the
// log past its size limit (default 10 MB) first moves the file to
// "NERROR.LOG.1", replacing the one before.

#include "base/NString.h"

#include <cstdint>

// The most a record takes of one line or of one foreign text.
constexpr int kLogTextLimit = 4096;
constexpr int64_t kDefaultErrorLogLimit = 10 * 1024 * 1024;

// text as a record takes it: unchanged up to kLogTextLimit bytes; a longer
// one is cut to its head and the note " [... <n> bytes in all]", together
// kLogTextLimit bytes. For texts that come from outside (an answer's body,
// a statement) and may hold line ends.
NString LogText(const NString& text);

// Appends the record to the log, shows the message (unless shutting down),
// runs the clean-up hooks and ends the process with exit code 1.
[[noreturn]] void FatalError(const NString& message);

// Writes one record to the error log and returns. For reports that must not
// end the process (misuse that leaves data unchanged, database framework
// errors). Also echoes the message to standard error.
void LogError(const NString& message);

// Shows a fatal message: through the hook the user interface sets, otherwise
// on standard error under the title "Fatal Error".
void ShowFatal(const NString& message);

using FatalShowHook = void (*)(const NString& message);
void SetFatalShowHook(FatalShowHook hook);

// Clean-up run once by the outermost fatal error before the message is shown
// (close databases) or before the process ends (close sockets, TLS). Hooks run
// in the order they were added.
using CleanupHook = void (*)();
void AddFatalCleanup(CleanupHook hook, bool beforeShow);

// Runs the end-of-process clean-up hooks once (sockets, TLS). Used by the
// fatal path and by a program start that ends this process.
void ReleaseProcessResources();

// Suppresses the "Debug"/"DumpCore" check while set.
extern bool errorQuiet;

// Directory of "NERROR.LOG", ending in "/": the program's directory when it
// is writable, otherwise $XDG_STATE_HOME/ZIL/ (default ~/.local/state/ZIL/).
NString ErrorLogDirectory();
// Overrides the directory (tests, tools); an empty text restores the default.
void SetErrorLogDirectory(const NString& directory);
// The size in bytes the log is kept under (tests); 0 restores the default.
void SetErrorLogLimit(int64_t bytes);
