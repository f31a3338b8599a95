/*
 * Starts desktop helper programs from argument lists and waits for them in 10 ms naps during which
 * windows repaint, with every wait limit counted in units of 0.1 ms. RunProgram spawns a program
 * and polls it with WaitFor, handing a child still running at the limit to LeaveRunning.
 * OpenAndWait builds on RunProgram for xdg-open. ProgramOutput adds a close-on-exec pipe, read
 * under a monotonic-clock deadline, before the same wait. FindProgram resolves names against PATH,
 * WriteTemporaryDocument and ReadDocument move documents through files under name and size limits,
 * and CurrentDirectoryGuard puts back the directory it captured when it was built.
 */
#include "desktop/DesktopPrograms.h"

#include "base/Process.h"
#include "io/NDirectory.h"
#include "io/NFile.h"
#include "ui/platform/EventLoop.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A short wait in which the program's windows still repaint (no user input is taken).
void Nap() {
    // Ten milliseconds, that is 100 units of 0.1 ms, the step WaitFor adds to its count each
    // round.
    timespec ten{0, 10 * 1000 * 1000};
    nanosleep(&ten, nullptr);
    // Only paint events are handled, so windows redraw but take no input during the wait; without
    // an application object there is nothing to repaint.
    if (ApplicationObjectExists()) ProcessPendingEvents(EventFilter::Paint);
}

// Waits up to waitLimit (0.1 ms units) for pid; true with its status when it ended.
bool WaitFor(pid_t pid, int32_t waitLimit, int& status) {
    // The loop counts naps rather than reading a clock, so time spent painting comes on top of
    // waitLimit; a limit of 30000 allows about 300 naps.
    for (int32_t waited = 0;; waited += 100) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        // An interrupted waitpid just tries again; any other error ends the wait as not finished.
        if (done < 0 && errno != EINTR) return false;
        // With waitLimit 0 the child is checked once and never napped for.
        if (waited >= waitLimit) return false;
        Nap();
    }
}

} // namespace

ProgramRun RunProgram(const std::vector<NString>& argv, int32_t waitLimit) {
    ProgramRun run;
    const pid_t pid = SpawnProgram(argv);
    // A failed spawn leaves started and finished false and exitCode at -1.
    if (pid <= 0) return run;
    run.started = true;
    int status = 0;
    if (WaitFor(pid, waitLimit, status)) {
        run.finished = true;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        LeaveRunning(pid);
    }
    return run;
}

bool OpenAndWait(const NString& target) {
    const ProgramRun run = RunProgram({"xdg-open", target}, kOpenerWait);
    // An opener still running at the limit counts as having accepted; one that could not start or
    // ended with a non-zero code does not.
    return run.started && (!run.finished || run.exitCode == 0);
}

NString ProgramOutput(const std::vector<NString>& argv, int32_t waitLimit) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of other programs; SpawnProgram receives the write
    // end to hand to the child.
    if (pipe2(fds, O_CLOEXEC) != 0) return NString();
    const pid_t pid = SpawnProgram(argv, fds[1]);
    // The parent's write end must close here, or read would never see end of file and every call
    // would run to the deadline.
    close(fds[1]);
    NString output;
    if (pid <= 0) {
        close(fds[0]);
        return output;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    char block[4096];
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t spentMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        // waitLimit divided by 10 gives milliseconds: 50000 units leave 5000 ms, less the time
        // already spent.
        const int64_t leftMs = waitLimit / 10 - spentMs;
        if (leftMs <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(leftMs)) <= 0) break;
        const ssize_t n = read(fds[0], block, sizeof block);
        // End of file, a read error, or a block that would pass 64 KB stops reading; the bytes
        // kept so far stay in output.
        if (n <= 0 || output.Length() + n > 64 * 1024) break;
        output.Append(block, static_cast<int>(n));
    }
    close(fds[0]);
    int status = 0;
    // The child gets a second full waitLimit to end; one still running is killed and reaped so no
    // zombie stays, and the output is dropped.
    if (!WaitFor(pid, waitLimit, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return NString();
    }
    // A child ended by a signal or with a non-zero code yields nothing, even when it wrote output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return NString();
    return output;
}

NString FindProgram(const NString& name) {
    if (name.IsBlank()) return NString();
    // A name with a slash is only checked for execute permission, not for being a regular file.
    if (name.Find('/') >= 0) return access(name.Text(), X_OK) == 0 ? name : NString();
    const char* path = std::getenv("PATH");
    NString dirs(path ? path : "/usr/bin:/bin");
    // The closing colon lets the last directory be taken like the others; empty entries between
    // colons are skipped.
    dirs.Append(':');
    int from = 0;
    for (int colon = dirs.Find(':'); colon >= 0; colon = dirs.Find(':', from)) {
        NString candidate = dirs.Mid(from, colon - from);
        from = colon + 1;
        if (candidate.IsEmpty()) continue;
        candidate.Append('/');
        candidate.Append(name);
        struct stat st {};
        // access alone would accept directories, which carry execute permission, so the
        // regular-file test comes first.
        if (stat(candidate.Text(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.Text(), X_OK) == 0)
            return candidate;
    }
    return NString();
}

NString WriteTemporaryDocument(const NString& name, const NString& data, bool report) {
    // Only the last path element names the file, and only as long as a file
    // name may be (with room for a number).
    NString base(name);
    // Backslashes count as separators too, so "dir\\a.txt" yields "a.txt".
    base.ReplaceChar('\\', '/');
    const size_t slash = base.View().rfind('/');
    if (slash != std::string_view::npos) base = base.Mid(static_cast<int>(slash) + 1);
    base.TrimRight();
    // "." and ".." are not file names; the cleared name is passed to CreateTemporary as it is.
    if (base == "." || base == "..") base.Clear();
    constexpr int kLongest = 200;
    if (base.Length() > kLongest) {
        const size_t dot = base.View().rfind('.');
        NString extension = dot == std::string_view::npos ? NString() : base.Mid(static_cast<int>(dot));
        // The extension is kept only up to 20 bytes: a 250-byte name ending in ".pdf" becomes 196
        // bytes of name plus ".pdf", 200 in all.
        if (extension.Length() > 20) extension.Clear();
        base = base.Left(kLongest - extension.Length()) + extension;
    }
    std::unique_ptr<NFile> file(CreateTemporary(report, base));
    if (!file) return NString();
    const int32_t quiet = report ? 0 : NFile::kWriteQuiet;
    // A short write counts as failure, as does a failed flush; with report false errors are
    // written quietly.
    const bool written = file->Write(data, quiet) == data.Length() && file->Flush(quiet);
    file->Close(false);
    if (!written) return NString();
    return file->Name();
}

bool ReadDocument(const NString& path, NString& data) {
    data.Clear();
    if (path.IsBlank()) return false;
    NFile file(path);
    if (!file.Open(NFile::kOpenReadOnly, false)) return false;
    struct stat st {};
    // Checking the opened descriptor tests the very file that is read; pipes and devices are
    // rejected.
    if (fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxDocumentBytes) return false;
    char block[65536];
    for (;;) {
        const int32_t n = file.Read(block, sizeof block, NFile::kReadRaw);
        if (n < 0) {
            data.Clear();
            return false;
        }
        if (n == 0) break;
        if (data.Length() + n > kMaxDocumentBytes) { // grew while being read
            data.Clear();
            return false;
        }
        data.Append(block, n);
    }
    return true;
}

CurrentDirectoryGuard::CurrentDirectoryGuard() : directory_(CurrentDirectory()) {}

CurrentDirectoryGuard::~CurrentDirectoryGuard() {
    // Only a directory that was captured and has since changed is put back.
    if (!directory_.IsEmpty() && CurrentDirectory().View() != directory_.View()) ChangeDirectory(directory_, false);
}
