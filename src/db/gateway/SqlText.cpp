/*
 * Lexical helpers for the gateway's statements: normalizing a statement's text, matching leading
 * keywords, splitting into tokens, unquoting literals and identifiers, scaling decimal literals to
 * fixed-point integers, splitting qualified names, and LIKE matching. CleanStatement, Tokenize and
 * Unquote treat single, double and back quotes as delimiters, honour backslash escapes except
 * inside back quotes, and never split or rewrite text inside a quoted part. The functions share no
 * state.
 */
#include "db/gateway/SqlText.h"

#include <string>

namespace gateway {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

} // namespace

// Quoted parts are copied unchanged. Outside them, tabs and line breaks become spaces. Blanks and
// semicolons are then trimmed from the end in any mix, and blanks from the start, so "show tables
// ; \n" becomes "show tables".
NString CleanStatement(const NString& text) {
    NString out;
    char quote = 0;
    const int n = text.Length();
    for (int i = 0; i < n; ++i) {
        char c = text[i];
        if (quote) {
            // The escape and the character after it are copied as a pair, so \' inside '...' does
            // not close the quote; back-quoted names have no escapes.
            if (c == '\\' && quote != '`' && i + 1 < n) {
                out.Append(c);
                out.Append(text[++i]);
                continue;
            }
            if (c == quote) quote = 0;
        } else if (IsQuote(c)) {
            quote = c;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            c = ' ';
        }
        out.Append(c);
    }
    int end = out.Length();
    while (end > 0 && (IsBlank(out[end - 1]) || out[end - 1] == ';')) --end;
    int start = 0;
    while (start < end && IsBlank(out[start])) ++start;
    return out.Mid(start, end - start);
}

// A space in words matches a run of one or more blanks, and letters compare without case; blanks
// before text are not skipped. ("SHOW  FULL fields from t", "show full fields") gives rest "from
// t".
bool StartsWithWords(const NString& text, const char* words, NString* rest) {
    int i = 0;
    const int n = text.Length();
    for (const char* w = words; *w; ++w) {
        if (*w == ' ') {
            if (i >= n || !IsBlank(text[i])) return false;
            while (i < n && IsBlank(text[i])) ++i;
            continue;
        }
        if (i >= n || Upper(text[i]) != Upper(*w)) return false;
        ++i;
    }
    // The match must end at a word boundary, so "show tablesx" does not start with "show tables".
    if (i < n && !IsBlank(text[i])) return false;
    while (i < n && IsBlank(text[i])) ++i;
    if (rest) *rest = text.Mid(i);
    return true;
}

// Splits at blanks and commas. A comma sets the previous token's comma flag instead of becoming a
// token, so "a, b" gives {a, comma} and {b}, and "a,,b" gives no empty token. A quoted run stays
// in the token with its quotes and joins the characters around it: a'b c' is one token.
std::vector<SqlToken> Tokenize(const NString& text) {
    std::vector<SqlToken> tokens;
    NString current;
    bool inToken = false;
    const auto finish = [&](bool comma) {
        if (inToken) {
            tokens.push_back({current, comma});
        } else if (comma && !tokens.empty()) {
            tokens.back().comma = true;
        }
        current.Clear();
        inToken = false;
    };
    const int n = text.Length();
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (IsQuote(c)) {
            inToken = true;
            current.Append(c);
            for (++i; i < n; ++i) {
                const char q = text[i];
                current.Append(q);
                if (q == '\\' && c != '`' && i + 1 < n) {
                    current.Append(text[++i]);
                    continue;
                }
                if (q == c) {
                    // A doubled quote is kept as both characters, leaving the decoding to Unquote.
                    if (i + 1 < n && text[i + 1] == c) { // doubled quote
                        current.Append(text[++i]);
                        continue;
                    }
                    break;
                }
            }
            continue;
        }
        if (IsBlank(c)) {
            finish(false);
            continue;
        }
        if (c == ',') {
            finish(true);
            continue;
        }
        inToken = true;
        current.Append(c);
    }
    finish(false);
    return tokens;
}

// Text not starting with a quote is returned as is. Decoding stops at the first closing quote that
// is not doubled, and anything after it is ignored, so 'it''s' gives it's. quoted is true only for
// ' and ", not for a back-quoted identifier.
NString Unquote(const NString& text, bool* quoted) {
    if (quoted) *quoted = false;
    const int n = text.Length();
    if (n == 0 || !IsQuote(text[0])) return text;
    const char q = text[0];
    if (quoted) *quoted = q != '`';
    NString out;
    int i = 1;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c == q) {
            if (i + 1 < n && text[i + 1] == q) {
                out.Append(q);
                ++i;
                continue;
            }
            break;
        }
        if (c == '\\' && q != '`' && i + 1 < n) {
            const char e = text[++i];
            switch (e) {
            case '0': out.Append('\0'); break;
            case 'n': out.Append('\n'); break;
            case 'r': out.Append('\r'); break;
            case 't': out.Append('\t'); break;
            case 'Z': out.Append('\x1a'); break;
            default: out.Append(e); break;
            }
            continue;
        }
        out.Append(c);
    }
    return out;
}

// scaled is the value times 10^decimals when that is an integer. For "12.50" with 2 decimals:
// digits 1250 and power -2, trailing zero stripped to 125 and -1, plus 2 gives 1, so 1250. For
// "1.234" with 2 decimals the power ends at -1, which gives kBetween.
SqlNumber ScaleNumber(const NString& text, int decimals, int64_t& scaled) {
    scaled = 0;
    const int n = text.Length();
    int i = 0;
    while (i < n && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // The significant digits without leading zeros, and the power of ten
    // that scales them to the value.
    std::string digits;
    int64_t power = 0;
    int count = 0;
    bool point = false;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            ++count;
            if (point) --power;
            if (!digits.empty() || c != '0') digits += c;
        } else {
            break;
        }
    }
    if (count == 0) return SqlNumber::kNotANumber;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        int64_t exponent = 0;
        const int first = i;
        // Past a million the value is far beyond any field either way.
        for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
            if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
        if (i == first) return SqlNumber::kNotANumber;
        power += negativeExponent ? -exponent : exponent;
    }
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n) return SqlNumber::kNotANumber;
    // Only zeros were read (such as "0.00" or "-0"), so the value is exactly 0.
    if (digits.empty()) return SqlNumber::kExact; // zero
    while (digits.back() == '0') {
        digits.pop_back();
        ++power;
    }
    power += decimals;
    if (power < 0) return SqlNumber::kBetween;
    // A magnitude of at most 19 digits is below 10^19, which is less than 2^64. The sign-dependent
    // limit below still admits -9223372036854775808.
    if (static_cast<int64_t>(digits.size()) + power > 19) return SqlNumber::kTooLarge;
    // At most 19 digits: the magnitude fits an unsigned 64-bit number.
    uint64_t magnitude = 0;
    for (char c : digits) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    for (int64_t k = 0; k < power; ++k) magnitude *= 10;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return SqlNumber::kTooLarge;
    scaled = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return SqlNumber::kExact;
}

// Splits at the first dot outside back quotes: `my.db`.t gives first my.db and second t. Only
// first is unquoted. Without such a dot it returns false and leaves both outputs untouched.
bool SplitQualified(const NString& text, NString& first, NString& second) {
    bool inBack = false;
    for (int i = 0; i < text.Length(); ++i) {
        const char c = text[i];
        if (c == '`') inBack = !inBack;
        if (c == '.' && !inBack) {
            first = Unquote(text.Left(i));
            second = text.Mid(i + 1);
            return true;
        }
    }
    return false;
}

// % matches any run and _ matches one character; a backslash makes the next pattern character
// literal (a trailing backslash is itself literal). ASCII letters compare without case. On a
// mismatch the match resumes just after the last %, with the text start moved on by one.
bool Like(const NString& text, const NString& pattern) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Iterative matching with one remembered % (no backtracking blow-up).
    const int n = text.Length(), m = pattern.Length();
    int t = 0, p = 0, starP = -1, starT = 0;
    while (t < n) {
        if (p < m && pattern[p] == '%') {
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < m) {
            const bool escaped = pattern[p] == '\\' && p + 1 < m;
            const char want = escaped ? pattern[p + 1] : pattern[p];
            if ((!escaped && want == '_') || fold(want) == fold(text[t])) {
                p += escaped ? 2 : 1;
                ++t;
                continue;
            }
        }
        if (starP < 0) return false;
        p = starP;
        t = ++starT;
    }
    while (p < m && pattern[p] == '%') ++p;
    return p == m;
}

} // namespace gateway
