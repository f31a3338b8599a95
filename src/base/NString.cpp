/*
 * Implements NString, a copy-on-write byte string whose text lives in a malloc'd Record holding a
 * reference count, a capacity that counts the terminating zero, a length and the bytes. Copies
 * share a Record and raise its count, and every edit first goes through Reserve, which hands the
 * string a Record with a count of 1, copying a shared one, before writing. Keep builds Records in
 * memory the caller supplies; Release never frees them, and the first edit copies them out.
 * Searching and prefix tests ignore ASCII case. The number routines write and read integers scaled
 * by a count of decimal places.
 */
#include "base/NString.h"

#include "base/Error.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// ASCII only: bytes outside 'a'..'z', including bytes at 0x80 and above, come back unchanged.
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }
inline bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Compares the first n bytes ignoring ASCII case.
bool SameNoCase(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

// Returns -1, 0 or 1. Bytes compare as signed char, so bytes at 0x80 and above sort before ASCII;
// fold compares them in upper case.
int CompareBytes(std::string_view a, std::string_view b, bool fold) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        signed char x = static_cast<signed char>(fold ? Upper(a[i]) : a[i]);
        signed char y = static_cast<signed char>(fold ? Upper(b[i]) : b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // Equal prefix: the longer text is greater unless its rest is only spaces.
    std::string_view rest = a.size() > b.size() ? a.substr(common) : b.substr(common);
    for (char c : rest)
        if (c != ' ') return a.size() > b.size() ? 1 : -1;
    return 0;
}

} // namespace

// --- construction and lifetime ----------------------------------------------

NString::Record* NString::NewRecord(int capacity) {
    // At least one byte, so the terminating zero always fits.
    if (capacity < 1) capacity = 1;
    auto* r = static_cast<Record*>(std::malloc(offsetof(Record, data) + static_cast<size_t>(capacity)));
    if (!r) throw std::bad_alloc();
    r->refs = 1;
    r->capacity = capacity;
    r->length = 0;
    r->data[0] = 0;
    return r;
}

NString::NString(const char* text) {
    if (text && *text) Append(text, static_cast<int>(std::strlen(text)));
}

NString::NString(const char* bytes, int count) {
    if (bytes && count > 0) Append(bytes, count);
}

NString::NString(std::string_view bytes) {
    if (!bytes.empty()) Append(bytes.data(), static_cast<int>(bytes.size()));
}

NString::NString(int count, char ch) { AppendChars(count, ch); }

NString::NString(const char* text, char open, char close) {
    if (!text) return;
    const char* first = std::strchr(text, open);
    const char* last = std::strrchr(text, close);
    // The text runs from the first open to the last close, both excluded: "f(a(b))" with '(' and
    // ')' gives "a(b)". Without both, or with close before open, the string stays empty.
    if (!first || !last || last <= first) return;
    Append(first + 1, static_cast<int>(last - first - 1));
}

NString::NString(const NString& other) {
    if (!other.rec_) return;
    // When the count has reached kMaxShare, the new string takes its own copy instead of raising
    // it further.
    if (other.rec_->refs >= kMaxShare) {
        // Already shared by the most handles a record counts: own copy.
        Append(other.rec_->data, other.rec_->length);
        return;
    }
    rec_ = other.rec_;
    ++rec_->refs;
}

NString& NString::operator=(const NString& other) {
    // Copying before releasing keeps an assignment of a string that shares this Record from
    // freeing the bytes it still needs.
    if (rec_ == other.rec_) return *this;
    NString copy(other);
    Release();
    rec_ = copy.rec_;
    copy.rec_ = nullptr;
    return *this;
}

NString& NString::operator=(NString&& other) noexcept {
    if (this != &other) {
        Release();
        rec_ = other.rec_;
        other.rec_ = nullptr;
    }
    return *this;
}

NString& NString::operator=(const char* text) {
    NString copy(text);
    return *this = std::move(copy);
}

void NString::Release() {
    // A kept Record is never counted or freed; only this handle lets go of it.
    if (rec_ && rec_->refs != kKept && --rec_->refs == 0) std::free(rec_);
    rec_ = nullptr;
}

size_t NString::KeptRoom(int count) {
    // Header plus bytes plus terminator, rounded up to a multiple of 8, so a Record placed right
    // after another of this size starts 8-byte aligned.
    return (offsetof(Record, data) + static_cast<size_t>(count) + 1 + 7) & ~static_cast<size_t>(7);
}

NString NString::Keep(void* room, std::string_view bytes, bool unescape) {
    auto* r = static_cast<Record*>(room);
    const int n = static_cast<int>(bytes.size());
    // The kKept count makes Release skip the Record and makes Reserve copy it before any edit,
    // since its refs is never 1.
    r->refs = kKept;
    r->capacity = n + 1;
    std::memcpy(r->data, bytes.data(), bytes.size());
    // With unescape, the length is the one XmlUnescape returns for the bytes it rewrote in place.
    r->length = unescape ? XmlUnescape(r->data, n) : n;
    r->data[r->length] = 0;
    NString kept;
    kept.rec_ = r;
    return kept;
}

// Large texts (HTTP bodies, files) ask for transparent huge pages: filling
// 100 MB then takes a few dozen page faults instead of tens of thousands.
static void PreferHugePages(void* block, size_t size) {
    constexpr size_t kHuge = 2u << 20;
    // Only blocks of at least 4 MiB, and only the whole 2 MiB pages inside them: a 6 MiB block
    // starting 1 MiB past a boundary advises the 4 MiB between the next two boundaries.
    if (size < 2 * kHuge) return;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHuge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Lengths are 32-bit: a text that would pass 2 GB cannot be represented.
static int CheckedSum(int a, int b) {
    const int64_t sum = static_cast<int64_t>(a) + b;
    // The margin below INT32_MAX leaves room for the terminator and the +1 added to capacities
    // without int overflow.
    if (sum > INT32_MAX - 16) FatalError("NString length overflow");
    return static_cast<int>(sum);
}

void NString::Reserve(int need) {
    if (need < 0) need = 0;
    // Called only for its fatal error when need + 1 would not fit.
    CheckedSum(need, 1);
    if (rec_ && rec_->refs == 1) {
        // Capacity counts the terminator, so need bytes fit when need < capacity.
        if (need < rec_->capacity) return;
        int64_t grown = static_cast<int64_t>(rec_->capacity) * 2;
        // Growth at least doubles: capacity 16 and need 20 give 32, so repeated appends realloc a
        // logarithmic number of times.
        int64_t cap = need + 1 > grown ? need + 1 : grown;
        // If doubling passes INT32_MAX, grow just enough for need.
        if (cap > INT32_MAX) cap = static_cast<int64_t>(need) + 1;
        auto* r = static_cast<Record*>(std::realloc(rec_, offsetof(Record, data) + static_cast<size_t>(cap)));
        if (!r) throw std::bad_alloc();
        r->capacity = static_cast<int32_t>(cap);
        rec_ = r;
        // realloc may move the block, so the advice follows the new address.
        PreferHugePages(r, static_cast<size_t>(cap));
        return;
    }
    // No record, or a shared one: make a private copy with room.
    const int len = Length();
    // A private copy starts with at least 16 bytes.
    int cap = need + 1 > 16 ? need + 1 : 16;
    Record* r = NewRecord(cap);
    PreferHugePages(r, static_cast<size_t>(cap));
    if (len) std::memcpy(r->data, rec_->data, static_cast<size_t>(len));
    r->length = len;
    r->data[len] = 0;
    Release();
    rec_ = r;
}

void NString::Clear() {
    if (!rec_) return;
    if (rec_->refs == 1) {
        rec_->length = 0;
        rec_->data[0] = 0;
    } else {
        // A shared Record is dropped, not emptied, so other holders keep their text.
        Release();
    }
}

char* NString::Allocate(int count, bool /*own*/) {
    if (count < 0) {
        // A negative count takes all free room of an unshared Record, or a fixed default count
        // when there is none.
        int room = rec_ && rec_->refs == 1 ? rec_->capacity - rec_->length - 1 : 0;
        count = room >= 1 ? room : 99999;
    }
    // Zero bytes with no Record returns an empty literal without allocating.
    if (count == 0 && !rec_) return const_cast<char*>("");
    const int len = Length();
    Reserve(CheckedSum(len, count));
    char* p = rec_->data + len;
    // The appended bytes and the terminator are zeroed; the length already includes them.
    std::memset(p, 0, static_cast<size_t>(count) + 1);
    rec_->length = len + count;
    return p;
}

char* NString::AllocateUnfilled(int count) {
    // The caller must write all count bytes: only the terminator is set.
    if (count <= 0) return Allocate(count);
    const int len = Length();
    Reserve(CheckedSum(len, count));
    rec_->length = len + count;
    rec_->data[rec_->length] = 0;
    return rec_->data + len;
}

char* NString::Data() {
    if (!rec_) return const_cast<char*>("");
    // Reserving the current length changes nothing for an unshared Record but copies a shared or
    // kept one, so writes through the pointer touch only this string.
    Reserve(rec_->length);
    return rec_->data;
}

// --- appending and editing --------------------------------------------------

NString& NString::Append(const char* text) {
    if (text && *text) Append(text, static_cast<int>(std::strlen(text)));
    return *this;
}

NString& NString::Append(const char* bytes, int count) {
    if (!bytes || count <= 0) return *this;
    const int len = Length();
    // The range check covers the whole capacity, so it catches bytes from this string's own
    // buffer, which Reserve may move or replace before the copy.
    if (rec_ && bytes >= rec_->data && bytes < rec_->data + rec_->capacity) {
        // Appending part of ourselves: copy first, the buffer may move.
        NString copy(bytes, count);
        return Append(copy.rec_->data, count);
    }
    Reserve(CheckedSum(len, count));
    std::memcpy(rec_->data + len, bytes, static_cast<size_t>(count));
    rec_->length = len + count;
    rec_->data[rec_->length] = 0;
    return *this;
}

NString& NString::Append(const NString& other) {
    if (!other.rec_ || other.rec_->length == 0) return *this;
    // With no Record of its own, this string just shares the other's.
    if (!rec_) return *this = other;
    // Same Record: appending itself goes through a copy, since Reserve may reallocate the source.
    if (other.rec_ == rec_) {
        NString copy(other.Text(), other.Length());
        return Append(copy.Text(), copy.Length());
    }
    return Append(other.rec_->data, other.rec_->length);
}

NString& NString::AppendChars(int count, char ch) {
    if (count <= 0) return *this;
    std::memset(Allocate(count), ch, static_cast<size_t>(count));
    return *this;
}

NString& NString::AppendNumber(int value) { return Append(FromInt(value, 0)); }

void NString::Insert(int pos, const char* bytes, int count) {
    const int len = Length();
    if (pos < 0 || pos > len || count <= 0 || !bytes) return;
    // Copied first: Reserve may move or replace the buffer bytes point into.
    NString piece(bytes, count); // bytes may point into this text
    Reserve(CheckedSum(len, count));
    // Moves the tail with its terminator out by count bytes.
    std::memmove(rec_->data + pos + count, rec_->data + pos, static_cast<size_t>(len - pos) + 1);
    std::memcpy(rec_->data + pos, piece.Text(), static_cast<size_t>(count));
    rec_->length = len + count;
}

void NString::SetLength(int n, char fill) {
    const int len = Length();
    if (n < 0 || n == len) return;
    if (n > len) {
        AppendChars(n - len, fill);
        return;
    }
    if (n == 0) {
        Clear();
        return;
    }
    // Unshares before cutting, so a shared Record keeps its full length for others.
    Reserve(len);
    rec_->length = n;
    rec_->data[n] = 0;
}

void NString::Delete(int pos, int n) {
    const int len = Length();
    if (pos < 0 || pos >= len || n <= 0) return;
    // Clamped to the end: "abcdef" with Delete(2, 10) leaves "ab".
    if (n > len - pos) n = len - pos;
    Reserve(len);
    // The +1 moves the terminator too.
    std::memmove(rec_->data + pos, rec_->data + pos + n, static_cast<size_t>(len - pos - n) + 1);
    rec_->length = len - n;
}

void NString::DeleteLeft(int n) { Delete(0, n); }

void NString::DeleteRight(int n) {
    if (n <= 0) return;
    const int len = Length();
    SetLength(n >= len ? 0 : len - n);
}

void NString::TrimLeft() {
    int i = 0;
    while (i < Length() && rec_->data[i] == ' ') ++i;
    Delete(0, i);
}

void NString::TrimRight() {
    int n = Length();
    while (n > 0 && rec_->data[n - 1] == ' ') --n;
    SetLength(n);
}

void NString::Compact() {
    TrimLeft();
    TrimRight();
    if (Find(' ') < 0) return;
    NString out;
    const char* p = Text();
    const int len = Length();
    for (int i = 0; i < len; ++i)
        if (!(p[i] == ' ' && i > 0 && p[i - 1] == ' ')) out.Append(p[i]);
    *this = std::move(out);
}

void NString::TrimLeftWhite() {
    int i = 0;
    while (i < Length() && IsWhite(rec_->data[i])) ++i;
    Delete(0, i);
}

void NString::TrimRightWhite() {
    int n = Length();
    while (n > 0 && IsWhite(rec_->data[n - 1])) --n;
    SetLength(n);
}

void NString::ReplaceChar(char from, char to) {
    if (Find(from) < 0) return;
    // Data unshares before the bytes change in place.
    char* p = Data();
    for (int i = 0; i < Length(); ++i)
        if (p[i] == from) p[i] = to;
}

void NString::RemoveChar(char ch) {
    if (Find(ch) < 0) return;
    char* p = Data();
    int w = 0;
    for (int i = 0; i < Length(); ++i)
        if (p[i] != ch) p[w++] = p[i];
    rec_->length = w;
    p[w] = 0;
    // An emptied string lets go of its Record, like one built from empty text.
    if (w == 0) Release();
}

void NString::Replace(const char* oldText, const char* newText) {
    if (!oldText || !*oldText) return;
    const int oldLen = static_cast<int>(std::strlen(oldText));
    int end = 0;
    // Matches ignore case and do not overlap; the search resumes after each match, so replacement
    // text is never scanned. Replacing "x" by "yy" in "aXa" gives "ayya"; a null newText deletes
    // the matches.
    int at = FindText(oldText, 0, -1, &end);
    if (at < 0) return;
    NString out;
    int from = 0;
    while (at >= 0) {
        out.Append(Text() + from, at - from);
        out.Append(newText);
        from = at + oldLen;
        at = FindText(oldText, from, -1, &end);
    }
    out.Append(Text() + from, Length() - from);
    *this = std::move(out);
}

// --- extraction -------------------------------------------------------------

NString NString::Left(int n) const {
    if (n <= 0) return {};
    // The whole text shares the Record instead of copying it.
    if (n >= Length()) return *this;
    return NString(Text(), n);
}

NString NString::Right(int n) const {
    if (n <= 0) return {};
    if (n >= Length()) return *this;
    return NString(Text() + Length() - n, n);
}

NString NString::Mid(int pos, int n) const {
    const int len = Length();
    if (pos < 0 || pos >= len) return {};
    // A negative n, or one past the end, means up to the end.
    if (n < 0 || n > len - pos) n = len - pos;
    if (pos == 0 && n == len) return *this;
    return NString(Text() + pos, n);
}

NString NString::Between(char open, char close) const {
    int a = Find(open);
    if (a < 0) return {};
    // The first close after the first open: "a(b)c)" gives "b".
    int b = Find(close, a + 1);
    if (b < 0) return {};
    return Mid(a + 1, b - a - 1);
}

// Locates field `index`: [start, end) are its bytes (quotes included),
// nextStart is where the following field would begin (-1 when none).
// start is -1 when the field does not exist.
void NString::FieldBounds(char sep, int index, bool innerQuotes, int& start, int& end, int& nextStart) const {
    const char* p = Text();
    const int len = Length();
    start = end = nextStart = -1;
    if (len == 0) return;
    int pos = 0;
    // With a space separator, blanks and tabs before the first field are skipped and runs of them
    // count as one separator.
    if (sep == ' ')
        while (pos < len && IsBlankOrTab(p[pos])) ++pos;
    if (sep == ' ' && pos >= len) return;
    for (int field = 0;; ++field) {
        int s = pos, e = pos;
        // A quoted field ends at a quote that is followed by the separator or the end, so "x"y",z
        // with ',' has the field "x"y" first.
        if (e < len && IsQuote(p[e])) {
            const char q = p[e];
            int k = e + 1;
            // The closing quote is one followed by the separator or the end.
            while (k < len && !(p[k] == q && (k + 1 == len || p[k + 1] == sep))) ++k;
            e = k < len ? k + 1 : len;
        } else {
            while (e < len && p[e] != sep) {
                // With innerQuotes, a quoted stretch inside an unquoted field hides separators:
                // a"b,c"d,e has a"b,c"d first.
                if (innerQuotes && IsQuote(p[e])) {
                    const char q = p[e];
                    int k = e + 1;
                    while (k < len && p[k] != q) ++k;
                    e = k < len ? k + 1 : len;
                    continue;
                }
                ++e;
            }
        }
        int next = -1;
        if (e < len) { // at a separator
            // Any other separator starts a field right after itself, so "a,,b" has an empty second
            // field and "a," ends with an empty one.
            next = e + 1;
            if (sep == ' ') {
                while (next < len && IsBlankOrTab(p[next])) ++next;
                if (next >= len) next = -1; // trailing blanks start no field
            }
        }
        if (field == index) {
            start = s;
            end = e;
            nextStart = next;
            return;
        }
        // Running out of text before index leaves start at -1.
        if (next < 0) return;
        pos = next;
    }
}

NString NString::FieldRaw(char sep, int index, bool keepQuotes, bool innerQuotes) const {
    int s, e, n;
    FieldBounds(sep, index, innerQuotes, s, e, n);
    if (s < 0) return {};
    NString f = Mid(s, e - s);
    // One leading quote is removed, and the last byte only when it is the same quote.
    if (!keepQuotes && f.Length() > 0 && IsQuote(f[0])) {
        const char q = f[0];
        f.DeleteLeft(1);
        if (f.Length() > 0 && f[f.Length() - 1] == q) f.DeleteRight(1);
    }
    return f;
}

NString NString::Field(char sep, int index) const { return FieldRaw(sep, index, false, false); }

int NString::FieldCount(char sep) const {
    int count = 0;
    int s, e, n;
    // Each round looks up the next index from the start; empty text gives 0.
    for (;;) {
        FieldBounds(sep, count, false, s, e, n);
        if (s < 0) return count;
        ++count;
        if (n < 0) return count;
    }
}

void NString::DeleteField(char sep, int index) {
    int s, e, n;
    FieldBounds(sep, index, false, s, e, n);
    if (s < 0) return;
    // Middle field: goes with the separator after it, so "a,b" without field 0 is "b".
    if (n >= 0) {
        Delete(s, n - s); // the field, its separator and following blanks
        return;
    }
    // Last field: take the separator before it (and blanks) instead.
    int from = s;
    if (from > 0) {
        --from; // the separator
        if (sep == ' ')
            while (from > 0 && IsBlankOrTab(Text()[from - 1])) --from;
    }
    if (sep == ' ') {
        while (e < Length() && IsBlankOrTab(Text()[e])) ++e;
    }
    Delete(from, e - from);
}

// --- searching and testing --------------------------------------------------

int NString::Find(char ch, int from, int count) const {
    const int len = Length();
    if (from < 0) from = 0;
    if (from >= len) return -1;
    // A negative count, or one past the end, searches to the end.
    int stop = count < 0 || count > len - from ? len : from + count;
    const void* hit = std::memchr(Text() + from, ch, static_cast<size_t>(stop - from));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - Text()) : -1;
}

int NString::FindText(const char* text, int from, int count, int* end) const {
    if (!text || !*text) return -1;
    const int n = static_cast<int>(std::strlen(text));
    const int len = Length();
    if (from < 0) from = 0;
    // A match must end inside the window [from, from + count); end receives one past the match.
    int stop = count < 0 || count > len - from ? len : from + count;
    const char* p = Text();
    const char first = Upper(text[0]);
    for (int i = from; i + n <= stop; ++i) {
        if (Upper(p[i]) == first && SameNoCase(p + i, text, n)) {
            if (end) *end = i + n;
            return i;
        }
    }
    return -1;
}

int NString::CountChar(char ch, int count) const {
    // Counts only in the first count bytes; negative means all.
    int stop = count < 0 || count > Length() ? Length() : count;
    int n = 0;
    for (int i = 0; i < stop; ++i)
        if (Text()[i] == ch) ++n;
    return n;
}

bool NString::StartsWith(const char* text, int n) const {
    // Null text matches only an empty prefix.
    if (!text) return n <= 0;
    if (n < 0) n = static_cast<int>(std::strlen(text));
    if (Length() < n) return false;
    return SameNoCase(Text(), text, n);
}

bool NString::EndsWith(const char* text, int n) const {
    if (!text) return n <= 0;
    const int tl = static_cast<int>(std::strlen(text));
    if (n < 0) n = tl;
    if (Length() < n || tl < n) return false;
    // Compares the last n bytes of both texts, ignoring case.
    return SameNoCase(Text() + Length() - n, text + tl - n, n);
}

bool NString::IsDigits() const {
    // Empty text passes, as in IsBlank.
    for (char c : View())
        if (c < '0' || c > '9') return false;
    return true;
}

bool NString::IsBlank() const {
    for (char c : View())
        if (c != ' ') return false;
    return true;
}

uint32_t NString::BigEndianAt(int pos, int count) const {
    uint32_t v = 0;
    if (count > 4) count = 4;
    // Up to 4 bytes, first byte most significant: bytes 0x01 0x02 give 0x0102.
    for (int i = 0; i < count; ++i) v = (v << 8) | static_cast<unsigned char>((*this)[pos + i]);
    return v;
}

int NString::CompareNoCase(std::string_view a, std::string_view b) { return CompareBytes(a, b, true); }
int NString::Compare(std::string_view a, std::string_view b) { return CompareBytes(a, b, false); }

// --- numbers to text --------------------------------------------------------

namespace {

// Digits of magnitude with a point `decimals` digits from the right and at
// least one digit before it.
// Writes the digits of magnitude with a point `decimals` digits from the
// right and at least one digit before it; returns the number of bytes.
int WriteScaledDigits(char* out, bool negative, uint64_t magnitude, int decimals) {
    char digits[32];
    int n = 0;
    do {
        // Digits are gathered least significant first.
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (decimals < 0) decimals = 0;
    if (decimals > 28) decimals = 28;
    while (n < decimals + 1) digits[n++] = '0';
    int w = 0;
    if (negative) out[w++] = '-';
    for (int i = n - 1; i >= 0; --i) {
        if (decimals > 0 && i == decimals - 1) out[w++] = '.';
        out[w++] = digits[i];
    }
    return w;
}

NString ScaledDigits(bool negative, uint64_t magnitude, int decimals) {
    char out[NString::kNumberRoom];
    return NString(out, WriteScaledDigits(out, negative, magnitude, decimals));
}

NString HexDigits(bool negative, uint64_t magnitude, int digits) {
    // Lower-case digits; a minus sign precedes the magnitude instead of two's complement, so
    // Hex(-255, 0) gives "-ff".
    static const char kHex[] = "0123456789abcdef";
    char buf[20];
    int n = 0;
    if (digits <= 0) {
        do {
            buf[n++] = kHex[magnitude & 15];
            magnitude >>= 4;
        } while (magnitude);
    } else {
        // A fixed width keeps only the low nibbles and pads with zeros: 0x1234 with 2 digits gives
        // "34".
        if (digits > 16) digits = 16;
        for (int i = 0; i < digits; ++i) {
            buf[n++] = kHex[magnitude & 15];
            magnitude >>= 4;
        }
    }
    char out[20];
    int w = 0;
    if (negative) out[w++] = '-';
    while (n) out[w++] = buf[--n];
    return NString(out, w);
}

// Negating in unsigned arithmetic handles INT64_MIN, giving 9223372036854775808.
uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

} // namespace

NString NString::FromInt(int32_t value, int decimals) { return FromInt64(value, decimals); }

int NString::WriteInt64(char* out, int64_t value, int decimals) {
    return WriteScaledDigits(out, value < 0, Magnitude(value), decimals);
}

NString NString::FromInt64(int64_t value, int decimals) {
    return ScaledDigits(value < 0, Magnitude(value), decimals);
}

NString NString::FromDouble(double value, int decimals) {
    // The value is already scaled: rounding is half away from zero, and the point then goes
    // decimals digits from the right, so 1234.6 with 2 decimals gives "12.35".
    const double rounded = value < 0 ? value - 0.5000001 : value + 0.5000001;
    if (rounded != rounded) return ScaledDigits(false, 0, decimals); // NaN
    // Just below INT64_MAX, so the cast to int64 in the last line stays defined.
    const double limit = 9.2e18;
    if (rounded >= limit || rounded <= -limit) {
        // Beyond 64 bits: the double's own integer digits.
        char buf[400];
        int n = std::snprintf(buf, sizeof buf, "%.0f", std::trunc(rounded < 0 ? -rounded : rounded));
        NString out;
        if (rounded < 0) out.Append('-');
        for (int i = 0; i < n; ++i) {
            if (decimals > 0 && n - i == decimals) out.Append('.');
            out.Append(buf[i]);
        }
        return out;
    }
    return FromInt64(static_cast<int64_t>(rounded), decimals);
}

NString NString::Hex(int32_t value, int digits) {
    return HexDigits(value < 0, Magnitude(value), digits);
}

NString NString::Hex64(int64_t value, int digits) {
    return HexDigits(value < 0, Magnitude(value), digits);
}

// --- text to numbers --------------------------------------------------------

namespace {

// Shared scanner: magnitude digits scaled to `decimals`, sign, bytes read.
template <typename T>
T ScanNumber(const char* text, int count, int decimals, int* end) {
    T value = 0;
    bool negative = false, point = false;
    int fraction = 0;
    int i = 0;
    if (!text) {
        if (end) *end = 0;
        return 0;
    }
    auto more = [&] { return count > 0 ? i < count : text[i] != 0; };
    // One leading '$' is skipped; spaces and commas are ignored anywhere.
    if (more() && text[i] == '$') ++i;
    for (; more(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',') continue;
        if (c == '+' || c == '-') {
            // Each sign byte sets the sign, the last one winning.
            negative = c == '-';
            continue;
        }
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // Any other byte, including a second point, ends the scan; end receives its index.
        if (c < '0' || c > '9') break;
        if (point) {
            // Extra decimals are cut, not rounded, and missing ones padded: "$1,234.5" with 2
            // decimals gives 123450.
            if (fraction >= decimals) continue; // surplus decimals are cut
            ++fraction;
        }
        value = value * 10 + (c - '0');
    }
    for (; fraction < decimals; ++fraction) value = value * 10;
    if (end) *end = i;
    return negative ? -value : value;
}

} // namespace

int32_t ToInt(const char* text, int count, int decimals, int* end) {
    // The 64-bit result keeps only its low 32 bits, reinterpreted as signed.
    return static_cast<int32_t>(static_cast<uint32_t>(ScanNumber<uint64_t>(text, count, decimals, end)));
}

int64_t ToInt64(const char* text, int count, int decimals, int* end) {
    return static_cast<int64_t>(ScanNumber<uint64_t>(text, count, decimals, end));
}

double ToDouble(const char* text, int count, int decimals, int* end) {
    return ScanNumber<double>(text, count, decimals, end);
}

uint32_t HexToInt(const char* text, int count) {
    uint32_t v = 0;
    if (!text) return 0;
    // A positive count limits the bytes read; otherwise it reads up to the terminator. It stops at
    // the first non-hex byte, and past 8 digits the high ones shift out.
    for (int i = 0; count > 0 ? i < count : text[i] != 0; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

std::vector<NString> SplitLines(const NString& text) {
    std::vector<NString> lines;
    int start = 0;
    const int length = text.Length();
    while (start < length) {
        int end = text.Find('\n', start);
        if (end < 0) end = length;
        NString line = text.Mid(start, end - start);
        // Lines split at LF lose one trailing CR; a final LF adds no empty line, so "a\r\nb\n"
        // gives "a" and "b", and empty text gives none.
        if (line.EndsWith("\r")) line.DeleteRight(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
