#pragma once
// NQuery: a query on one table, run by the table's engine; NQuerySearch:
// one comparison of a query as the engine receives it.
//
// A query holds criteria: a field (and element), whether it must equal a
// value or lie in a range, and optionally a parent table. When the query
// runs, each criterion becomes NQuerySearch entries whose values are taken
// from the table's auxiliary rows: an exact value and the start of a range
// from row -2, the end of a range from row -3; a criterion with a parent
// table takes the value of the parent's current row instead (its id for a
// relation field, else the field of the same name). All criteria must hold.
// The fields' setters refuse values the field cannot hold (NField.h); a
// bound beyond the type's range is set under an NField::RawAssignment.
//
// Results are numbered 0 .. Rows()-1 in the engine's order (the query's
// index, or the order field); GetQueryResult(n) loads one into the table's
// current row.

#include "base/NString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class NField;
class NIndex;
class NTable;
class NTableData;

class NQuerySearch {
public:
    // Operators.
    static constexpr int32_t kEqual = 3;
    static constexpr int32_t kEqualNoCase = 131; // text fields that compare without case
    static constexpr int32_t kFrom = 65;         // greater or equal
    static constexpr int32_t kTo = 33;           // less or equal

    NQuerySearch(NField* field, int32_t element, char kind, int32_t op, NTable* link)
        : field(field), element(element), kind(kind), op(op), link(link) {}

    NField* field;
    int32_t element;
    // 's' for text values (s and c fields), 'd' for dates (d fields and
    // DATE-coded l fields), 'w' for every other number.
    char kind;
    int32_t op;
    NTable* link; // parent table the value came from, or null
    // The value in every form the engines use: the text form, the 64-bit form
    // (NField::GetInt64) and, for f fields, the double. null: the value is
    // null (compare with IS NULL).
    NString text;
    int64_t number = 0;
    double real = 0;
    bool null = false;
};

// Engine-specific state of a run query (result rows kept by the engine).
class NQueryEngineData {
public:
    virtual ~NQueryEngineData() = default;
};

class NQuery {
public:
    // Criterion flags.
    static constexpr int32_t kExact = 0x1;
    static constexpr int32_t kRangeFrom = 0x2;
    static constexpr int32_t kRangeTo = 0x4;

    struct Criterion {
        NField* field;
        int32_t element;
        int32_t flags;
        NTable* link;
    };

    explicit NQuery(NTable* table, NIndex* index = nullptr);
    ~NQuery();
    NQuery(const NQuery&) = delete;
    NQuery& operator=(const NQuery&) = delete;

    NTable* Table() const { return table_; }
    NIndex* Index() const { return index_; }
    void SetIndex(NIndex* index) { index_ = index; }

    void AddCriterion(NField* field, int32_t flags, int32_t element = 0, NTable* link = nullptr);
    const std::vector<Criterion>& Criteria() const { return criteria_; }
    // Built from the criteria when the query runs.
    const std::vector<NQuerySearch>& Searches() const { return searches_; }
    // Builds the searches from the criteria and the current values.
    void BuildSearches();

    // Result order and window, for the engines.
    NField* orderField = nullptr;
    int32_t orderElement = 0;
    bool descending = false;
    int64_t limit = -1; // -1: no limit
    int64_t offset = 0;

    // Runs the query through the engine once and returns the number of
    // results (0 when not connected or when the engine failed: see Failed).
    int64_t Rows();
    // Runs the query if not yet run and loads result n into the table's
    // current row. When the engine cannot find it and silent is not set,
    // reports "Row not found in NQuery::GetQueryResult()" and clears the
    // current row. False when not loaded.
    bool GetQueryResult(int64_t n, bool silent = false);
    // Runs the query and hands each matching row to take as it is read
    // (without keeping the results; take returns false to stop), in the
    // engine's order: the order field and window are not used. The row is
    // the engine's and valid only during the call. The number of rows
    // handed; after an engine failure see Failed.
    int64_t Each(const std::function<bool(NTableData*)>& take);
    // Results chosen by the caller (ids in the order wanted, say after
    // sorting the rows Each handed): GetQueryResult(n) then loads them.
    void SetResults(std::vector<int64_t> ids);
    // Forgets the results; the next Rows or GetQueryResult runs again.
    void Reset();
    bool HasRun() const { return resultCount_ >= 0; }

    // Whether the engine failed while running the query or loading a result
    // (a damaged file, an expired lock wait), as opposed to finding nothing.
    // The results of a failed query are not to be used: they may be
    // incomplete. ErrorText is the message the engine reported.
    bool Failed() const { return failed_; }
    const NString& ErrorText() const { return errorText_; }
    // The engine's error number and its text for the failure (0 when none:
    // NDB::LastErrorNumber).
    uint16_t ErrorNumber() const { return errorNumber_; }
    const NString& ErrorNumberText() const { return errorNumberText_; }
    // For the engines: marks the query failed after a reported error; the
    // first failure's message is kept.
    void Fail();

    // For the engines: result ids in result order, or their own state.
    std::vector<int64_t> resultIds;
    std::unique_ptr<NQueryEngineData> engineData;

private:
    NTable* table_;
    NIndex* index_;
    std::vector<Criterion> criteria_;
    std::vector<NQuerySearch> searches_;
    int64_t resultCount_ = -1;
    bool failed_ = false;
    NString errorText_;
    uint16_t errorNumber_ = 0;
    NString errorNumberText_;
};
