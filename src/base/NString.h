#pragma once
// NString: the program's one string type.
//
// A handle to a shared, reference-counted buffer of 8-bit text (bytes, no
// character-set awareness) with a kept length and a NUL-terminated view.
// Copies share the buffer; every modifying operation detaches first. The
// empty string owns nothing. Comparisons between strings ignore ASCII case
// and trailing blanks.
//
// Appends are amortised O(1): a private buffer grows geometrically, so a text
// built by millions of one-byte appends is copied O(log n) times.

#include <cstdint>
#include <string_view>
#include <vector>

class NString {
public:
    NString() = default;
    NString(const char* text);                       // up to the NUL; null gives ""
    NString(const char* bytes, int count);           // exactly count bytes (may hold NUL)
    NString(int count, char ch);                     // count copies of ch
    NString(const char* text, char open, char close); // after the first open up to the last close
    NString(std::string_view bytes);
    NString(const NString& other);
    NString(NString&& other) noexcept : rec_(other.rec_) { other.rec_ = nullptr; }
    ~NString() {
        if (rec_) Release();
    }
    NString& operator=(const NString& other);
    NString& operator=(NString&& other) noexcept;
    NString& operator=(const char* text);

    // --- core ---------------------------------------------------------------
    int Length() const { return rec_ ? rec_->length : 0; }
    bool IsEmpty() const { return Length() == 0; }
    // NUL-terminated view; valid until this string is next modified.
    const char* Text() const { return rec_ ? rec_->data : ""; }
    std::string_view View() const { return {Text(), static_cast<size_t>(Length())}; }
    // The byte at pos, or 0 outside the text.
    char operator[](int pos) const { return pos >= 0 && pos < Length() ? rec_->data[pos] : 0; }
    // Length 0. A private buffer keeps its storage; a shared one is let go.
    void Clear();
    // Makes room for count more bytes at the end and returns a pointer to them
    // (zeroed, NUL after them); the length grows by count. count = -1 takes all
    // the free room there is (at least 99999 bytes). own asks for the whole
    // text in one private block (it always is; kept for callers' intent).
    char* Allocate(int count, bool own = false);
    // As Allocate, but the new bytes are left as they are (the NUL after them
    // is written): for callers that fill every byte, such as socket reads.
    char* AllocateUnfilled(int count);
    // Writable pointer to the whole private text (detaches first).
    char* Data();
    // Number of handles sharing this text's buffer (0 for the empty string).
    int ShareCount() const { return rec_ ? rec_->refs : 0; }

    // --- kept texts ---------------------------------------------------------
    // A kept text lives in memory that its owner gives up as a whole (an XML
    // document keeps the texts it parsed that way). Its handles never free
    // it, and a copy of a handle gets a buffer of its own, so no text outlives
    // that memory through a copy; only the handles the owner makes with Alias
    // share it, and the owner drops them with the memory.
    //
    // The bytes (a multiple of 8) a kept text of count bytes takes.
    static size_t KeptRoom(int count);
    // A kept text of bytes made in room (KeptRoom(bytes.size()) bytes,
    // 8-aligned), with its entity and character references decoded when
    // unescape is set.
    static NString Keep(void* room, std::string_view bytes, bool unescape = false);
    bool IsKept() const { return rec_ && rec_->refs == kKept; }
    // Another handle on the same kept text; for any other text, a copy.
    NString Alias() const {
        if (!IsKept()) return *this;
        NString alias;
        alias.rec_ = rec_;
        return alias;
    }

    // --- appending and editing ---------------------------------------------
    NString& Append(const char* text);
    NString& Append(const char* bytes, int count);
    NString& Append(const NString& other);
    NString& Append(std::string_view bytes) { return Append(bytes.data(), static_cast<int>(bytes.size())); }
    NString& Append(char ch) {
        if (rec_ && rec_->refs == 1 && rec_->length + 1 < rec_->capacity) {
            // An unsigned copy of the length lets consecutive appends overlap
            // (a sign-extending reload of the stored length serialises them).
            const auto n = static_cast<uint32_t>(rec_->length);
            rec_->data[n] = ch;
            rec_->data[n + 1] = 0;
            rec_->length = static_cast<int32_t>(n + 1);
            return *this;
        }
        return Append(&ch, 1);
    }
    NString& operator+=(const NString& other) { return Append(other); }
    NString& operator+=(const char* text) { return Append(text); }
    NString& operator+=(char ch) { return Append(ch); }
    NString& AppendChars(int count, char ch);
    NString& AppendNumber(int value);
    void Insert(int pos, const char* bytes, int count);
    void SetLength(int n, char fill = ' ');
    void DeleteLeft(int n);
    void DeleteRight(int n);
    void Delete(int pos, int n);
    void TrimLeft();
    void TrimRight();
    void Compact();
    void TrimLeftWhite();
    void TrimRightWhite();
    void ReplaceChar(char from, char to);
    void RemoveChar(char ch);
    void Replace(const char* oldText, const char* newText);

    // --- extraction ----------------------------------------------------------
    NString Left(int n) const;
    NString Right(int n) const;
    NString Mid(int pos, int n = -1) const;
    NString Between(char open, char close) const;
    NString Field(char sep, int index) const;
    NString FieldRaw(char sep, int index, bool keepQuotes, bool innerQuotes = false) const;
    int FieldCount(char sep) const;
    void DeleteField(char sep, int index);

    // --- searching and testing ----------------------------------------------
    int Find(char ch, int from = 0, int count = -1) const;
    int FindText(const char* text, int from = 0, int count = -1, int* end = nullptr) const;
    int CountChar(char ch, int count = -1) const;
    bool StartsWith(const char* text, int n = -1) const;
    bool EndsWith(const char* text, int n = -1) const;
    bool IsDigits() const;
    bool IsBlank() const;
    uint32_t BigEndianAt(int pos, int count) const;

    // --- comparison ---------------------------------------------------------
    // Byte order as signed 8-bit values; a longer text equals a shorter one when
    // the rest is only spaces. CompareNoCase folds a-z to A-Z first.
    static int CompareNoCase(std::string_view a, std::string_view b);
    static int Compare(std::string_view a, std::string_view b);
    int CompareNoCase(const NString& other) const { return CompareNoCase(View(), other.View()); }
    int Compare(const NString& other) const { return Compare(View(), other.View()); }
    friend bool operator==(const NString& a, const NString& b) { return CompareNoCase(a.View(), b.View()) == 0; }
    friend bool operator==(const NString& a, const char* b) { return CompareNoCase(a.View(), b ? b : "") == 0; }
    friend bool operator<(const NString& a, const NString& b) { return CompareNoCase(a.View(), b.View()) < 0; }
    friend bool operator>(const NString& a, const NString& b) { return CompareNoCase(a.View(), b.View()) > 0; }
    friend bool operator<(const NString& a, const char* b) { return CompareNoCase(a.View(), b ? b : "") < 0; }
    friend bool operator>(const NString& a, const char* b) { return CompareNoCase(a.View(), b ? b : "") > 0; }
    // Exact byte equality (case and trailing blanks count).
    bool SameBytes(const NString& other) const { return View() == other.View(); }

    // --- numbers to text ------------------------------------------------------
    static NString FromInt(int32_t value, int decimals = 0);
    static NString FromInt64(int64_t value, int decimals = 0);
    // FromInt64's text written into out (at least kNumberRoom bytes, no NUL);
    // returns its length. For callers that must not allocate.
    static constexpr int kNumberRoom = 40;
    static int WriteInt64(char* out, int64_t value, int decimals = 0);
    static NString FromDouble(double value, int decimals = 0);
    static NString Hex(int32_t value, int digits = 0);
    static NString Hex64(int64_t value, int digits = 0);

    // --- encodings and compression (Encodings.cpp) ----------------------------
    // Appends source with the five XML entities.
    NString& XmlEscape(const NString& source);
    // The entity XmlEscape writes for c, or null when c stands for itself.
    static const char* XmlEntity(char c);
    // Decodes entity and character references in place.
    void XmlUnescape();
    // Decodes the references of t[0, n) in place; returns the new length.
    static int XmlUnescape(char* t, int n);
    // Line ends turned into single CRs.
    NString ToCr() const;
    // Broken into lines of at most width bytes.
    NString WordWrap(int width) const;
    // Enclosing quotes removed and backslash escapes resolved.
    NString Unquote() const;
    // zlib stream of the text into result; on failure result is empty and the
    // result is false, or with fatal set the process ends through FatalError.
    bool Deflate(NString& result, bool fatal = false) const;
    // With a limit above 0, a stream that inflates to more than limit bytes
    // fails (zlib's memory error, -4), and *tooLong (when given) says so.
    bool Inflate(NString& result, bool fatal = false, int64_t limit = 0, bool* tooLong = nullptr) const;

private:
    struct Record {
        int32_t refs;     // handles sharing this record, 1..kMaxShare
        int32_t capacity; // bytes in data
        int32_t length;   // text bytes in data (a NUL follows)
        char data[1];
    };
    static constexpr int kMaxShare = 127;
    static constexpr int kKept = INT32_MAX; // refs of a kept text: never counted

    void Release();
    // Makes the record private with room for at least `need` text bytes.
    void Reserve(int need);
    static Record* NewRecord(int capacity);
    void FieldBounds(char sep, int index, bool innerQuotes, int& start, int& end, int& nextStart) const;

    Record* rec_ = nullptr;
};

// The lines of a text, split at LF; a CR before the LF is dropped. A last line
// without LF counts; an empty text has no lines.
std::vector<NString> SplitLines(const NString& text);

inline NString operator+(const NString& a, const NString& b) {
    NString r(a);
    r.Append(b);
    return r;
}
inline NString operator+(const NString& a, const char* b) {
    NString r(a);
    r.Append(b);
    return r;
}

// Text to numbers. count = 0 (or negative) reads up to the first byte that is
// not part of a number. One leading "$" is skipped; spaces and commas are
// ignored; "+"/"-" set the sign wherever they occur; the result is scaled to
// `decimals` implied decimals (surplus digits cut). end, when given, receives
// the number of bytes read.
int32_t ToInt(const char* text, int count = 0, int decimals = 0, int* end = nullptr);
int64_t ToInt64(const char* text, int count = 0, int decimals = 0, int* end = nullptr);
double ToDouble(const char* text, int count = 0, int decimals = 0, int* end = nullptr);
uint32_t HexToInt(const char* text, int count = 0);
inline int32_t ToInt(const NString& text, int decimals = 0) { return ToInt(text.Text(), text.Length(), decimals); }
inline int64_t ToInt64(const NString& text, int decimals = 0) { return ToInt64(text.Text(), text.Length(), decimals); }
