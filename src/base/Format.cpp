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

void WriteNumber(Output& out, const Directive& dir, const char* t, int length) {
    // t is the signed digit text; the sign is placed by the directive.
    bool negative = length > 0 && t[0] == '-';
    if (negative) {
        ++t;
        --length;
    }
    int intDigits = 0;
    while (intDigits < length && t[intDigits] != '.') ++intDigits;
    int extra = (dir.commas && intDigits > 0 ? (intDigits - 1) / 3 : 0) + (dir.dollar ? 1 : 0);
    int signSpace = dir.trailing || (negative && !dir.plus) ? 1 : 0;
    int pad = dir.width - length - extra - signSpace;  // the default width leaves no pad

    if (dir.fill == ' ' && !dir.left) out.Fill(' ', pad);
    if (!dir.trailing) {
        if (negative) out.Put('-');
        else if (dir.plus) out.Put('+');
    }
    if (dir.dollar) out.Put('$');
    if (dir.fill != ' ') out.Fill(dir.fill, pad);
    if (dir.commas) {
        for (int i = 0; i < intDigits; ++i) {
            if (i > 0 && (intDigits - i) % 3 == 0) out.Put(',');
            out.Put(t[i]);
        }
    } else {
        out.Put(t, intDigits);
    }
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
    WriteNumber(out, dir, digits, NString::WriteInt64(digits, value, decimals));
}

// A double rounded to the nearest integer, halves away from zero; values
// outside the 64-bit range are clamped.
int64_t RoundToInt64(double value) {
    if (!(value == value)) return 0;
    if (value >= 9.2233720368547748e18) return INT64_MAX;
    if (value <= -9.2233720368547748e18) return INT64_MIN;
    return value < 0 ? -static_cast<int64_t>(-value + 0.5000001) : static_cast<int64_t>(value + 0.5000001);
}

void WriteText(Output& out, const Directive& dir, const char* text, int length) {
    if (dir.trimLeading || dir.collapse)
        while (length > 0 && *text == ' ') ++text, --length;
    if (dir.trimTrailing || dir.collapse)
        while (length > 0 && text[length - 1] == ' ') --length;
    NString collapsed;
    if (dir.collapse) {
        for (int i = 0; i < length; ++i)
            if (text[i] != ' ' || text[i - 1] != ' ') collapsed.Append(text[i]);  // text[0] is not a space
        text = collapsed.Text();
        length = collapsed.Length();
    }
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
    int copies = dir.precision >= 0 && dir.precision < width ? dir.precision : width;
    if (dir.right) out.Fill(' ', width - copies);
    out.Fill(ch, copies);
    if (!dir.right) out.Fill(' ', width - copies);
}

}  // namespace

NString FormatV(const char* format, va_list args) {
    Output out;
    if (!format) return NString();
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
        bool inPrecision = false;
        bool sizeSeen = false;  // a width or precision was given
        for (;; ++p) {
            char c = *p;
            if (c == 0) return out.Take();  // the format ends inside the directive
            if (c == '(') {
                if (!p[1]) return out.Take();
                dir.fill = p[1];
                dir.fillGiven = true;
                p += 2;
                while (*p && *p != ')') ++p;
                if (!*p) return out.Take();
            } else if (c >= '0' && c <= '9') {
                int& target = inPrecision ? dir.precision : dir.width;
                if (target < 0) target = 0;
                if (target < kMaxWidth) target = target * 10 + (c - '0');
                sizeSeen = true;
            } else if (c == '.') {
                inPrecision = true;
                if (dir.precision < 0) dir.precision = 0;
            } else if (c == '*') {
                int value = va_arg(args, int);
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
            } else if (c == 'l' || c == 'i' || c == 'w' || c == 'f' || c == 's' || c == 'p' || c == 'c' ||
                       c == 'd' || c == 'D' || c == 't') {
                break;
            }
            // any other byte is ignored
        }
        char conversion = *p++;
        int decimals = dir.precision > 0 ? dir.precision : 0;
        switch (conversion) {
        case 'l':
        case 'i': {
            int32_t value = va_arg(args, int32_t);
            WriteInteger(out, dir, value, decimals);
            break;
        }
        case 'w': {
            int64_t value = va_arg(args, int64_t);
            WriteInteger(out, dir, value, decimals);
            break;
        }
        case 'f': {
            double value = va_arg(args, double);
            const NString text = dir.hex ? NString::Hex64(RoundToInt64(value)) : NString::FromDouble(value, decimals);
            WriteNumber(out, dir, text.Text(), text.Length());
            break;
        }
        case 's': {
            const NString* text = va_arg(args, const NString*);
            if (text) WriteText(out, dir, text->Text(), text->Length());
            else WriteText(out, dir, "", 0);
            break;
        }
        case 'p': {
            const char* text = va_arg(args, const char*);
            if (!text) text = "";
            WriteText(out, dir, text, static_cast<int>(std::strlen(text)));
            break;
        }
        case 'c': {
            char ch = dir.fillGiven ? dir.fill : static_cast<char>(va_arg(args, int));
            WriteChar(out, dir, ch);
            break;
        }
        case 'd': {
            NString text = DateText(va_arg(args, int32_t));
            int pad = dir.width - text.Length();
            if (dir.right) out.Fill(dir.fill, pad);
            out.Put(text.Text(), text.Length());
            if (!dir.right) out.Fill(dir.fill, pad);
            break;
        }
        default:  // D, t
            break;
        }
    }
    return out.Take();
}

NString Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    NString result = FormatV(format, args);
    va_end(args);
    return result;
}
