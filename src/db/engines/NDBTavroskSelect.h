#pragma once
// NDBTavrosk::NDBSelect: a search through one index of a native table, as
// FindKey and Query set it up: per segment whether the key must equal a
// value, match a pattern or lie in a range. Scan visits the entries that may
// match in index order; rows behind them are checked on their full values
// (RowMatches), since keys hold texts cut short.

#include "base/NString.h"
#include "db/engines/NDBTavroskBTree.h"

#include <functional>
#include <string>
#include <vector>

class NField;
class NTableData;

// A search through one index: per segment what a key must hold.
class NDBTavrosk::NDBSelect {
public:
    struct SearchData {
        enum Mode { kAny, kEqual, kPattern, kFrom, kTo, kBetween };
        Mode mode = kAny;
        std::string item;  // the key item (equal, from), cut as in the index
        std::string full;  // equal: the item uncut, for checking rows
        std::string upper; // the key item of the upper bound (to, between)
        NString pattern;   // kPattern: "%" for any run of bytes
        NField* field = nullptr;
    };

    NDBSelect(Table* table, BoundIndex* index) : table(table), index(index) {}

    // The search for a key of FindKey.
    bool FromKey(const NKey& key);
    // Visits every entry that may match, in index order; visit returns false
    // to stop. The row behind an entry must still be checked (RowMatches).
    bool Scan(const std::function<bool(const BTree::EntryView& entry)>& visit);
    bool KeyMatches(const BTree::EntryView& entry, size_t from) const;
    bool RowMatches(NTableData* row) const;

    Table* table;
    BoundIndex* index;
    std::vector<SearchData> segments;
    bool impossible = false; // a parent row was missing: nothing matches
};
