#pragma once
// NDataSet: a named scope of rows, holding one NTableRows per table used in
// it. Rows of a linked (child) table do not live in the data set itself but
// under their parent row (NTableData::LinkRows).
//
// Tables pick their data set with NTable::GetCurrentDataSet: the one
// selected on the table, else the table's own default, else the process-wide
// default set here. Destroying a data set makes every table forget it.

#include "base/NObject.h"
#include "base/NString.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class NTable;
class NTableData;

class NDataSet : public NObject {
public:
    // The rows of one table in one data set (or under one parent row).
    class NTableRows {
    public:
        NTableRows(NTable* table, NDataSet* dataSet, NTableData* parentRow);
        ~NTableRows();
        NTableRows(const NTableRows&) = delete;
        NTableRows& operator=(const NTableRows&) = delete;

        NTable* Table() const { return table_; }
        NDataSet* DataSet() const { return dataSet_; }
        // The parent row that holds these rows (linked tables), or null.
        NTableData* ParentRow() const { return parentRow_; }

        int32_t Count() const { return static_cast<int32_t>(rows_.size()); }
        // Row i (0 .. Count()-1), or null.
        NTableData* At(int32_t i) const;
        // Auxiliary row -2, -3 or -4, created on first use when create is set;
        // independent of the row list.
        NTableData* Auxiliary(int32_t number, bool create);
        void DeleteAuxiliary(int32_t number);
        // Takes the row into the list at position (clamped to 0..Count()).
        NTableData* Insert(int32_t position, NTableData* row);
        // Deletes rows from..Count()-1.
        void Truncate(int32_t from);
        // Deletes row i.
        void Erase(int32_t i);
        // Moves row from to position to (as NTable::MoveRow).
        void Move(int32_t from, int32_t to);

        int32_t current = 0;  // current row position, -1 = none
        int32_t second = 0;   // second position, for range reads
        int32_t previous = 0; // position before the last change of current
        int32_t highest = 0;  // highest current position seen

    private:
        NTable* table_;
        NDataSet* dataSet_;
        NTableData* parentRow_;
        // A deque: rows added again and again at the current row (the first,
        // or the last) cost the same however many there are.
        std::deque<std::unique_ptr<NTableData>> rows_;
        std::unique_ptr<NTableData> auxiliary_[3]; // rows -2, -3, -4
    };

    explicit NDataSet(const NString& name = NString());
    ~NDataSet() override;
    NDataSet(const NDataSet&) = delete;
    NDataSet& operator=(const NDataSet&) = delete;

    const NString& Name() const { return name_; }
    // A disabled set may only be used by callers that explicitly allow it.
    bool Disabled() const { return disabled_; }
    void SetDisabled(bool disabled) { disabled_ = disabled; }

    // The rows of an unlinked table in this set, created when missing and
    // create is set.
    NTableRows* Rows(NTable* table, bool create);
    // Drops every row of the table held in this set, including rows held
    // under parent rows.
    void Forget(NTable* table);

    // The process-wide default data set (not owned), or null.
    static NDataSet* Default();
    static void SetDefault(NDataSet* dataSet);
    // Every data set that exists, in creation order.
    static const std::vector<NDataSet*>& All();

private:
    NString name_;
    bool disabled_ = false;
    std::vector<std::unique_ptr<NTableRows>> tables_;
};
