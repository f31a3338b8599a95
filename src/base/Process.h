#pragma once
// Starting and ending programs on this machine.

#include "base/NString.h"

#include <sys/types.h>
#include <vector>

// A program started by this process.
class NProcess {
public:
    NProcess() = default;
    ~NProcess();
    NProcess(const NProcess&) = delete;
    NProcess& operator=(const NProcess&) = delete;

    // Starts the command text: the first token (quotes allowed) is the program,
    // looked up in PATH when it holds no "/"; the other tokens are its
    // arguments. False when the program could not be started.
    bool Start(const NString& commandText);
    bool IsRunning();
    // Ends the process (SIGTERM); with wait and the process still running
    // after 2 seconds, ends it for good (SIGKILL). Reaps it either way.
    void Terminate(bool wait);
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Starts argv[0] (looked up in PATH when it holds no "/") with the other
// entries as its arguments, its input from /dev/null and, with outputFd,
// its standard output into that descriptor. -1 when it could not start.
pid_t SpawnProgram(const std::vector<NString>& argv, int outputFd = -1);
// A child this process no longer waits for: it is reaped once it has ended.
void LeaveRunning(pid_t pid);

// Starts the command text as a process of its own (a failure is silent).
// With exitAfterStart the current process then releases its sockets and TLS
// state and ends at once with exit code 0, without the exit sequence; callers
// raise fatalErrors first. Returns whether the program started.
bool StartProgram(const NString& commandText, bool exitAfterStart);

// Opens a web address or file with the desktop's "open" action (xdg-open),
// without waiting. Returns whether the opener started.
bool OpenWithDesktop(const NString& target);
