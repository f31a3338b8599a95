#include "db/NTableData.h"

#include "db/NField.h"
#include "db/NTable.h"

NTableData::NTableData(NTable* table) : table_(table) {
    Fit();
    ResetState();
    if (table_)
        for (int32_t i = 0; i < table_->FieldCount(); ++i) table_->FieldAt(i)->Reset(this);
}

NTableData::NTableData(NTable* table, const NTableData& values, std::pmr::memory_resource* memory)
    : fixed(values.fixed, memory), nulls(values.nulls, memory), texts(values.texts, memory),
      dates(values.dates, memory), times(values.times, memory), table_(table) {
    Fit();
    ResetState();
}

NTableData::~NTableData() = default;

void NTableData::Fit() {
    if (!table_) return;
    const auto grow = [](auto& v, int32_t n) {
        if (static_cast<int32_t>(v.size()) < n) v.resize(static_cast<size_t>(n));
    };
    grow(fixed, table_->FixedSize());
    grow(nulls, table_->NullSize());
    grow(texts, table_->TextSlots());
    grow(dates, table_->DateSlots());
    grow(times, table_->TimeSlots());
}

void NTableData::CopyValues(const NTableData& from) {
    if (&from == this) return;
    fixed = from.fixed;
    nulls = from.nulls;
    texts = from.texts;
    dates = from.dates;
    times = from.times;
    Fit();
}

void NTableData::CopyState(const NTableData& from) {
    isNew = from.isNew;
    isDeleted = from.isDeleted;
    isFresh = from.isFresh;
    state3 = from.state3;
    state4 = from.state4;
    stamp = from.stamp;
}

void NTableData::ResetState() {
    isNew = 1;
    isDeleted = 0;
    isFresh = 1;
    state3 = 0;
    state4 = 0;
    stamp = table_ ? table_->Stamp() : 0;
}

NDataSet::NTableRows* NTableData::LinkRows(NTable* child, bool create) {
    for (auto& rows : links_)
        if (rows->Table() == child) return rows.get();
    if (!create) return nullptr;
    links_.push_back(std::make_unique<NDataSet::NTableRows>(child, nullptr, this));
    return links_.back().get();
}

void NTableData::ForgetLinks(NTable* table) {
    for (size_t i = 0; i < links_.size();) {
        if (links_[i]->Table() == table) {
            links_.erase(links_.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        for (int32_t r = 0; r < links_[i]->Count(); ++r) links_[i]->At(r)->ForgetLinks(table);
        ++i;
    }
    if (original) original->ForgetLinks(table);
}

int64_t NTableData::Id() {
    NField* id = table_ ? table_->IdField() : nullptr;
    return id ? id->GetInt64(0, this) : 0;
}
