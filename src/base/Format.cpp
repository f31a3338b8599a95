/*
 * Builds the text for Format and FormatRuntime: FormatArgs walks the format, copies each literal
 * run, reads every directive with ReadDirective and sends it to a writer chosen by its conversion
 * letter. Arguments come strictly in order through Arguments, which uses one up even when its kind
 * does not fit, so later directives stay matched to their own arguments. All writers append to one
 * Output, which keeps a short result in a 256-byte stack buffer and moves to an NString only once
 * that would overflow; Take is called once at the end.
 */
#include "base/Format.h"

#include <cstdint>
#include <cstring>

#include "base/Dates.h"

namespace {

// Collects the output on the stack and makes one NString at the end; long
// outputs move to an NString once they outgrow the stack buffer.
class Output {
public:
    void Put(const char* bytes, int count) {
        if (count <= 0) return;
        if (!spilled_ && used_ + count <= kStack) {
            std::memcpy(stack_ + used_, bytes, static_cast<size_t>(count));
            used_ += count;
            return;
        }
        // Spill copies the stack bytes first, so the heap text keeps them ahead of this piece and
        // every later piece.
        Spill();
        heap_.Append(bytes, count);
    }
    void Put(char ch) {
        if (!spilled_ && used_ < kStack) stack_[used_++] = ch;
        else Put(&ch, 1);
    }
    void Fill(char ch, int count) {
        if (count <= 0) return;
        if (!spilled_ && used_ + count <= kStack) {
            std::memset(stack_ + used_, ch, static_cast<size_t>(count));
            used_ += count;
            return;
        }
        Spill();
        heap_.AppendChars(count, ch);
    }
    // A result that never outgrew the stack is copied into a new NString; a spilled one hands over
    // its heap text.
    NString Take() { return spilled_ ? std::move(heap_) : NString(stack_, used_); }

private:
    static constexpr int kStack = 256;
    void Spill() {
        if (spilled_) return;
        heap_.Append(stack_, used_);
        spilled_ = true;
    }
    char stack_[kStack];
    int used_ = 0;
    bool spilled_ = false;
    NString heap_;
};

using format_detail::Arg;
using format_detail::Directive;
using format_detail::Kind;

// Layout: leading spaces, sign, "$", any other fill, digits with commas, the fraction, a trailing
// sign, then spaces for "<".
void WriteNumber(Output& out, const Directive& dir, const char* t, int length) {
    // t is the signed digit text; the sign is placed by the directive.
    bool negative = length > 0 && t[0] == '-';
    if (negative) {
        ++t;
        --length;
    }
    int intDigits = 0;
    while (intDigits < length && t[intDigits] != '.') ++intDigits;
    // One comma per full group of three after the first: 7 integer digits give (7-1)/3 = 2, as in
    // 9,876,543.
    int extra = (dir.commas && intDigits > 0 ? (intDigits - 1) / 3 : 0) + (dir.dollar ? 1 : 0);
    // A trailing sign always takes a column (a space when there is no sign to show); a leading "-"
    // takes one too.
    int signSpace = dir.trailing || (negative && !dir.plus) ? 1 : 0;
    int pad = dir.width - length - extra - signSpace;  // the default width leaves no pad

    if (dir.fill == ' ' && !dir.left) out.Fill(' ', pad);
    if (!dir.trailing) {
        if (negative) out.Put('-');
        else if (dir.plus) out.Put('+');
    }
    if (dir.dollar) out.Put('$');
    // A fill other than space goes between the sign or "$" and the digits: "%(0)5l" of -42 gives
    // pad 5-2-1 = 2 and writes "-0042".
    if (dir.fill != ' ') out.Fill(dir.fill, pad);
    if (dir.commas) {
        for (int i = 0; i < intDigits; ++i) {
            // A comma goes before each digit that starts a group of three counted from the right.
            if (i > 0 && (intDigits - i) % 3 == 0) out.Put(',');
            out.Put(t[i]);
        }
    } else {
        out.Put(t, intDigits);
    }
    // The rest is the point and decimals, which never get commas.
    out.Put(t + intDigits, length - intDigits);
    if (dir.trailing) out.Put(negative ? '-' : dir.plus ? '+' : ' ');
    if (dir.fill == ' ' && dir.left) out.Fill(' ', pad);
}

// A 32- or 64-bit integer: hexadecimal, or decimal digits written without
// allocating (the common case of every date and amount).
void WriteInteger(Output& out, const Directive& dir, int64_t value, int decimals) {
    if (dir.hex) {
        const NString text = NString::Hex64(value);
        WriteNumber(out, dir, text.Text(), text.Length());
        return;
    }
    char digits[NString::kNumberRoom];
    // Decimals are placed by WriteInt64 as implied decimals, so "%,.2l" of 987654321 lays out as
    // 9,876,543.21.
    WriteNumber(out, dir, digits, NString::WriteInt64(digits, value, decimals));
}

// A double rounded to the nearest integer, halves away from zero; values
// outside the 64-bit range are clamped.
int64_t RoundToInt64(double value) {
    // NaN fails value == value and gives 0.
    if (!(value == value)) return 0;
    if (value >= 9.2233720368547748e18) return INT64_MAX;
    if (value <= -9.2233720368547748e18) return INT64_MIN;
    return value < 0 ? -static_cast<int64_t>(-value + 0.5000001) : static_cast<int64_t>(value + 0.5000001);
}

void WriteText(Output& out, const Directive& dir, const char* text, int length) {
    // Collapsing trims both ends first; that is what keeps the loop below from reading before text
    // when i is 0.
    if (dir.trimLeading || dir.collapse)
        while (length > 0 && *text == ' ') ++text, --length;
    if (dir.trimTrailing || dir.collapse)
        while (length > 0 && text[length - 1] == ' ') --length;
    NString collapsed;
    if (dir.collapse) {
        // Keeps the first space of each run: "a   b" becomes "a b".
        for (int i = 0; i < length; ++i)
            if (text[i] != ' ' || text[i - 1] != ' ') collapsed.Append(text[i]);  // text[0] is not a space
        text = collapsed.Text();
        length = collapsed.Length();
    }
    // take is the smallest of precision (when given), width and length: "%8.3s" of "abcdef" writes
    // "abc" and then 5 fill bytes.
    int width = dir.width >= 0 ? dir.width : length;
    int take = dir.precision >= 0 ? dir.precision : width;
    if (take > width) take = width;
    if (take > length) take = length;
    if (dir.right) out.Fill(dir.fill, width - take);
    out.Put(text, take);
    if (!dir.right) out.Fill(dir.fill, width - take);
}

void WriteChar(Output& out, const Directive& dir, char ch) {
    int width = dir.width >= 0 ? dir.width : 1;
    // A precision below the width gives that many copies and pads the rest with spaces: "%(*)5.3c"
    // writes "***  ".
    int copies = dir.precision >= 0 && dir.precision < width ? dir.precision : width;
    if (dir.right) out.Fill(' ', width - copies);
    out.Fill(ch, copies);
    if (!dir.right) out.Fill(' ', width - copies);
}

// Hands out the arguments in order, each only as the kind a directive takes.
class Arguments {
public:
    Arguments(const Arg* args, size_t count) : args_(args), count_(count) {}
    // The next argument when it fits want, else null; used up either way.
    const Arg* Next(Kind want) {
        // Past the last argument nothing is used up, so later calls keep returning null.
        if (next_ == count_) return nullptr;
        const Arg* arg = &args_[next_++];
        // A mismatched argument is still used up, so the next directive reads the one after it.
        return format_detail::Fits(want, arg->kind) ? arg : nullptr;
    }

private:
    const Arg* args_;
    size_t count_;
    size_t next_ = 0;
};

}  // namespace

NString format_detail::FormatArgs(const char* format, const Arg* args, size_t count) {
    Output out;
    if (!format) return NString();
    Arguments list(args, count);
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* start = p;
            while (*p && *p != '%') ++p;
            out.Put(start, static_cast<int>(p - start));
            continue;
        }
        ++p;
        Directive dir;
        bool fits = true; // every argument of the directive was of its kind
        // Each "*" takes the next argument as a 32-bit integer; a missing or misfit one counts as
        // 0 and makes the directive write nothing.
        const char conversion = format_detail::ReadDirective(p, dir, [&] {
            const Arg* arg = list.Next(Kind::kInt32);
            fits = fits && arg;
            return arg ? static_cast<int32_t>(arg->integer) : 0;
        });
        if (!conversion) break;  // the format ends inside the directive
        const Kind want = format_detail::Takes(conversion, dir.fillGiven);
        // The directive's own argument is taken even after a misfit "*", so arguments are used up
        // exactly as the compile-time check counts them.
        const Arg* arg = want == Kind::kNone ? nullptr : list.Next(want);
        if (!fits || (want != Kind::kNone && !arg)) continue;
        // For l, i, w and f the precision is the number of implied decimals; none or 0 gives none.
        const int decimals = dir.precision > 0 ? dir.precision : 0;
        switch (conversion) {
        case 'l':
        case 'i':
            // Fits admits only 32-bit kinds here, so the cast keeps the value.
            WriteInteger(out, dir, static_cast<int32_t>(arg->integer), decimals);
            break;
        case 'w':
            WriteInteger(out, dir, arg->integer, decimals);
            break;
        case 'f': {
            const double value = arg->real;
            // Hexadecimal rounds to an integer first, halves away from zero, and drops decimals.
            const NString text = dir.hex ? NString::Hex64(RoundToInt64(value)) : NString::FromDouble(value, decimals);
            WriteNumber(out, dir, text.Text(), text.Length());
            break;
        }
        case 's': {
            // A nullptr argument and a null NString pointer both write an empty text padded to the
            // width.
            const NString* text = arg->kind == Kind::kNull ? nullptr : arg->string;
            if (text) WriteText(out, dir, text->Text(), text->Length());
            else WriteText(out, dir, "", 0);
            break;
        }
        case 'p': {
            const char* text = arg->kind == Kind::kNull || !arg->text ? "" : arg->text;
            WriteText(out, dir, text, static_cast<int>(std::strlen(text)));
            break;
        }
        case 'c':
            // With a fill the letter takes no argument, so arg is null and the fill is the
            // character repeated.
            WriteChar(out, dir, dir.fillGiven ? dir.fill : static_cast<char>(arg->integer));
            break;
        case 'd': {
            NString text = DateText(static_cast<int32_t>(arg->integer));
            // The date text is never cut; a width below its length gives a negative pad, which
            // Fill ignores.
            int pad = dir.width - text.Length();
            if (dir.right) out.Fill(dir.fill, pad);
            out.Put(text.Text(), text.Length());
            if (!dir.right) out.Fill(dir.fill, pad);
            break;
        }
        // D and t take no argument and write nothing.
        default:  // D, t
            break;
        }
    }
    return out.Take();
}
