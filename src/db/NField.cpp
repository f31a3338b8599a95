/*
 * Implements the kind-independent half of NField and the text parsers that the kinds share. Text
 * enters the integer form through ReadNumber, ParseDate, ParseDateTime and ParseTime, and leaves
 * it through DateText, DateTimeText, TimeText and NumberText. ValueRange, InRange, Fits and
 * NumberMisfit decide whether a value may be stored, and failures are reported through Report.
 * Before a kind touches a row, Check (falling back to CheckFully and RowHolds) confirms that the
 * row's buffers reach the field, fitting a short row once. SqlType and StorageCodeOf map the type
 * word to the MySQL column type and the native storage code.
 */
#include "db/NField.h"

#include "base/Dates.h"
#include "base/Format.h"
#include "db/NDB.h"
#include "db/NTable.h"
#include "db/NTableData.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The caller keeps from..from+count inside the text; only the ASCII digits 0 to 9 pass.
bool AllDigits(const NString& text, int from, int count) {
    for (int i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The number that count digits (checked by AllDigits) spell from from.
int Digits(const NString& text, int from, int count) {
    int v = 0;
    for (int i = from; i < from + count; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

NString Trimmed(NString text) {
    text.TrimLeftWhite();
    text.TrimRightWhite();
    return text;
}

} // namespace

// --- shared texts -----------------------------------------------------------------

namespace nfield {

// Stops after 18 factors so the result stays within int64: n = 20 gives 10^18, and any n of 0 or
// below gives 1.
int64_t Power10(int32_t n) {
    int64_t p = 1;
    for (int32_t i = 0; i < n && i < 18; ++i) p *= 10;
    return p;
}

NString DateText(int32_t date) {
    if (date == 0) return "0000-00-00";
    const DateParts p = SplitDate(date);
    return Format("%(0)4l-%(0)2l-%(0)2l", p.year, p.month, p.day);
}

NString DateTimeText(int64_t seconds) {
    if (seconds == 0) return "0000-00-00 00:00:00";
    NTimestamp ts;
    ts.seconds = seconds;
    const TimestampParts p = SplitTimestamp(ts);
    return Format("%(0)4l-%(0)2l-%(0)2l %(0)2l:%(0)2l:%(0)2l", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
}

// The magnitude is taken in 64 bits before splitting. For example, -5400 gives "-" followed by
// 01:30:00.
NString TimeText(int32_t seconds) {
    if (seconds == 0) return "00:00:00";
    const int64_t a = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
    NString text = seconds < 0 ? "-" : "";
    text.Append(Format("%(0)2l:%(0)2l:%(0)2l", static_cast<int32_t>(a / 3600), static_cast<int32_t>(a / 60 % 60),
                       static_cast<int32_t>(a % 60)));
    return text;
}

// On any failure date stays 0; a negative DayNumber marks an impossible day such as a month of 13.
bool ParseDate(const NString& text, int32_t& date) {
    date = 0;
    if (text.Length() != 10 || text[4] != '-' || text[7] != '-') return false;
    if (!AllDigits(text, 0, 4) || !AllDigits(text, 5, 2) || !AllDigits(text, 8, 2)) return false;
    const int32_t d = DayNumber(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2));
    if (d < 0) return false;
    date = d;
    return true;
}

// A zero date is accepted only with 00:00:00 and then leaves seconds at 0. Otherwise day 1 at
// 01:02:03 gives ((1*24+1)*60+2)*60+3 = 90123.
bool ParseDateTime(const NString& text, int64_t& seconds) {
    seconds = 0;
    if (text.Length() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    int32_t date;
    if (!ParseDate(text.Left(10), date)) return false;
    if (!AllDigits(text, 11, 2) || !AllDigits(text, 14, 2) || !AllDigits(text, 17, 2)) return false;
    const int h = Digits(text, 11, 2), m = Digits(text, 14, 2), s = Digits(text, 17, 2);
    if (h > 23 || m > 59 || s > 59) return false;
    if (date == 0) return h == 0 && m == 0 && s == 0;
    seconds = ((static_cast<int64_t>(date) * 24 + h) * 60 + m) * 60 + s;
    return true;
}

// Hours may have up to nine digits, so 999999999*3600 still fits in int64. "-1:30:00" gives -5400.
bool ParseTime(const NString& text, int64_t& seconds) {
    seconds = 0;
    NString t = Trimmed(text);
    const bool negative = t[0] == '-';
    if (negative) t.DeleteLeft(1);
    if (t.CountChar(':') != 2) return false;
    const NString h = t.Field(':', 0), m = t.Field(':', 1), s = t.Field(':', 2);
    const auto digits = [](const NString& part, int most) {
        return !part.IsEmpty() && part.Length() <= most && part.IsDigits();
    };
    if (!digits(h, 9) || !digits(m, 2) || !digits(s, 2)) return false;
    const int64_t minutes = ToInt64(m), secs = ToInt64(s);
    if (minutes > 59 || secs > 59) return false;
    const int64_t total = ToInt64(h) * 3600 + minutes * 60 + secs;
    seconds = negative ? -total : total;
    return true;
}

NumberRead ReadNumber(const NString& text, int32_t decimals, int64_t& value) {
    value = 0;
    const NString t = Trimmed(text);
    const int n = t.Length();
    int i = 0;
    const bool negative = i < n && t[i] == '-';
    if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
    std::string digits;
    // Shift is the power of ten that the collected digit string must still be multiplied by: each
    // digit after the point lowers it, and an exponent moves it.
    int64_t shift = decimals;
    bool point = false;
    int seen = 0;
    for (; i < n; ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            ++seen;
            if (!digits.empty() || c != '0') digits += c; // leading zeros carry nothing
            if (point) --shift;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (seen == 0) return NumberRead::kNotNumber;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        const bool down = i < n && t[i] == '-';
        if (i < n && (t[i] == '-' || t[i] == '+')) ++i;
        const int from = i;
        int64_t exponent = 0;
        for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i)
            if (exponent < 100000) exponent = exponent * 10 + (t[i] - '0');
        if (i == from) return NumberRead::kNotNumber;
        shift += down ? -exponent : exponent;
    }
    // Any text left after the number or exponent, such as "12abc", refuses the whole text.
    if (i != n) return NumberRead::kNotNumber;
    // Digits beyond the stored decimals must be zeros.
    for (; shift < 0 && !digits.empty(); ++shift) {
        if (digits.back() != '0') return NumberRead::kTooManyDecimals;
        digits.pop_back();
    }
    // No significant digits left means zero ("0.00", "-0"), returned as 0 with kOk.
    if (digits.empty()) return NumberRead::kOk;
    // A negative number may reach 2^63, so INT64_MIN can be read.
    const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
    uint64_t magnitude = 0;
    for (char c : digits) {
        const auto d = static_cast<uint64_t>(c - '0');
        // Checked before multiplying: magnitude*10+d stays within limit exactly when magnitude <=
        // (limit-d)/10.
        if (magnitude > (limit - d) / 10) return NumberRead::kTooLarge;
        magnitude = magnitude * 10 + d;
    }
    for (; shift > 0; --shift) {
        if (magnitude > limit / 10) return NumberRead::kTooLarge;
        magnitude *= 10;
    }
    // Negating in unsigned arithmetic turns a magnitude of 2^63 into INT64_MIN without signed
    // overflow.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return NumberRead::kOk;
}

} // namespace nfield

// --- NField ----------------------------------------------------------------------------

NField::NField(const NString& name, uint32_t type, int32_t width, int32_t arrayCount)
    : name_(name), type_(type), width_(width), arrayCount_(arrayCount < 1 ? 1 : arrayCount) {}

NField::~NField() = default;

NTable* NField::RelationTable() const { return relation_ ? relation_->Table() : nullptr; }

// "a|first, b" gives ("a", "first") and ("b", empty); a blank definition gives no values.
std::vector<std::pair<NString, NString>> NField::EnumValues() const {
    std::vector<std::pair<NString, NString>> values;
    if (definition_.IsBlank()) return values;
    const int n = definition_.FieldCount(',');
    for (int i = 0; i < n; ++i) {
        const NString part = definition_.Field(',', i);
        const int bar = part.Find('|');
        if (bar < 0) values.emplace_back(Trimmed(part), NString());
        else values.emplace_back(Trimmed(part.Left(bar)), Trimmed(part.Mid(bar + 1)));
    }
    return values;
}

// Every numeric code from kTinyInt to kDouble shares one storage code; text, binary, blob and
// unknown codes fall to 1.
int32_t NField::StorageCodeOf(int32_t typeCode) {
    if (typeCode >= kTinyInt && typeCode <= kDouble) return 17;
    switch (typeCode) {
    case kDate: return 33;
    case kDateTime: return 34;
    case kTimestamp: return 49;
    case kTime: return 50;
    case kYear: return 65;
    case kChar: return 16;
    case kEnum: return 81;
    case kSet: return 97;
    default: return 1;
    }
}

int32_t NField::StorageCode() const { return StorageCodeOf(TypeCode()); }

// The encoded and compressed text cases win before the type code is considered.
NString NField::SqlType() const {
    const int32_t code = TypeCode();
    const bool mirrored = table_ && (table_->Flags() & NTable::kMirrorSql);
    const int32_t w = SqlTypeWidth();
    const int32_t dec = StoredDecimals();
    if (IsTextKind() && encoded_ && width_ > 0) return "BLOB";
    if (IsTextKind() && compressed_) return "LONGBLOB";

    static const char* const kIntegers[] = {"TINYINT", "SMALLINT", "MEDIUMINT", "INT", "BIGINT"};
    static const char* const kBlobs[] = {"TINYBLOB", "BLOB", "MEDIUMBLOB", "LONGBLOB",
                                         "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT"};
    NString text;
    const auto sized = [&](const char* name, int32_t width) {
        text = name;
        if (width > 0) text.Append(Format("(%l)", width));
    };
    // An integer code with stored decimals becomes DECIMAL: INT of width 8 with 2 decimals gives
    // DECIMAL(8,2), and width 0 uses 10 digits.
    if ((code >= kTinyInt && code <= kBigInt && dec > 0) || code == kDecimal) {
        text = Format("DECIMAL(%l,%l)", w > 0 ? w : 10, dec);
    } else if (code >= kTinyInt && code <= kBigInt) {
        sized(kIntegers[code - kTinyInt], w);
    } else if (code == kFloat || code == kDouble) {
        // A mirrored table's declared text is returned verbatim, without the UNSIGNED suffix.
        if (mirrored && !ownTypeText_.IsBlank()) return ownTypeText_;
        text = code == kFloat ? "FLOAT" : "DOUBLE";
        if (w > 0) text.Append(Format("(%l,%l)", w, dec));
    } else {
        switch (code) {
        case kDate: return "DATE";
        case kDateTime: return "DATETIME";
        case kTimestamp: return "TIMESTAMP";
        case kTime: return "TIME";
        case kYear: sized("YEAR", w); return text;
        case kChar:
        case kVarChar:
            if (mirrored) {
                if (code == kVarChar) return Format("VARCHAR(%l)", w);
                sized("CHAR", w);
                return text;
            }
            // A width below 4 gives CHAR, otherwise VARCHAR, and width 0 gives CHAR(1).
            if (w <= 0) return "CHAR(1)";
            return w < 4 ? Format("CHAR(%l)", w) : Format("VARCHAR(%l)", w);
        case kBinary:
        case kVarBinary: return w < 4 ? Format("BINARY(%l)", w) : Format("VARBINARY(%l)", w);
        case kEnum:
        case kSet: {
            text = code == kEnum ? "ENUM(" : "SET(";
            bool first = true;
            for (const auto& value : EnumValues()) {
                if (!first) text.Append(',');
                first = false;
                AppendSqlQuoted(text, value.first);
            }
            text.Append(')');
            return text;
        }
        default:
            if (code >= kTinyBlob && code <= kLongText) return kBlobs[code - kTinyBlob];
            return NString();
        }
    }
    // Only DECIMAL, the integer codes, and FLOAT or DOUBLE without own text reach here; ZEROFILL
    // takes precedence over UNSIGNED.
    if (IsZeroFill()) text.Append(" UNSIGNED ZEROFILL");
    else if (type_ & kUnsigned) text.Append(" UNSIGNED");
    return text;
}

// --- storage access -----------------------------------------------------------------

void NField::Report(const NString& message) const {
    // The carriage return separates the context lines. An unbound field has no table, so it
    // reports through ReportDBError.
    NString text = "NField: ";
    text.Append(name_);
    text.Append('\r');
    text.Append(message);
    if (table_) table_->Error(text);
    else ReportDBError(text);
}

// The row is fitted to its table once, and the check is repeated before giving up.
bool NField::CheckFully(int32_t element, NTableData* row, const char* operation) const {
    if (!row) {
        Report(Format("No row in %cNField::%p()", Kind(), operation));
        return false;
    }
    if (element < 0 || element >= arrayCount_) {
        Report(Format("Array %l out of range in %cNField::%p()", element, Kind(), operation));
        return false;
    }
    if (RowHolds(*row)) return true;
    row->Fit();
    if (RowHolds(*row)) return true;
    Report(Format("Field is not bound in %cNField::%p()", Kind(), operation));
    return false;
}

// Unlike LaidOutRowHolds, this also covers a field without a store, by computing the end from its
// slot or offset and the array count.
bool NField::RowHolds(const NTableData& row) const {
    if (store_ != Store::kUnknown) return LaidOutRowHolds(row);
    if (nullOffset_ + arrayCount_ > static_cast<int32_t>(row.nulls.size())) return false;
    switch (Kind()) {
    case 's': return slot_ + arrayCount_ <= static_cast<int32_t>(row.texts.size());
    case 'd': return slot_ + arrayCount_ <= static_cast<int32_t>(row.dates.size());
    case 't': return slot_ + arrayCount_ <= static_cast<int32_t>(row.times.size());
    default: return offset_ + FixedSize() * arrayCount_ <= static_cast<int32_t>(row.fixed.size());
    }
}

// For -1 only element 0 is checked, since the buffer check covers every element of the field.
bool NField::Elements(int32_t element, NTableData* row, const char* operation, int32_t& first,
                      int32_t& last) const {
    if (element == -1) {
        first = 0;
        last = arrayCount_ - 1;
        return Check(0, row, operation);
    }
    first = last = element;
    return Check(element, row, operation);
}

void NField::RunProvider(int32_t element, NTableData* row) {
    // The flag stops the provider from re-entering itself when its own Get or Set runs Provide on
    // this field.
    if (providing_ || !row) return;
    providing_ = true;
    provider_(*this, element, *row);
    providing_ = false;
}

bool NField::IsNull(int32_t element, const NTableData* row) const {
    // A missing row or an out-of-range element reads as not null, without a report.
    if (!row || element < 0 || element >= arrayCount_) return false;
    const size_t at = static_cast<size_t>(nullOffset_ + element);
    return at < row->nulls.size() && row->nulls[at] != 0;
}

void NField::SetNull(int32_t element, NTableData* row, bool null) const {
    int32_t first, last;
    if (!Elements(element, row, "SetNull", first, last)) return;
    for (int32_t e = first; e <= last; ++e) row->nulls[static_cast<size_t>(nullOffset_ + e)] = null ? 1 : 0;
}

void NField::SetNullAfterSet(int32_t element, NTableData* row, bool nullRequested, bool empty) const {
    // Makes no check of its own; the caller has already checked the element.
    row->nulls[static_cast<size_t>(nullOffset_ + element)] = nullRequested && NullAllowed() && empty ? 1 : 0;
}

// A mirrored table's SQL width is used only when the type word carries a nonzero one.
int32_t NField::SqlTypeWidth() const {
    const bool mirrored = table_ && (table_->Flags() & NTable::kMirrorSql);
    return mirrored && SqlWidth() ? SqlWidth() : width_;
}

void NField::ValueRange(int64_t& low, int64_t& high) const {
    const int32_t code = TypeCode();
    const bool isUnsigned = IsUnsigned();
    low = INT64_MIN;
    high = INT64_MAX;
    const bool integer = code >= kTinyInt && code <= kBigInt;
    if (integer && StoredDecimals() == 0) {
        static const int kBits[] = {8, 16, 24, 32, 64};
        const int bits = kBits[code - kTinyInt];
        if (bits < 64) {
            high = isUnsigned ? (int64_t{1} << bits) - 1 : (int64_t{1} << (bits - 1)) - 1;
            low = isUnsigned ? 0 : -(int64_t{1} << (bits - 1));
        } else if (isUnsigned) {
            low = 0;
        }
    } else if (integer || code == kDecimal) {
        // DECIMAL(w,d): w digits in all.
        const int32_t digits = SqlTypeWidth() > 0 ? SqlTypeWidth() : 10;
        // Widths of 19 digits and more keep the full int64 high bound.
        if (digits < 19) high = nfield::Power10(digits) - 1;
        low = isUnsigned ? 0 : -high;
    } else if (code == kFloat || code == kDouble) {
        if (isUnsigned) low = 0;
    } else if (code == kTime) {
        high = 838 * 3600 + 59 * 60 + 59;
        low = -high;
    } else if (code == kYear) {
        low = 0;
        high = 9999;
    }
    if (Kind() == 'l') {
        low = std::max<int64_t>(low, INT32_MIN);
        high = std::min<int64_t>(high, INT32_MAX);
    }
}

bool NField::InRange(int64_t value) const {
    int64_t low, high;
    ValueRange(low, high);
    return value >= low && value <= high;
}

// TIME bounds are shown as hh:mm:ss text; other bounds are shown with the stored decimals.
NString NField::OutOfRange() const {
    int64_t low, high;
    ValueRange(low, high);
    const auto text = [&](int64_t v) {
        return TypeCode() == kTime ? nfield::TimeText(static_cast<int32_t>(v))
                                   : NString::FromInt64(v, StoredDecimals());
    };
    return Format("is out of range (%s to %s)", text(low), text(high));
}

bool NField::Fits(int64_t value, const char* operation) const {
    // Range checks are skipped while any RawAssignment is alive.
    if (RawAssignment::Active() || InRange(value)) return true;
    const NString shown =
        TypeCode() == kTime ? NString::FromInt64(value) + " seconds" : NString::FromInt64(value, StoredDecimals());
    Report(Format("Value %s %s in %cNField::%p()", &shown, OutOfRange(), Kind(), operation));
    return false;
}

// ReadNumber's kTooLarge is reported as out of range. A value that reads fine is still checked
// against ValueRange.
NString NField::NumberMisfit(const NString& text) const {
    int64_t value;
    switch (nfield::ReadNumber(text, StoredDecimals(), value)) {
    case nfield::NumberRead::kNotNumber: return "is not a number";
    case nfield::NumberRead::kTooManyDecimals:
        return StoredDecimals() == 0 ? NString("has decimals, the field keeps none")
                                     : Format("has more than %l decimals", StoredDecimals());
    case nfield::NumberRead::kTooLarge: return OutOfRange();
    case nfield::NumberRead::kOk: break;
    }
    return InRange(value) ? NString() : OutOfRange();
}

// Converting an empty text after the report gives the element its neutral value.
bool NField::Refuse(const char* what, const NString& text, const NString& why, int32_t element, NTableData* row) {
    Report(Format("Field has invalid %p (%s) in %cNField::MySqlConvertFrom()\r\"%s\" %s", what, &text, Kind(), &text,
                  &why));
    MySqlConvertFrom(NString(), element, row);
    return false;
}

// Rescales between stored and shown decimals: 12345 stored with 2 is shown with 0 as 123 (integer
// division) and with 3 as 123450. A zero-filled width gains one character for the point.
NString NField::NumberText(int64_t value, bool wide, bool display) const {
    const int32_t stored = StoredDecimals();
    const int32_t shown = display ? DisplayDecimals() : stored;
    if (shown > stored) value *= nfield::Power10(shown - stored);
    else if (shown < stored) value /= nfield::Power10(stored - shown);
    if (IsZeroFill()) {
        const int32_t width = width_ + (shown > 0 ? 1 : 0);
        if (wide) return Format("%(0)*.*w", width, shown, value);
        return Format("%(0)*.*l", width, shown, static_cast<int32_t>(value));
    }
    return NString::FromInt64(value, shown);
}

void NField::AppendSqlQuoted(NString& out, const NString& text) {
    out.Append('\'');
    // A zero byte becomes backslash-zero instead of being copied, so the literal carries no raw
    // zero.
    for (char c : text.View()) {
        if (c == 0) {
            out.Append("\\0");
            continue;
        }
        if (c == '"' || c == '\'' || c == '\\') out.Append('\\');
        out.Append(c);
    }
    out.Append('\'');
}

// Numbers go out bare. Texts, and the integer kinds holding DATE, TIME, DATETIME or TIMESTAMP, go
// out quoted and escaped.
NString NField::SqlValue(int32_t element, NTableData* row) {
    if (IsNull(element, row)) return "NULL";
    const char kind = Kind();
    const int32_t code = TypeCode();
    const bool quoted = kind == 's' || kind == 'c' || kind == 'd' || kind == 't' ||
                        (kind == 'l' && (code == kDate || code == kTime)) ||
                        (kind == 'w' && (code == kDateTime || code == kTimestamp));
    NString text = TextForm(element, row);
    if (!quoted) return text;
    // A character field that is empty or holds a space is written as an empty literal.
    if (kind == 'c' && (text.IsEmpty() || text[0] == ' ')) return "''";
    NString out;
    AppendSqlQuoted(out, text);
    return out;
}

// Skips the conversion only when the default is empty and the field is laid out; otherwise the
// default is converted for every element, and null is requested when it is empty.
void NField::Reset(NTableData* row) {
    if (!default_.IsEmpty() || store_ == Store::kUnknown) {
        MySqlConvertFrom(default_, -1, row, default_.IsEmpty());
        return;
    }
    // What converting the empty default does, without the conversion: every
    // element zero or empty, and null where nulls are allowed.
    if (!Check(0, row, "Set")) return;
    const auto from = static_cast<size_t>(slot_), count = static_cast<size_t>(arrayCount_);
    switch (store_) {
    // Clears the whole byte range from offset_ to storeEnd_ for all elements at once.
    case Store::kFixed: std::memset(FixedAt(0, row), 0, static_cast<size_t>(storeEnd_ - offset_)); break;
    case Store::kTexts:
        for (size_t e = from; e < from + count; ++e) row->texts[e] = NString();
        break;
    case Store::kDates: std::fill_n(row->dates.begin() + static_cast<std::ptrdiff_t>(from), count, 0); break;
    case Store::kTimes: std::fill_n(row->times.begin() + static_cast<std::ptrdiff_t>(from), count, 0); break;
    case Store::kUnknown: break;
    }
    // Each element's null flag becomes 1 if nulls are allowed, else 0.
    std::memset(row->nulls.data() + nullOffset_, NullAllowed() ? 1 : 0, count);
}

int NField::CompareToField(NTableData* row, const NField& other, NTableData* otherRow, int32_t element,
                           int32_t otherElement) {
    if (other.Kind() != Kind()) {
        Report("Storage types are different in CompareToField");
        return 0;
    }
    // Different kinds are refused first, so each kind's CompareValues only sees another field of
    // its own kind.
    return CompareValues(element, row, const_cast<NField&>(other), otherElement, otherRow);
}

bool NField::Equals(int32_t element, NTableData* a, NTableData* b, bool valuesOnly) {
    // Unequal values end the test before null flags are compared.
    if (CompareValues(element, a, *this, element, b) != 0) return false;
    return valuesOnly || IsNull(element, a) == IsNull(element, b);
}
