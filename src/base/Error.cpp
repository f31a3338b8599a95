/*
 * Records error messages in a log file and ends the process on fatal errors. LogError and
 * FatalError first cut overlong lines. WriteRecord then appends a timestamped record to NERROR.LOG
 * in the directory ErrorLogDirectory picks, rotating the file by size. FatalError also runs the
 * before-show hooks, shows the message through the installed hook or standard error, runs the
 * at-end hooks once and exits with code 1. The setters change the directory, size limit and hooks,
 * which every later call reads.
 */
#include "base/Error.h"

#include "base/CommandLine.h"
#include "base/Dates.h"
#include "base/ProcessFlags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool errorQuiet = false;

namespace {

// An outer call sets it to 2 while writing and 1 after. A call during cleanup or showing writes a
// record marked "2nd" and leaves it at 2. A call made while a record is being written, or nested
// deeper, writes nothing and goes straight to exit.
int nesting = 0; // raised while a fatal error is handled
FatalShowHook showHook = nullptr;
std::vector<CleanupHook> cleanupBeforeShow;
std::vector<CleanupHook> cleanupAtEnd;
NString directoryOverride;
int64_t logLimit = kDefaultErrorLogLimit;

bool Exists(const NString& path) { return access(path.Text(), F_OK) == 0; }

void MakeDirectories(const NString& dir) {
    // Starts at 1 to skip the root and creates each prefix ending before a "/", ignoring failures
    // for existing ones. A path's last directory is created only when the path ends in "/".
    for (int i = 1; i < dir.Length(); ++i)
        if (dir[i] == '/') mkdir(dir.Left(i).Text(), 0700);
}

NString WithSlash(NString dir) {
    if (!dir.IsEmpty() && !dir.EndsWith("/")) dir.Append('/');
    return dir;
}

// The message with every line longer than kLogTextLimit cut (LogText).
NString CutLongLines(const NString& message) {
    const int n = message.Length();
    NString out;
    int start = 0;
    bool cut = false;
    while (start < n) {
        int end = start;
        while (end < n && message[end] != '\r' && message[end] != '\n') ++end;
        // Nothing is copied until the first long line. From then on, out holds all text before
        // that line plus each later line and its separator, so messages without a long line come
        // back unchanged. A CR LF pair counts as an empty line between the two bytes.
        if (end - start > kLogTextLimit) {
            if (!cut) out = message.Left(start);
            cut = true;
            out.Append(LogText(message.Mid(start, end - start)));
        } else if (cut) {
            out.Append(message.Mid(start, end - start));
        }
        if (cut && end < n) out.Append(message[end]);
        start = end + 1;
    }
    return cut ? out : message;
}

int OpenLog(const NString& path) { return open(path.Text(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); }

// Writes one record; a log that cannot be opened is skipped silently.
void WriteRecord(const NString& message, bool second) {
    const NString dir = ErrorLogDirectory();
    NString record = TimestampText(Now());
    record.Append(" Process:");
    record.AppendNumber(static_cast<int>(getpid()));
    // A file named Debug or DumpCore in the log directory adds the note unless errorQuiet is set.
    if (!errorQuiet && (Exists(dir + "Debug") || Exists(dir + "DumpCore"))) record.Append(" Core dumped");
    if (second) record.Append(" 2nd");
    record.Append('\r');
    record.Append(message);
    if (!message.EndsWith("\r") && !message.EndsWith("\n")) record.Append('\r');
    record.AppendChars(79, '-');
    record.Append('\r');

    // Text mode: every CR is written as CR LF.
    NString out;
    for (char c : record.View()) {
        out.Append(c);
        if (c == '\r') out.Append('\n');
    }
    const NString path = dir + "NERROR.LOG";
    int fd = OpenLog(path);
    if (fd < 0) return;
    struct stat st {};
    // A non-empty log that this record would push past the limit is renamed to NERROR.LOG.1,
    // replacing the older generation. An empty log takes even a record larger than the limit.
    if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size + out.Length() > logLimit) {
        // One generation is kept.
        close(fd);
        rename(path.Text(), (path + ".1").Text());
        fd = OpenLog(path);
        if (fd < 0) return;
    }
    const char* p = out.Text();
    size_t left = static_cast<size_t>(out.Length());
    while (left) {
        // A partial write continues from where it stopped and EINTR retries; any other failure
        // drops the rest of the record.
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
}

void PrintToStandardError(const char* title, const NString& message) {
    NString text = message;
    text.ReplaceChar('\r', '\n');
    std::fprintf(stderr, "%s: %s%s", title, text.Text(), text.EndsWith("\n") ? "" : "\n");
    std::fflush(stderr);
}

} // namespace

NString LogText(const NString& text) {
    if (text.Length() <= kLogTextLimit) return text;
    NString note(" [... ");
    note.AppendNumber(text.Length());
    note.Append(" bytes in all]");
    // The note counts toward the limit, so the result is exactly kLogTextLimit bytes; e.g. a
    // 5000-byte text gets the 24-byte note " [... 5000 bytes in all]".
    return text.Left(kLogTextLimit - note.Length()) + note;
}

NString ErrorLogDirectory() {
    if (!directoryOverride.IsEmpty()) return directoryOverride;
    const NString programDir = ProgramDirectory();
    // The program's own directory is used only when writable. Otherwise a ZIL/ directory under
    // XDG_STATE_HOME, HOME/.local/state or /tmp/.local/state is used, and its path is created on
    // every call.
    if (!programDir.IsEmpty() && access(programDir.Text(), W_OK) == 0) return programDir;
    NString dir;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state) {
        dir = state;
    } else {
        const char* home = std::getenv("HOME");
        dir = home && *home ? home : "/tmp";
        dir = WithSlash(dir) + ".local/state";
    }
    dir = WithSlash(dir) + "ZIL/";
    MakeDirectories(dir);
    return dir;
}

void SetErrorLogDirectory(const NString& directory) { directoryOverride = WithSlash(directory); }

// Zero or a negative size restores the default limit.
void SetErrorLogLimit(int64_t bytes) { logLimit = bytes > 0 ? bytes : kDefaultErrorLogLimit; }

void SetFatalShowHook(FatalShowHook hook) { showHook = hook; }

void AddFatalCleanup(CleanupHook hook, bool beforeShow) {
    (beforeShow ? cleanupBeforeShow : cleanupAtEnd).push_back(hook);
}

void ReleaseProcessResources() {
    static bool released = false;
    // Later calls do nothing, so the at-end hooks run at most once.
    if (released) return;
    released = true;
    for (CleanupHook hook : cleanupAtEnd) hook();
}

void ShowFatal(const NString& message) {
    if (showHook) showHook(message);
    else PrintToStandardError("Fatal Error", message);
}

void LogError(const NString& given) {
    const NString message = CutLongLines(given);
    WriteRecord(message, false);
    PrintToStandardError("Error", message);
}

void FatalError(const NString& given) {
    const NString message = CutLongLines(given);
    ++fatalErrors;
    if (nesting <= 1) {
        const bool outermost = nesting == 0;
        nesting += 2;
        WriteRecord(message, !outermost);
        nesting -= 1;
        if (outermost) {
            for (CleanupHook hook : cleanupBeforeShow) hook();
            // While shuttingDown is set, the message is only logged, not shown.
            if (!shuttingDown) ShowFatal(message);
        }
    }
    // Nested calls reach this too and only exit. _Exit skips atexit handlers and static
    // destructors, so the streams are flushed by hand first.
    ReleaseProcessResources();
    std::fflush(stdout);
    std::fflush(stderr);
    // Exit code 1: a launcher or service manager must see the failure.
    std::_Exit(1);
}
