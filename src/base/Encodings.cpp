// Whole-text conversions of NString: XML entities, line ends, word wrapping,
// unquoting and zlib compression. Everything works on bytes; bytes 0x80-0xFF
// are opaque characters. No operation modifies its source (XmlUnescape works
// in place by design).

#include "base/Error.h"
#include "base/NString.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The longest text these operations produce. A result that would be longer
// is a failure, never a wrapped length.
constexpr int64_t kMaxText = INT32_MAX - 16;

inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// True when the n bytes at p equal `word` (upper case) ignoring ASCII case.
bool MatchNoCase(const char* p, const char* word, int n) {
    for (int i = 0; i < n; ++i)
        if (Upper(p[i]) != word[i]) return false;
    return true;
}

} // namespace

const char* NString::XmlEntity(char c) {
    switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
    }
}

namespace {

[[noreturn]] void TooLong(const char* operation) {
    NString message(operation);
    message.Append(" result too long");
    FatalError(message);
}

// Reads a numeric character reference body from text[i] up to the next ";"
// (or the end): digits of the given base accumulate modulo 256, other bytes
// are skipped. Returns the position after the ";".
int ReadReference(const char* text, int i, int length, int base, unsigned& value) {
    value = 0;
    for (; i < length && text[i] != ';'; ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit >= 0) value = (value * static_cast<unsigned>(base) + static_cast<unsigned>(digit)) & 0xFFu;
    }
    return i < length ? i + 1 : i;
}

// Collects the output of a zlib stream: first in the free room of the result,
// then in separate strings of up to 99999 bytes that are joined once at the
// end. The total never exceeds the room given (at most kMaxText).
class StreamOutput {
public:
    explicit StreamOutput(NString& result, int64_t room = kMaxText) : result_(result), room_(room) {}

    // Points the stream at fresh room. False when the output has filled the
    // room.
    bool Refill(z_stream& zs) {
        Commit(zs);
        const int64_t left = room_ - total_;
        if (left <= 0) return false;
        char* room;
        int64_t size;
        if (!started_) {
            started_ = true;
            result_.Clear();
            room = result_.Allocate(-1);
            size = result_.Length();
        } else {
            size = left < kChunk ? left : kChunk;
            chunks_.emplace_back();
            room = chunks_.back().Allocate(static_cast<int>(size));
        }
        if (size > left) size = left;
        zs.next_out = reinterpret_cast<Bytef*>(room);
        zs.avail_out = static_cast<uInt>(size);
        given_ = static_cast<int>(size);
        return true;
    }

    // Joins the pieces into the result, cut to the stream's total output.
    void Finish(z_stream& zs) {
        Commit(zs);
        result_.SetLength(firstUsed_);
        const int64_t rest = total_ - firstUsed_;
        if (rest > 0) {
            char* p = result_.Allocate(static_cast<int>(rest));
            for (NString& chunk : chunks_) {
                std::memcpy(p, chunk.Text(), static_cast<size_t>(chunk.Length()));
                p += chunk.Length();
                chunk = NString();
            }
        }
        chunks_.clear();
    }

    void Discard() {
        chunks_.clear();
        result_.Clear();
    }

private:
    static constexpr int kChunk = 99999;

    // Records how much of the last room the stream filled.
    void Commit(z_stream& zs) {
        if (given_ == 0) return;
        const int used = given_ - static_cast<int>(zs.avail_out);
        if (chunks_.empty()) firstUsed_ = used;
        else chunks_.back().SetLength(used);
        total_ += used;
        given_ = 0;
        zs.avail_out = 0;
    }

    NString& result_;
    const int64_t room_;
    std::vector<NString> chunks_; // pieces after the result's own room
    bool started_ = false;        // the result's room has been handed out
    int firstUsed_ = 0;           // bytes written into the result's own room
    int given_ = 0;               // size of the room the stream holds now
    int64_t total_ = 0;           // bytes committed so far
};

// Inflates a whole zlib stream in one call (libdeflate, several times
// faster than zlib's stream) when it fits in `most` bytes (at most 512 MB).
// Only streams with the standard 32 KB window are taken: for those both
// libraries agree on every valid stream. False leaves the result empty for
// zlib, which then gives its own result: the failures, their messages, a
// stream cut short.
bool InflateWhole(const NString& source, NString& result, int64_t most) {
    // Larger texts are left to the stream, which fails early on a bomb
    // instead of filling its room first.
    constexpr int64_t kMostWhole = int64_t{1} << 29;
    if (most > kMostWhole) most = kMostWhole;
    const auto* in = reinterpret_cast<const unsigned char*>(source.Text());
    const size_t size = static_cast<size_t>(source.Length());
    if (size < 2 || in[0] != 0x78 || ((in[0] << 8) | in[1]) % 31 != 0 || (in[1] & 0x20)) return false;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) return false;
    // The inflated size is not known: room for a good ratio first, four
    // times more while it does not fit. Room never touched costs no memory.
    int64_t room = static_cast<int64_t>(size) * 16;
    if (room < 65536) room = 65536;
    bool done = false;
    for (;;) {
        if (room > most) room = most;
        result.Clear();
        char* out = result.AllocateUnfilled(static_cast<int>(room));
        size_t length = 0;
        const libdeflate_result rc =
            libdeflate_zlib_decompress(inflater, in, size, out, static_cast<size_t>(room), &length);
        if (rc == LIBDEFLATE_SUCCESS) {
            result.SetLength(static_cast<int>(length));
            done = true;
            break;
        }
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= most) break;
        room *= 4;
    }
    libdeflate_free_decompressor(inflater);
    if (!done) result = NString();
    return done;
}

bool Failed(NString& result, bool fatal, const char* message, int code) {
    result.Clear();
    if (fatal) {
        NString text(message);
        text.AppendNumber(code);
        FatalError(text);
    }
    return false;
}

} // namespace

NString& NString::XmlEscape(const NString& source) {
    const NString src(source); // source may be this string
    const char* s = src.Text();
    const int n = src.Length();
    int64_t extra = 0;
    for (int i = 0; i < n; ++i)
        if (const char* entity = XmlEntity(s[i])) extra += static_cast<int64_t>(std::strlen(entity)) - 1;
    if (static_cast<int64_t>(Length()) + n + extra > kMaxText) TooLong("NString::XmlEscape");
    char* out = Allocate(static_cast<int>(n + extra));
    for (int i = 0; i < n; ++i) {
        if (const char* entity = XmlEntity(s[i])) {
            const size_t len = std::strlen(entity);
            std::memcpy(out, entity, len);
            out += len;
        } else {
            *out++ = s[i];
        }
    }
    return *this;
}

void NString::XmlUnescape() {
    const int n = Length();
    if (n == 0) return;
    SetLength(XmlUnescape(Data(), n));
}

int NString::XmlUnescape(char* t, int n) {
    // Up to the first "&" nothing changes.
    const void* first = n > 0 ? std::memchr(t, '&', static_cast<size_t>(n)) : nullptr;
    if (!first) return n;
    int w = static_cast<int>(static_cast<const char*>(first) - t); // write position, never ahead of the read position
    int i = w;
    while (i < n) {
        const char* p = t + i;
        if (*p != '&') {
            t[w++] = *p;
            ++i;
            continue;
        }
        const int left = n - i;
        const char next = left >= 2 ? Upper(p[1]) : 0;
        char decoded = 0;
        int length = 0;
        switch (next) {
        case 'L':
        case 'G':
            if (left >= 4 && Upper(p[2]) == 'T' && p[3] == ';') decoded = next == 'L' ? '<' : '>', length = 4;
            break;
        case 'A':
            if (left >= 5 && MatchNoCase(p + 2, "MP;", 3)) decoded = '&', length = 5;
            else if (left >= 6 && MatchNoCase(p + 2, "POS;", 4)) decoded = '\'', length = 6;
            break;
        case 'N':
            if (left >= 6 && MatchNoCase(p + 2, "BSP;", 4)) decoded = ' ', length = 6;
            break;
        case 'Q':
            if (left >= 6 && MatchNoCase(p + 2, "UOT;", 4)) decoded = '"', length = 6;
            break;
        case '#':
            if (left >= 4) {
                unsigned value;
                if (left >= 5 && Upper(p[2]) == 'X') i = ReadReference(t, i + 3, n, 16, value);
                else i = ReadReference(t, i + 2, n, 10, value);
                t[w++] = static_cast<char>(value);
                continue;
            }
            break;
        default:
            break;
        }
        if (length) {
            t[w++] = decoded;
            i += length;
        } else {
            t[w++] = '&';
            ++i;
        }
    }
    return w;
}

NString NString::ToCr() const {
    if (Find('\n') < 0) return *this;
    NString out;
    const int n = Length();
    char* o = out.Allocate(n);
    int w = 0;
    for (char c : View()) {
        if (c == '\n') o[w++] = '\r';
        else if (c != '\r') o[w++] = c;
    }
    out.SetLength(w);
    return out;
}

NString NString::WordWrap(int width) const {
    if (width < 1) return *this; // no line can be formed: nothing to break
    const char* t = Text();
    const int n = Length();
    const bool crOnly = n > 0 && t[0] == '\n';
    NString out;
    int p = 0;
    auto put = [&](int from, int count, const char* tail) {
        const int64_t tailLength = static_cast<int64_t>(std::strlen(tail));
        if (out.Length() + static_cast<int64_t>(count) + tailLength > kMaxText) TooLong("NString::WordWrap");
        out.Append(t + from, count);
        out.Append(tail);
    };
    while (n - p > width) {
        // 1. A CR in the window: the line runs to the last one; an LF after it is dropped.
        int cr = -1;
        for (int i = p + width - 1; i >= p; --i)
            if (t[i] == '\r') { cr = i; break; }
        if (cr >= 0) {
            put(p, cr + 1 - p, "");
            p = cr + 1;
            if (p < n && t[p] == '\n') ++p;
            continue;
        }
        // 2. A CR right after the window ends the line, with its LF.
        if (t[p + width] == '\r') {
            int len = width + 1;
            if (p + len < n && t[p + len] == '\n') ++len;
            put(p, len, "");
            p += len;
            continue;
        }
        // 3. Inside a word: break after the window's last space, or cut at width.
        // 4. At a space: the window is the line.
        int len = width;
        if (t[p + width] != ' ') {
            for (int i = p + width - 1; i >= p; --i)
                if (t[i] == ' ') { len = i + 1 - p; break; }
        }
        put(p, len, crOnly ? "\r" : "\r\n");
        p += len;
        while (p < n && t[p] == ' ') ++p;
    }
    if (p < n) put(p, n - p, "");
    return out;
}

NString NString::Unquote() const {
    const char* t = Text();
    int from = 0;
    int to = Length();
    if (to >= 2 && (t[0] == '"' || t[0] == '\'') && t[to - 1] == t[0]) {
        ++from;
        --to;
    }
    NString out;
    if (to <= from) return out;
    char* o = out.Allocate(to - from);
    int w = 0;
    for (int i = from; i < to; ++i) {
        if (t[i] == '\\' && i + 1 < to) {
            ++i;
            o[w++] = t[i] == '0' ? '\0' : t[i];
        } else {
            o[w++] = t[i];
        }
    }
    out.SetLength(w);
    return out;
}

bool NString::Deflate(NString& result, bool fatal) const {
    const NString source(*this); // result may be this string
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    int rc = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) return Failed(result, fatal, "NString::Deflate error from deflateInit\rError# ", rc);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.Text()));
    zs.avail_in = static_cast<uInt>(source.Length());
    StreamOutput out(result);
    for (;;) {
        if (zs.avail_out == 0 && !out.Refill(zs)) {
            rc = Z_MEM_ERROR; // the compressed text would exceed the longest text
            break;
        }
        rc = deflate(&zs, Z_FINISH);
        if (rc != Z_OK) break;
    }
    if (rc != Z_STREAM_END) {
        deflateEnd(&zs);
        out.Discard();
        return Failed(result, fatal, "NString::Deflate error from deflate\rError# ", rc);
    }
    out.Finish(zs);
    rc = deflateEnd(&zs);
    if (rc != Z_OK) return Failed(result, fatal, "NString::Deflate error from deflateEnd\rError# ", rc);
    return true;
}

bool NString::Inflate(NString& result, bool fatal, int64_t limit, bool* tooLong) const {
    if (tooLong) *tooLong = false;
    const bool limited = limit > 0 && limit < kMaxText;
    const NString source(*this); // result may be this string
    if (InflateWhole(source, result, limited ? limit : kMaxText)) {
        // The text keeps only the room it needs: inflated texts may be kept long.
        Record* r = result.rec_;
        if (r && r->capacity > r->length + 1) {
            const size_t size = offsetof(Record, data) + static_cast<size_t>(r->length) + 1;
            auto* fitted = static_cast<Record*>(std::realloc(r, size));
            if (fitted) {
                fitted->capacity = fitted->length + 1;
                result.rec_ = fitted;
            }
        }
        return true;
    }
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.Text()));
    zs.avail_in = static_cast<uInt>(source.Length());
    int rc = inflateInit(&zs);
    if (rc != Z_OK) return Failed(result, fatal, "NString::Inflate error from inflateInit\rError# ", rc);
    // One byte beyond the limit tells a stream of exactly the limit from a longer one.
    StreamOutput out(result, limited ? limit + 1 : kMaxText);
    bool full = false; // would inflate beyond the limit or the longest text
    for (;;) {
        if (zs.avail_out == 0 && !out.Refill(zs)) {
            full = true;
            rc = Z_MEM_ERROR;
            break;
        }
        rc = inflate(&zs, Z_SYNC_FLUSH);
        if (rc == Z_OK) continue;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) rc = Z_STREAM_END; // cut short: keep what it held
        break;
    }
    if (rc == Z_STREAM_END && limited && static_cast<int64_t>(zs.total_out) > limit) {
        full = true;
        rc = Z_MEM_ERROR;
    }
    if (rc != Z_STREAM_END) {
        inflateEnd(&zs);
        out.Discard();
        if (tooLong) *tooLong = full;
        return Failed(result, fatal, "NString::Inflate error from inflate\rError# ", rc);
    }
    out.Finish(zs);
    rc = inflateEnd(&zs);
    if (rc != Z_OK) return Failed(result, fatal, "NString::Inflate error from inflateEnd\rError# ", rc);
    return true;
}
