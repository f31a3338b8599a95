/*
 * Keeps one row's values in a single block taken from the row's memory resource. Fitted raises the
 * slot counts to the table's binding, LayoutOf turns the counts into offsets, Resize moves the
 * values into a new block, and Release destroys the texts and frees the old block. Both
 * constructors size the storage before they set the state: the first through Fit and the field
 * defaults, the second by copying another row. Child rows of linked tables sit in links_, where
 * they are found by table with a linear search and dropped recursively by ForgetLinks.
 */
#include "db/NTableData.h"

#include "db/NField.h"
#include "db/NTable.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// Texts use the same 8-byte slot stride as the times, so the fixed buffer that follows them stays
// 8-byte aligned.
static_assert(sizeof(NString) == 8 && alignof(NString) <= 8, "a text slot is one pointer");

// Where each kind lies in a row's block: times first, then texts (both
// 8-byte slots), the fixed buffer (so 8-byte aligned), dates, null flags.
struct Layout {
    size_t times, texts, fixed, dates, nulls, total;
};

constexpr size_t kBlockAlign = 8;

// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }

// Slot counts in the order fixed, nulls, texts, dates, times.
Layout LayoutOf(const uint32_t (&n)[5]) {
    // Offsets build up from the times at 0. Example: fixed 13, nulls 5, texts 2, dates 3 and times
    // 1 give texts at 8, fixed at 24, dates at 40 (24 plus 13 rounded to 16), nulls at 52 and a
    // total of 64 (57 rounded).
    Layout at{};
    at.texts = at.times + sizeof(int64_t) * n[4];
    at.fixed = at.texts + sizeof(NString) * n[2];
    at.dates = at.fixed + Round8(n[0]);
    at.nulls = at.dates + sizeof(int32_t) * n[3];
    at.total = Round8(at.nulls + n[1]);
    return at;
}

} // namespace

NTableData::NTableData(NTable* table) : memory_(std::pmr::get_default_resource()), table_(table) {
    // The storage starts empty, so Fit sizes it to the binding, and the fields are reset only
    // after their slots exist.
    Fit();
    ResetState();
    if (table_)
        for (int32_t i = 0; i < table_->FieldCount(); ++i) table_->FieldAt(i)->Reset(this);
}

NTableData::NTableData(NTable* table, const NTableData& values, std::pmr::memory_resource* memory)
    : memory_(memory), table_(table) {
    // CopyValues sizes the empty storage to the larger of the other row's counts and the binding,
    // so no field defaults are applied here.
    CopyValues(values);
    ResetState();
}

NTableData::~NTableData() { Release(); }

NTableData::Sizes NTableData::Current() const {
    return Sizes{{fixed.size_, nulls.size_, texts.size_, dates.size_, times.size_}};
}

NTableData::Sizes NTableData::Fitted(Sizes sizes) const {
    if (!table_) return sizes;
    const int32_t bound[5] = {table_->FixedSize(), table_->NullSize(), table_->TextSlots(), table_->DateSlots(),
                              table_->TimeSlots()};
    // A negative binding counts as 0, and the result never drops below the given sizes, so Fit
    // keeps whatever is already stored.
    for (int k = 0; k < 5; ++k) sizes.n[k] = std::max(sizes.n[k], static_cast<uint32_t>(std::max(bound[k], 0)));
    return sizes;
}

void NTableData::Resize(const Sizes& sizes) {
    const Layout at = LayoutOf(sizes.n);
    // An all-zero layout allocates nothing, and every kind's data_ is then null.
    char* block = at.total ? static_cast<char*>(memory_->allocate(at.total, kBlockAlign)) : nullptr;
    // place points a kind at its offset even when n is 0, so times.data_ is always the start of
    // the block. Texts are move-constructed or default-constructed in place; the other kinds are
    // raw bytes that are copied and then zero-filled.
    const auto place = [&](auto& slots, size_t offset, uint32_t n, auto& moved) {
        using T = std::remove_reference_t<decltype(*slots.data_)>;
        moved.data_ = reinterpret_cast<T*>(block + offset);
        moved.size_ = n;
        const size_t kept = std::min<size_t>(slots.size_, n);
        if constexpr (std::is_same_v<T, NString>) {
            for (size_t i = 0; i < kept; ++i) new (&moved.data_[i]) NString(std::move(slots.data_[i]));
            for (size_t i = kept; i < n; ++i) new (&moved.data_[i]) NString();
        } else {
            if (kept) std::memcpy(moved.data_, slots.data_, kept * sizeof(T));
            if (n > kept) std::memset(moved.data_ + kept, 0, (n - kept) * sizeof(T));
        }
    };
    RowSlots<uint8_t> newFixed, newNulls;
    RowSlots<NString> newTexts;
    RowSlots<int32_t> newDates;
    RowSlots<int64_t> newTimes;
    place(fixed, at.fixed, sizes.n[0], newFixed);
    place(nulls, at.nulls, sizes.n[1], newNulls);
    place(texts, at.texts, sizes.n[2], newTexts);
    place(dates, at.dates, sizes.n[3], newDates);
    place(times, at.times, sizes.n[4], newTimes);
    // Release must run before the new views are assigned, because it rebuilds the old block's
    // layout from the current sizes in order to free it.
    Release();
    fixed = newFixed;
    nulls = newNulls;
    texts = newTexts;
    dates = newDates;
    times = newTimes;
}

void NTableData::Release() {
    // After a Resize these are the moved-from texts, and they still need their destructors.
    for (NString& text : texts) text.~NString();
    const Layout at = LayoutOf(Current().n);
    // The block starts with the times.
    if (at.total) memory_->deallocate(times.data_, at.total, kBlockAlign);
    fixed = {};
    nulls = {};
    texts = {};
    dates = {};
    times = {};
}

void NTableData::Fit() {
    const Sizes wanted = Fitted(Current());
    // Comparing the sizes first avoids a new block when they already match.
    if (!(wanted == Current())) Resize(wanted);
}

void NTableData::CopyFrom(const NTableData& from) {
    const auto copy = [](auto& to, const auto& source) {
        using T = std::remove_reference_t<decltype(*to.data_)>;
        // Each kind is copied up to the shorter length. After CopyValues the target is never
        // shorter than from, so only slots beyond from's count are cleared.
        const size_t n = std::min<size_t>(to.size_, source.size_);
        if constexpr (std::is_same_v<T, NString>) {
            for (size_t i = 0; i < n; ++i) to.data_[i] = source.data_[i];
            for (size_t i = n; i < to.size_; ++i) to.data_[i] = NString();
        } else {
            if (n) std::memcpy(to.data_, source.data_, n * sizeof(T));
            if (to.size_ > n) std::memset(to.data_ + n, 0, (to.size_ - n) * sizeof(T));
        }
    };
    copy(fixed, from.fixed);
    copy(nulls, from.nulls);
    copy(texts, from.texts);
    copy(dates, from.dates);
    copy(times, from.times);
}

// As if each kind were assigned from's slots, then the row fitted to its
// table: from's values, then zeros up to the table's binding.
void NTableData::CopyValues(const NTableData& from) {
    // Copying a row onto itself changes nothing, and it would hand overlapping buffers to memcpy.
    if (&from == this) return;
    const Sizes wanted = Fitted(from.Current());
    if (!(wanted == Current())) Resize(wanted);
    CopyFrom(from);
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
    // A row without a table gets stamp 0.
    stamp = table_ ? table_->Stamp() : 0;
}

NDataSet::NTableRows* NTableData::LinkRows(NTable* child, bool create) {
    // There is at most one rows object per child table, because the lookup always runs before
    // creation.
    for (auto& rows : links_)
        if (rows->Table() == child) return rows.get();
    if (!create) return nullptr;
    links_.push_back(std::make_unique<NDataSet::NTableRows>(child, nullptr, this));
    return links_.back().get();
}

void NTableData::ForgetLinks(NTable* table) {
    for (size_t i = 0; i < links_.size();) {
        if (links_[i]->Table() == table) {
            // Erasing destroys that table's rows together with their own links. i stays where it
            // is, so the entry that moved into this place is checked next.
            links_.erase(links_.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        // The rows of other tables are searched one level further down for the same table.
        for (int32_t r = 0; r < links_[i]->Count(); ++r) links_[i]->At(r)->ForgetLinks(table);
        ++i;
    }
    if (original) original->ForgetLinks(table);
}

int64_t NTableData::Id() {
    NField* id = table_ ? table_->IdField() : nullptr;
    // Reads element 0 of the id field. It returns 0 without a table or an id field, so a stored id
    // of 0 looks the same as having no id.
    return id ? id->GetInt64(0, this) : 0;
}
