/*
 * Implements the data set registry and the per-table row lists that data sets own. Each data set
 * adds itself to a process-wide list when built. When destroyed, it removes itself, clears the
 * default if it was the default, and makes every table of every database reachable from
 * NDB::First(), plus each table it holds rows for, forget it. NTableRows owns its rows through
 * unique_ptr in a deque, plus three auxiliary rows outside that list. Rows finds a table's list by
 * pointer and creates it on request; Forget drops a table's lists and asks each remaining row to
 * drop its links to that table.
 */
#include "db/NDataSet.h"

#include "db/NDB.h"
#include "db/NTable.h"
#include "db/NTableData.h"

#include <algorithm>

namespace {

// A function-local static is built on first use, so a data set constructed during static
// initialization still finds the list ready.
std::vector<NDataSet*>& LiveSets() {
    static std::vector<NDataSet*> sets;
    return sets;
}

// Not owned; the destructor of the set it points to resets it to null.
NDataSet* defaultSet = nullptr;

} // namespace

// --- NTableRows ----------------------------------------------------------------------

NDataSet::NTableRows::NTableRows(NTable* table, NDataSet* dataSet, NTableData* parentRow)
    : table_(table), dataSet_(dataSet), parentRow_(parentRow) {}

NDataSet::NTableRows::~NTableRows() = default;

NTableData* NDataSet::NTableRows::At(int32_t i) const {
    return i >= 0 && i < Count() ? rows_[static_cast<size_t>(i)].get() : nullptr;
}

NTableData* NDataSet::NTableRows::Auxiliary(int32_t number, bool create) {
    // Numbers -2, -3 and -4 map to slots 0, 1 and 2 through -2 - number (for example -3 gives slot
    // 1); any other number gives null.
    if (number < -4 || number > -2) return nullptr;
    auto& slot = auxiliary_[-2 - number];
    if (!slot && create) slot = std::make_unique<NTableData>(table_);
    return slot.get();
}

void NDataSet::NTableRows::DeleteAuxiliary(int32_t number) {
    if (number >= -4 && number <= -2) auxiliary_[-2 - number].reset();
}

// The list takes ownership of row. Position 10 in a list of 3 is clamped to 3, which appends.
NTableData* NDataSet::NTableRows::Insert(int32_t position, NTableData* row) {
    position = std::clamp(position, 0, Count());
    rows_.insert(rows_.begin() + position, std::unique_ptr<NTableData>(row));
    return row;
}

void NDataSet::NTableRows::Truncate(int32_t from) {
    if (from < 0) from = 0;
    if (from < Count()) rows_.erase(rows_.begin() + from, rows_.end());
}

void NDataSet::NTableRows::Erase(int32_t i) {
    if (i >= 0 && i < Count()) rows_.erase(rows_.begin() + i);
}

// To is a position counted before the row is taken out, and To equal to Count() moves the row to
// the end. Moving from 1 to 4 in 5 rows erases index 1 and then inserts at 3, so the row ends just
// before the row that was at 4.
void NDataSet::NTableRows::Move(int32_t from, int32_t to) {
    if (from < 0 || from >= Count() || to < 0 || to > Count() || from == to) return;
    std::unique_ptr<NTableData> row = std::move(rows_[static_cast<size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    if (to > from) --to;
    rows_.insert(rows_.begin() + to, std::move(row));
}

// --- NDataSet ----------------------------------------------------------------------------

NDataSet::NDataSet(const NString& name) : name_(name) { LiveSets().push_back(this); }

NDataSet::~NDataSet() {
    auto& sets = LiveSets();
    sets.erase(std::remove(sets.begin(), sets.end(), this), sets.end());
    if (defaultSet == this) defaultSet = nullptr;
    for (NDB* db = NDB::First(); db; db = db->Next())
        for (int32_t i = 0; i < db->TableCount(); ++i) db->TableAt(i)->ForgetDataSet(this);
    // Rows of tables that no registered database holds.
    for (auto& rows : tables_)
        if (rows->Table()) rows->Table()->ForgetDataSet(this);
}

NDataSet::NTableRows* NDataSet::Rows(NTable* table, bool create) {
    for (auto& rows : tables_)
        if (rows->Table() == table) return rows.get();
    if (!create) return nullptr;
    tables_.push_back(std::make_unique<NTableRows>(table, this, nullptr));
    return tables_.back().get();
}

// After an erase the index is not advanced, because the next list has shifted into slot i.
void NDataSet::Forget(NTable* table) {
    for (size_t i = 0; i < tables_.size();) {
        if (tables_[i]->Table() == table) {
            tables_.erase(tables_.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        NTableRows& rows = *tables_[i];
        for (int32_t r = 0; r < rows.Count(); ++r) rows.At(r)->ForgetLinks(table);
        ++i;
    }
}

NDataSet* NDataSet::Default() { return defaultSet; }

void NDataSet::SetDefault(NDataSet* dataSet) { defaultSet = dataSet; }

const std::vector<NDataSet*>& NDataSet::All() { return LiveSets(); }
