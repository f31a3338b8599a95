/*
 * Decides whether a table row belongs to an index's selection for a search key, and which segment
 * orders the rows a key selects. Bind must run first so each segment holds its field. Match and
 * SortSegment walk the segments in the same order: leading relation segments follow the parent's
 * current row without using a key value, constant and null segments use none, and the other
 * segments use key values in turn.
 */
#include "db/NIndex.h"

#include "base/Format.h"
#include "db/NField.h"
#include "db/NTable.h"
#include "db/NTableData.h"

#include <cstdio>

NString NKey::Describe() const {
    switch (kind) {
    case 'c': return NString(1, c);
    case 'l': return NString::FromInt(l);
    case 'w': return NString::FromInt64(w);
    case 'f': {
        char text[64];
        // %.15g keeps at most 15 significant digits, so 0.1 prints as "0.1".
        std::snprintf(text, sizeof text, "%.15g", f);
        return text;
    }
    case 's': return count > 1 ? s + ", " + s2 : s;
    default: return NString();
    }
}

NIndex::NIndex(const NString& name, uint32_t flags, const NString& text) : name_(name), flags_(flags), text_(text) {}

NIndex& NIndex::AddSegment(const NString& fieldName, uint32_t flags, const NString& constant) {
    Segment segment;
    segment.fieldName = fieldName;
    segment.flags = flags;
    segment.constant = constant;
    segments_.push_back(segment);
    return *this;
}

bool NIndex::Bind(NTable* table) {
    // The table is kept even when binding fails, and segments bound before the missing field stay
    // bound and marked indexed.
    table_ = table;
    for (auto& segment : segments_) {
        segment.field = table->Field(segment.fieldName);
        if (!segment.field) {
            table->Error(Format("NIndex: %sCannot associate index field: %s", &name_, &segment.fieldName));
            return false;
        }
        segment.field->indexed_ = true;
    }
    return true;
}

bool NIndex::KeySuits(const NKey& key, int32_t n, const NField& field) {
    const char kind = field.Kind();
    // A second key value exists only in a two-text key, so it suits only a text field.
    if (n == 1) return key.kind == 's' && key.count == 2 && kind == 's';
    switch (key.kind) {
    case 'c': return kind == 'c';
    case 'l': return kind == 'l' || kind == 'd';
    case 'w': return kind == 'w' || kind == 't';
    case 'f': return kind == 'f';
    case 's': return kind == 's';
    default: return false;
    }
}

namespace {

// Match calls this only after KeySuits accepts the pair, so each static cast fits the field's
// kind; l and d fields are read as 64-bit and compared with the widened 32-bit key value.
bool KeyEquals(const NKey& key, int32_t n, NField& field, NTableData* row) {
    switch (field.Kind()) {
    case 'c': return static_cast<cNField&>(field).Get(0, row) == key.c;
    case 'l':
    case 'd': return field.GetInt64(0, row) == key.l;
    case 'w':
    case 't': return field.GetInt64(0, row) == key.w;
    case 'f': return static_cast<fNField&>(field).Get(0, row) == key.f;
    case 's': return static_cast<sNField&>(field).Get(0, row) == (n == 0 ? key.s : key.s2);
    default: return false;
    }
}

// A leading relation segment: compared with the parent's current row.
bool IsParentSegment(const NIndex::Segment& segment) {
    return segment.field && segment.field->Relation() && !(segment.flags & (NIndex::kConstant | NIndex::kNull));
}

} // namespace

NIndex::MatchResult NIndex::Match(NTableData* row, const NKey& key, NField** badField) const {
    int32_t used = 0;
    for (const Segment& segment : segments_) {
        NField* field = segment.field;
        if (!field) return kMismatch;
        const bool null = field->IsNull(0, row);
        // This runs before the key-count check, so leading relation segments apply even to a key
        // with no values, and they use none of its values.
        if (used == 0 && IsParentSegment(segment)) {
            NTable* parent = field->RelationTable();
            NTableData* parentRow = parent ? parent->CurrentRowOrNull() : nullptr;
            if (!parentRow || field->CompareToField(row, *field->Relation(), parentRow) != 0) return kMismatch;
            continue;
        }
        if (used >= key.count) {
            // Key values used up: only the null rules apply.
            if ((segment.flags & kNotNull) && null) return kMismatch;
            if ((segment.flags & kNull) && !null) return kMismatch;
            continue;
        }
        // Constant and null segments use no key value, and they are tested only while key values
        // remain.
        if (segment.flags & kConstant) {
            if (!(field->TextForm(0, row) == segment.constant)) return kMismatch;
            continue;
        }
        if (segment.flags & kNull) {
            if (!null) return kMismatch;
            continue;
        }
        if ((segment.flags & kNotNull) && null) return kMismatch;
        if (!KeySuits(key, used, *field)) {
            if (badField) *badField = field;
            return kWrongType;
        }
        if (!KeyEquals(key, used, *field, row)) return kMismatch;
        ++used;
    }
    return kMatch;
}

int32_t NIndex::SortSegment(const NKey& key) const {
    int32_t used = 0, last = -1;
    for (int32_t i = 0; i < SegmentCount(); ++i) {
        const Segment& segment = segments_[static_cast<size_t>(i)];
        if (used == 0 && IsParentSegment(segment)) {
            last = i;
            continue;
        }
        // For example, segments [relation, A, B] with one key value set last to 0 and then 1, stop
        // at B and return 2. If the key also covered B, last + 1 would equal the count, and the
        // method would return -1.
        if (used >= key.count) break;
        if (segment.flags & (kConstant | kNull)) continue;
        ++used;
        last = i;
    }
    return last + 1 < SegmentCount() ? last + 1 : -1;
}
