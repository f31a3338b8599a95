/*
 * Moves server text between UTF-8 and Windows-1252. IsUtf8 decides which one a text is.
 * ServerTextToUtf8 passes UTF-8 through and widens any other text byte by byte, and
 * Utf8ToWindows1252 narrows, writing "?" for what the code page lacks. Both directions share the
 * kHigh table for bytes 0x80-0x9F. CharacterCount and LeftCharacters count by the same rule: UTF-8
 * sequences when the whole text is valid, otherwise bytes.
 */
#include "base/CodePage.h"

namespace {

// Windows-1252 bytes 0x80-0x9F; the other bytes are the Latin-1 characters
// of the same number.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The length of the UTF-8 sequence that starts with this byte (1 for bytes
// that start none).
int SequenceLength(unsigned char c) {
    // Lenient by design: continuation bytes count as 1, 0xC0 and 0xC1 as 2, and everything from
    // 0xF0 up as 4. The strict checks are left to IsUtf8.
    if (c >= 0xF0) return 4;
    if (c >= 0xE0) return 3;
    if (c >= 0xC0) return 2;
    return 1;
}

} // namespace

bool IsUtf8(const char* text, int32_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int32_t i = 0;
    while (i < length) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t code;
        // 0xC0 and 0xC1 would always start an overlong form, and lead bytes from 0xF5 up would
        // exceed U+10FFFF, so those fall through to false.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the text, or one lacking a 10xxxxxx continuation
            // byte, makes the whole text invalid.
            if (i + k >= length || (p[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
        // For example, ED A0 80 decodes to 0xD800 and fails here.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

char32_t Windows1252Char(unsigned char byte) { return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte; }

unsigned char Windows1252Byte(char32_t character) {
    // ASCII and 0xA0-0xFF are the same number in both sets. Only other characters search the
    // table.
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) return static_cast<unsigned char>(character);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == character) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

NString ServerTextToUtf8(const NString& text) {
    if (IsUtf8(text)) return text;
    NString out;
    for (int32_t i = 0; i < text.Length(); ++i) {
        const char32_t code = Windows1252Char(static_cast<unsigned char>(text[i]));
        // Every code here is a byte value or a table entry below 0x10000, so at most three UTF-8
        // bytes are needed. For example, byte 0xE9 gives C3 A9.
        if (code < 0x80) {
            out.Append(static_cast<char>(code));
        } else if (code < 0x800) {
            out.Append(static_cast<char>(0xC0 | (code >> 6)));
            out.Append(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.Append(static_cast<char>(0xE0 | (code >> 12)));
            out.Append(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.Append(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

NString Utf8ToWindows1252(const NString& text) {
    NString out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.Text());
    const int32_t length = text.Length();
    for (int32_t i = 0; i < length;) {
        const int n = SequenceLength(p[i]);
        // The mask 0x7F >> n keeps the lead byte's payload: 0x1F for n=2, 0x0F for n=3 and 0x07
        // for n=4.
        char32_t code = n == 1 ? p[i] : p[i] & (0x7F >> n);
        int k = 1;
        // Stops early at the end of the text or at the first byte that is not a continuation byte.
        for (; k < n && i + k < length && (p[i + k] & 0xC0) == 0x80; ++k) code = (code << 6) | (p[i + k] & 0x3F);
        const unsigned char byte = k == n ? Windows1252Byte(code) : 0;
        // A sequence cut short, or a character the code page lacks, becomes "?". A real NUL
        // character is kept as a 0 byte.
        out.Append(byte != 0 || code == 0 ? static_cast<char>(byte) : '?');
        // Advances only past the bytes consumed, so the byte that cut a sequence short is read
        // again as a new start.
        i += k;
    }
    return out;
}

int32_t CharacterCount(const NString& text) {
    // Text that is not UTF-8 counts one character per byte. Otherwise every byte that is not a
    // continuation byte starts a character, so C3 A9 counts as 1.
    if (!IsUtf8(text)) return text.Length();
    int32_t n = 0;
    for (char c : text.View())
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

NString LeftCharacters(const NString& text, int32_t count) {
    if (count <= 0) return NString();
    if (!IsUtf8(text)) return text.Length() > count ? text.Left(count) : text;
    int32_t chars = 0;
    for (int32_t i = 0; i < text.Length(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Cuts at the lead byte of character count+1. For example, "aéb" with count 2 returns the
        // first 3 bytes, "aé".
        if (chars == count) return text.Left(i);
        ++chars;
    }
    return text;
}
