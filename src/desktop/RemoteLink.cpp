#include "desktop/RemoteLink.h"

#include "base/Dates.h"
#include "desktop/DesktopPrograms.h"
#include "io/NDirectory.h"
#include "io/NFile.h"
#include "session/Dispatch.h"
#include "session/Events.h"
#include "ui/platform/DesktopWindows.h"
#include "xml/NXmlNode.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

NString LocalPath(NString path) {
    path.ReplaceChar('\\', '/');
    path.TrimRight();
    return path;
}

bool IsDirectory(const NString& path) {
    struct stat st {};
    return !path.IsEmpty() && stat(path.Text(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A connection from this machine: a program elsewhere on the network must
// not answer for the one started here.
bool FromThisMachine(const NFile& connection) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(connection.Descriptor(), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return false;
    if (peer.ss_family != AF_INET) return false;
    const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr);
    return (address >> 24) == 127;
}

bool TitleStartsWith(const NString& title, const NString& start) {
    if (title.Length() < start.Length()) return false;
    for (int i = 0; i < start.Length(); ++i) {
        const char a = title[i], b = start[i];
        if (a != b && !(a >= 'A' && a <= 'Z' && a + 32 == b) && !(b >= 'A' && b <= 'Z' && b + 32 == a)) return false;
    }
    return true;
}

void Answer(const char* event, NRemoteLink* link, const char* name, bool value) {
    AddBool(QueueFrom(event, link), name, value);
}

void LinkCommand(NXmlNode* command, const NString& method, NServerObject* target) {
    // Class-level commands: no link needed.
    if (method == "MaximizeWindow") {
        const int64_t id = ParamInt64(command, "wWindowId");
        if (id != 0) AddBool(Queue("NRemoteLink.MaximizeWindow"), "bResponse", MaximizeDesktopWindow(static_cast<uint64_t>(id)));
        return;
    }
    if (method == "TerminateWindow") {
        // A blank start would match every window on the desktop.
        const NString name = Param(command, "sWindowName");
        if (name.IsBlank()) return;
        for (const DesktopWindow& w : DesktopWindows())
            if (TitleStartsWith(w.title, name)) TerminateProcessId(w.pid);
        return;
    }
    if (method == "TerminateProcessId") {
        TerminateProcessId(ParamInt64(command, "wProcessId"));
        return;
    }
    if (method == "TerminateWindowId") {
        const int64_t id = ParamInt64(command, "wWindowId");
        if (id == 0) return;
        for (const DesktopWindow& w : DesktopWindows())
            if (w.id == static_cast<uint64_t>(id)) TerminateProcessId(w.pid);
        return;
    }
    if (method == "new") {
        auto* link = new NRemoteLink();
        remoteLinkRegistry.Register(link, TargetId(command));
        if (!link->registry) delete link; // an identifier that names nothing
        return;
    }
    auto* link = dynamic_cast<NRemoteLink*>(target);
    if (!link) return;
    if (method == "SetDirectory") {
        Answer("NRemoteLink.SetDirectory", link, "bSuccess",
               link->SetDirectory(Param(command, "sDirectory"), ParamBool(command, "bCreate")));
    } else if (method == "SendFile") {
        Answer("NRemoteLink.SendFile", link, "bSuccess",
               link->SendFile(Param(command, "sFile"), Param(command, "sData"), ParamBool(command, "bAppend")));
    } else if (method == "ReceiveFile") {
        const bool received = link->ReceiveFile(Param(command, "sFile"));
        NXmlNode* answer = QueueFrom("NRemoteLink.ReceiveFile", link);
        AddText(answer, "sData", link->response);
        AddBool(answer, "bSuccess", received);
    } else if (method == "CheckSum") {
        Answer("NRemoteLink.CheckSum", link, "bSuccess",
               link->CheckSum(Param(command, "sFile"), ParamInt64(command, "wSum"), ParamInt(command, "lLength")));
    } else if (method == "Execute") {
        const bool started =
            link->Execute(Param(command, "sCommand"), Param(command, "sParms"), ParamBool(command, "bHasResponse"));
        NXmlNode* answer = QueueFrom("NRemoteLink.Execute", link);
        AddInt64(answer, "wProcessId", link->processId);
        AddBool(answer, "bSuccess", started);
    } else if (method == "Response") {
        link->Response(ParamInt(command, "lTimeout"));
        NXmlNode* answer = QueueFrom("NRemoteLink.Response", link);
        AddText(answer, "sResponse", link->response);
        AddBool(answer, "bResponse", link->responseFlag);
    } else if (method == "MaximizeProcess") {
        link->MaximizeProcess();
    } else if (method == "TerminateProcess") {
        link->TerminateProcess();
    }
}

} // namespace

NRemoteLink::NRemoteLink() : homeDirectory(CurrentDirectory()) {}

NRemoteLink::~NRemoteLink() = default;

template <class Op>
bool NRemoteLink::InDirectory(Op op) {
    const NString working = LocalPath(directory);
    if (!working.IsBlank() && !ChangeDirectory(working, false)) return lastResult = false;
    lastResult = op();
    if (!working.IsBlank() && CurrentDirectory().View() != homeDirectory.View()) ChangeDirectory(homeDirectory, false);
    return lastResult;
}

bool NRemoteLink::SetDirectory(const NString& path, bool create) {
    directory = path;
    const NString local = LocalPath(path);
    bool success = true;
    if (create) success = NewDirectory(local, false);
    if (success) success = IsDirectory(local);
    return lastResult = success;
}

bool NRemoteLink::SendFile(const NString& file, const NString& data, bool append) {
    return InDirectory([&] {
        const NString path = LocalPath(file);
        return append ? AppendFileText(path, data, false) : WriteFileText(path, data, false);
    });
}

bool NRemoteLink::ReceiveFile(const NString& file) {
    return InDirectory([&] { return ReadDocument(LocalPath(file), response) && !response.IsEmpty(); });
}

bool NRemoteLink::CheckSum(const NString& file, int64_t sum, int32_t length) {
    return InDirectory([&] {
        NString data;
        if (!ReadDocument(LocalPath(file), data) || data.IsEmpty() || data.Length() != length) return false;
        int64_t total = 0;
        for (int32_t i = 0; i < data.Length(); ++i) total += static_cast<signed char>(data[i]);
        return total == sum;
    });
}

bool NRemoteLink::Execute(const NString& command, const NString& parms, bool hasResponse) {
    NString line = command;
    if (!parms.IsBlank()) {
        line.Append(' ');
        line.Append(parms);
    }
    listener_.reset();
    if (hasResponse) {
        listener_ = std::make_unique<NFile>(":0", NFile::kOpenSocket);
        if (!listener_->Open(0, false)) {
            listener_.reset();
            processId = 0;
            return lastResult = false;
        }
        line.Append(" -P");
        line.AppendNumber(listener_->Port());
        line.Append(" -status");
    }
    // The program before keeps running; the link lets go of it.
    process_ = std::make_unique<NProcess>();
    const bool started = InDirectory([&] { return process_->Start(line); });
    processId = started ? process_->Pid() : 0;
    return started;
}

bool NRemoteLink::Response(int32_t timeout) {
    response.Clear();
    if (!listener_) return responseFlag = true;
    if (timeout < 0 || timeout > kLongestResponseWait) timeout = kLongestResponseWait;
    const uint64_t start = ElapsedCounter();
    responseFlag = false;
    for (;;) {
        const uint64_t spent = ElapsedCounter() - start;
        if (spent >= static_cast<uint64_t>(timeout)) return false;
        std::unique_ptr<NFile> connection(listener_->Accept(true, timeout - static_cast<int32_t>(spent)));
        if (!connection) return false;
        if (!FromThisMachine(*connection)) continue;
        char block[4096];
        for (;;) {
            // A program that goes quiet this long has said all it will.
            const int32_t n = connection->Read(block, sizeof block, NFile::kReadQuiet, kQuietEnd);
            if (n <= 0) break;
            if (response.Length() + n > kMaxResponse) {
                response.Clear();
                return false;
            }
            response.Append(block, n);
        }
        return responseFlag = true;
    }
}

void NRemoteLink::MaximizeProcess() {
    if (processId <= 0) return;
    for (const DesktopWindow& w : DesktopWindows())
        if (w.pid == processId) MaximizeDesktopWindow(w.id);
}

void NRemoteLink::TerminateProcess() {
    if (process_) process_->Terminate(true);
    process_.reset();
}

void TerminateProcessId(int64_t pid) {
    // 0 and negative numbers name process groups, -1 every process.
    if (pid <= 1 || pid > INT32_MAX || pid == getpid()) return;
    kill(static_cast<pid_t>(pid), SIGKILL);
}

void InstallRemoteLink() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    SetClassHandler("NRemoteLink", LinkCommand);
}
