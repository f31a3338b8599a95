#pragma once
// The few pieces of SQL text handling the gateway needs: cleaning a
// statement, matching its leading keywords, and splitting select and delete
// statements into tokens.

#include "base/NString.h"

#include <vector>

namespace gateway {

// Trailing ";", blanks and new lines removed; new-line characters (CR, LF)
// and tabs outside quotes (', ", `) become spaces.
NString CleanStatement(const NString& text);

// Whether text starts with the words of `words` (single spaces in words
// match runs of blanks; letters compare without case) followed by a blank
// or the end. On a match *rest receives the text after them, without the
// blanks that follow.
bool StartsWithWords(const NString& text, const char* words, NString* rest = nullptr);

// One token of a select or delete statement.
struct SqlToken {
    NString text;       // quotes kept
    bool comma = false; // a comma followed the token
};

// Splits at blanks and commas; quoted text (', ", `) stays in its token.
// An unterminated quote runs to the end.
std::vector<SqlToken> Tokenize(const NString& text);

// A name or value without its quotes: `name`, 'text' (backslash escapes and
// doubled quotes resolved), "text". Unquoted text comes back as it is.
// quoted tells whether the text was in single or double quotes.
NString Unquote(const NString& text, bool* quoted = nullptr);

// Splits "a.b" at its first dot outside back quotes; false when there is none.
bool SplitQualified(const NString& text, NString& first, NString& second);

// A numeric literal, [+|-]digits[.digits][(e|E)[+|-]digits] with at least
// one digit before the exponent and blanks allowed around it, taken exactly
// as a whole number scaled by 10^decimals (12.5 with two decimals is 1250).
enum class SqlNumber {
    kNotANumber,
    kExact,    // scaled holds the value
    kBetween,  // non-zero digits beyond the decimals: between two scaled values
    kTooLarge, // beyond the signed 64-bit range
};
SqlNumber ScaleNumber(const NString& text, int decimals, int64_t& scaled);

// Whether text matches a LIKE pattern: % any run of characters, _ one
// character (one byte), a backslash takes the next character as it is;
// letters compare without case.
bool Like(const NString& text, const NString& pattern);

} // namespace gateway
