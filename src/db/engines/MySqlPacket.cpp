/*
 * Encodes and decodes the MySQL wire format and moves packets over a socket. The Put functions
 * append little-endian and length-coded fields to an NString, and PayloadReader walks one payload
 * with a failure flag that stays cleared once set. MySqlChannel::Read pulls bytes through
 * ReadBytes, which either reads the socket directly via ReadRaw or, in compressed mode, serves
 * them from inflated_, refilled one compressed frame at a time by FillCompressed. Write frames
 * payloads into output_ and Flush sends everything collected in one socket write. Reads and writes
 * share sequence_, so a packet written after a read carries the next number.
 */
#include "db/engines/MySqlPacket.h"

#include "base/Format.h"
#include "io/NFile.h"

#include <algorithm>
#include <cstring>

namespace mysql {

// Lowest byte first: value 0x010203 with bytes 3 appends 03 02 01. Bytes above the given width are
// dropped, so the caller picks a width that holds the value.
void PutInt(NString& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.Append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Picks the shortest form; 251 to 254 are markers, so a single byte covers only 0..250. Example:
// 300 becomes 252 then 2C 01; 70000 (0x011170) becomes 253 then 70 11 01.
void PutLength(NString& out, uint64_t value) {
    if (value <= 250) {
        out.Append(static_cast<char>(value));
    } else if (value <= 0xFFFF) {
        out.Append(static_cast<char>(kTwoBytes));
        PutInt(out, value, 2);
    } else if (value <= 0xFFFFFF) {
        out.Append(static_cast<char>(kThreeBytes));
        PutInt(out, value, 3);
    } else {
        out.Append(static_cast<char>(kEightBytes));
        PutInt(out, value, 8);
    }
}

// The byte count in PutLength form, then the bytes unchanged: "abc" gives 03 'a' 'b' 'c'.
void PutString(NString& out, std::string_view bytes) {
    PutLength(out, bytes.size());
    out.Append(bytes);
}

// The lone marker byte 251, which readers tell apart from a length because a one-byte length never
// exceeds 250.
void PutNull(NString& out) { out.Append(static_cast<char>(kNullValue)); }

void PutZeroTerminated(NString& out, std::string_view bytes) {
    out.Append(bytes);
    out.Append('\0');
}

// The bounds check behind every read. Once one read falls short, ok_ stays false and pos_ jumps to
// the end, so every later read also fails and yields zero or empty; callers can check Ok() once
// after a run of reads.
bool PayloadReader::Need(size_t count) {
    if (ok_ && count <= Remaining()) return true;
    ok_ = false;
    pos_ = data_.size();
    return false;
}

uint8_t PayloadReader::Byte() {
    if (!Need(1)) return 0;
    return static_cast<uint8_t>(data_[pos_++]);
}

// Little-endian like PutInt; each byte is shifted by 8*i into a 64-bit value, so widths of 1 to 8
// bytes are expected.
uint64_t PayloadReader::Int(int bytes) {
    if (!Need(static_cast<size_t>(bytes))) return 0;
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(data_[pos_ + i])) << (8 * i);
    pos_ += static_cast<size_t>(bytes);
    return value;
}

// On an exhausted payload Byte() gives 0, which falls to default and returns 0 with Ok() false.
// 251 sets *null and yields 0; 252, 253 and 254 read 2, 3 or 8 more bytes.
uint64_t PayloadReader::Length(bool* null) {
    if (null) *null = false;
    const uint8_t first = Byte();
    switch (first) {
    case kNullValue:
        if (null) *null = true;
        return 0;
    case kTwoBytes: return Int(2);
    case kThreeBytes: return Int(3);
    case kEightBytes: return Int(8);
    default: return first;
    }
}

// NULL and an already failed reader both give an empty text; a length past the remaining bytes
// fails in Bytes through Need, so a truncated string clears Ok() instead of returning part of it.
NString PayloadReader::String(bool* null) {
    bool isNull = false;
    const uint64_t length = Length(&isNull);
    if (null) *null = isNull;
    if (isNull || !ok_) return NString();
    return Bytes(static_cast<size_t>(std::min<uint64_t>(length, static_cast<uint64_t>(SIZE_MAX))));
}

// Never clears Ok(): without a terminator it takes the rest. pos_ moves past the whole text and
// its zero whatever maxKeep is; e.g. "abcd\0x" with maxKeep 2 returns "ab" and leaves pos_ at the
// "x".
NString PayloadReader::ZeroTerminated(size_t maxKeep) {
    if (!ok_) return NString();
    const size_t start = pos_;
    size_t end = start;
    while (end < data_.size() && data_[end] != '\0') ++end;
    pos_ = end < data_.size() ? end + 1 : end;
    size_t keep = end - start;
    if (maxKeep > 0 && keep > maxKeep) keep = maxKeep;
    return NString(data_.data() + start, static_cast<int>(keep));
}

NString PayloadReader::Bytes(size_t count) {
    if (!Need(count)) return NString();
    NString text(data_.data() + pos_, static_cast<int>(count));
    pos_ += count;
    return text;
}

NString PayloadReader::Rest() { return Bytes(Remaining()); }

// Skipping past the end fails like a read, clearing Ok().
void PayloadReader::Skip(size_t count) { Need(count) ? (void)(pos_ += count) : (void)0; }

} // namespace mysql

// --- the channel ----------------------------------------------------------------------

namespace {

constexpr int32_t kSocketReadFlags = NFile::kReadQuiet | NFile::kReadShutdownQuiet;
constexpr uint32_t kDefaultMaxPayload = 1u << 30;

// The little-endian 3-byte length of packet headers: 10 00 00 gives 16, FF FF FF gives 0xFFFFFF.
uint32_t Int3(const unsigned char* p) { return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }

} // namespace

// Starts a fresh session: sequence, queued output, leftover inflated input, the write failure, the
// error text and the dump direction all reset, so nothing from an earlier connection reaches the
// next. Compression, the payload limit and the dump file are kept.
void MySqlChannel::Attach(NFile* socket) {
    socket_ = socket;
    sequence_ = -1;
    output_.Clear();
    inflated_.Clear();
    inflatedPos_ = 0;
    writeFailed_ = false;
    error_.Clear();
    dumpDirection_ = 0;
}

// dumpDirection_ is 0 after Attach, so the first bytes always get a marker; after that a marker
// appears only when the direction changes: out, out, in gives "**out**", bytes, bytes, "**in**",
// bytes.
void MySqlChannel::Dump(bool reading, const char* bytes, int32_t count) {
    if (!dump_ || count <= 0) return;
    const int direction = reading ? 1 : 2;
    if (direction != dumpDirection_) {
        dump_->WriteText(reading ? "**in**" : "**out**", NFile::kWriteQuiet);
        dumpDirection_ = direction;
    }
    dump_->Write(bytes, count, NFile::kWriteQuiet);
}

// Loops until count bytes arrived, keeping partial progress in *got so the caller's time-out texts
// can say how far it got. A read of zero while the peer is still there is taken as the time-out
// expiring; a negative result or a peer shutdown is kClosed with the socket's text, or a generic
// one when it has none.
MySqlChannel::ReadResult MySqlChannel::ReadRaw(char* into, int32_t count, int32_t timeout, int32_t* got) {
    *got = 0;
    if (!socket_ || !socket_->IsOpen()) {
        error_ = "MySql connection is not open";
        return kClosed;
    }
    while (*got < count) {
        const int32_t n = socket_->Read(into + *got, count - *got, kSocketReadFlags | NFile::kReadAhead, timeout);
        if (n > 0) {
            Dump(true, into + *got, n);
            *got += n;
            continue;
        }
        if (n < 0 || socket_->PeerShutDown()) {
            error_ = socket_->ErrorText().IsEmpty() ? NString("MySql connection closed") : socket_->ErrorText();
            return kClosed;
        }
        return kTimeout; // nothing within the time-out
    }
    return kRead;
}

// One compressed frame: a 7-byte header (3-byte length on the wire, sequence, 3-byte length before
// compression) then the body. Both lengths may exceed the payload limit by one packet header,
// because the frame carries ordinary packets with their 4-byte headers. A length before
// compression of 0 means the body was sent as it is; otherwise it must inflate to exactly that
// length.
MySqlChannel::ReadResult MySqlChannel::FillCompressed(int32_t timeout) {
    unsigned char header[mysql::kCompressedHeaderSize];
    int32_t got = 0;
    ReadResult r = ReadRaw(reinterpret_cast<char*>(header), mysql::kCompressedHeaderSize, timeout, &got);
    if (r != kRead) return r;
    const uint32_t length = Int3(header);
    const uint32_t plainLength = Int3(header + 4);
    const uint32_t limit = maxPayload_ ? maxPayload_ : kDefaultMaxPayload;
    if (length > limit + mysql::kHeaderSize || plainLength > limit + mysql::kHeaderSize) {
        error_ = "MySql packet too large";
        return kBad;
    }
    NString body;
    char* into = body.AllocateUnfilled(static_cast<int>(length));
    r = ReadRaw(into, static_cast<int32_t>(length), timeout, &got);
    if (r != kRead) return r;
    NString plain;
    if (plainLength == 0) {
        plain = body;
    } else if (!body.Inflate(plain) || plain.Length() != static_cast<int>(plainLength)) {
        error_ = "MySql bad uncompressed data length";
        return kBad;
    }
    // Unread inflated bytes stay ahead of the new ones so the stream keeps its order; when all
    // were consumed the buffer is simply replaced.
    if (inflatedPos_ >= inflated_.Length()) {
        inflated_ = plain;
    } else {
        inflated_ = inflated_.Mid(inflatedPos_);
        inflated_.Append(plain);
    }
    inflatedPos_ = 0;
    return kRead;
}

// Uncompressed channels read the socket directly. Compressed ones copy from inflated_ and refill
// it a frame at a time whenever it runs dry, so one packet may span several frames and one frame
// may hold several packets.
MySqlChannel::ReadResult MySqlChannel::ReadBytes(char* into, int32_t count, int32_t timeout, int32_t* got) {
    if (!compressed_) return ReadRaw(into, count, timeout, got);
    *got = 0;
    while (*got < count) {
        const int32_t available = inflated_.Length() - inflatedPos_;
        if (available <= 0) {
            const ReadResult r = FillCompressed(timeout);
            if (r != kRead) return r;
            continue;
        }
        const int32_t take = std::min(available, count - *got);
        std::memcpy(into + *got, inflated_.Text() + inflatedPos_, static_cast<size_t>(take));
        inflatedPos_ += take;
        *got += take;
    }
    return kRead;
}

// Joins continued packets: a part of exactly 0xFFFFFF bytes means more follows, so a payload of
// exactly 0xFFFFFF bytes arrives as that part plus an empty one. The limit applies to the joined
// total and is checked before each part is allocated. sequence_ follows every header read, so a
// following Write carries the next number.
MySqlChannel::ReadResult MySqlChannel::Read(NString& payload, int32_t headerTimeout, int32_t bodyTimeout) {
    payload.Clear();
    error_.Clear();
    const uint32_t limit = maxPayload_ ? maxPayload_ : kDefaultMaxPayload;
    bool first = true;
    for (;;) {
        unsigned char header[mysql::kHeaderSize];
        int32_t got = 0;
        // The first byte may take long (an idle client); the rest of the
        // header belongs to the packet's body time.
        ReadResult r = ReadBytes(reinterpret_cast<char*>(header), 1, first ? headerTimeout : bodyTimeout, &got);
        if (r == kRead) {
            int32_t more = 0;
            r = ReadBytes(reinterpret_cast<char*>(header) + 1, mysql::kHeaderSize - 1, bodyTimeout, &more);
            got += more;
        }
        if (r == kTimeout) error_ = Format("MySql timeout reading header (read %l)", got);
        if (r != kRead) return r;
        const uint32_t length = Int3(header);
        sequence_ = header[3];
        if (static_cast<uint64_t>(payload.Length()) + length > limit) {
            error_ = "MySql packet too large";
            return kBad;
        }
        if (length > 0) {
            char* into = payload.AllocateUnfilled(static_cast<int>(length));
            int32_t bodyGot = 0;
            r = ReadBytes(into, static_cast<int32_t>(length), bodyTimeout, &bodyGot);
            if (r == kTimeout) error_ = Format("MySql read timeout (read %l)", bodyGot);
            if (r != kRead) return r;
        }
        // Any shorter part, 0 included, ends the payload; error_ stays empty on success because it
        // was cleared at the start.
        if (length < mysql::kMaxPacketPayload) return kRead;
        first = false; // a full packet: the payload goes on
    }
}

// Reads and drops whole packets until count end-of-data packets went by; ReadAnswer passes 2 while
// still inside the column list (one ends the columns, one the rows). An error packet stops the
// skip early with true.
bool MySqlChannel::SkipToEndOfData(int32_t timeout, int32_t count) {
    NString payload;
    while (count > 0) {
        const ReadResult r = Read(payload, timeout, timeout);
        if (r != kRead) {
            error_ = "MySql flush input timeout";
            return false;
        }
        const uint8_t first = payload.IsEmpty() ? 0 : static_cast<uint8_t>(payload[0]);
        if (first == mysql::kErrorByte) return true;
        if (mysql::IsEndOfData(payload.View())) --count;
    }
    return true;
}

// Splits the payload into parts of at most 0xFFFFFF bytes, each with the next sequence number. In
// compressed mode each packet becomes its own frame, deflated only when its payload has at least
// kMinCompressLength bytes and the result is shorter. Example: a 20-byte payload makes a 24-byte
// packet, sent as it is behind 18 00 00, the sequence, 00 00 00.
bool MySqlChannel::Write(std::string_view payload, bool flush) {
    size_t done = 0;
    for (;;) {
        const size_t part = std::min<size_t>(payload.size() - done, mysql::kMaxPacketPayload);
        // After ResetSequence (-1) the first packet gets 0; 255 wraps to 0.
        sequence_ = (sequence_ + 1) & 0xFF;
        NString packet;
        mysql::PutInt(packet, part, 3);
        packet.Append(static_cast<char>(sequence_));
        packet.Append(payload.substr(done, part));
        done += part;
        if (!compressed_) {
            output_.Append(packet);
        } else {
            NString body = packet;
            uint32_t plainLength = 0;
            NString deflated;
            if (packet.Length() - mysql::kHeaderSize >= mysql::kMinCompressLength && packet.Deflate(deflated) &&
                deflated.Length() < packet.Length()) {
                body = deflated;
                // The length before compression counts the whole inner packet with its 4-byte
                // header, which is what FillCompressed expects to inflate.
                plainLength = static_cast<uint32_t>(packet.Length());
            }
            mysql::PutInt(output_, static_cast<uint64_t>(body.Length()), 3);
            output_.Append(static_cast<char>(sequence_));
            mysql::PutInt(output_, plainLength, 3);
            output_.Append(body);
        }
        // A payload of exactly a multiple of the maximum ends with an empty packet.
        if (part < mysql::kMaxPacketPayload) break;
    }
    return flush ? Flush() : true;
}

// Sends all collected bytes in one socket write. output_ is cleared before sending, so a failed
// send discards them; writeFailed_ then stays set and every later Flush fails until Attach. With
// nothing pending the result only reflects such an earlier failure.
bool MySqlChannel::Flush() {
    if (output_.IsEmpty()) return !writeFailed_;
    const NString bytes = output_;
    output_.Clear();
    if (!socket_ || !socket_->IsOpen() || writeFailed_) {
        writeFailed_ = true;
        error_ = "MySql write error";
        return false;
    }
    Dump(false, bytes.Text(), bytes.Length());
    const int32_t n = socket_->Write(bytes.Text(), bytes.Length(), NFile::kWriteRaw | NFile::kWriteQuiet);
    if (n != bytes.Length()) {
        writeFailed_ = true;
        error_ = "MySql write error";
        return false;
    }
    return true;
}
