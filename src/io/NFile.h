#pragma once
// NFile: one channel class for disk files and TCP sockets.
//
// The same operations (open, read, write, flush, close) serve both. Reads
// take time-outs in units of 0.1 ms (10000 = one second; 0 = the channel's
// default time-out, which itself is 0 = one attempt; -1 = no limit). Small
// reads go through a 256-byte read-ahead, writes collect in a 1000-byte
// buffer. A TLS channel (NSSL) can be attached to a connected socket; from
// then on every non-raw read and write goes through it.
//
// Every failure is composed into one message:
//   "NFile error# " <error number> [" (open " <seconds> " seconds)"]
//   "\r" <what failed> ("\rSocket: " | "\rFile: ") <name>
// which goes to the channel's error sink when it has one and otherwise to
// the fatal error path, unless the operation was asked to be quiet. The last
// composed text is kept either way (ErrorText()).
//
// Waiting on a socket keeps the user interface alive: the wait calls the
// process-wide pump hook (SetPumpHook) between short waits. Everything runs
// on one thread.

#include "base/NObject.h"
#include "base/NString.h"
#include "io/CertificateCheck.h"

#include <cstdint>

class NSSL;

// Receives the composed error messages of the channels it is set on, in
// place of the fatal error path.
class NFileErrorSink {
public:
    virtual ~NFileErrorSink() = default;
    virtual void FileError(const NString& message) = 0;
};

// --- the process-wide pump hook --------------------------------------------
// A function that dispatches pending window messages. While it is registered
// and pumping is on, the outermost socket wait runs in rounds of at most
// 0.1 s and calls the hook after every round that found nothing. A wait
// started from inside the hook waits without pumping.
using PumpHook = void (*)();
// Both return the previous setting so that callers can restore it.
PumpHook SetPumpHook(PumpHook hook);
bool SetPumping(bool on);
// Number of socket waits in progress (the outermost is 1).
int WaitNesting();

class NFile : public NObject {
public:
    // Open flags (OR-ed with the default flags).
    static constexpr int32_t kOpenSocket = 0x1;
    static constexpr int32_t kOpenExclusive = 0x2;        // no sharing, no automatic creation
    static constexpr int32_t kOpenDeleteOnClose = 0x40;
    static constexpr int32_t kOpenCreate = 0x10000;       // create or replace
    static constexpr int32_t kOpenReadOnly = 0x40000;
    static constexpr int32_t kOpenWriteOnly = 0x80000;
    static constexpr int32_t kOpenAppend = 0x100000;
    // With kOpenCreate: a new file only (mode 0600). Fails with EEXIST when
    // anything, a symbolic link included, has the name; never follows a link.
    static constexpr int32_t kOpenNew = 0x200000;

    // Read flags.
    static constexpr int32_t kReadRetryWouldBlock = 0x2;  // files: would block means try again
    static constexpr int32_t kReadRaw = 0x80;             // no read-ahead, TLS or scrambling; quiet
    static constexpr int32_t kReadShutdownQuiet = 0x100;  // a closed or failing socket only sets PeerShutDown
    static constexpr int32_t kReadQuiet = 0x1000000;
    static constexpr int32_t kReadExact = 0x2000000;      // fewer bytes than asked is an error
    static constexpr int32_t kReadAhead = 0x4000000;      // use the read-ahead even before it exists

    // Write flags.
    static constexpr int32_t kWriteText = 0x20;           // a CR not followed by LF goes out as CR LF
    static constexpr int32_t kWriteRaw = 0x80;            // unbuffered, no TLS or scrambling; quiet
    static constexpr int32_t kWriteClearShutdown = 0x100; // clear PeerShutDown; then a failure on a shut-down peer is quiet
    static constexpr int32_t kWriteSkipAfterFailure = 0x200;
    static constexpr int32_t kWriteQuiet = 0x10000000;
    static constexpr int32_t kWriteFlush = 0x40000000;

    // Wait flags.
    static constexpr int32_t kWaitWrite = 0x1;
    static constexpr int32_t kWaitRead = 0x2;
    static constexpr int32_t kWaitError = 0x4;
    static constexpr int32_t kWaitSelectErrorTrue = 0x10; // a poll failure returns true without a message
    static constexpr int32_t kWaitNoPump = 0x20;
    static constexpr int32_t kWaitNoTls = 0x40;

    // The one-byte key with which scrambled channels XOR every byte read and
    // written (the HTTP client switches it on for responses marked
    // "[NENCODE]"). The application server uses the same key.
    static constexpr uint8_t kScrambleKey = 0xA7;

    static constexpr int kReadAheadSize = 256;
    static constexpr int kWriteBufferSize = 1000;

    // A closed channel. Backslashes in the name become "/".
    explicit NFile(const NString& name = NString(), int32_t defaultFlags = 0);
    ~NFile() override;
    NFile(const NFile&) = delete;
    NFile& operator=(const NFile&) = delete;

    // Opens a file, or with kOpenSocket a socket named host:port,
    // host:port|timeout, :port or :* (the last two listen). connectTimeout
    // (0.1 ms units, 0 = a blocking connect) is replaced by a "|timeout"
    // in the name. With report false a failure is silent.
    bool Open(int32_t flags = 0, bool report = true, int32_t connectTimeout = 0);
    // Flushes, closes and resets the channel. May be called when closed.
    // Socket close errors are reported only with report.
    void Close(bool report = true);
    bool IsOpen() const { return fd_ >= 0; }

    // Number of bytes read, or -1 on failure. buffer null discards count bytes.
    int32_t Read(void* buffer, int32_t count, int32_t flags = 0, int32_t timeout = 0);
    // Number of bytes written (or taken into the write buffer).
    int32_t Write(const void* bytes, int32_t count, int32_t flags = 0);
    int32_t WriteText(const char* text, int32_t flags = 0);
    int32_t Write(const NString& text, int32_t flags = 0) { return Write(text.Text(), text.Length(), flags); }
    // Writes the buffered bytes; true when everything was written and no
    // earlier write failed.
    bool Flush(int32_t flags = 0);
    // Lets the TLS channel send what it holds; true without TLS.
    bool FlushNSSL();

    // True when bytes can be read without waiting or arrive within timeout.
    // The wait ends with false once *abortFlag becomes true.
    bool IsData(int32_t timeout, const bool* abortFlag = nullptr, int32_t flags = 0);
    // The socket wait (kWait* flags); true when one of the asked conditions
    // holds within timeout.
    bool Wait(int32_t flags, int32_t timeout, const bool* abortFlag = nullptr);

    // A file: its whole content. A socket: bytes read (quietly) until a read
    // brings nothing.
    NString ReadAll(int32_t timeout = 0);
    // Bytes up to the terminator (LF when 0) into line; CR, LF and FF are not
    // stored. True when a line or some bytes were read; sets EndReached when
    // the data ends. With maxLength, a line stops there (the rest stays for
    // the next read).
    bool ReadLine(NString& line, char terminator = 0, int32_t timeout = 0, int32_t maxLength = 0);

    int64_t Length();
    // origin 0 start, 1 current, 2 end (others count as 0). The new position, or -1.
    int64_t Seek(int64_t offset, int origin = 0);
    bool Truncate();
    // Locks one byte at offset for this channel (an open-file-description
    // lock, so two channels of one process exclude each other too),
    // exclusively or shared with other shared holders. Without wait, a byte
    // held elsewhere gives false quietly (LastError EAGAIN or EACCES).
    bool Lock(int64_t offset, bool wait, bool shared = false);
    bool Unlock(int64_t offset);

    // A new channel for the next connection on a listening socket, or null.
    // With wait, waits up to timeout for it.
    NFile* Accept(bool wait, int32_t timeout = -1);

    // Takes ownership of channel (the pointer is cleared) and runs the
    // handshake, giving up after timeout (0: the connect time-out of the
    // open, else 30 s). On failure the channel's message becomes ErrorText(),
    // the channel is deleted and the result is false.
    bool StartTLS(NSSL*& channel, int32_t timeout = 0);
    NSSL* TLS() const { return tls_; }

    // Texts of the TLS peer certificate; empty (dates 0) without TLS.
    NString IssuedTo() const;
    NString IssuedBy() const;
    int32_t ValidFrom() const;
    int32_t ValidTo() const;
    NString CipherSummary() const;
    // SHA-256 fingerprint of the certificate and what it was checked against.
    NString Fingerprint() const;
    CertificateTrust Trust() const;
    // The last StartTLS failed because the certificate check refused the
    // server's certificate.
    bool CertificateRefused() const { return certificateRefused_; }

    // --- state -----------------------------------------------------------
    const NString& Name() const { return name_; }
    int32_t DefaultFlags() const { return defaultFlags_; }
    void SetDefaultFlags(int32_t flags) { defaultFlags_ = flags; }
    bool IsSocket() const { return isSocket_; }
    int32_t LastError() const { return lastError_; }
    int32_t FirstReadError() const { return firstReadError_; }
    int32_t FirstWriteError() const { return firstWriteError_; }
    int32_t DefaultTimeout() const { return defaultTimeout_; }
    void SetDefaultTimeout(int32_t timeout) { defaultTimeout_ = timeout; }
    void SetBacklog(int32_t backlog) { backlog_ = backlog; }
    int32_t Port() const { return port_; }
    bool Created() const { return created_; }
    bool EndReached() const { return endReached_; }
    bool WriteFailed() const { return writeFailed_; }
    bool PeerShutDown() const { return peerShutDown_; }
    bool Scramble() const { return scramble_; }
    void SetScramble(bool on) { scramble_ = on; }
    void SetErrorSink(NFileErrorSink* sink) { sink_ = sink; }
    // The text of the last failure (kept also when the failure was quiet).
    const NString& ErrorText() const { return errorText_; }
    // Bytes held in the read-ahead that no read has taken yet.
    int32_t ReadAheadCount() const { return readAhead_ ? raFill_ - raPos_ : 0; }
    // The underlying descriptor (-1 when closed).
    int Descriptor() const { return fd_; }

private:
    bool OpenSocket(bool report, int32_t connectTimeout);
    bool OpenFile(int32_t flags, bool report);
    // One attempt on the channel: bytes read, 0 for none yet, -1 on failure
    // (lastError_ and what set), -2 when the peer closed.
    int32_t Receive(char* into, int32_t count, int32_t flags, const char*& what);
    // Writes to the channel itself; bytes written.
    int32_t Send(const char* bytes, int32_t count, int32_t flags);
    bool FlushBuffer(int32_t flags);
    // Files: gives back the read-ahead's unread bytes (seeks back over them).
    void DropReadAhead();
    bool CheckOpen(const char* operation, int32_t quietFlags);
    // Composes the message, keeps it, and unless quiet sends it on.
    void Fail(const char* what, bool quiet);
    NString Compose(const char* what) const;

    NString name_;
    int32_t defaultFlags_;
    int fd_ = -1;                // file or socket descriptor
    bool isSocket_ = false;
    bool certificateRefused_ = false;
    bool listening_ = false;
    int32_t lastError_ = 0;
    int32_t firstReadError_ = 0;
    int32_t firstWriteError_ = 0;
    int32_t defaultTimeout_ = 0;
    int32_t connectTimeout_ = 0; // of the last socket open
    int32_t backlog_ = 1;
    int32_t port_ = 0;
    bool created_ = false;
    bool deleteOnClose_ = false;
    NString deleteName_;
    uint64_t openedAt_ = 0;      // elapsed-counter units; 0 = not open
    uint64_t lastWriteAt_ = 0;
    char* readAhead_ = nullptr;  // kReadAheadSize bytes once used
    int32_t raFill_ = 0;
    int32_t raPos_ = 0;
    bool endReached_ = false;
    char* writeBuffer_ = nullptr; // kWriteBufferSize bytes once used
    int32_t wbFill_ = 0;
    bool writeFailed_ = false;
    bool scramble_ = false;
    bool peerShutDown_ = false;
    NSSL* tls_ = nullptr;        // owned
    NFileErrorSink* sink_ = nullptr;
    NString errorText_;
};

// --- free functions --------------------------------------------------------
// The whole file, or "" when it cannot be read.
NString ReadFileText(const NString& name);
// The whole file into text when it is a regular file (links followed) of at
// most limit bytes and could be read whole; false otherwise.
bool ReadRegularFile(const NString& name, int64_t limit, NString& text);
// Creates (replaces) the file with text.
bool WriteFileText(const NString& name, const NString& text, bool report);
// Replaces the file whole: the text is written beside it (name + ".tmp")
// and renamed over it, so that a reader finds the old or the new content,
// never a part. False (and nothing changed) when it cannot be written.
bool ReplaceFileText(const NString& name, const NString& text);
// Appends text, creating the file when missing.
bool AppendFileText(const NString& name, const NString& text, bool report);
// A relative name joined to the current directory (backslashes become "/").
NString FullPath(const NString& name);
bool FileExists(const NString& name);
// The current directory, without a trailing "/" (except for "/" itself).
NString CurrentDirectory();
// $TMPDIR (else /tmp), ending in "/".
NString TemporaryDirectory();
// The directory that holds this process's temporary files, ending in "/":
// made with mkdtemp (mode 0700, so no other user can see into it or plant
// names in it) under $XDG_RUNTIME_DIR when set and usable, else under
// TemporaryDirectory(). Made once, and again when $XDG_RUNTIME_DIR (without
// it, $TMPDIR) changes or the directory has gone. Empty on failure, with errno set.
NString PrivateTemporaryDirectory();
// Creates a new, empty temporary file in PrivateTemporaryDirectory() and
// returns it open; the caller owns it. Without a hint the name is "NTF" plus
// a unique part; with a hint, the hint's base name and extension, and when
// that name is taken base_1.ext, base_2.ext ... (99 tries). A file is only
// ever created, never replaced or deleted (another program may still have an
// earlier one open), and a symbolic link in its place is never followed.
// Null on failure ("Failed to create temporary file", fatal with report).
NFile* CreateTemporary(bool report, const NString& nameHint = NString());
// Socket start and stop for the process: StartSockets runs with the first
// socket open; StopSockets at process end (also from the fatal path).
void StartSockets();
void StopSockets();
