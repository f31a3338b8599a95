#pragma once
// The MySQL client/server wire format, used from both sides: by the MySQL
// client engine (NDBMySql) and by the gateway that serves MySQL clients.
//
// Packet:
//   3 bytes  payload length, little-endian (0xFFFFFF: the payload goes on in
//            the next packet)
//   1 byte   sequence number
//   payload
// The side that starts a command sends it with sequence 0; every packet
// written carries the number after the last one read or written.
//
// Length-coded binary (a number):
//   0..250   one byte
//   251      NULL (in row values)
//   252      followed by 2 bytes       253  followed by 3 bytes
//   254      followed by 8 bytes (all little-endian)
// Length-coded string: a length-coded binary length and the bytes; NULL is
// the single byte 251.
//
// Compressed packets (only when both sides agreed on client flag 0x20):
//   3 bytes  length of what follows the header
//   1 byte   sequence number
//   3 bytes  length before compression, 0 = sent as it is
//   payload  zlib stream (or plain bytes) holding ordinary packets
// A payload of more than 49 bytes is deflated, and sent deflated only when
// that is shorter.
//
// Answers of the server: OK (first byte 0x00), end of data (0xFE, payload
// shorter than 9 bytes), error (0xFF, 2-byte error number, message), or a
// result set: the column count (length-coded), one packet per column, end
// of data, one packet per row (one length-coded string per value), end of
// data. A column packet of the 4.0 protocol holds the table name and the
// column name (length-coded strings), then 3 and a 3-byte display length, 1
// and the type byte, 3 and 2 bytes of column flags and 1 byte of decimals.

#include "base/NString.h"

#include <cstdint>
#include <string_view>

class NFile;

namespace mysql {

constexpr int32_t kHeaderSize = 4;
constexpr int32_t kCompressedHeaderSize = 7;
constexpr uint32_t kMaxPacketPayload = 0xFFFFFF;
// Payloads longer than this are deflated in compressed packets.
constexpr int32_t kMinCompressLength = 50;

// Length-coded binary markers.
constexpr uint8_t kNullValue = 251;
constexpr uint8_t kTwoBytes = 252;
constexpr uint8_t kThreeBytes = 253;
constexpr uint8_t kEightBytes = 254;

// First bytes of answers.
constexpr uint8_t kOkByte = 0x00;
constexpr uint8_t kEofByte = 0xFE; // also "old password required" during login
constexpr uint8_t kErrorByte = 0xFF;

// Command bytes.
enum Command : uint8_t {
    kSleep = 0,
    kQuit = 1,
    kInitDb = 2, // select database
    kQuery = 3,
    kFieldList = 4,
    kCreateDb = 5,
    kDropDb = 6,
};

// Capability (client) flags.
constexpr uint32_t kLongPassword = 0x1;
constexpr uint32_t kLongFlag = 0x4;
constexpr uint32_t kConnectWithDb = 0x8;
constexpr uint32_t kCompress = 0x20;
constexpr uint32_t kInteractive = 0x400;
constexpr uint32_t kTransactions = 0x2000;
constexpr uint32_t kSecureConnection = 0x8000;

// Column types used here.
constexpr uint8_t kTypeLongLong = 8;
constexpr uint8_t kTypeVarString = 253;

// --- writing ----------------------------------------------------------------------
// Little-endian integer of `bytes` bytes.
void PutInt(NString& out, uint64_t value, int bytes);
void PutLength(NString& out, uint64_t value);
void PutString(NString& out, std::string_view bytes);
void PutNull(NString& out);
// Bytes followed by a zero byte.
void PutZeroTerminated(NString& out, std::string_view bytes);

// --- reading ----------------------------------------------------------------------
// Reads the fields of one payload. Every read is bounds-checked: reading
// past the end gives zeros and empty texts and clears Ok().
class PayloadReader {
public:
    explicit PayloadReader(std::string_view payload) : data_(payload) {}

    bool Ok() const { return ok_; }
    bool AtEnd() const { return pos_ >= data_.size(); }
    size_t Position() const { return pos_; }
    size_t Remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }

    uint8_t Byte();
    uint64_t Int(int bytes);
    // A length-coded binary; null set for the NULL marker.
    uint64_t Length(bool* null = nullptr);
    // A length-coded string; null set (and empty text) for NULL.
    NString String(bool* null = nullptr);
    // Bytes up to a zero byte (which is skipped) or the end; at most maxKeep
    // bytes are kept (0: all).
    NString ZeroTerminated(size_t maxKeep = 0);
    NString Bytes(size_t count);
    // The rest of the payload.
    NString Rest();
    void Skip(size_t count);

private:
    bool Need(size_t count);

    std::string_view data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// The length of the packet that an 0xFE first byte stands for: end of data
// when shorter than 9 bytes.
inline bool IsEndOfData(std::string_view payload) {
    return !payload.empty() && static_cast<uint8_t>(payload[0]) == kEofByte && payload.size() < 9;
}

} // namespace mysql

// MySqlChannel: packets over a socket (NFile), with the sequence number,
// optional compression, optional traffic dump, and read time-outs.
//
// The channel does not own the socket. Every read and write on the socket
// is quiet: failures come back as results, with a text in Error().
class MySqlChannel {
public:
    enum ReadResult {
        kRead = 0,    // a packet was read
        kClosed,      // the peer closed the connection (or the socket failed)
        kTimeout,     // the packet did not arrive in time
        kBad,         // a packet that cannot be right (too large, bad compression)
    };

    MySqlChannel() = default;
    explicit MySqlChannel(NFile* socket) : socket_(socket) {}
    MySqlChannel(const MySqlChannel&) = delete;
    MySqlChannel& operator=(const MySqlChannel&) = delete;

    void Attach(NFile* socket);
    NFile* Socket() const { return socket_; }

    // The sequence number of the last packet read or written; -1 before any.
    int32_t Sequence() const { return sequence_; }
    // The next packet written gets sequence 0 (a new command).
    void ResetSequence() { sequence_ = -1; }

    // Compressed packets in both directions (client flag 0x20 agreed).
    void SetCompressed(bool on) { compressed_ = on; }
    bool Compressed() const { return compressed_; }

    // Largest payload accepted (a longer one is kBad); 0: 1 GiB.
    void SetMaxPayload(uint32_t bytes) { maxPayload_ = bytes; }

    // Every byte read and written is appended to the dump file, preceded by
    // "**in**" when the direction turns to reading and "**out**" when it
    // turns to writing. Null stops dumping. Not owned.
    void SetDump(NFile* dump) { dump_ = dump; }

    // Reads one packet (joining continued payloads). headerTimeout is for
    // the first header byte, bodyTimeout for the rest (0.1 ms units, -1 no
    // limit). On a failure Error() tells what happened:
    //   "MySql timeout reading header (read <n>)", "MySql read timeout (read
    //   <n>)", "MySql bad uncompressed data length", or the socket's text.
    ReadResult Read(NString& payload, int32_t headerTimeout, int32_t bodyTimeout);
    // Skips packets until the end-of-data packet that ends a result set
    // (false with "MySql flush input timeout" when they stop arriving).
    bool SkipToEndOfData(int32_t timeout, int32_t count = 1);

    // Appends the packet (with the next sequence number) to the output; with
    // flush, sends everything collected. False when sending failed.
    bool Write(std::string_view payload, bool flush = true);
    bool Flush();
    // Bytes collected and not yet sent.
    size_t Pending() const { return static_cast<size_t>(output_.Length()); }
    // True after a write failed (reset by Attach).
    bool WriteFailed() const { return writeFailed_; }

    const NString& Error() const { return error_; }

private:
    // Exactly count bytes of the (decompressed) input stream.
    ReadResult ReadBytes(char* into, int32_t count, int32_t timeout, int32_t* got);
    ReadResult ReadRaw(char* into, int32_t count, int32_t timeout, int32_t* got);
    ReadResult FillCompressed(int32_t timeout);
    void Dump(bool reading, const char* bytes, int32_t count);

    NFile* socket_ = nullptr;
    int32_t sequence_ = -1;
    bool compressed_ = false;
    uint32_t maxPayload_ = 0;
    NFile* dump_ = nullptr;
    int dumpDirection_ = 0; // 1 reading, 2 writing
    NString output_;        // packets collected for the next flush
    NString inflated_;      // compressed input not read yet
    int32_t inflatedPos_ = 0;
    bool writeFailed_ = false;
    NString error_;
};
