/*
 * Runs an OpenSSL client session whose only transport is an in-memory BIO pair, and moves the
 * encrypted bytes between the pair's network end and an NFile socket by hand. Connect builds the
 * context, the session and the pair, then drives the handshake by alternating SSL_do_handshake
 * with PumpBoth and socket waits, and finally hands the received certificate to CheckPeer. Read,
 * IsData, Write and Flush each call the engine first and pump only when it asks for I/O. PumpBoth
 * clears inboundError_ and outboundError_, which PumpInbound and PumpOutbound then set, and reads
 * them back. SetServerName and SetCheck must come before Connect; without a session the channel
 * calls answer kPeerClosed, or 0 for Flush.
 */
#include "io/NSSL.h"

#include "base/Dates.h"
#include "base/ProcessFlags.h"
#include "io/NFile.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <sched.h>

namespace {

void InitialiseLibrary() {
    // The flag makes only the first NSSL constructed call OPENSSL_init_ssl; later constructors
    // return at once.
    static bool done = false;
    if (done) return;
    done = true;
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// A socket error number as a channel code.
int32_t SocketCode(const NFile& socket) {
    // Error 0 and a shut-down peer both mean the connection ended, so they share kPeerClosed; an
    // ordinary error such as 104 becomes -104.
    const int32_t error = socket.LastError();
    if (error == 0 || socket.PeerShutDown()) return NSSL::kPeerClosed;
    // Negating numbers of 1000000 or more would reach the -1000001.. range of the internal codes,
    // and negating negative numbers would make them positive, so both become kErrorTooLarge.
    if (error < 0 || error >= 1000000) return NSSL::kErrorTooLarge;
    return -error;
}

// Both limits are compared with ElapsedCounter differences, in the 0.1 ms units the header gives
// for Connect's timeout, so 100000 of them are the 10 s stated.
constexpr int32_t kWriteStallLimit = 100000; // 10 s without the engine taking bytes
constexpr int32_t kFlushQuietLimit = 20000;  // 2 s

} // namespace

NSSL::NSSL() { InitialiseLibrary(); }

NSSL::~NSSL() { Free(); }

void NSSL::Free() {
    // Handles are freed in reverse order of creation; the context goes last because the session
    // was made from it.
    if (peer_) X509_free(peer_);
    if (ssl_) SSL_free(ssl_); // with the internal BIO it took over
    // internalBio_ is nulled as soon as SSL_set_bio hands it to the session, so here it can only
    // be a pair end that no session took.
    if (internalBio_) BIO_free(internalBio_);
    if (networkBio_) BIO_free(networkBio_);
    if (ctx_) SSL_CTX_free(ctx_);
    // Nulling every handle lets Free run again, from the destructor or a later Connect, without
    // touching freed objects.
    peer_ = nullptr;
    ssl_ = nullptr;
    internalBio_ = nullptr;
    networkBio_ = nullptr;
    ctx_ = nullptr;
    idle_ = true;
}

// The message shows the code as a positive number and the code comes back unchanged, so callers
// can write return Fail(...): Fail("Failed in Read coms", -1000006) leaves "Failed in Read
// coms#1000006" and returns -1000006.
int32_t NSSL::Fail(const char* what, int32_t code) {
    message_ = what;
    message_.Append('#');
    message_.Append(NString::FromInt64(-static_cast<int64_t>(code)));
    return code;
}

NString NSSL::LastError() {
    // ERR_get_error takes the oldest queued entry; clearing the rest keeps leftover entries out of
    // a later failure's text.
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (!error) return NString();
    char text[256];
    // ERR_error_string_n cuts the text to the 256-byte buffer and always ends it with a zero byte.
    ERR_error_string_n(error, text, sizeof text);
    return NString(text);
}

bool NSSL::Connect(NFile& socket, int32_t timeout) {
    // Free runs first so a repeated Connect starts without a session; the failed helper frees
    // again, so a failure leaves nothing half built while message_ keeps the reason.
    Free();
    socket_ = &socket;
    message_.Clear();
    outPending_.Clear(); // inPending_ may hold bytes that came before the channel
    ERR_clear_error();
    auto failed = [&](const NString& text) {
        message_ = text;
        Free();
        return false;
    };

    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return failed("Failed to create CTX");
    SSL_CTX_set_options(ctx_, SSL_OP_NO_SSLv2);
    // Asks OpenSSL for HIGH-strength suites without DSS authentication or anonymous ones, ordered
    // strongest first.
    SSL_CTX_set_cipher_list(ctx_, "HIGH:!DSS:!aNULL@STRENGTH");
    // The chain is judged after the handshake (CheckPeer), so that a refusal
    // can say why in the user's words.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    // Only System mode loads the platform's default trust store; even under SSL_VERIFY_NONE the
    // chain's verdict is recorded, and CheckPeer reads it with SSL_get_verify_result.
    if (check_.mode == CertificateMode::System) SSL_CTX_set_default_verify_paths(ctx_);
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return failed("Failed to create SSL");
    // Sizes of 0 take the library's default pair buffer; the engine works on internalBio_ while
    // this class pumps networkBio_.
    if (!BIO_new_bio_pair(&internalBio_, 0, &networkBio_, 0)) return failed("Failed to create BIO pair");
    SSL_set_connect_state(ssl_);
    // The same BIO serves as the read side and the write side, and SSL_free releases it once.
    SSL_set_bio(ssl_, internalBio_, internalBio_);
    internalBio_ = nullptr; // the session owns it now
    in_addr numeric {};
    // Only dotted IPv4 text counts as numeric: such an address is left out of the server name
    // extension and checked as an IP address instead of a host name.
    const bool numericHost = inet_pton(AF_INET, serverName_.Text(), &numeric) == 1;
    if (!serverName_.IsEmpty() && !numericHost) SSL_set_tlsext_host_name(ssl_, const_cast<char*>(serverName_.Text()));
    if (check_.mode == CertificateMode::System) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        // In System mode the host or address check becomes part of chain verification, so a
        // mismatch reaches VerifyReason as X509_V_ERR_HOSTNAME_MISMATCH or
        // X509_V_ERR_IP_ADDRESS_MISMATCH.
        if (numericHost) X509_VERIFY_PARAM_set1_ip_asc(param, serverName_.Text());
        else X509_VERIFY_PARAM_set1_host(param, serverName_.Text(), 0);
    }
    // These are reset before the handshake so a failed Connect never reports the previous
    // connection's trust or refusal.
    trust_ = CertificateTrust::NotChecked;
    refused_ = false;

    const uint64_t start = ElapsedCounter();
    for (;;) {
        ERR_clear_error();
        // Each round runs the engine one step; WANT_READ or WANT_WRITE means it needs bytes moved,
        // and any other result ends Connect with OpenSSL's reason.
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) break;
        const int error = SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            NString text("Failed to Connect()");
            text.Append(" - ");
            text.Append(LastError());
            return failed(text);
        }
        const int32_t moved = PumpBoth(false);
        if (moved < 0) {
            Fail("Failed in connect coms", moved);
            return failed(message_);
        }
        // Moving bytes may let the engine go on, so the handshake is retried at once, without
        // waiting and without checking the clock.
        if (moved > 0) continue;
        // Nothing to move: the server has the next word.
        const uint64_t elapsed = ElapsedCounter() - start;
        if (timeout >= 0 && elapsed >= static_cast<uint64_t>(timeout)) {
            Fail("Failed in connect coms", -ETIMEDOUT);
            return failed(message_);
        }
        // The wait gets what is left of the timeout: with a timeout of 50000 and 12000 elapsed it
        // waits up to 38000, and -1 waits without limit.
        socket.Wait(NFile::kWaitRead | NFile::kWaitNoTls, timeout < 0 ? -1 : timeout - static_cast<int32_t>(elapsed));
    }
    // The reference this returns belongs to this object until Free; it is null when the server
    // sent no certificate.
    peer_ = SSL_get1_peer_certificate(ssl_);
    idle_ = true;
    // CheckPeer writes message_ itself when it refuses; failed keeps that text but frees the
    // session and peer_, so IssuedTo and Fingerprint are empty after a refused Connect.
    if (!CheckPeer()) return failed(message_);
    return true;
}

// --- certificate check -------------------------------------------------------------

bool NSSL::Refuse(const NString& reason, const NString& more) {
    // Lines in the message are separated by '\r'; in Pin mode the VERIFY value is shown only as
    // "pin" and not as check_.Text().
    refused_ = true;
    message_ = "The server's certificate was refused (VERIFY=";
    message_.Append(check_.mode == CertificateMode::Pin ? NString("pin") : check_.Text());
    message_.Append("): ");
    message_.Append(reason);
    if (!server_.IsEmpty()) {
        message_.Append("\rServer: ");
        message_.Append(server_);
    }
    // The subject's lines are joined into one line: "C=NO\rCN=host" appears as "C=NO, CN=host".
    const NString subject = IssuedTo();
    message_.Append("\rSubject: ");
    for (int i = 0; i < subject.Length(); ++i) {
        if (subject[i] == '\r') message_.Append(", ");
        else message_.Append(subject[i]);
    }
    message_.Append("\rSHA-256 fingerprint: ");
    message_.Append(Fingerprint());
    message_.Append(more);
    // Always false, so callers can return Refuse(...) as their verdict.
    return false;
}

namespace {
// Why the system's verification failed, in the user's words.
NString VerifyReason(long result, const NString& host) {
    // Common failures get short words and every other code falls back to OpenSSL's own
    // description; host is the name given to SetServerName.
    switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return "expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "not valid yet";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "unknown issuer (self-signed)";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "unknown issuer (not trusted by this system)";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return NString("wrong name (not made out to ") + host + ")";
    default: break;
    }
    return NString(X509_verify_cert_error_string(result));
}
} // namespace

bool NSSL::CheckPeer() {
    // With no check the certificate is not looked at, and trust_ stays NotChecked.
    if (check_.mode == CertificateMode::None) return true;
    if (!peer_) return Refuse("the server sent no certificate");
    const NString fingerprint = Fingerprint();
    switch (check_.mode) {
    case CertificateMode::System: {
        // The verdict was recorded during the handshake, including the host or IP check set up in
        // Connect.
        const long result = SSL_get_verify_result(ssl_);
        if (result != X509_V_OK) return Refuse(VerifyReason(result, serverName_));
        trust_ = CertificateTrust::System;
        return true;
    }
    case CertificateMode::Pin:
        // The pin must match Fingerprint's text exactly: uppercase hex pairs separated by colons.
        if (!fingerprint.SameBytes(check_.pin))
            return Refuse("not the pinned certificate", NString("\rPinned fingerprint: ") + check_.pin);
        trust_ = CertificateTrust::Pinned;
        return true;
    case CertificateMode::Tofu: {
        // Remembered fingerprints are keyed by server_ ("host:port") in check_.knownFile, or in
        // KnownServersFile when none is set.
        const NString file = check_.knownFile.IsEmpty() ? KnownServersFile() : check_.knownFile;
        const NString known = RememberedFingerprint(file, server_);
        // On first use the fingerprint is stored and accepted; if it cannot be stored, the
        // certificate is refused rather than accepted without being remembered.
        if (known.IsEmpty()) {
            if (!RememberFingerprint(file, server_, fingerprint))
                return Refuse(NString("it cannot be remembered in ") + file);
            trust_ = CertificateTrust::FirstUse;
            return true;
        }
        // A different remembered fingerprint refuses the connection, and the message gives the
        // user two ways to accept the new certificate.
        if (!known.SameBytes(fingerprint)) {
            NString more("\rRemembered fingerprint: ");
            more.Append(known);
            more.Append("\rIf the server's certificate was changed on purpose, accept the new one by deleting the line "
                        "for ");
            more.Append(server_);
            more.Append(" from ");
            more.Append(file);
            more.Append(" (it is remembered at the next connection), or start with VERIFY=pin:");
            more.Append(fingerprint);
            return Refuse("changed (not the certificate remembered for this server)", more);
        }
        trust_ = CertificateTrust::Remembered;
        return true;
    }
    case CertificateMode::None: break;
    }
    return true;
}

// --- pumps ------------------------------------------------------------------------

int32_t NSSL::PumpInbound() {
    // Returns the bytes handed to the pair. A failure is recorded in inboundError_, yet bytes
    // moved before it still count, so PumpBoth looks at the error only when nothing moved.
    int32_t moved = 0;
    for (;;) {
        int32_t taken = 0;
        // While early bytes remain the socket is not read, so the engine sees them before anything
        // newer.
        if (!inPending_.IsEmpty()) {
            // Bytes that arrived before the channel started.
            const size_t room = BIO_ctrl_get_write_guarantee(networkBio_);
            if (room > 0) {
                const int result = BIO_write(networkBio_, inPending_.Text(),
                                             static_cast<int>(std::min<size_t>(room, static_cast<size_t>(inPending_.Length()))));
                if (result > 0) taken = result;
                else if (!BIO_should_retry(networkBio_)) inboundError_ = result < 0 ? kInboundError : kInboundZero;
            }
            inPending_.DeleteLeft(taken);
        } else {
            // Straight from the socket into the pair's own buffer: as much
            // as its free run of room holds, in one read.
            char* room = nullptr;
            // BIO_nwrite0 exposes the contiguous free space in the pair's buffer; 0 means the
            // buffer is full, which ends this pump.
            const int length = BIO_nwrite0(networkBio_, &room);
            if (length < 0 && !BIO_should_retry(networkBio_)) inboundError_ = kInboundError;
            if (length <= 0) break;
            // The read is raw and quiet with a timeout of 0, so it does not wait; 0 bytes means
            // nothing has arrived.
            const int32_t got = socket_->Read(room, length, NFile::kReadRaw | NFile::kReadQuiet, 0);
            if (got < 0) {
                inboundError_ = SocketCode(*socket_);
                break;
            }
            if (got == 0) break;
            // BIO_nwrite commits the bytes already placed in room; any count other than got is
            // recorded as an inbound error.
            taken = BIO_nwrite(networkBio_, &room, got);
            if (taken != got) {
                inboundError_ = taken < 0 ? kInboundError : kInboundZero;
                break;
            }
        }
        moved += taken;
        // The loop goes on while bytes keep moving, because after one run of free space is filled
        // the pair may offer another.
        if (taken == 0 || inboundError_) break;
    }
    return moved;
}

// Returns the bytes put on the socket. outPending_ is sent first, so leftovers from an earlier
// short write keep their place ahead of newer encrypted bytes.
int32_t NSSL::PumpOutbound() {
    int32_t sent = 0;
    char block[kBlock];
    for (;;) {
        if (!outPending_.IsEmpty()) {
            const int32_t length = outPending_.Length();
            const int32_t written = socket_->Write(outPending_.Text(), length, NFile::kWriteRaw);
            if (written > 0) {
                outPending_.DeleteLeft(written);
                sent += written;
            }
            // A short or failed write, a negative written included, records the socket's error and
            // stops; the unsent rest stays in outPending_.
            if (written < length) {
                outboundError_ = SocketCode(*socket_);
                break;
            }
        }
        const size_t pending = BIO_ctrl_pending(networkBio_);
        if (pending == 0) break;
        // At most kBlock (4000) bytes pass through the stack buffer in each round.
        const int result = BIO_read(networkBio_, block, static_cast<int>(std::min<size_t>(pending, kBlock)));
        if (result <= 0) {
            if (!BIO_should_retry(networkBio_)) outboundError_ = kBioReadFailed;
            break;
        }
        const int32_t written = socket_->Write(block, result, NFile::kWriteRaw);
        if (written > 0) sent += written;
        if (written < result) {
            // The unsent tail is kept: with result 4000 and written 1500, bytes 1500..3999 (2500
            // of them) go to outPending_, and a negative written keeps all 4000.
            outPending_.Append(block + std::max(written, 0), result - std::max(written, 0));
            outboundError_ = SocketCode(*socket_);
            break;
        }
    }
    return sent;
}

// SSL_pending counts only bytes already decrypted from the current record, not encrypted bytes
// still waiting in the pair.
bool NSSL::HasDecrypted() const { return ssl_ && SSL_pending(ssl_) > 0; }

int32_t NSSL::PumpBoth(bool forRead) {
    // The errors are cleared on each call, so a result reflects only this pump.
    inboundError_ = outboundError_ = 0;
    // While shuttingDown is set, no bytes move: the channel reports kPeerClosed and marks itself
    // idle.
    if (shuttingDown) {
        idle_ = true;
        return kPeerClosed;
    }
    int32_t total = 0;
    // Inbound and outbound alternate until a whole round moves nothing; the engine does not run
    // here, so only bytes it has already produced or that have already arrived are moved.
    for (;;) {
        const int32_t in = PumpInbound();
        const int32_t out = PumpOutbound();
        total += in + out;
        if (in == 0 && out == 0) break;
    }
    // idle_ is set only when nothing moved and SSL_in_init says no handshake is under way.
    idle_ = total == 0 && !SSL_in_init(ssl_);
    if (total > 0) return total;
    // When nothing moved, the inbound error wins over the outbound one, and 0 simply means there
    // was nothing to do.
    int32_t error = inboundError_ ? inboundError_ : outboundError_;
    // While reading, a closed peer is not reported as long as decrypted bytes remain, so the
    // caller can still take them first.
    if (error == kPeerClosed && forRead && HasDecrypted()) error = 0;
    return error;
}

int32_t NSSL::EngineState(int result) {
    // 0 tells the caller to pump and retry; a clean close maps to kPeerClosed without a message;
    // any other result sets message_ from OpenSSL's queue and gives kEngineFailed.
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
    if (error == SSL_ERROR_ZERO_RETURN) return kPeerClosed; // the server's close_notify
    NString reason = LastError();
    message_ = "TLS engine failed";
    if (!reason.IsEmpty()) {
        message_.Append(" - ");
        message_.Append(reason);
    }
    return kEngineFailed;
}

// --- application side --------------------------------------------------------------------

int32_t NSSL::Read(void* buffer, int32_t count) {
    // Without a session, as before Connect or after a failed one, Read reports a closed peer.
    if (!ssl_) return Fail("Failed in Read coms", kPeerClosed);
    // At most two engine calls and one pump: a read that wants I/O pumps once and retries, and a
    // second miss returns 0 instead of waiting.
    for (int attempt = 0;; ++attempt) {
        size_t got = 0;
        ERR_clear_error();
        const int result = SSL_read_ex(ssl_, buffer, static_cast<size_t>(count), &got);
        // SSL_read_ex succeeds only with at least one byte, so got lies between 1 and count here.
        if (result == 1) return static_cast<int32_t>(got);
        const int32_t state = EngineState(result);
        // Engine failures and a clean close return their code directly, keeping the message
        // EngineState set.
        if (state < 0) return state;
        if (attempt == 1) return 0;
        const int32_t pumped = PumpBoth(true);
        if (pumped < 0) return Fail("Failed in Read coms", pumped);
        if (pumped == 0) return 0;
    }
}

int32_t NSSL::IsData() {
    if (!ssl_) return Fail("Failed in IsData coms", kPeerClosed);
    // Bytes already decrypted answer at once, without touching the socket.
    if (HasDecrypted()) return 1;
    const int32_t pumped = PumpBoth(true);
    if (pumped < 0) return Fail("Failed in IsData coms", pumped);
    // Let the engine process what arrived without taking it.
    char byte;
    size_t got = 0;
    ERR_clear_error();
    // Peeking one byte makes the engine decrypt whatever has arrived without consuming it, so a
    // later Read still returns that byte; 1 means data and 0 means none yet.
    const int result = SSL_peek_ex(ssl_, &byte, 1, &got);
    if (result == 1) return 1;
    return EngineState(result);
}

int32_t NSSL::Write(const void* bytes, int32_t count) {
    if (!ssl_) return Fail("Failed in Write coms", kPeerClosed);
    const char* from = static_cast<const char*>(bytes);
    int32_t accepted = 0;
    // The stall clock restarts whenever the engine accepts bytes, so a transfer that is slow but
    // still moving does not time out.
    uint64_t lastTaken = ElapsedCounter();
    while (accepted < count) {
        size_t taken = 0;
        ERR_clear_error();
        const int result = SSL_write_ex(ssl_, from + accepted, static_cast<size_t>(count - accepted), &taken);
        if (result == 1) {
            accepted += static_cast<int32_t>(taken);
            lastTaken = ElapsedCounter();
            continue;
        }
        const int32_t state = EngineState(result);
        if (state < 0) return Fail("Failed in Write coms", state);
        const int32_t pumped = PumpBoth(false);
        if (pumped < 0) return Fail("Failed in Write coms", pumped);
        // When nothing moved: after kWriteStallLimit without progress the write fails, with
        // kWriteError if the last SSL_write_ex returned a negative value; until then it waits up
        // to 100 units (10 ms) for the socket to become readable, since the engine may be waiting
        // for the server.
        if (pumped == 0) {
            if (ElapsedCounter() - lastTaken > static_cast<uint64_t>(kWriteStallLimit))
                return Fail("Failed in Write coms", result < 0 ? kWriteError : kWriteZero);
            socket_->Wait(NFile::kWaitRead | NFile::kWaitNoTls, 100);
        }
    }
    // Everything the engine produced goes out on the socket now.
    uint64_t lastMoved = ElapsedCounter();
    // The engine has taken every byte; this loop drains both the pair and outPending_ to the
    // socket, yielding the CPU after pumps that move nothing and failing after kWriteStallLimit
    // without progress.
    while (!outPending_.IsEmpty() || BIO_ctrl_pending(networkBio_) > 0) {
        const int32_t pumped = PumpBoth(false);
        if (pumped < 0) return Fail("Failed in Write coms", pumped);
        if (pumped > 0) {
            lastMoved = ElapsedCounter();
            continue;
        }
        if (ElapsedCounter() - lastMoved > static_cast<uint64_t>(kWriteStallLimit))
            return Fail("Failed in Write coms", kWriteZero);
        sched_yield();
    }
    // The result is count only once everything is on the socket.
    return accepted;
}

int32_t NSSL::Flush() {
    // Without a session there is nothing to send.
    if (!ssl_) return 0;
    uint64_t lastMoved = ElapsedCounter();
    for (;;) {
        const int32_t pumped = PumpBoth(false);
        // A closed peer counts as flushed, not as an error.
        if (pumped == kPeerClosed) return 0;
        if (pumped < 0) return Fail("Failed in Flush coms", pumped);
        const uint64_t now = ElapsedCounter();
        if (pumped > 0) {
            lastMoved = now;
        } else if ((outPending_.IsEmpty() && BIO_ctrl_pending(networkBio_) == 0) ||
                   now - lastMoved >= static_cast<uint64_t>(kFlushQuietLimit)) {
            return 0;
        }
        sched_yield();
    }
}

// --- certificate texts -------------------------------------------------------------------

NString NSSL::NameLines(const char* oneLine) {
    // For example "/CN=a/b/O=x": after the leading slash is removed, the slash in "a/b" has no "="
    // before the next slash, so only the last slash becomes '\r', giving "CN=a/b\rO=x".
    NString text(oneLine);
    if (text.StartsWith("/")) text.DeleteLeft(1);
    // The text is edited in place, and each change swaps one byte, so the length never changes.
    char* bytes = text.Data();
    int lastSlash = -1;
    for (int i = 0; i < text.Length(); ++i) {
        if (bytes[i] == '/') {
            lastSlash = i;
        } else if (bytes[i] == '=' && lastSlash >= 0) {
            bytes[lastSlash] = '\r';
            lastSlash = -1;
        }
    }
    return text;
}

namespace {
// The one-line form of a certificate name: each attribute as "/", its short
// name, "=" and its value (UTF-8, unescaped), at most 511 bytes.
NString OneLine(const X509_NAME* name) {
    NString line;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        // Attributes that OpenSSL has no NID for are written under the name "UNDEF".
        const char* shortName = nid == NID_undef ? "UNDEF" : OBJ_nid2sn(nid);
        unsigned char* value = nullptr;
        // ASN1_STRING_to_UTF8 allocates value; a negative length means the conversion failed, so
        // the attribute is written with an empty value, and OPENSSL_free accepts null.
        const int length = ASN1_STRING_to_UTF8(&value, X509_NAME_ENTRY_get_data(entry));
        line.Append('/');
        line.Append(shortName);
        line.Append('=');
        if (length > 0) line.Append(reinterpret_cast<const char*>(value), length);
        OPENSSL_free(value);
    }
    // The cut falls at a byte count.
    if (line.Length() > 511) line.SetLength(511);
    return line;
}
} // namespace

// Both names are empty without a certificate, for example after a failed Connect.
NString NSSL::IssuedTo() const { return peer_ ? NameLines(OneLine(X509_get_subject_name(peer_)).Text()) : NString(); }
NString NSSL::IssuedBy() const { return peer_ ? NameLines(OneLine(X509_get_issuer_name(peer_)).Text()) : NString(); }

namespace {
// The calendar day of a certificate time, two- or four-digit year alike.
int32_t DateOf(const ASN1_TIME* time) {
    struct tm parts {};
    // ASN1_TIME_to_tm reads both the two-digit and the four-digit year forms; tm_year counts from
    // 1900 and tm_mon from 0, hence the corrections.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    const int32_t day = DayNumber(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    // An unreadable time and a DayNumber result that is not positive both give 0, the same as
    // having no certificate.
    return day > 0 ? day : 0;
}
} // namespace

int32_t NSSL::ValidFrom() const { return peer_ ? DateOf(X509_get0_notBefore(peer_)) : 0; }
int32_t NSSL::ValidTo() const { return peer_ ? DateOf(X509_get0_notAfter(peer_)) : 0; }

NString NSSL::Fingerprint() const {
    if (!peer_) return NString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, so the text is 32 uppercase hex pairs joined by 31 colons, 95
    // characters; a digest failure gives an empty string.
    if (X509_digest(peer_, EVP_sha256(), digest, &length) != 1) return NString();
    static const char kHex[] = "0123456789ABCDEF";
    NString text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i) text.Append(':');
        // The high nibble comes first: the byte 0x3F becomes "3F".
        text.Append(kHex[digest[i] >> 4]);
        text.Append(kHex[digest[i] & 15]);
    }
    return text;
}

NString NSSL::CipherSummary() const {
    // Needs both the session and the certificate; the text reads like "TLSv1.3, Cipher is NAME,
    // Public key is 2048 bits", with 0 bits when the key cannot be read.
    if (!peer_ || !ssl_) return NString();
    NString text(SSL_get_version(ssl_));
    text.Append(", Cipher is ");
    text.Append(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_)));
    text.Append(", Public key is ");
    EVP_PKEY* key = X509_get0_pubkey(peer_);
    text.AppendNumber(key ? EVP_PKEY_get_bits(key) : 0);
    text.Append(" bits");
    return text;
}
