#pragma once
// NIndex: a named, ordered list of segments over the fields of one table,
// and NKey, the key values of a search by index.
//
// How a row is matched against an index and a key (Match):
//   - segments before the first key segment whose field is a relation field
//     are compared with the parent table's current row;
//   - a segment with kConstant compares the field's text form with its
//     constant text; one with kNull requires null;
//   - every other segment takes the next key value, whose kind must suit the
//     field (c: a character; l and d: a 32-bit number; w and t: a 64-bit
//     number; f: a double; s: the first text, and the second text for a
//     second key segment);
//   - once the key values are used up, the remaining segments only apply
//     kNotNull and kNull.

#include "base/NString.h"

#include <cstdint>
#include <vector>

class NField;
class NTable;
class NTableData;

// Key values of a search: none, one value of one kind, or two texts.
struct NKey {
    char kind = 0; // 0 (no key value), 'c', 'l', 'w', 'f' or 's'
    int32_t count = 0;
    char c = 0;
    int32_t l = 0;
    int64_t w = 0;
    double f = 0;
    NString s;
    NString s2;

    static NKey None() { return {}; }
    static NKey Char(char value) { NKey k; k.kind = 'c'; k.count = 1; k.c = value; return k; }
    static NKey Int(int32_t value) { NKey k; k.kind = 'l'; k.count = 1; k.l = value; return k; }
    static NKey Int64(int64_t value) { NKey k; k.kind = 'w'; k.count = 1; k.w = value; return k; }
    static NKey Double(double value) { NKey k; k.kind = 'f'; k.count = 1; k.f = value; return k; }
    static NKey Text(const NString& value) { NKey k; k.kind = 's'; k.count = 1; k.s = value; return k; }
    static NKey Text(const NString& first, const NString& second) {
        NKey k; k.kind = 's'; k.count = 2; k.s = first; k.s2 = second; return k;
    }
    // The key values as text, for messages ("a", "a, b"; empty for none).
    NString Describe() const;
};

class NIndex {
public:
    // Index flags.
    static constexpr uint32_t kUnique = 0x1;   // keys are unique
    static constexpr uint32_t kCounting = 0x4; // leaves count the rows of each key
    // Segment flags.
    static constexpr uint32_t kNotNull = 0x1;   // rows with null here are not in the index
    static constexpr uint32_t kNull = 0x2;      // only rows with null here are in the index
    static constexpr uint32_t kConstant = 0x8;  // the text form must equal the constant
    static constexpr uint32_t kSkippable = 0x20; // may be skipped when choosing an index

    struct Segment {
        NString fieldName;
        uint32_t flags = 0;
        NString constant; // for kConstant
        NField* field = nullptr; // set by binding
    };

    enum MatchResult { kMismatch = 0, kMatch = 1, kWrongType = 2 };

    explicit NIndex(const NString& name, uint32_t flags = 0, const NString& text = NString());

    const NString& Name() const { return name_; }
    uint32_t Flags() const { return flags_; }
    // A free text that describes the index (kept by the native engine).
    const NString& Text() const { return text_; }
    NTable* Table() const { return table_; }
    // Appends a segment; returns the index for chaining.
    NIndex& AddSegment(const NString& fieldName, uint32_t flags = 0, const NString& constant = NString());
    const std::vector<Segment>& Segments() const { return segments_; }
    int32_t SegmentCount() const { return static_cast<int32_t>(segments_.size()); }

    // Binds each segment to the table's field of the same name. A missing
    // field is reported ("NIndex: <index>Cannot associate index field:
    // <field>") and fails.
    bool Bind(NTable* table);

    // Matches the row against the key (see the header comment). On
    // kWrongType, *badField is the field whose kind did not suit the key.
    MatchResult Match(NTableData* row, const NKey& key, NField** badField = nullptr) const;
    // The position of the segment after the last one that a key value or the
    // parent's current row is compared with (-1 when there is none): the
    // order of rows found by the key.
    int32_t SortSegment(const NKey& key) const;
    // Whether key value n (0 or 1) suits the field's kind.
    static bool KeySuits(const NKey& key, int32_t n, const NField& field);

private:
    friend class NTable;

    NString name_;
    uint32_t flags_;
    NString text_;
    NTable* table_ = nullptr;
    std::vector<Segment> segments_;
};
