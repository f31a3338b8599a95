#pragma once
// NRemoteLink: the server's hands on this machine's files and programs. A
// link has a working directory where it writes and reads files and checks
// them against a length and checksum; it starts a program (which may report
// back over a local socket), brings the program's windows to the front and
// ends it. Links are created and named by the server like windows and items,
// in a registry of their own; every command answers with an event that
// carries the link's identifier.

#include "base/NString.h"
#include "base/Process.h"
#include "session/NRegistry.h"

#include <cstdint>
#include <memory>

class NFile;

class NRemoteLink : public NServerObject {
public:
    NRemoteLink();
    // The started program keeps running.
    ~NRemoteLink() override;

    bool SetDirectory(const NString& path, bool create);
    bool SendFile(const NString& file, const NString& data, bool append);
    // The file's contents into response; true when there are some.
    bool ReceiveFile(const NString& file);
    // The file is not empty, has length bytes, and its bytes taken as signed
    // 8-bit values add up to sum.
    bool CheckSum(const NString& file, int64_t sum, int32_t length);
    // Starts command (with parms); with a response, the program is told
    // where to report back: " -P<port> -status" is appended. True when the
    // program started; processId is then its id.
    bool Execute(const NString& command, const NString& parms, bool hasResponse);
    // What the program started with a response sent before it closed the
    // connection, waiting up to timeout (0.1 ms units) for it to connect.
    // Without such a program the response is empty and the result true.
    bool Response(int32_t timeout);
    void MaximizeProcess();
    void TerminateProcess();

    NString homeDirectory; // current when the link was made; restored after each operation
    NString directory;     // the working directory; empty: the current one
    NString response;      // the last file read or response received
    bool lastResult = false;
    int64_t processId = 0;
    bool responseFlag = false;

    // The largest response taken from a program (16 MB); a longer one is no response.
    static constexpr int32_t kMaxResponse = 16 * 1024 * 1024;
    // The longest wait for a program to report back (10 minutes), also when no limit is asked.
    static constexpr int32_t kLongestResponseWait = 600 * 10000;
    // A connected program that sends nothing for this long (30 s) has ended its response.
    static constexpr int32_t kQuietEnd = 30 * 10000;

private:
    // Runs op in the working directory and returns to the home directory.
    template <class Op>
    bool InDirectory(Op op);

    std::unique_ptr<NProcess> process_;
    std::unique_ptr<NFile> listener_;
};

// Ends a process of this user (not this program itself, nor process 1).
void TerminateProcessId(int64_t pid);

// Registers the class "NRemoteLink" with the dispatcher (once).
void InstallRemoteLink();
