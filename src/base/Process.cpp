/*
 * Starts child programs with posix_spawnp and tracks the ones no NProcess waits for, so that ended
 * children are reaped instead of lingering as zombies. SpawnProgram, StartProgram and
 * NProcess::Start launch children. The file-level list detached collects pids from LeaveRunning,
 * from an NProcess destroyed or terminated without waiting, and from StartProgram. ReapDetached
 * sweeps that list with non-blocking waits before SpawnProgram and StartProgram launch a new
 * child.
 */
#include "base/Process.h"

#include "base/CommandLine.h"
#include "base/Error.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Children started without an NProcess; reaped whenever another starts.
std::vector<pid_t> detached;

void ReapDetached() {
    for (size_t i = 0; i < detached.size();) {
        // A non-zero result means the child was reaped just now or can no longer be waited for
        // (-1), so its entry is dropped; i stays put to check the entry that moves into its place.
        if (waitpid(detached[i], nullptr, WNOHANG) != 0) detached.erase(detached.begin() + static_cast<long>(i));
        else ++i;
    }
}

pid_t Spawn(const NString& commandText) {
    std::vector<NString> tokens = SplitCommandText(commandText);
    if (tokens.empty()) return -1;
    tokens[0].ReplaceChar('\\', '/'); // names from a server may use backslashes
    std::vector<char*> argv;
    // argv points into the texts of tokens, so tokens must stay alive until posix_spawnp has
    // returned.
    for (NString& t : tokens) argv.push_back(const_cast<char*>(t.Text()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

} // namespace

pid_t SpawnProgram(const std::vector<NString>& args, int outputFd) {
    ReapDetached();
    if (args.empty() || args[0].IsBlank()) return -1;
    std::vector<NString> copies = args; // their texts stay put while the child starts
    std::vector<char*> argv;
    for (NString& a : copies) argv.push_back(const_cast<char*>(a.Text()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // None of this program's input: a program that would ask on it finds none.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno; any non-zero value means the
    // start failed.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

void LeaveRunning(pid_t pid) {
    if (pid > 0) detached.push_back(pid);
}

NProcess::~NProcess() {
    // A child still running is left running; one that ended is reaped.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) detached.push_back(pid_);
}

bool NProcess::Start(const NString& commandText) {
    if (pid_ > 0) Terminate(false);
    pid_ = Spawn(commandText);
    return pid_ > 0;
}

bool NProcess::IsRunning() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void NProcess::Terminate(bool wait) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait) {
        // 200 polls 10 ms apart give the 2-second grace. The loop stops early once waitpid reaps
        // the child; on the last poll SIGKILL is sent and a blocking wait reaps it.
        for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
            timespec ten{0, 10 * 1000 * 1000};
            nanosleep(&ten, nullptr);
            if (i == 199) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    } else if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        detached.push_back(pid_);
    }
    pid_ = -1;
}

bool StartProgram(const NString& commandText, bool exitAfterStart) {
    ReapDetached();
    const pid_t pid = Spawn(commandText);
    if (pid > 0) detached.push_back(pid);
    if (exitAfterStart) {
        ReleaseProcessResources();
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit runs no atexit handlers or static destructors and does not flush stdio, hence the
        // explicit flushes just before it.
        std::_Exit(0);
    }
    return pid > 0;
}

bool OpenWithDesktop(const NString& target) {
    const pid_t pid = SpawnProgram({"xdg-open", target});
    LeaveRunning(pid);
    return pid > 0;
}
