#pragma once
// NSSL: a TLS client channel over an already connected NFile socket.
//
// OpenSSL never sees the socket. The TLS engine reads and writes one end of
// an in-memory BIO pair; this class pumps bytes between the other end and the
// socket with the socket's own raw reads and writes, so every wait happens in
// NFile's message-pumping wait and the user interface stays alive during
// handshakes and transfers. The application side talks to the engine with
// SSL_read_ex / SSL_write_ex.
//
// The channel presents no certificate. Unless a certificate check is set
// (SetCheck, "VERIFY="), it accepts any server certificate; either way it
// keeps the certificate and describes it (IssuedTo, IssuedBy, ValidFrom,
// ValidTo, CipherSummary, Fingerprint, Trust) for the user to judge. A
// certificate the check refuses ends Connect with a message that says why,
// with the certificate's subject and fingerprint.
//
// Errors are negative codes: socket error numbers negated, or one of the
// internal codes below. Messages write the code as a positive number, e.g.
// "Failed in Read coms#1000006".

#include "base/NObject.h"
#include "base/NString.h"
#include "io/CertificateCheck.h"

#include <cstdint>

class NFile;
struct ssl_ctx_st;
struct ssl_st;
struct bio_st;
struct x509_st;

class NSSL : public NObject {
public:
    static constexpr int32_t kEngineFailed = -1000001;   // the TLS engine failed (alert, bad record)
    static constexpr int32_t kWriteError = -1000002;     // the TLS BIO kept refusing a write (last: error)
    static constexpr int32_t kWriteZero = -1000003;      // the same, last attempt returned 0
    static constexpr int32_t kInboundError = -1000004;   // the BIO pair refused inbound bytes (error)
    static constexpr int32_t kInboundZero = -1000005;    // the same, after 0
    static constexpr int32_t kPeerClosed = -1000006;     // peer closed, socket error 0, or shutting down
    static constexpr int32_t kErrorTooLarge = -1000007;  // a socket error number too large to negate
    static constexpr int32_t kBioReadFailed = -1000008;  // reading the BIO pair failed

    static constexpr int kBlock = 4000; // bytes moved per BIO read to the socket

    NSSL();
    ~NSSL() override;
    NSSL(const NSSL&) = delete;
    NSSL& operator=(const NSSL&) = delete;

    // The host name sent in the handshake's server name extension (not for
    // numeric addresses). Set before Connect.
    void SetServerName(const NString& host) { serverName_ = host; }

    // The certificate check for the next Connect, and the server it is for
    // ("host:port", the key of the remembered certificates).
    void SetCheck(const CertificateCheck& check, const NString& server) {
        check_ = check;
        server_ = server;
    }

    // Set-up and handshake over the connected socket, waiting for the server
    // between rounds and giving up after timeout (0.1 ms units, -1 = no
    // limit). True on success, else false with Message() set.
    bool Connect(NFile& socket, int32_t timeout);

    // 1 when decrypted bytes are waiting (after one pump), 0 when not, or a
    // negative error.
    int32_t IsData();
    // Decrypted bytes (0 when none yet), or a negative error.
    int32_t Read(void* buffer, int32_t count);
    // Bytes accepted (all of them, once they are on the socket), or a negative error.
    int32_t Write(const void* bytes, int32_t count);
    // Pumps until nothing is pending; 0 or a negative error.
    int32_t Flush();

    // The first entry of OpenSSL's error queue as text (the queue is cleared).
    static NString LastError();

    NString IssuedTo() const;
    NString IssuedBy() const;
    int32_t ValidFrom() const; // date of the certificate's start, 0 without one
    int32_t ValidTo() const;
    NString CipherSummary() const;
    // SHA-256 of the certificate, "AB:CD:..."; empty without one.
    NString Fingerprint() const;
    // What the certificate was checked against by Connect.
    CertificateTrust Trust() const { return trust_; }
    // The last Connect failed because the check refused the certificate.
    bool Refused() const { return refused_; }

    // The last pump found nothing to move and no handshake is under way.
    bool Idle() const { return idle_; }
    const NString& Message() const { return message_; }

    // Bytes that arrived on the socket before the channel started (they are
    // the first bytes the engine reads).
    void AddInbound(const char* bytes, int32_t count) { inPending_.Append(bytes, count); }

    // Certificate name in lines: "C=NO\rO=Zil\rCN=host" from the one-line
    // form "/C=NO/O=Zil/CN=host" (only the slash nearest before each "="
    // becomes a line break).
    static NString NameLines(const char* oneLine);

private:
    int32_t PumpInbound();
    int32_t PumpOutbound();
    // Bytes moved, or (when nothing moved) 0 or the first recorded error.
    int32_t PumpBoth(bool forRead);
    // Decrypted bytes waiting in the engine.
    bool HasDecrypted() const;
    // Engine result after a failed SSL call: 0 to pump and retry, else a code.
    int32_t EngineState(int result);
    int32_t Fail(const char* what, int32_t code);
    // Runs the check on the kept certificate: true when accepted (trust_
    // set), else false with message_ and refused_ set.
    bool CheckPeer();
    bool Refuse(const NString& reason, const NString& more = NString());
    void Free();

    NFile* socket_ = nullptr;   // not owned
    int32_t inboundError_ = 0;
    int32_t outboundError_ = 0;
    NString inPending_;         // arrived before the channel, not yet taken by the BIO pair
    NString outPending_;        // from the BIO pair, not yet sent
    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bio_st* internalBio_ = nullptr; // until ssl_ takes it over
    bio_st* networkBio_ = nullptr;
    x509_st* peer_ = nullptr;
    bool idle_ = true;
    NString serverName_;
    CertificateCheck check_;
    NString server_;
    CertificateTrust trust_ = CertificateTrust::NotChecked;
    bool refused_ = false;
    NString message_;
};
