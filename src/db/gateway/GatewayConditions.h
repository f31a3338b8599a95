#pragma once
// Conditions of the gateway's select, delete and count statements beyond
// "column=value" joined by blanks: the comparison operators, BETWEEN, IN,
// LIKE, IS [NOT] NULL, NOT, AND, OR and parentheses, evaluated on each row
// the table's query gives (with SQL's unknown for NULL values).

#include "base/NString.h"
#include "db/gateway/NMySqlGateway.h"

#include <memory>
#include <vector>

class NField;
class NTableData;

namespace gateway {

struct Condition {
    enum Kind { kAnd, kOr, kNot, kTest } kind = kTest;
    enum Op { kEq, kNe, kLt, kLe, kGt, kGe, kBetween, kIn, kLike, kIsNull };
    std::vector<std::unique_ptr<Condition>> parts;
    // kTest: the column, the operator (negated by NOT before BETWEEN, IN,
    // LIKE or NULL) and its values.
    NSqlColumn column;
    Op op = kEq;
    bool negated = false;
    struct Literal {
        NString text;       // unquoted
        bool quoted = false;
        bool null = false;
        long double number = 0; // for number fields
        NString form;           // for dates and times: the field's own text form
    };
    std::vector<Literal> values;

    // 1 true, 0 false, -1 unknown (a NULL took part).
    int Evaluate(NTableData* row) const;
};

// Whether the clause needs the conditions here rather than the blank-joined
// "column=value" form: it holds AND, OR, NOT, IN, LIKE, BETWEEN, IS,
// parentheses or another operator than "=".
bool NeedsConditions(const NString& clause);

// Parses the clause; on failure *error holds the answer's message and
// *code its number (1064 syntax, 1054 unknown column).
using ColumnFinder = bool (*)(void* context, const NString& name, NSqlColumn& column);
std::unique_ptr<Condition> ParseCondition(const NString& clause, ColumnFinder find, void* context, int* code,
                                          NString* error);

// Whether a field holds a number that conditions compare as a number.
bool HoldsNumber(const NField* field);

// The syntax error's text.
NString SyntaxError(const NString& near);

} // namespace gateway
