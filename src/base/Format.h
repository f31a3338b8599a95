#pragma once
// Format: the program's printf-like builder of NString texts.
//
// The format text is copied byte by byte except for directives. A directive
// is "%", any number of modifiers, and a conversion letter:
//
//   modifiers  (x)  fill character x (default space)
//              digits  width, or precision after "."
//              *    width or precision taken from the next argument (an
//                   integer of at most 32 bits)
//              <    pad on the right            >  right-justify s, p, c, d
//              +    plus sign for non-negative numbers; after a width or
//                   precision the sign is also written after the number
//              -    after a width or precision: sign after the number
//              ,    thousands commas            $  "$" before the number
//              x    hexadecimal (no decimals) for i, l, w, f
//              b e m  for s, p: trim leading / trailing / both and collapse
//                   runs of spaces
//   conversions l i  integer of at most 32 bits, precision = implied
//                   decimals of the integer
//              w    integer of up to 64 bits, the same
//              f    float or double rounded to an integer (halves away
//                   from zero)
//              s    NString, as a const NString& or a const NString*
//              p    const char* (NUL-terminated)
//              c    character (an integer of at most 32 bits); with a fill
//                   character the fill is repeated and no argument is taken
//              d    date (an integer of at most 32 bits), written by DateText
//              D t  nothing (no argument)
//   A null pointer (or nullptr) for s or p writes an empty text. Enums count
//   as integers of their size.
//
// Every other byte inside a directive is ignored, "%" included: there is no
// escape for a literal percent sign. A format that ends inside a directive
// ends the output there. Output is never cut to the width.
//
// Examples: Format("%(0)4l-%(0)2l-%(0)2l", 2024, 3, 9) is "2024-03-09";
// Format("%,.2l", 987654321) is "9,876,543.21"; Format("%6-l", -42) is
// "   42-"; Format("%s=%p", name, "x") with an NString name.
//
// Checked at compile time: the format of Format must be a constant (a string
// literal, or a constexpr text) and is read while compiling against the types
// of the arguments. An argument that does not fit its directive, a missing
// argument or one too many, and an argument of a type Format does not take
// (std::string, a 64-bit integer for l) stop the build; the compiler names
// the check that failed, as in
//   Format("%s", 5)    call to non-constexpr function
//                      'FormatArgumentDoesNotFitItsDirective()'
//   Format("%l")       ... 'FormatNeedsMoreArguments()'
//   Format("x", 1)     ... 'FormatHasMoreArgumentsThanDirectives()'
// tests/base/compile_fail/format_arguments.cpp holds such calls, and the
// tests FormatCompileCheck.* compile each and expect it to fail this way.
//
// A format known only at run time goes through FormatRuntime, which applies
// the same rules while formatting: a directive whose argument is missing or
// of the wrong kind writes nothing (that argument is still used up), and
// arguments left over are ignored. Nothing is ever read as a type it is not.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/NString.h"

namespace format_detail {

// What an argument is, as the directives see it.
enum class Kind : uint8_t { kNone, kInt32, kInt64, kDouble, kString, kText, kNull };

template <typename T>
constexpr Kind KindOf() {
    using U = std::remove_cv_t<std::decay_t<T>>;
    if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) return sizeof(U) <= 4 ? Kind::kInt32 : Kind::kInt64;
    else if constexpr (std::is_floating_point_v<U>) return Kind::kDouble;
    else if constexpr (std::is_same_v<U, NString> || std::is_same_v<U, const NString*> || std::is_same_v<U, NString*>)
        return Kind::kString;
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) return Kind::kText;
    else if constexpr (std::is_same_v<U, std::nullptr_t>) return Kind::kNull;
    else return Kind::kNone;
}

// The argument a conversion letter takes (kNone: none).
constexpr Kind Takes(char conversion, bool fillGiven) {
    switch (conversion) {
    case 'l': case 'i': case 'd': return Kind::kInt32;
    case 'c': return fillGiven ? Kind::kNone : Kind::kInt32;
    case 'w': return Kind::kInt64;
    case 'f': return Kind::kDouble;
    case 's': return Kind::kString;
    case 'p': return Kind::kText;
    default: return Kind::kNone; // D, t
    }
}

// Whether an argument of kind `have` serves a directive that takes `want`.
constexpr bool Fits(Kind want, Kind have) {
    switch (want) {
    case Kind::kInt32: return have == Kind::kInt32;
    case Kind::kInt64: return have == Kind::kInt32 || have == Kind::kInt64;
    case Kind::kDouble: return have == Kind::kDouble;
    case Kind::kString: return have == Kind::kString || have == Kind::kNull;
    case Kind::kText: return have == Kind::kText || have == Kind::kNull;
    default: return false;
    }
}

// Everything the modifiers of one directive set.
struct Directive {
    char fill = ' ';
    bool fillGiven = false;
    int width = -1;      // -1: not given
    int precision = -1;  // -1: not given
    bool left = false;   // <
    bool right = false;  // >
    bool plus = false;   // +
    bool trailing = false;
    bool commas = false; // ,
    bool dollar = false; // $
    bool hex = false;    // x
    bool trimLeading = false;
    bool trimTrailing = false;
    bool collapse = false;
};

// Widths written as digits saturate here instead of overflowing.
constexpr int kMaxWidth = 100000000;

// Reads one directive from p (just after its "%") through its conversion
// letter, which it returns with p after it; 0 when the format ends inside
// the directive. star() gives the value of each "*". Both the compile-time
// check and the formatter read directives with this one function, so they
// agree on which arguments a format uses.
template <typename Star>
constexpr char ReadDirective(const char*& p, Directive& dir, Star&& star) {
    bool inPrecision = false;
    bool sizeSeen = false; // a width or precision was given
    for (;; ++p) {
        const char c = *p;
        if (c == 0) return 0;
        if (c == '(') {
            if (!p[1]) return 0;
            dir.fill = p[1];
            dir.fillGiven = true;
            p += 2;
            while (*p && *p != ')') ++p;
            if (!*p) return 0;
        } else if (c >= '0' && c <= '9') {
            int& target = inPrecision ? dir.precision : dir.width;
            if (target < 0) target = 0;
            if (target < kMaxWidth) target = target * 10 + (c - '0');
            sizeSeen = true;
        } else if (c == '.') {
            inPrecision = true;
            if (dir.precision < 0) dir.precision = 0;
        } else if (c == '*') {
            int value = star();
            if (value < 0) value = 0;
            (inPrecision ? dir.precision : dir.width) = value;
            sizeSeen = true;
        } else if (c == '<') {
            dir.left = true;
        } else if (c == '>') {
            dir.right = true;
        } else if (c == '+') {
            dir.plus = true;
            if (sizeSeen) dir.trailing = true;
        } else if (c == '-') {
            if (sizeSeen) dir.trailing = true;
        } else if (c == ',') {
            dir.commas = true;
        } else if (c == '$') {
            dir.dollar = true;
        } else if (c == 'x') {
            dir.hex = true;
        } else if (c == 'b') {
            dir.trimLeading = true;
        } else if (c == 'e') {
            dir.trimTrailing = true;
        } else if (c == 'm') {
            dir.collapse = true;
        } else if (c == 'l' || c == 'i' || c == 'w' || c == 'f' || c == 's' || c == 'p' || c == 'c' || c == 'd' ||
                   c == 'D' || c == 't') {
            ++p;
            return c;
        }
        // any other byte is ignored
    }
}

// One argument, held for the formatter.
struct Arg {
    Kind kind;
    union {
        int64_t integer;
        double real;
        const NString* string;
        const char* text;
    };
};

template <typename T>
Arg MakeArg(const T& value) {
    constexpr Kind kind = KindOf<T>();
    Arg arg{kind, {}};
    if constexpr (kind == Kind::kInt32 || kind == Kind::kInt64) arg.integer = static_cast<int64_t>(value);
    else if constexpr (kind == Kind::kDouble) arg.real = static_cast<double>(value);
    else if constexpr (std::is_same_v<std::remove_cv_t<T>, NString>) arg.string = &value;
    else if constexpr (kind == Kind::kString) arg.string = value;
    else if constexpr (kind == Kind::kText) arg.text = value;
    else arg.text = nullptr; // kNull
    return arg;
}

// Formats with args[0 .. count); a directive whose argument is missing or
// does not fit writes nothing.
NString FormatArgs(const char* format, const Arg* args, size_t count);

template <typename... Args>
NString FormatWith(const char* format, const Args&... args) {
    static_assert(((KindOf<Args>() != Kind::kNone) && ...),
                  "Format takes integers, enums, float and double, NString (by reference or pointer), "
                  "const char* and nullptr");
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgs(format, nullptr, 0);
    } else {
        const Arg list[] = {MakeArg(args)...};
        return FormatArgs(format, list, sizeof...(Args));
    }
}

} // namespace format_detail

// Never defined: a compile-time check of a Format call calls one of these to
// stop the build, and the compiler's message names it.
void FormatArgumentDoesNotFitItsDirective();
void FormatNeedsMoreArguments();
void FormatHasMoreArgumentsThanDirectives();

// A format text checked while compiling against the argument types Args.
template <typename... Args>
class FormatString {
public:
    consteval FormatString(const char* text) : text_(text) { Check(); }
    const char* Text() const { return text_; }

private:
    consteval void Check() const {
        using format_detail::Kind;
        constexpr Kind kinds[] = {format_detail::KindOf<Args>()..., Kind::kNone};
        size_t used = 0;
        const auto take = [&](Kind want) {
            if (used == sizeof...(Args)) FormatNeedsMoreArguments();
            if (!format_detail::Fits(want, kinds[used])) FormatArgumentDoesNotFitItsDirective();
            ++used;
        };
        const char* p = text_;
        while (p && *p) {
            if (*p++ != '%') continue;
            format_detail::Directive dir;
            const char conversion = format_detail::ReadDirective(p, dir, [&] {
                take(Kind::kInt32);
                return 0;
            });
            if (!conversion) break;
            const Kind want = format_detail::Takes(conversion, dir.fillGiven);
            if (want != Kind::kNone) take(want);
        }
        if (used != sizeof...(Args)) FormatHasMoreArgumentsThanDirectives();
    }

    const char* text_;
};

// The text that format and args make (see the top of this file). The format
// is checked against the arguments while compiling.
template <typename... Args>
NString Format(FormatString<std::type_identity_t<Args>...> format, const Args&... args) {
    return format_detail::FormatWith(format.Text(), args...);
}

// The same for a format known only at run time (null writes nothing).
template <typename... Args>
NString FormatRuntime(const char* format, const Args&... args) {
    return format_detail::FormatWith(format, args...);
}
