#pragma once
// NField: one column of a table, and its seven storage kinds.
//
// A field knows how to hold, convert and compare its values inside a row
// (NTableData). The kind class fixes where a value lives in the row:
//
//   cNField  one character (plus a terminating zero after the last element)
//            in the row's fixed buffer
//   lNField  32-bit integer in the fixed buffer: integer codes, DATE (a day
//            number, base/Dates.h), TIME (signed seconds) and YEAR
//   wNField  64-bit integer in the fixed buffer: BIGINT and DECIMAL, and
//            DATETIME/TIMESTAMP as NTimestamp seconds
//   fNField  double in the fixed buffer: FLOAT and DOUBLE
//   sNField  NString in the row's text slots: every text code, ENUM and SET
//            (stored as their text)
//   dNField  a day number in the row's date slots
//   tNField  NTimestamp seconds in the row's time slots
//
// Independently of the kind, the type word fixes the SQL type, the text form
// and the native storage code. Every field may be an array of a fixed number
// of elements, each with its own null flag. Integer kinds hold numbers scaled
// to the stored decimals (bits 12-15 of the type word): 123.45 with two
// decimals is 12345.
//
// Errors (element out of range, refused texts) go through the database's
// error report with the lines "NTable: <database>.<table>" and
// "NField: <field>"; the operation then goes on with a neutral value.
//
// A value is stored only when it fits the declared type: the integer types
// their SQL range (TINYINT -128..127, INT UNSIGNED 0..4294967295, BIGINT the
// whole signed 64 bits), DECIMAL(w,d) w digits, TIME -838:59:59..838:59:59,
// YEAR 0..9999, a text of CHAR, VARCHAR, BINARY and VARBINARY (and of every
// encoded field) its width in bytes (trailing blanks not counted), and every
// number the 64-bit form it is stored in (a FLOAT or DOUBLE scaled to its
// stored decimals: finite and within 64 bits). A setter that is given a
// value that does not fit reports it and leaves the element unchanged.
// MySqlConvertFrom also refuses a text with more decimals than the field
// stores (other than zeros) or minutes or seconds of 60 and more; it reports
// a text that does not fit (the reason is Misfit's) and gives the neutral
// value. A RawAssignment in scope turns these checks off.

#include "base/NString.h"
#include "db/NTableData.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class NTable;
class NTableData;

class NField {
public:
    // Type codes: the low five bits of the type word.
    enum : int32_t {
        kTinyInt = 1,
        kSmallInt = 2,
        kMediumInt = 3,
        kInt = 4,
        kBigInt = 5,
        kDecimal = 6,
        kFloat = 7,
        kDouble = 8,
        kDate = 9,
        kDateTime = 10,
        kTimestamp = 11,
        kTime = 12,
        kYear = 13,
        kChar = 14,
        kVarChar = 15,
        kBinary = 16,
        kVarBinary = 17,
        kTinyBlob = 18,
        kBlob = 19,
        kMediumBlob = 20,
        kLongBlob = 21,
        kTinyText = 22,
        kText = 23,
        kMediumText = 24,
        kLongText = 25,
        kEnum = 26,
        kSet = 27,
    };

    // Type word bits.
    static constexpr uint32_t kCodeMask = 0x1F;
    static constexpr uint32_t kUnsigned = 0x20;
    static constexpr uint32_t kZeroFill = 0x40;      // zero-filled display (unsigned in SQL)
    static constexpr uint32_t kNullAllowed = 0x80;
    static constexpr uint32_t kAutoIncrement = 0x100; // unique id numbered by the engine
    static constexpr uint32_t kUniqueId = 0x200;
    static constexpr uint32_t kVersion = 0x400;       // like a field named lock_version
    static constexpr uint32_t kSort = 0x800;          // like a field named Sort
    // Combined markers, decoded and removed when the table is bound.
    static constexpr uint32_t kCompressedMarker = 0x700;
    static constexpr uint32_t kEncodedMarker = 0xE00;
    static constexpr uint32_t kFirstMarker = 0xC00;
    static constexpr uint32_t kSecondMarker = 0xA00;
    static constexpr int kDecimalsShift = 12;         // 4 bits: stored decimals
    static constexpr int kSqlWidthShift = 16;         // 16 bits: width of a mirrored SQL column

    // Called before every read of a field that has one; it may Set the
    // element's value (computed fields, values kept elsewhere).
    using ValueProvider = std::function<void(NField& field, int32_t element, NTableData& row)>;

    NField(const NString& name, uint32_t type, int32_t width, int32_t arrayCount);
    virtual ~NField();
    NField(const NField&) = delete;
    NField& operator=(const NField&) = delete;

    // --- description --------------------------------------------------------
    // The kind letter: c, l, w, f, s, d or t.
    virtual char Kind() const = 0;
    // Bytes per element in the fixed buffer (0 for the slot kinds s, d, t).
    virtual int32_t FixedSize() const { return 0; }
    // Text kinds (s, c) keep their value as text in storage and SQL.
    bool IsTextKind() const { return Kind() == 's' || Kind() == 'c'; }
    // Whether equality on this kind ignores case (texts compare as NString).
    virtual bool CompareIgnoresCase() const { return false; }

    const NString& Name() const { return name_; }
    NTable* Table() const { return table_; }
    uint32_t Type() const { return type_; }
    void SetType(uint32_t type) { type_ = type; }
    int32_t TypeCode() const { return static_cast<int32_t>(type_ & kCodeMask); }
    bool IsUnsigned() const { return (type_ & (kUnsigned | kZeroFill)) != 0; }
    bool IsZeroFill() const { return (type_ & kZeroFill) != 0; }
    bool NullAllowed() const { return (type_ & kNullAllowed) != 0; }
    int32_t StoredDecimals() const { return static_cast<int32_t>((type_ >> kDecimalsShift) & 0xF); }
    int32_t SqlWidth() const { return static_cast<int32_t>(type_ >> kSqlWidthShift); }
    int32_t ArrayCount() const { return arrayCount_; }
    int32_t Width() const { return width_; }
    // Decimals of the display form; -1 in the declaration means the stored ones.
    int32_t DisplayDecimals() const { return displayDecimals_ < 0 ? StoredDecimals() : displayDecimals_; }
    void SetDisplayDecimals(int32_t decimals) { displayDecimals_ = decimals; }
    const NString& Default() const { return default_; }
    void SetDefault(const NString& value) { default_ = value; }
    // ENUM and SET: "a|description,b,..." (the values between the parentheses).
    const NString& Definition() const { return definition_; }
    void SetDefinition(const NString& text) { definition_ = text; }
    // The ENUM/SET values, each cut at its "|" and trimmed, with their
    // descriptions.
    std::vector<std::pair<NString, NString>> EnumValues() const;
    // A declared SQL type text of a mirrored table's FLOAT/DOUBLE column.
    const NString& OwnTypeText() const { return ownTypeText_; }
    void SetOwnTypeText(const NString& text) { ownTypeText_ = text; }
    // Not stored (addressed with "()" after the name); no record item.
    bool IsComputed() const { return computed_; }
    void SetComputed(bool computed) { computed_ = computed; }
    void SetValueProvider(ValueProvider provider) { provider_ = std::move(provider); }

    // --- binding results (set by NTable::Bind) ----------------------------
    int32_t Offset() const { return offset_; }         // in the fixed buffer
    int32_t NullOffset() const { return nullOffset_; } // of element 0's null flag
    int32_t Slot() const { return slot_; }             // first text/date/time slot
    int32_t Item() const { return item_; }             // first stored item, -1 for computed
    bool IsIndexed() const { return indexed_; }
    bool IsEncoded() const { return encoded_; }
    bool IsCompressed() const { return compressed_; }
    bool HasFirstMarker() const { return firstMarker_; }
    bool HasSecondMarker() const { return secondMarker_; }
    // The parent's id field for a relation field (name ending in _id).
    NField* Relation() const { return relation_; }
    NTable* RelationTable() const;

    // --- types and texts -----------------------------------------------------
    // The native file engine's storage code of the type.
    int32_t StorageCode() const;
    static int32_t StorageCodeOf(int32_t typeCode);
    // The MySQL column type: "INT(11) UNSIGNED", "VARCHAR(40)", "ENUM('a','b')".
    NString SqlType() const;

    // --- values (element -1 = every element where noted) -------------------
    bool IsNull(int32_t element, const NTableData* row) const;
    void SetNull(int32_t element, NTableData* row, bool null) const;
    // Value as a 64-bit number: integers scaled to the stored decimals, day
    // numbers, timestamp seconds; a double scaled and rounded; a text read
    // as a number; a character's code.
    virtual int64_t GetInt64(int32_t element, NTableData* row) = 0;
    virtual void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) = 0;
    // The text form: dates "yyyy-mm-dd", times "hh:mm:ss", date-times
    // "yyyy-mm-dd hh:mm:ss", numbers with their stored decimals (display:
    // with the display decimals), zero-filled to the width where asked.
    virtual NString TextForm(int32_t element, NTableData* row, bool display = false) = 0;
    // Sets the value from its SQL text form (the inverse of TextForm). A
    // text in the wrong layout or that does not fit the field (Misfit) is
    // reported and gives the neutral value (0, no date, an empty text).
    // False when refused.
    virtual bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row,
                                  bool nullRequested = false) = 0;
    // The value as an SQL literal: NULL, a number, or a quoted and escaped
    // text (dates and times quoted too).
    NString SqlValue(int32_t element, NTableData* row);
    // Appends text between single quotes with \0, \", \' and \\ escapes.
    static void AppendSqlQuoted(NString& out, const NString& text);
    // Resets every element to the default value (null where it is empty and
    // null is allowed).
    void Reset(NTableData* row);

    // 0 when equal, else 1 or -1 by the values' order. Fields of different
    // kinds are reported ("Storage types are different in CompareToField")
    // and give 0.
    int CompareToField(NTableData* row, const NField& other, NTableData* otherRow, int32_t element = 0,
                       int32_t otherElement = 0);
    // Equality of one element in two rows: the values, and unless valuesOnly
    // the null flags.
    bool Equals(int32_t element, NTableData* a, NTableData* b, bool valuesOnly = false);

    // Reports through the owning database with the field's context lines.
    void Report(const NString& message) const;

    // Why text, as the field's SQL text form, does not fit the field, or an
    // empty text when MySqlConvertFrom takes it as it is. The reasons read
    // after the value: "is not a number", "has more than 2 decimals", "is out
    // of range (-128 to 127)", "is not a time (hh:mm:ss, minutes and seconds
    // below 60)", "is longer than 40 bytes". An empty text always fits.
    // ENUM and SET values are not checked here (see sNField::Set).
    virtual NString Misfit(const NString& text) const = 0;
    // The range of the values the field stores, in its 64-bit form (numbers
    // scaled to the stored decimals, TIME in seconds).
    void ValueRange(int64_t& low, int64_t& high) const;
    bool InRange(int64_t value) const;

    // While one exists, values are stored as they are given: no ENUM
    // membership, range, decimals or width checks (engines loading stored
    // rows and building search keys in scratch rows).
    class RawAssignment {
    public:
        RawAssignment() { ++depth_; }
        ~RawAssignment() { --depth_; }
        RawAssignment(const RawAssignment&) = delete;
        RawAssignment& operator=(const RawAssignment&) = delete;
        static bool Active() { return depth_ > 0; }

    private:
        static int depth_;
    };

protected:
    friend class NTable;
    friend class NIndex;

    // Compares element values of two fields of this kind.
    virtual int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                              NTableData* otherRow) = 0;
    // True when the element is in range and the row can hold it; otherwise
    // reports "Array <n> out of range in <kind>NField::<operation>()".
    bool Check(int32_t element, NTableData* row, const char* operation) const {
        if (row && element >= 0 && element < arrayCount_ && LaidOutRowHolds(*row)) return true;
        return CheckFully(element, row, operation);
    }
    // Check's slow way: a short row is fitted to its table first.
    bool CheckFully(int32_t element, NTableData* row, const char* operation) const;
    // Whether the row's buffers hold this field's values.
    bool RowHolds(const NTableData& row) const;
    // The same for a field its table has laid out (false for others).
    bool LaidOutRowHolds(const NTableData& row) const {
        if (nullOffset_ + arrayCount_ > static_cast<int32_t>(row.nulls.size())) return false;
        switch (store_) {
        case Store::kFixed: return storeEnd_ <= static_cast<int32_t>(row.fixed.size());
        case Store::kTexts: return storeEnd_ <= static_cast<int32_t>(row.texts.size());
        case Store::kDates: return storeEnd_ <= static_cast<int32_t>(row.dates.size());
        case Store::kTimes: return storeEnd_ <= static_cast<int32_t>(row.times.size());
        case Store::kUnknown: break;
        }
        return false;
    }
    // Runs the value provider for the element (not from inside itself).
    void Provide(int32_t element, NTableData* row) {
        if (provider_) RunProvider(element, row);
    }
    void RunProvider(int32_t element, NTableData* row);
    // Fixed-buffer bytes of the element (after Check).
    uint8_t* FixedAt(int32_t element, NTableData* row) const {
        return row->fixed.data() + offset_ + (element == 0 ? 0 : FixedSize() * element);
    }
    // Number text of value with `decimals` stored ones, for TextForm.
    NString NumberText(int64_t value, bool wide, bool display) const;
    // The width of the SQL type (a mirrored table's SQL width where it has one).
    int32_t SqlTypeWidth() const;
    // "is out of range (<low> to <high>)" in the field's text form.
    NString OutOfRange() const;
    // Unless a RawAssignment is active: whether value fits (InRange), else
    // reports "Value <value> is out of range (<low> to <high>) in
    // <kind>NField::<operation>()".
    bool Fits(int64_t value, const char* operation) const;
    // Misfit of a number text: read scaled to the stored decimals, in range.
    NString NumberMisfit(const NString& text) const;
    // MySqlConvertFrom's refusal: reports "Field has invalid <what> (<text>)
    // in <kind>NField::MySqlConvertFrom()" with the reason, gives the element
    // the neutral value and returns false.
    bool Refuse(const char* what, const NString& text, const NString& why, int32_t element, NTableData* row);
    // The stored null flag after a Set: null requested, allowed and empty.
    void SetNullAfterSet(int32_t element, NTableData* row, bool nullRequested, bool empty) const;
    // Elements first..last that element (-1 = all) stands for; false after
    // the out-of-range report.
    bool Elements(int32_t element, NTableData* row, const char* operation, int32_t& first, int32_t& last) const;

    NString name_;
    NTable* table_ = nullptr;
    uint32_t type_ = 0;
    int32_t width_ = 0;
    int32_t arrayCount_ = 1;
    int32_t displayDecimals_ = -1;
    NString default_;
    NString definition_;
    NString ownTypeText_;
    ValueProvider provider_;
    bool providing_ = false;

    // Binding results.
    int32_t offset_ = 0;
    int32_t nullOffset_ = 0;
    int32_t slot_ = 0;
    // Which of a row's buffers holds the values, and where they end there.
    enum class Store : uint8_t { kUnknown, kFixed, kTexts, kDates, kTimes };
    Store store_ = Store::kUnknown;
    int32_t storeEnd_ = 0;
    int32_t item_ = -1;
    bool indexed_ = false;
    bool encoded_ = false;
    bool compressed_ = false;
    bool firstMarker_ = false;
    bool secondMarker_ = false;
    bool computed_ = false;
    NField* relation_ = nullptr;
};

// One character per element.
class cNField final : public NField {
public:
    cNField(const NString& name, uint32_t type = kChar, int32_t width = 1, int32_t arrayCount = 1)
        : NField(name, type, width, arrayCount) {}
    char Kind() const override { return 'c'; }
    int32_t FixedSize() const override { return 1; }
    // An empty value (0 or space) of a CHAR field is stored as a space unless
    // null is requested.
    void Set(char value, int32_t element, NTableData* row, bool nullRequested = false);
    char* GetPointer(int32_t element, NTableData* row);
    char Get(int32_t element, NTableData* row) { return *GetPointer(element, row); }
    int64_t GetInt64(int32_t element, NTableData* row) override;
    void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString TextForm(int32_t element, NTableData* row, bool display = false) override;
    bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString Misfit(const NString& text) const override;

protected:
    int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                      NTableData* otherRow) override;
};

// 32-bit integers, DATE, TIME and YEAR.
class lNField final : public NField {
public:
    lNField(const NString& name, uint32_t type = kInt, int32_t width = 11, int32_t arrayCount = 1)
        : NField(name, type, width, arrayCount) {}
    char Kind() const override { return 'l'; }
    int32_t FixedSize() const override { return 4; }
    // False when the value does not fit (see the header comment).
    bool Set(int32_t value, int32_t element, NTableData* row, bool nullRequested = false);
    int32_t* GetPointer(int32_t element, NTableData* row);
    int32_t Get(int32_t element, NTableData* row) { return *GetPointer(element, row); }
    int64_t GetInt64(int32_t element, NTableData* row) override { return Get(element, row); }
    // Checks the 64-bit value before it is narrowed to 32 bits.
    void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString TextForm(int32_t element, NTableData* row, bool display = false) override;
    bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString Misfit(const NString& text) const override;

protected:
    int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                      NTableData* otherRow) override;
};

// 64-bit integers and DATETIME/TIMESTAMP.
class wNField final : public NField {
public:
    wNField(const NString& name, uint32_t type = kBigInt, int32_t width = 20, int32_t arrayCount = 1)
        : NField(name, type, width, arrayCount) {}
    char Kind() const override { return 'w'; }
    int32_t FixedSize() const override { return 8; }
    // False when the value does not fit (see the header comment).
    bool Set(int64_t value, int32_t element, NTableData* row, bool nullRequested = false);
    int64_t* GetPointer(int32_t element, NTableData* row);
    int64_t Get(int32_t element, NTableData* row) { return *GetPointer(element, row); }
    int64_t GetInt64(int32_t element, NTableData* row) override { return Get(element, row); }
    void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) override {
        Set(value, element, row, nullRequested);
    }
    NString TextForm(int32_t element, NTableData* row, bool display = false) override;
    bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString Misfit(const NString& text) const override;

protected:
    int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                      NTableData* otherRow) override;
};

// FLOAT and DOUBLE. The double holds the real value; the stored decimals
// are the precision of its text form and of its 64-bit form.
class fNField final : public NField {
public:
    fNField(const NString& name, uint32_t type = kDouble, int32_t width = 16, int32_t arrayCount = 1)
        : NField(name, type, width, arrayCount) {}
    char Kind() const override { return 'f'; }
    int32_t FixedSize() const override { return 8; }
    // A value that is not finite or whose 64-bit form (scaled to the stored
    // decimals) does not fit 64 bits is refused (false); others are kept as
    // they are and rounded to the stored decimals when stored.
    bool Set(double value, int32_t element, NTableData* row, bool nullRequested = false);
    double* GetPointer(int32_t element, NTableData* row);
    double Get(int32_t element, NTableData* row) { return *GetPointer(element, row); }
    int64_t GetInt64(int32_t element, NTableData* row) override;
    void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString TextForm(int32_t element, NTableData* row, bool display = false) override;
    bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString Misfit(const NString& text) const override;

protected:
    // Whether the value is finite and its 64-bit form in range.
    bool StoredFits(double value) const;
    int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                      NTableData* otherRow) override;
};

// Texts, ENUM and SET.
class sNField final : public NField {
public:
    sNField(const NString& name, uint32_t type = kVarChar, int32_t width = 0, int32_t arrayCount = 1)
        : NField(name, type, width, arrayCount) {}
    char Kind() const override { return 's'; }
    bool CompareIgnoresCase() const override { return true; }
    // On an ENUM field (unless raw assignment is active) the value must be
    // one of the values (compared up to its "|"); a shorter value selects the
    // first value it starts; an empty value selects the default. Otherwise
    // "String <value> is not an ENUM member in sNField::Set()" is reported
    // and nothing is stored. A text longer than the width of a sized type is
    // refused too (see the header comment). False when refused.
    bool Set(const NString& value, int32_t element, NTableData* row, bool nullRequested = false);
    NString& GetReference(int32_t element, NTableData* row);
    const NString& Get(int32_t element, NTableData* row) { return GetReference(element, row); }
    // ENUM: the number of the value (1 for the first, as MySQL counts; 0 for
    // an empty text). SET: the bit mask of the comma-separated values (bit i
    // for value i). An unknown value is reported ("Cannot find value (<text>)
    // in sNField::TavroskGetValue(NString)") and gives 0.
    int64_t TavroskGetValue(const NString& text) const;
    int64_t GetInt64(int32_t element, NTableData* row) override;
    void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString TextForm(int32_t element, NTableData* row, bool display = false) override;
    bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString Misfit(const NString& text) const override;

protected:
    int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                      NTableData* otherRow) override;
};

// A date (day number, base/Dates.h; 0 = no date).
class dNField final : public NField {
public:
    dNField(const NString& name, uint32_t type = kDate, int32_t width = 10, int32_t arrayCount = 1)
        : NField(name, type, width, arrayCount) {}
    char Kind() const override { return 'd'; }
    void Set(int32_t date, int32_t element, NTableData* row, bool nullRequested = false);
    int32_t& GetReference(int32_t element, NTableData* row);
    int32_t Get(int32_t element, NTableData* row) { return GetReference(element, row); }
    int64_t GetInt64(int32_t element, NTableData* row) override { return Get(element, row); }
    void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) override {
        Set(static_cast<int32_t>(value), element, row, nullRequested);
    }
    NString TextForm(int32_t element, NTableData* row, bool display = false) override;
    bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString Misfit(const NString& text) const override;

protected:
    int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                      NTableData* otherRow) override;
};

// A date and time: NTimestamp seconds (0 = no time).
class tNField final : public NField {
public:
    tNField(const NString& name, uint32_t type = kDateTime, int32_t width = 19, int32_t arrayCount = 1)
        : NField(name, type, width, arrayCount) {}
    char Kind() const override { return 't'; }
    void Set(int64_t seconds, int32_t element, NTableData* row, bool nullRequested = false);
    int64_t& GetReference(int32_t element, NTableData* row);
    int64_t Get(int32_t element, NTableData* row) { return GetReference(element, row); }
    int64_t GetInt64(int32_t element, NTableData* row) override { return Get(element, row); }
    void SetInt64(int64_t value, int32_t element, NTableData* row, bool nullRequested = false) override {
        Set(value, element, row, nullRequested);
    }
    NString TextForm(int32_t element, NTableData* row, bool display = false) override;
    bool MySqlConvertFrom(const NString& text, int32_t element, NTableData* row, bool nullRequested = false) override;
    NString Misfit(const NString& text) const override;

protected:
    int CompareValues(int32_t element, NTableData* row, NField& other, int32_t otherElement,
                      NTableData* otherRow) override;
};

// Text forms and parsers shared by the kinds and the engines.
namespace nfield {
// "yyyy-mm-dd" of a day number; "0000-00-00" for 0.
NString DateText(int32_t date);
// "yyyy-mm-dd hh:mm:ss" of timestamp seconds; "0000-00-00 00:00:00" for 0.
NString DateTimeText(int64_t seconds);
// "hh:mm:ss" of signed seconds ("-01:30:00"); "00:00:00" for 0.
NString TimeText(int32_t seconds);
// Exactly 10 characters with "-" at 4 and 7 and digits elsewhere; false
// otherwise or for an impossible day. "0000-00-00" is 0.
bool ParseDate(const NString& text, int32_t& date);
// Exactly 19 characters: a date, a space at 10 and ":" at 13 and 16.
bool ParseDateTime(const NString& text, int64_t& seconds);
// [-]h:mm:ss (minutes and seconds one or two digits below 60); false
// otherwise. The seconds are not limited to the TIME range.
bool ParseTime(const NString& text, int64_t& seconds);
// How ReadNumber went.
enum class NumberRead { kOk, kNotNumber, kTooManyDecimals, kTooLarge };
// Reads a decimal number ("-12.5", "+7", "1e3", blanks around it) as an
// integer scaled to `decimals` (12.5 with two decimals is 1250). Refused:
// anything else, surplus decimals other than zeros, magnitudes beyond 64
// bits.
NumberRead ReadNumber(const NString& text, int32_t decimals, int64_t& value);
// 10 to the power n (n 0..18).
int64_t Power10(int32_t n);
} // namespace nfield
