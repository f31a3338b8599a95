#pragma once
// The desktop's own programs (xdg-open, xdg-email, xdg-mime and the
// programs they hand over to), started with an argument list, and the
// temporary documents handed to them.

#include "base/NString.h"

#include <cstdint>
#include <vector>

// How a started program fared within the wait.
struct ProgramRun {
    bool started = false;  // the program could be started
    bool finished = false; // it ended within the wait
    int exitCode = -1;     // its exit code when it finished (-1: ended by a signal)
};

// Starts argv[0] (looked up in PATH when it holds no "/") with the other
// entries as its arguments, and waits up to waitLimit (units of 0.1 ms; 0:
// no wait) for it to end; the program's windows repaint meanwhile. A
// program still running then is left running and reaped later.
ProgramRun RunProgram(const std::vector<NString>& argv, int32_t waitLimit);

// Asks the desktop's opener (xdg-open) to open the file or web address and
// waits up to kOpenerWait for its verdict: true when it accepted, that is
// ended well or is still busy with it (an opener may run the document's
// program to its end).
constexpr int32_t kOpenerWait = 3 * 10000;
bool OpenAndWait(const NString& target);

// The standard output of a short query program (at most 64 KB, waiting at
// most waitLimit; a program still running then is ended). Empty when it
// could not be started or failed.
NString ProgramOutput(const std::vector<NString>& argv, int32_t waitLimit);

// The full path of an executable program: a name with "/" as it is, else
// looked up in PATH. Empty when there is none.
NString FindProgram(const NString& name);

// Writes data to a new file in the temporary directory named after name's
// last path element (with "_" and a number before the extension when that
// name is taken) and returns its full path. Empty when it could not be
// created or written, fatal then with report.
NString WriteTemporaryDocument(const NString& name, const NString& data, bool report);

// The largest file read into memory for the server (256 MB).
constexpr int64_t kMaxDocumentBytes = 256LL * 1024 * 1024;
// Reads the whole regular file into data. False when it cannot be read or
// is larger than kMaxDocumentBytes (data is then empty).
bool ReadDocument(const NString& path, NString& data);

// The current directory, given back when the guard goes (dialogs and the
// programs they start may change it).
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard();
    ~CurrentDirectoryGuard();
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    NString directory_;
};
