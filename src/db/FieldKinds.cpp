// The seven field kinds: storage, text forms, conversions and comparison.

#include "base/Format.h"
#include "db/NField.h"
#include "db/NTableData.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Class-wide counter belonging to RawAssignment, zero at program start.
int NField::RawAssignment::depth_ = 0;

namespace {

template <class T>
int Order(T a, T b) {
    // Only operator< is used, giving -1, 0 or 1; two doubles that are unordered (NaN) compare as
    // 0.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// What an accessor returns after an out-of-range report: a value that
// belongs to no row, reset on every such call.
template <class T>
T& Scratch() {
    // There is one object per type, shared by every field. It is reset on each call, so a value
    // written through an earlier scratch pointer is never seen by the next caller.
    static T value{};
    value = T{};
    return value;
}

NString InvalidText(const char* what, const NString& text, char kind) {
    // The letter names the calling class, so a bad date read by a wNField is reported as coming
    // from wNField::MySqlConvertFrom.
    return Format("Field has invalid %p (%s) in %cNField::MySqlConvertFrom()", what, &text, kind);
}

NString DateMisfit(const NString& text) {
    int32_t date;
    // Empty text always fits; otherwise ParseDate decides, and the parsed date itself is thrown
    // away.
    return text.IsEmpty() || nfield::ParseDate(text, date) ? NString() : NString("is not a date (yyyy-mm-dd)");
}

NString DateTimeMisfit(const NString& text) {
    int64_t seconds;
    return text.IsEmpty() || nfield::ParseDateTime(text, seconds)
               ? NString()
               : NString("is not a date and time (yyyy-mm-dd hh:mm:ss)");
}

// The two codes whose values a wNField keeps as seconds and shows as date and time.
bool IsDateTime(int32_t code) { return code == NField::kDateTime || code == NField::kTimestamp; }

} // namespace

// --- c ------------------------------------------------------------------------------------

void cNField::Set(char value, int32_t element, NTableData* row, bool nullRequested) {
    int32_t first, last;
    // Elements yields the inclusive range of elements to write; when it fails, nothing is written.
    if (!Elements(element, row, "Set", first, last)) return;
    // Emptiness is judged before a NUL is replaced by a space. A 0 written into a kChar field
    // without nullRequested therefore stores ' ' but still counts as empty for SetNullAfterSet.
    const bool empty = value == 0 || value == ' ';
    if (value == 0 && TypeCode() == kChar && !nullRequested) value = ' ';
    for (int32_t e = first; e <= last; ++e) {
        *reinterpret_cast<char*>(FixedAt(e, row)) = value;
        SetNullAfterSet(e, row, nullRequested, empty);
    }
}

char* cNField::GetPointer(int32_t element, NTableData* row) {
    // After a failed Check the caller gets the zeroed scratch byte, so its reads and writes touch
    // no row.
    if (!Check(element, row, "GetPointer")) return &Scratch<char>();
    Provide(element, row);
    return reinterpret_cast<char*>(FixedAt(element, row));
}

int64_t cNField::GetInt64(int32_t element, NTableData* row) {
    // The unsigned cast maps bytes 128..255 to 128..255 instead of negative numbers.
    return static_cast<unsigned char>(Get(element, row));
}

void cNField::SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested) {
    // Only the low byte survives the cast: 300 is stored as 44.
    Set(static_cast<char>(value), element, row, nullRequested);
}

NString cNField::TextForm(int32_t element, NTableData* row, bool) {
    const char c = Get(element, row);
    // A zero byte gives the empty text, not a one-byte text holding NUL.
    return c == 0 ? NString() : NString(1, c);
}

bool cNField::MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested) {
    // Misfit is skipped during a raw assignment. text[0] is 0 for an empty text, so "" stores 0,
    // which becomes ' ' in a kChar field unless null was requested.
    if (!RawAssignment::Active())
        if (const NString why = Misfit(text); !why.IsEmpty()) return Refuse("NFIELD_TEXT", text, why, element, row);
    Set(text[0], element, row, nullRequested);
    return true;
}

NString cNField::Misfit(const NString& text) const {
    return text.Length() > 1 ? NString("has more than one character") : NString();
}

int cNField::CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                           NTableData* otherRow) {
    // Compared unsigned so that bytes above 127 sort after ASCII, matching GetInt64.
    return Order(static_cast<unsigned char>(Get(element, row)),
                 static_cast<unsigned char>(static_cast<cNField&>(other).Get(otherElement, otherRow)));
}

// --- l ------------------------------------------------------------------------------------

bool lNField::Set(int32_t value, int32_t element, NTableData* row, bool nullRequested) {
    int32_t first, last;
    // When Fits refuses the value, nothing is stored and false is returned.
    if (!Elements(element, row, "Set", first, last) || !Fits(value, "Set")) return false;
    for (int32_t e = first; e <= last; ++e) {
        std::memcpy(FixedAt(e, row), &value, sizeof value);
        SetNullAfterSet(e, row, nullRequested, value == 0);
    }
    return true;
}

void lNField::SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested) {
    // Fits checks the full 64-bit value before narrowing, so a value beyond 32 bits is refused
    // instead of being cut.
    if (Fits(value, "SetInt64")) Set(static_cast<int32_t>(value), element, row, nullRequested);
}

int32_t* lNField::GetPointer(int32_t element, NTableData* row) {
    if (!Check(element, row, "GetPointer")) return &Scratch<int32_t>();
    Provide(element, row);
    return reinterpret_cast<int32_t*>(FixedAt(element, row));
}

NString lNField::TextForm(int32_t element, NTableData* row, bool display) {
    const int32_t v = Get(element, row);
    switch (TypeCode()) {
    case kDate: return nfield::DateText(v);
    case kTime: return nfield::TimeText(v);
    case kYear:
        // Year zero keeps the field's width: "00" for a two-digit year, otherwise "0000".
        if (v == 0) return width_ == 2 ? "00" : "0000";
        return Format("%(0)*l", width_, v);
    default: return NumberText(v, false, display);
    }
}

bool lNField::MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested) {
    // Empty text stores 0 for every type code and counts as success.
    if (text.IsEmpty()) {
        Set(0, element, row, nullRequested);
        return true;
    }
    switch (TypeCode()) {
    case kDate: {
        int32_t date;
        if (!nfield::ParseDate(text, date)) {
            // A bad date still overwrites the element with 0, this time without nullRequested, and
            // the call reports failure.
            Report(InvalidText("NFIELD_DATE", text, 'l'));
            Set(0, element, row);
            return false;
        }
        Set(date, element, row, nullRequested);
        return true;
    }
    case kTime: {
        if (!RawAssignment::Active())
            if (const NString why = Misfit(text); !why.IsEmpty()) return Refuse("NFIELD_TIME", text, why, element, row);
        int64_t seconds;
        if (!nfield::ParseTime(text, seconds)) {
            Report(InvalidText("NFIELD_TIME", text, 'l'));
            Set(0, element, row);
            return false;
        }
        // ParseTime gives seconds, stored as a 32-bit count; unless a raw assignment is active,
        // Misfit has already checked them against the range.
        return Set(static_cast<int32_t>(seconds), element, row, nullRequested);
    }
    default: {
        if (!RawAssignment::Active())
            if (const NString why = Misfit(text); !why.IsEmpty())
                return Refuse("NFIELD_NUMBER", text, why, element, row);
        int64_t value;
        // When ReadNumber does not succeed, ToInt64 reads what it can. For example, with 2 stored
        // decimals, "$1,234.5" skips the "$", ignores the comma and yields 123450.
        if (nfield::ReadNumber(text, StoredDecimals(), value) != nfield::NumberRead::kOk)
            value = ToInt64(text, StoredDecimals());
        return Set(static_cast<int32_t>(value), element, row, nullRequested);
    }
    }
}

NString lNField::Misfit(const NString& text) const {
    if (text.IsEmpty()) return NString();
    switch (TypeCode()) {
    case kDate: return DateMisfit(text);
    case kTime: {
        int64_t seconds;
        if (!nfield::ParseTime(text, seconds)) return "is not a time (hh:mm:ss, minutes and seconds below 60)";
        // A time that parses is still refused when its seconds fall outside the field's range.
        return InRange(seconds) ? NString() : OutOfRange();
    }
    default: return NumberMisfit(text);
    }
}

int lNField::CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                           NTableData* otherRow) {
    return Order(Get(element, row), static_cast<lNField&>(other).Get(otherElement, otherRow));
}

// --- w ------------------------------------------------------------------------------------

bool wNField::Set(int64_t value, int32_t element, NTableData* row, bool nullRequested) {
    int32_t first, last;
    if (!Elements(element, row, "Set", first, last) || !Fits(value, "Set")) return false;
    for (int32_t e = first; e <= last; ++e) {
        std::memcpy(FixedAt(e, row), &value, sizeof value);
        SetNullAfterSet(e, row, nullRequested, value == 0);
    }
    return true;
}

int64_t* wNField::GetPointer(int32_t element, NTableData* row) {
    if (!Check(element, row, "GetPointer")) return &Scratch<int64_t>();
    Provide(element, row);
    return reinterpret_cast<int64_t*>(FixedAt(element, row));
}

NString wNField::TextForm(int32_t element, NTableData* row, bool display) {
    const int64_t v = Get(element, row);
    if (TypeCode() == kDateTime || TypeCode() == kTimestamp) return nfield::DateTimeText(v);
    return NumberText(v, true, display);
}

bool wNField::MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested) {
    if (text.IsEmpty()) {
        Set(0, element, row, nullRequested);
        return true;
    }
    // Date-time text bypasses Misfit; ParseDateTime alone decides, and a failure stores 0 and
    // reports.
    if (IsDateTime(TypeCode())) {
        int64_t seconds;
        if (!nfield::ParseDateTime(text, seconds)) {
            Report(InvalidText("NFIELD_DATE", text, 'w'));
            Set(0, element, row);
            return false;
        }
        Set(seconds, element, row, nullRequested);
        return true;
    }
    if (!RawAssignment::Active())
        if (const NString why = Misfit(text); !why.IsEmpty()) return Refuse("NFIELD_NUMBER", text, why, element, row);
    int64_t value;
    if (nfield::ReadNumber(text, StoredDecimals(), value) != nfield::NumberRead::kOk)
        value = ToInt64(text, StoredDecimals());
    return Set(value, element, row, nullRequested);
}

NString wNField::Misfit(const NString& text) const {
    if (text.IsEmpty()) return NString();
    return IsDateTime(TypeCode()) ? DateTimeMisfit(text) : NumberMisfit(text);
}

int wNField::CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                           NTableData* otherRow) {
    return Order(Get(element, row), static_cast<wNField&>(other).Get(otherElement, otherRow));
}

// --- f ------------------------------------------------------------------------------------

bool fNField::Set(double value, int32_t element, NTableData* row, bool nullRequested) {
    int32_t first, last;
    if (!Elements(element, row, "Set", first, last)) return false;
    if (!RawAssignment::Active() && !StoredFits(value)) {
        char shown[40];
        // %.17g prints enough digits for the report to show the exact double that was refused.
        std::snprintf(shown, sizeof shown, "%.17g", value);
        Report(Format("Value %p %s in fNField::Set()", shown, OutOfRange()));
        return false;
    }
    for (int32_t e = first; e <= last; ++e) {
        std::memcpy(FixedAt(e, row), &value, sizeof value);
        SetNullAfterSet(e, row, nullRequested, value == 0);
    }
    return true;
}

bool fNField::StoredFits(double value) const {
    int64_t low, high;
    ValueRange(low, high);
    // The value is scaled to its stored integer form before the range test. If ValueRange gave
    // -99999..99999 with 2 decimals, 999.99 scales to 99999 and fits, while 1000.00 scales to
    // 100000, which is not below 99999 + 1, and is refused.
    const double scaled = value * static_cast<double>(nfield::Power10(StoredDecimals()));
    // 2^63 itself is one past the 64-bit form's largest value.
    return std::isfinite(scaled) && scaled >= static_cast<double>(low) && scaled < static_cast<double>(high) + 1.0;
}

double* fNField::GetPointer(int32_t element, NTableData* row) {
    if (!Check(element, row, "GetPointer")) return &Scratch<double>();
    Provide(element, row);
    return reinterpret_cast<double*>(FixedAt(element, row));
}

int64_t fNField::GetInt64(int32_t element, NTableData* row) {
    // llround, not truncation: 0.29 * 100 is slightly under 29 as a double, and rounding still
    // gives 29.
    return std::llround(Get(element, row) * static_cast<double>(nfield::Power10(StoredDecimals())));
}

void fNField::SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested) {
    // The inverse of GetInt64: 1234 with 2 stored decimals becomes 12.34.
    Set(static_cast<double>(value) / static_cast<double>(nfield::Power10(StoredDecimals())), element, row,
        nullRequested);
}

NString fNField::TextForm(int32_t element, NTableData* row, bool display) {
    // Display forms use the display decimals and stored forms the stored ones. A zero-filled form
    // is one byte wider when there is a decimal point to make room for it.
    const int32_t decimals = display ? DisplayDecimals() : StoredDecimals();
    const double scaled = Get(element, row) * static_cast<double>(nfield::Power10(decimals));
    if (IsZeroFill()) return Format("%(0)*.*f", width_ + (decimals > 0 ? 1 : 0), decimals, scaled);
    return NString::FromDouble(scaled, decimals);
}

bool fNField::MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested) {
    if (!RawAssignment::Active())
        if (const NString why = Misfit(text); !why.IsEmpty()) return Refuse("NFIELD_NUMBER", text, why, element, row);
    // Empty text stores 0.0. During a raw assignment the text is not checked, and strtod reads
    // only its leading number (0 when there is none).
    return Set(text.IsEmpty() ? 0.0 : std::strtod(text.Text(), nullptr), element, row, nullRequested);
}

NString fNField::Misfit(const NString& text) const {
    if (text.IsEmpty()) return NString();
    const NString why = NumberMisfit(text);
    if (!why.IsEmpty()) return why;
    // The range is tested only once the text has passed as a number.
    return StoredFits(std::strtod(text.Text(), nullptr)) ? NString() : OutOfRange();
}

int fNField::CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                           NTableData* otherRow) {
    return Order(Get(element, row), static_cast<fNField&>(other).Get(otherElement, otherRow));
}

// --- s ------------------------------------------------------------------------------------

bool sNField::Set(const NString& value, int32_t element, NTableData* row, bool nullRequested) {
    int32_t first, last;
    if (!Elements(element, row, "Set", first, last)) return false;
    NString stored = value;
    // Enum text is normalised to a member's own spelling. An empty text takes default_ first; when
    // that is empty too, no matching happens.
    if (TypeCode() == kEnum && !RawAssignment::Active()) {
        if (stored.IsEmpty()) stored = default_;
        if (!stored.IsEmpty()) {
            const auto values = EnumValues();
            const std::pair<NString, NString>* match = nullptr;
            // The first pass looks for an exact match, where == ignores ASCII case and trailing
            // blanks.
            for (const auto& v : values)
                if (v.first == stored) {
                    match = &v;
                    break;
                }
            if (!match) {
                // The second pass takes the first member that the text is a proper prefix of,
                // ignoring case. With members "Small" and "Smaller", "sm" becomes "Small" because
                // it is listed first.
                for (const auto& v : values)
                    if (stored.Length() < v.first.Length() &&
                        NString::CompareNoCase(stored.View(), v.first.Left(stored.Length()).View()) == 0) {
                        match = &v;
                        break;
                    }
            }
            if (!match) {
                Report(Format("String %s is not an ENUM member in sNField::Set()", &value));
                return false;
            }
            stored = match->first;
        }
    }
    // Outside a raw assignment, the only reason Misfit gives for this kind is excess width, so the
    // report names the width.
    if (!RawAssignment::Active() && !Misfit(stored).IsEmpty()) {
        Report(Format("Text of %l bytes is longer than the width %l in sNField::Set()", stored.Length(),
                      SqlTypeWidth()));
        return false;
    }
    // An all-blank text counts as empty for the null handling.
    const bool empty = stored.IsBlank();
    for (int32_t e = first; e <= last; ++e) {
        // Each element has its own slot in row->texts, starting at slot_.
        row->texts[static_cast<size_t>(slot_ + e)] = stored;
        SetNullAfterSet(e, row, nullRequested, empty);
    }
    return true;
}

NString& sNField::GetReference(int32_t element, NTableData* row) {
    if (!Check(element, row, "GetReference")) return Scratch<NString>();
    Provide(element, row);
    return row->texts[static_cast<size_t>(slot_ + element)];
}

int64_t sNField::TavroskGetValue(const NString& text) const {
    const auto values = EnumValues();
    // Member lookup uses ==, so case and trailing blanks do not matter; the result is the member's
    // position, or -1.
    const auto find = [&](const NString& name) -> int {
        for (size_t i = 0; i < values.size(); ++i)
            if (values[i].first == name) return static_cast<int>(i);
        return -1;
    };
    const auto unknown = [&] {
        Report(Format("Cannot find value (%s) in sNField::TavroskGetValue(NString)", &text));
        return int64_t{0};
    };
    if (text.IsBlank()) return 0;
    if (TypeCode() == kEnum) {
        const int i = find(text);
        // Enum values are 1-based positions; blank or unknown text gives 0, and unknown text is
        // also reported.
        return i < 0 ? unknown() : i + 1;
    }
    if (TypeCode() == kSet) {
        int64_t mask = 0;
        // A set becomes a bit mask. Each comma-separated part is trimmed, empty parts are skipped,
        // and member i sets bit i: with members a, b, c the text "a, c" gives 1 | 4 = 5. A member
        // at position 64 or beyond has no bit and fails the whole text.
        const int n = text.FieldCount(',');
        for (int k = 0; k < n; ++k) {
            NString part = text.Field(',', k);
            part.TrimLeftWhite();
            part.TrimRightWhite();
            if (part.IsEmpty()) continue;
            const int i = find(part);
            if (i < 0 || i >= 64) return unknown();
            mask |= int64_t{1} << i;
        }
        return mask;
    }
    return unknown();
}

// The text is read by ToInt64, so "$", spaces and commas are skipped and reading stops at the
// first byte that is not part of a number.
int64_t sNField::GetInt64(int32_t element, NTableData* row) { return ToInt64(Get(element, row)); }

void sNField::SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested) {
    Set(NString::FromInt64(value), element, row, nullRequested);
}

NString sNField::TextForm(int32_t element, NTableData* row, bool) { return Get(element, row); }

bool sNField::MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested) {
    if (!RawAssignment::Active())
        if (const NString why = Misfit(text); !why.IsEmpty()) return Refuse("NFIELD_TEXT", text, why, element, row);
    // The guard is held across Set, so Set sees RawAssignment::Active and skips its enum matching
    // and width check; the text was already checked just above unless a raw assignment was active
    // on entry.
    RawAssignment raw;
    return Set(text, element, row, nullRequested);
}

NString sNField::Misfit(const NString& text) const {
    // The engines keep a text of a sized type right-trimmed.
    const int32_t code = TypeCode();
    // Only sized types with a positive width are checked. A text over the width passes when its
    // trailing blanks are what push it over: with width 3, "ab  " trims to "ab" and fits.
    const bool sized = (code >= kChar && code <= kVarBinary) || IsEncoded();
    if (!sized || SqlTypeWidth() <= 0 || text.Length() <= SqlTypeWidth()) return NString();
    NString trimmed = text;
    trimmed.TrimRight();
    return trimmed.Length() > SqlTypeWidth() ? Format("is longer than %l bytes", SqlTypeWidth()) : NString();
}

int sNField::CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                           NTableData* otherRow) {
    // The same ordering as ==, ignoring ASCII case and trailing blanks, reduced to -1, 0 or 1.
    const int c = NString::CompareNoCase(Get(element, row).View(),
                                         static_cast<sNField&>(other).Get(otherElement, otherRow).View());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- d ------------------------------------------------------------------------------------

void dNField::Set(int32_t date, int32_t element, NTableData* row, bool nullRequested) {
    int32_t first, last;
    if (!Elements(element, row, "Set", first, last)) return;
    for (int32_t e = first; e <= last; ++e) {
        row->dates[static_cast<size_t>(slot_ + e)] = date;
        // A date of 0 counts as empty for the null handling.
        SetNullAfterSet(e, row, nullRequested, date == 0);
    }
}

int32_t& dNField::GetReference(int32_t element, NTableData* row) {
    if (!Check(element, row, "GetReference")) return Scratch<int32_t>();
    Provide(element, row);
    return row->dates[static_cast<size_t>(slot_ + element)];
}

NString dNField::TextForm(int32_t element, NTableData* row, bool) { return nfield::DateText(Get(element, row)); }

NString dNField::Misfit(const NString& text) const { return DateMisfit(text); }

bool dNField::MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested) {
    int32_t date = 0;
    // Empty text stores 0 with nullRequested and succeeds; only non-empty text that fails
    // ParseDate stores 0 and reports.
    if (!text.IsEmpty() && !nfield::ParseDate(text, date)) {
        Report(InvalidText("NFIELD_DATE", text, 'd'));
        Set(0, element, row);
        return false;
    }
    Set(date, element, row, nullRequested);
    return true;
}

int dNField::CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                           NTableData* otherRow) {
    return Order(Get(element, row), static_cast<dNField&>(other).Get(otherElement, otherRow));
}

// --- t ------------------------------------------------------------------------------------

void tNField::Set(int64_t seconds, int32_t element, NTableData* row, bool nullRequested) {
    int32_t first, last;
    if (!Elements(element, row, "Set", first, last)) return;
    for (int32_t e = first; e <= last; ++e) {
        row->times[static_cast<size_t>(slot_ + e)] = seconds;
        SetNullAfterSet(e, row, nullRequested, seconds == 0);
    }
}

int64_t& tNField::GetReference(int32_t element, NTableData* row) {
    if (!Check(element, row, "GetReference")) return Scratch<int64_t>();
    Provide(element, row);
    return row->times[static_cast<size_t>(slot_ + element)];
}

NString tNField::TextForm(int32_t element, NTableData* row, bool) {
    return nfield::DateTimeText(Get(element, row));
}

NString tNField::Misfit(const NString& text) const { return DateTimeMisfit(text); }

bool tNField::MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested) {
    int64_t seconds = 0;
    // As with dates: empty text stores 0 with nullRequested and succeeds, while unparsable text
    // stores 0 and returns false.
    if (!text.IsEmpty() && !nfield::ParseDateTime(text, seconds)) {
        Report(InvalidText("NFIELD_DATE", text, 't'));
        Set(0, element, row);
        return false;
    }
    Set(seconds, element, row, nullRequested);
    return true;
}

int tNField::CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                           NTableData* otherRow) {
    return Order(Get(element, row), static_cast<tNField&>(other).Get(otherElement, otherRow));
}
