/*
 * Runs a query on one table through the table's engine. Just before each run, the criteria are
 * turned into NQuerySearch entries from the current values. The engine then counts or streams the
 * results, and the query keeps the count, the result ids and the first failure's error details. A
 * resultCount_ of -1 marks a query not yet run; AddCriterion, Reset and Each reset it so the next
 * Rows asks the engine again. Each run registers the query as the table's current query, and the
 * destructor unregisters it.
 */
#include "db/NQuery.h"

#include "db/NDB.h"
#include "db/NDBEngine.h"
#include "db/NField.h"
#include "db/NTable.h"
#include "db/NTableData.h"

NQuery::NQuery(NTable* table, NIndex* index) : table_(table), index_(index) {}

NQuery::~NQuery() {
    // Only clears the table's pointer while it still refers to this query, so a query registered
    // later is left in place.
    if (table_ && table_->CurrentQuery() == this) table_->SetCurrentQuery(nullptr);
}

void NQuery::AddCriterion(NField* field, int32_t flags, int32_t element, NTable* link) {
    criteria_.push_back({field, element, flags, link});
    // Any earlier result no longer matches the criteria, so the next Rows or GetQueryResult runs
    // the engine again.
    Reset();
}

void NQuery::BuildSearches() {
    searches_.clear();
    for (const Criterion& criterion : criteria_) {
        NField* field = criterion.field;
        if (!field) continue;
        // Where the values come from.
        NField* source = field;
        int32_t element = criterion.element;
        NTableData* from = nullptr;
        NTableData* to = nullptr;
        if (criterion.link) {
            // A relation field pointing at the parent table compares with the parent's id field;
            // otherwise the parent's field of the same name is used. If the parent has no such
            // field, source is null and the search keeps its initial values.
            source = field->RelationTable() == criterion.link ? field->Relation() : criterion.link->Field(field->Name());
            // The parent's id has a single element, so the element read from the source drops to 0
            // while the search still names the criterion's own element.
            if (source == field->Relation()) element = 0;
            from = to = criterion.link->CurrentRowOrNull();
        } else {
            // Both auxiliary rows are created if missing, so a criterion whose value was never set
            // still yields a search.
            from = table_->GetTableData(-2, true);
            to = table_->GetTableData(-3, true);
        }
        const char kind = field->IsTextKind() ? 's'
                          : (field->Kind() == 'd' || (field->Kind() == 'l' && field->TypeCode() == NField::kDate))
                              ? 'd'
                              : 'w';
        // Reads the value from source at the adjusted element, but records the field and element
        // of the criterion itself.
        const auto add = [&](int32_t op, NTableData* row) {
            NQuerySearch search(field, criterion.element, kind, op, criterion.link);
            if (source && row) {
                search.null = source->IsNull(element, row);
                search.text = source->TextForm(element, row);
                search.number = source->GetInt64(element, row);
                search.real = source->Kind() == 'f' ? static_cast<fNField*>(source)->Get(element, row)
                                                    : static_cast<double>(search.number);
            }
            searches_.push_back(search);
        };
        // The flags combine: kRangeFrom|kRangeTo adds two searches, a lower bound from row -2 and
        // an upper bound from row -3.
        if (criterion.flags & kExact)
            add(kind == 's' && field->CompareIgnoresCase() ? NQuerySearch::kEqualNoCase : NQuerySearch::kEqual, from);
        if (criterion.flags & kRangeFrom) add(NQuerySearch::kFrom, from);
        if (criterion.flags & kRangeTo) add(NQuerySearch::kTo, to);
    }
}

int64_t NQuery::Rows() {
    if (resultCount_ >= 0) return resultCount_;
    NDBEngine* engine = table_->Engine();
    if (!engine) {
        table_->Error("Database is not connected in NQuery::Rows()");
        return 0;
    }
    BuildSearches();
    // Results and engine state are dropped before running so the engine starts from empty.
    resultIds.clear();
    engineData.reset();
    table_->SetCurrentQuery(this);
    resultCount_ = engine->Query(this);
    // A negative count is an engine failure: the error is recorded and the query reports 0 rows,
    // but it still counts as run.
    if (resultCount_ < 0) {
        Fail();
        resultIds.clear();
        resultCount_ = 0;
    }
    return resultCount_;
}

bool NQuery::GetQueryResult(int64_t n, bool silent) {
    if (!HasRun()) Rows();
    NDBEngine* engine = table_->Engine();
    // The && chain means a failed query never asks the engine for a row.
    const bool loaded = engine && !failed_ && engine->GetQueryResult(this, n, !silent);
    if (!loaded && !silent) {
        // A failure was reported where it happened.
        if (!failed_) table_->Error("Row not found in NQuery::GetQueryResult()");
        if (NTableData* current = table_->CurrentRow()) table_->ClearRow(current);
    }
    return loaded;
}

int64_t NQuery::Each(const std::function<bool(NTableData*)>& take) {
    // Starts from a clean state so failure details from an earlier run do not leak into this one.
    Reset();
    NDBEngine* engine = table_->Engine();
    if (!engine) {
        table_->Error("Database is not connected in NQuery::Each()");
        return 0;
    }
    BuildSearches();
    table_->SetCurrentQuery(this);
    int64_t handed = engine->QueryEach(this, take);
    if (handed == NDBEngine::kNoEach) {
        // Results one by one: the engine keeps their ids only.
        NField* order = orderField;
        // The order and window are cleared so Rows counts every match, then restored so the
        // caller's settings survive. A row the engine cannot load is skipped and not counted.
        const int64_t window = limit, skip = offset;
        orderField = nullptr, limit = -1, offset = 0;
        const int64_t count = Rows();
        orderField = order, limit = window, offset = skip;
        handed = 0;
        for (int64_t n = 0; n < count && !failed_; ++n) {
            if (!engine->GetQueryResult(this, n, false)) continue;
            ++handed;
            if (!take(table_->CurrentRow())) break;
        }
        resultIds.clear();
    } else if (handed < 0) {
        Fail();
        handed = 0;
    }
    // Marks the query as run with no kept results, so Rows returns 0 until Reset or a new
    // criterion.
    resultCount_ = 0;
    return handed;
}

void NQuery::SetResults(std::vector<int64_t> ids) {
    resultIds = std::move(ids);
    // Setting the count makes HasRun true, so GetQueryResult loads from these ids instead of
    // running the engine.
    resultCount_ = static_cast<int64_t>(resultIds.size());
}

void NQuery::Fail() {
    // Only the first failure is captured; later failures keep its text and numbers.
    if (failed_) return;
    failed_ = true;
    NDB* db = table_->Database();
    errorText_ = db ? db->LastMessage() : NString();
    errorNumber_ = db ? db->LastErrorNumber() : 0;
    errorNumberText_ = db ? db->LastErrorNumberText() : NString();
}

void NQuery::Reset() {
    resultCount_ = -1;
    failed_ = false;
    errorText_.Clear();
    errorNumber_ = 0;
    errorNumberText_.Clear();
    resultIds.clear();
    engineData.reset();
}
