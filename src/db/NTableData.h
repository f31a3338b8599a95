#pragma once
// NTableData: one row of one table, in memory.
//
// The storage follows the table's binding (NTable::Bind): a fixed-size byte
// buffer for the c, l, w and f fields at their offsets, one null-flag byte
// per field element (1 = null), and slots of texts, dates and times for the
// s, d and t fields. A row may carry an original copy (the values before an
// edit) and, per linked child table, the child rows that belong to it.

#include "base/NObject.h"
#include "base/NString.h"
#include "db/NDataSet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

class NTable;

// The slots of one kind in a row's storage: a view into the row's one
// block of memory, sized and filled by the row.
template <class T>
class RowSlots {
public:
    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    bool operator==(const RowSlots& other) const {
        return size_ == other.size_ && std::equal(begin(), end(), other.begin());
    }

private:
    friend class NTableData;
    T* data_ = nullptr;
    uint32_t size_ = 0;
};

class NTableData : public NObject {
public:
    // A cleared row sized for the table: new and fresh, stamped with the
    // table's transaction stamp, every field at its default.
    explicit NTableData(NTable* table);
    // A row of the table holding a copy of another row's values (as
    // CopyValues), new and fresh, stamped with the table's stamp; its
    // buffers are taken from memory.
    NTableData(NTable* table, const NTableData& values,
               std::pmr::memory_resource* memory = std::pmr::get_default_resource());
    ~NTableData() override;
    NTableData(const NTableData&) = delete;
    NTableData& operator=(const NTableData&) = delete;

    NTable* Table() const { return table_; }

    // Sizes the storage to the table's binding (keeps what fits).
    void Fit();
    // Copies every field value and null flag (not the state, original or
    // child rows).
    void CopyValues(const NTableData& from);
    // Copies the state bytes.
    void CopyState(const NTableData& from);
    // Sets the state of a cleared row: new, fresh, not deleted, stamped with
    // the table's stamp.
    void ResetState();

    // The rows of a linked child table under this row; created when missing
    // and create is set, else null.
    NDataSet::NTableRows* LinkRows(NTable* child, bool create);
    // Drops the rows of every linked child table.
    void ClearLinks() { links_.clear(); }
    // Drops the child rows of one table, here and below.
    void ForgetLinks(NTable* table);

    // The unique id (0 when the table has no id field).
    int64_t Id();

    // State bytes.
    uint8_t isNew = 1;     // never stored
    uint8_t isDeleted = 0; // deleted (in a transaction or stored)
    uint8_t isFresh = 1;   // set when created or cleared
    uint8_t state3 = 0;    // for callers; cleared with the row
    uint8_t state4 = 0;    // for callers; cleared with the row
    int32_t stamp = 0;     // transaction under which the row was read or created

    // Storage (see the header comment), all five kinds in one block taken
    // from the row's memory. The fixed buffer is 8-byte aligned: numbers
    // are read in place.
    RowSlots<uint8_t> fixed;
    RowSlots<uint8_t> nulls;
    RowSlots<NString> texts;
    RowSlots<int32_t> dates;
    RowSlots<int64_t> times;

    // The values before an edit, for callers that keep them.
    std::unique_ptr<NTableData> original;

private:
    // Slot counts of the five kinds, in the order fixed, nulls, texts,
    // dates, times.
    struct Sizes {
        uint32_t n[5];
        bool operator==(const Sizes&) const = default;
    };
    Sizes Current() const;
    // The sizes raised to the table's binding.
    Sizes Fitted(Sizes sizes) const;
    // Moves the storage into a block of the given sizes: what fits is kept,
    // new slots are zero (empty texts).
    void Resize(const Sizes& sizes);
    // Copies from's values over the start of each kind and zeroes the rest.
    void CopyFrom(const NTableData& from);
    void Release();

    std::pmr::memory_resource* memory_;
    NTable* table_;
    std::vector<std::unique_ptr<NDataSet::NTableRows>> links_;
};
