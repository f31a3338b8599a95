// NDBTavrosk::NDBSelect: searches through one index of a native table.

#include "db/engines/NDBTavroskSelect.h"

#include "db/NField.h"
#include "db/NIndex.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/engines/NDBTavroskTable.h"

#include <algorithm>
#include <cmath>

using namespace native;

namespace {

// Walks the key item by item with ItemLength and returns the bytes of item n. It returns an empty
// view when the key ends first or an item reads as length zero. Example: for items of 3 and 5
// bytes, n 1 gives substr(3, 5) and n 2 gives an empty view.
std::string_view ItemAt(std::string_view key, int32_t n) {
    const auto* p = reinterpret_cast<const uint8_t*>(key.data());
    size_t at = 0;
    for (int32_t i = 0;; ++i) {
        const size_t len = at < key.size() ? ItemLength(p + at, key.size() - at) : 0;
        if (len == 0) return {};
        if (i == n) return key.substr(at, len);
        at += len;
    }
}



// A segment whose field has a relation and is flagged neither constant nor null takes its value
// from the related table's current row, not from the key.
bool IsParentSegment(const NIndex::Segment& segment) {
    return segment.field && segment.field->Relation() && !(segment.flags & (NIndex::kConstant | NIndex::kNull));
}

} // namespace

// Turns the key into one SearchData per index segment. Each value is put into a field of the
// scratch row and then encoded by AppendSegmentItem. used counts the key values consumed: a text
// key may supply two (s, then s2), any other kind only one.
bool NDBTavrosk::NDBSelect::FromKey(const NKey& key) {
    // Key values go into the scratch row as they are: a value no row can
    // hold finds nothing, it is not refused.
    NField::RawAssignment raw;
    NTableData* scratch = table->Scratch();
    const auto& program = index->index->Segments();
    // Every segment starts as kAny, so a segment left untouched below matches any key.
    segments.assign(program.size(), SearchData());
    int32_t used = 0;
    // Encodes the field's value now in the scratch row twice: cut as in the index (for seeking and
    // comparing keys) and uncut (for RowMatches).
    const auto equal = [&](size_t i) {
        SearchData& sd = segments[i];
        sd.mode = SearchData::kEqual;
        table->AppendSegmentItem(*index, static_cast<int32_t>(i), scratch, sd.item, true);
        table->AppendSegmentItem(*index, static_cast<int32_t>(i), scratch, sd.full, false);
    };
    for (size_t i = 0; i < program.size(); ++i) {
        const NIndex::Segment& segment = program[i];
        NField* f = segment.field;
        segments[i].field = f;
        // Only parent segments that lead the index, before any key value is used, are filled from
        // the parent row.
        if (used == 0 && IsParentSegment(segment)) {
            NTable* parent = f->RelationTable();
            NTableData* parentRow = parent ? parent->CurrentRowOrNull() : nullptr;
            // Without a current parent row no entry can match: the search is set up as impossible
            // and still succeeds, so Scan returns at once without visiting anything.
            if (!parentRow) {
                impossible = true;
                return true;
            }
            f->SetInt64(f->Relation()->GetInt64(0, parentRow), 0, scratch);
            equal(i);
            continue;
        }
        // Once the key values run out, every later segment stays kAny, constant and null segments
        // included.
        if (used >= key.count) continue;
        // A constant segment is converted into the field and must be equal; it consumes no key
        // value.
        if (segment.flags & NIndex::kConstant) {
            sNField::RawAssignment raw;
            f->MySqlConvertFrom(segment.constant, 0, scratch);
            equal(i);
            continue;
        }
        if (segment.flags & NIndex::kNull) {
            SearchData& sd = segments[i];
            sd.mode = SearchData::kEqual;
            // A null segment matches the null number item; nothing is cut, so the full item is the
            // same bytes.
            AppendNumber(sd.item, 0, true);
            sd.full = sd.item;
            continue;
        }
        const int32_t n = used++;
        if (key.kind == 's') {
            const NString& text = n == 0 ? key.s : key.s2;
            // A text holding '%' on a text field becomes a pattern instead of an item: Scan seeks
            // on the literal before the first '%' and RowMatches applies the whole pattern.
            if (f->IsTextKind() && text.Find('%') >= 0) {
                segments[i].mode = SearchData::kPattern;
                segments[i].pattern = text;
                continue;
            }
            if (f->Kind() == 's') {
                sNField::RawAssignment raw;
                static_cast<sNField*>(f)->Set(text, 0, scratch);
            } else {
                f->MySqlConvertFrom(text, 0, scratch);
            }
        } else if (n > 0) {
            // used was already counted, so a second value for a non-text key leaves this segment
            // kAny.
            continue; // only texts come in pairs
        } else {
            switch (key.kind) {
            case 'c':
                if (f->Kind() == 'c') static_cast<cNField*>(f)->Set(key.c, 0, scratch);
                else f->MySqlConvertFrom(NString(1, key.c), 0, scratch);
                break;
            case 'l': f->SetInt64(key.l, 0, scratch); break;
            case 'w': f->SetInt64(key.w, 0, scratch); break;
            case 'f':
                if (f->Kind() == 'f') static_cast<fNField*>(f)->Set(key.f, 0, scratch);
                else f->SetInt64(std::llround(key.f), 0, scratch);
                break;
            default: continue;
            }
        }
        // The scratch field may still be null from earlier use; clearing it makes the item encode
        // the value just set.
        f->SetNull(0, scratch, false);
        equal(i);
    }
    return true;
}

// Checks the entry's key items from segment `from` on. Equal needs the same item, from and between
// need an item not below item, and to and between need one not above upper. Pattern segments pass
// here; only RowMatches can test them.
bool NDBTavrosk::NDBSelect::KeyMatches(const BTree::EntryView& entry, size_t from) const {
    for (size_t i = from; i < segments.size(); ++i) {
        const SearchData& sd = segments[i];
        if (sd.mode == SearchData::kAny || sd.mode == SearchData::kPattern) continue;
        const std::string_view item = ItemAt(entry.key, static_cast<int32_t>(i));
        const bool text = index->text[i];
        if (sd.mode == SearchData::kEqual && BTree::CompareItem(item, sd.item, text) != 0) return false;
        if ((sd.mode == SearchData::kFrom || sd.mode == SearchData::kBetween) && BTree::CompareItem(item, sd.item, text) < 0)
            return false;
        if ((sd.mode == SearchData::kTo || sd.mode == SearchData::kBetween) && BTree::CompareItem(item, sd.upper, text) > 0)
            return false;
    }
    return true;
}

// Checks the row's uncut values: equal segments re-encode the field and compare with full, and
// pattern segments run LikeMatch on the field's text form. Range segments are not checked again
// here.
bool NDBTavrosk::NDBSelect::RowMatches(NTableData* row) const {
    for (size_t i = 0; i < segments.size(); ++i) {
        const SearchData& sd = segments[i];
        if (sd.mode == SearchData::kEqual) {
            std::string item;
            table->AppendSegmentItem(*index, static_cast<int32_t>(i), row, item, false);
            if (BTree::CompareItem(item, sd.full, index->text[i]) != 0) return false;
        } else if (sd.mode == SearchData::kPattern) {
            NString text = sd.field->TextForm(0, row);
            if (!LikeMatch(text.View(), sd.pattern.View())) return false;
        }
    }
    return true;
}

bool NDBTavrosk::NDBSelect::Scan(const std::function<bool(const BTree::EntryView& entry)>& visit) {
    if (impossible) return true;
    std::string lower;
    int32_t items = 0;
    size_t k = 0;
    // Only the leading run of equal segments goes into the seek key; an equal segment after a
    // non-equal one is checked per entry by KeyMatches.
    for (; k < segments.size() && segments[k].mode == SearchData::kEqual; ++k) {
        lower += segments[k].item;
        ++items;
    }
    const int32_t equalItems = items;
    const std::string equalPrefix = lower;
    const SearchData* next = k < segments.size() ? &segments[k] : nullptr;
    NString literal;
    if (next && (next->mode == SearchData::kFrom || next->mode == SearchData::kBetween)) {
        lower += next->item;
        ++items;
    } else if (next && next->mode == SearchData::kPattern && index->text[k]) {
        const int percent = next->pattern.Find('%');
        // A pattern reached here always holds '%'. The literal is cut to index->cut like the key
        // texts: "abcd%" with cut 2 gives "ab". A pattern that starts with '%' gives no literal
        // and seeks on the equal prefix alone.
        literal = next->pattern.Left(std::min<int>(percent, static_cast<int>(index->cut)));
        if (!literal.IsEmpty()) {
            AppendText(lower, literal.View());
            ++items;
        }
    }
    BTree::Cursor c;
    if (!table->Tree().Seek(*index, lower, items, c)) return false;
    while (c.valid) {
        const BTree::EntryView e = c.Current();
        // Entries come in key order, so once the equal prefix differs no later entry can have it.
        if (equalItems > 0 && BTree::CompareKeys(*index, e.key, equalPrefix, equalItems) != 0) break;
        if (next && (next->mode == SearchData::kTo || next->mode == SearchData::kBetween) &&
            BTree::CompareItem(ItemAt(e.key, static_cast<int32_t>(k)), next->upper, index->text[k]) > 0)
            break;
        if (!literal.IsEmpty()) {
            std::string_view text;
            bool null;
            std::string scratch;
            const std::string_view item = ItemAt(e.key, static_cast<int32_t>(k));
            ReadText(reinterpret_cast<const uint8_t*>(item.data()), item.size(), text, null, &scratch);
            // A null or an entry sorting before the literal is skipped. The first one sorting
            // after it ends the scan, because no later entry can start with the literal.
            if (null || !KeyTextStartsWith(text, literal.View())) {
                if (null || CompareKeyText(text, literal.View()) < 0) {
                    if (!table->Tree().Advance(c)) break;
                    continue;
                }
                break;
            }
        }
        // The items of the equal prefix were already compared, so KeyMatches starts behind them. A
        // visit returning false stops the scan as a success.
        if (KeyMatches(e, static_cast<size_t>(equalItems)) && !visit(e)) return true;
        if (!table->Tree().Advance(c)) break;
    }
    // Running out of entries is success; only a cursor that failed makes the scan fail.
    return !c.failed;
}
