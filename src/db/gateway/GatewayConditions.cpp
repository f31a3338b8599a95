/*
 * Parses a WHERE-style clause into a tree of Condition nodes and evaluates that tree on a row with
 * SQL's three-valued logic. Lex splits the clause into tokens. Parser descends by precedence: OR
 * above AND, AND above NOT, NOT above a single test. It looks up each column through the caller's
 * finder and turns each literal into the form its field compares. The first failure fixes the
 * error code and message. Evaluate walks the tree and gives 1, 0 or -1 for unknown.
 */
#include "db/gateway/GatewayConditions.h"

#include "base/Format.h"
#include "db/NField.h"
#include "db/NTable.h"
#include "db/NTableData.h"
#include "db/gateway/SqlText.h"

#include <cmath>
#include <cstdlib>

namespace gateway {

namespace {

// One lexical token; at lets a syntax error quote the clause from this token on.
struct Token {
    NString text;
    char kind; // 'w' word or number, 'q' quoted, 'o' operator, '(' ')' ','
    int at;    // where it starts in the clause
};

bool IsOperatorChar(char c) { return c == '=' || c == '<' || c == '>' || c == '!'; }

std::vector<Token> Lex(const NString& clause) {
    std::vector<Token> tokens;
    const int n = clause.Length();
    for (int i = 0; i < n;) {
        const char c = clause[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        const int start = i;
        if (c == '(' || c == ')' || c == ',') {
            tokens.push_back({NString(clause.Mid(i, 1)), c, start});
            ++i;
        } else if (c == '\'' || c == '"') {
            ++i;
            while (i < n && clause[i] != c) i += clause[i] == '\\' && i + 1 < n ? 2 : 1;
            if (i < n) ++i;
            // A quote met right after the closing one continues the same token, so 'it''s' is one
            // token; a quote that is the clause's last character is not joined this way.
            while (i < n && clause[i] == c && i + 1 < n) { // a doubled quote goes on
                ++i;
                while (i < n && clause[i] != c) i += clause[i] == '\\' && i + 1 < n ? 2 : 1;
                if (i < n) ++i;
            }
            tokens.push_back({clause.Mid(start, i - start), 'q', start});
        } else if (IsOperatorChar(c)) {
            while (i < n && IsOperatorChar(clause[i]) && i - start < 2) ++i;
            tokens.push_back({clause.Mid(start, i - start), 'o', start});
        } else {
            bool back = false;
            while (i < n) {
                const char d = clause[i];
                // Inside backticks, blanks, quotes and operators belong to the word, so `my col`
                // stays one token together with its backticks.
                if (d == '`') back = !back;
                else if (!back && (d == ' ' || d == '\t' || d == '(' || d == ')' || d == ',' || d == '\'' ||
                                   d == '"' || IsOperatorChar(d)))
                    break;
                ++i;
            }
            tokens.push_back({clause.Mid(start, i - start), 'w', start});
        }
    }
    return tokens;
}

class Parser {
public:
    Parser(const NString& clause, ColumnFinder find, void* context)
        : clause_(clause), tokens_(Lex(clause)), find_(find), context_(context) {}

    // Tokens left over after a complete OR expression are a syntax error at the first of them.
    std::unique_ptr<Condition> Parse(int* code, NString* error) {
        auto condition = Or();
        if (condition && p_ < tokens_.size()) Fail();
        if (!condition) {
            *code = code_;
            *error = error_;
        }
        return condition;
    }

private:
    bool Is(const char* word) const {
        return p_ < tokens_.size() && tokens_[p_].kind == 'w' && tokens_[p_].text == word;
    }
    bool IsKind(char kind) const { return p_ < tokens_.size() && tokens_[p_].kind == kind; }
    std::unique_ptr<Condition> Fail() {
        // Keeps the first failure: later Fail calls on the way back up change neither the code nor
        // the quoted position.
        if (code_ == 0) {
            code_ = 1064;
            // Quotes the rest of the clause from the failing token, or nothing when the tokens ran
            // out.
            error_ = SyntaxError(p_ < tokens_.size() ? clause_.Mid(tokens_[p_].at) : NString());
        }
        return nullptr;
    }
    static std::unique_ptr<Condition> Join(Condition::Kind kind, std::unique_ptr<Condition> a,
                                           std::unique_ptr<Condition> b) {
        auto joined = std::make_unique<Condition>();
        joined->kind = kind;
        joined->parts.push_back(std::move(a));
        joined->parts.push_back(std::move(b));
        return joined;
    }
    std::unique_ptr<Condition> Or() {
        auto left = And();
        while (left && Is("OR")) {
            ++p_;
            auto right = And();
            if (!right) return nullptr;
            left = Join(Condition::kOr, std::move(left), std::move(right));
        }
        return left;
    }
    std::unique_ptr<Condition> And() {
        auto left = Not();
        // AND, or (as always) a blank between two conditions.
        while (left && (Is("AND") || (p_ < tokens_.size() && !Is("OR") && !IsKind(')')))) {
            if (Is("AND")) ++p_;
            auto right = Not();
            if (!right) return nullptr;
            left = Join(Condition::kAnd, std::move(left), std::move(right));
        }
        return left;
    }
    std::unique_ptr<Condition> Not() {
        if (!Is("NOT")) return Primary();
        ++p_;
        auto inner = Not();
        if (!inner) return nullptr;
        auto negated = std::make_unique<Condition>();
        negated->kind = Condition::kNot;
        negated->parts.push_back(std::move(inner));
        return negated;
    }
    std::unique_ptr<Condition> Primary() {
        if (IsKind('(')) {
            ++p_;
            auto inner = Or();
            if (!inner) return nullptr;
            if (!IsKind(')')) return Fail();
            ++p_;
            return inner;
        }
        if (!IsKind('w')) return Fail();
        auto test = std::make_unique<Condition>();
        // The finder fills test->column; an unknown column sets code 1054 and ends the parse.
        if (!find_(context_, tokens_[p_].text, test->column)) {
            code_ = 1054;
            return nullptr;
        }
        // Computed fields cannot be tested and count as a syntax error.
        if (test->column.field->IsComputed()) return Fail();
        ++p_;
        if (Is("IS")) {
            ++p_;
            if (Is("NOT")) {
                test->negated = true;
                ++p_;
            }
            if (!Is("NULL")) return Fail();
            ++p_;
            test->op = Condition::kIsNull;
            return test;
        }
        if (Is("NOT")) {
            test->negated = true;
            ++p_;
            if (!Is("BETWEEN") && !Is("IN") && !Is("LIKE")) return Fail();
        }
        if (Is("BETWEEN")) {
            ++p_;
            test->op = Condition::kBetween;
            if (!Value(*test)) return nullptr;
            // The AND of BETWEEN is consumed here, so And never sees it as a join.
            if (!Is("AND")) return Fail();
            ++p_;
            return Value(*test) ? std::move(test) : nullptr;
        }
        if (Is("IN")) {
            ++p_;
            test->op = Condition::kIn;
            if (!IsKind('(')) return Fail();
            ++p_;
            for (;;) {
                // Every list element goes through Value for the column; "IN ()" fails at the
                // closing parenthesis because it is neither a word nor a quoted text.
                if (!Value(*test)) return nullptr;
                if (IsKind(')')) break;
                if (!IsKind(',')) return Fail();
                ++p_;
            }
            ++p_;
            return test;
        }
        if (Is("LIKE")) {
            ++p_;
            test->op = Condition::kLike;
            if (!IsKind('q')) return Fail();
            Condition::Literal pattern;
            pattern.text = Unquote(tokens_[p_++].text, &pattern.quoted);
            test->values.push_back(pattern);
            return test;
        }
        if (!IsKind('o')) return Fail();
        const NString& op = tokens_[p_].text;
        if (op == "=") test->op = Condition::kEq;
        else if (op == "<>" || op == "!=") test->op = Condition::kNe;
        else if (op == "<") test->op = Condition::kLt;
        else if (op == "<=") test->op = Condition::kLe;
        else if (op == ">") test->op = Condition::kGt;
        else if (op == ">=") test->op = Condition::kGe;
        else return Fail();
        ++p_;
        return Value(*test) ? std::move(test) : nullptr;
    }
    // A value for the test's column, in the form it compares.
    bool Value(Condition& test) {
        // Fail() is called for its side effect of recording the error, and false is returned to
        // the caller.
        if (!IsKind('w') && !IsKind('q')) return Fail(), false;
        Condition::Literal literal;
        literal.text = Unquote(tokens_[p_].text, &literal.quoted);
        NField* field = test.column.field;
        // Only a bare NULL is the null literal; 'NULL' in quotes is ordinary text.
        if (!literal.quoted && literal.text == "NULL") {
            literal.null = true;
        } else if (HoldsNumber(field)) {
            // A quoted blank string compares as 0 against a number column.
            const NString number = literal.quoted && literal.text.IsBlank() ? NString("0") : literal.text;
            int64_t scaled = 0;
            // The text must pass ScaleNumber with 0 or with 4 decimals. strtold then keeps its
            // plain value for comparison.
            if (ScaleNumber(number, 0, scaled) == SqlNumber::kNotANumber && ScaleNumber(number, 4, scaled) == SqlNumber::kNotANumber)
                return Fail(), false;
            literal.number = std::strtold(number.Text(), nullptr);
        } else if (field->Kind() != 's' && field->Kind() != 'c') {
            // A date alone stands for its midnight where a time belongs.
            NString value = literal.text;
            const int32_t code = field->TypeCode();
            // A 10-character date on a datetime or timestamp column gets " 00:00:00" appended.
            if ((code == NField::kDateTime || code == NField::kTimestamp) && value.Length() == 10) value.Append(" 00:00:00");
            if (!field->Misfit(value).IsEmpty()) return Fail(), false;
            NTableData row(field->Table());
            NField::RawAssignment raw;
            // The value is stored into a scratch row of the field's table and read back as the
            // field's text form, so Evaluate compares two forms the field itself produced.
            if (!field->MySqlConvertFrom(value, test.column.element, &row)) return Fail(), false;
            literal.form = field->TextForm(test.column.element, &row);
        } else if (!literal.quoted) {
            // String fields take only quoted values; an unquoted word there is a syntax error.
            return Fail(), false;
        }
        test.values.push_back(literal);
        ++p_;
        return true;
    }

    const NString& clause_;
    std::vector<Token> tokens_;
    size_t p_ = 0;
    ColumnFinder find_;
    void* context_;
    int code_ = 0;
    NString error_;
};

} // namespace

// Kind 'f' always compares as a number. Kind 'l' does unless its type code is date, time or year.
// Kind 'w' does unless it is datetime or timestamp. Every other kind compares as text.
bool HoldsNumber(const NField* field) {
    const int32_t code = field->TypeCode();
    switch (field->Kind()) {
    case 'f': return true;
    case 'l': return code != NField::kDate && code != NField::kTime && code != NField::kYear;
    case 'w': return code != NField::kDateTime && code != NField::kTimestamp;
    default: return false;
    }
}

NString SyntaxError(const NString& near) {
    return Format("You have an error in your SQL syntax; check the manual that corresponds to your MySQL server "
                  "version for the right syntax to use near '%s' at line 1",
                  &near);
}

// True at the first token the plain column=value form cannot express; a clause of only words,
// quoted texts and "=" gives false.
bool NeedsConditions(const NString& clause) {
    for (const Token& token : Lex(clause)) {
        if (token.kind == '(' || token.kind == ')' || token.kind == ',') return true;
        if (token.kind == 'o' && !(token.text == "=")) return true;
        if (token.kind == 'w')
            for (const char* word : {"AND", "OR", "NOT", "IN", "LIKE", "BETWEEN", "IS"})
                if (token.text == word) return true;
    }
    return false;
}

std::unique_ptr<Condition> ParseCondition(const NString& clause, ColumnFinder find, void* context, int* code,
                                          NString* error) {
    return Parser(clause, find, context).Parse(code, error);
}

int Condition::Evaluate(NTableData* row) const {
    switch (kind) {
    case kAnd: {
        const int a = parts[0]->Evaluate(row);
        if (a == 0) return 0;
        const int b = parts[1]->Evaluate(row);
        // A false side decides AND even when the other side is unknown: -1 AND 0 is 0, and -1 AND
        // 1 is -1.
        return b == 0 ? 0 : (a < 0 || b < 0) ? -1 : 1;
    }
    case kOr: {
        const int a = parts[0]->Evaluate(row);
        if (a == 1) return 1;
        const int b = parts[1]->Evaluate(row);
        // The mirror of AND: a true side decides, so -1 OR 1 is 1 and -1 OR 0 is -1.
        return b == 1 ? 1 : (a < 0 || b < 0) ? -1 : 0;
    }
    case kNot: {
        const int a = parts[0]->Evaluate(row);
        return a < 0 ? -1 : 1 - a;
    }
    case kTest: break;
    }
    NField* field = column.field;
    const int32_t element = column.element;
    const bool isNull = field->IsNull(element, row);
    const auto result = [&](bool yes) { return (yes != negated) ? 1 : 0; };
    // IS NULL is never unknown; every other test is unknown on a null value.
    if (op == kIsNull) return result(isNull);
    if (isNull) return -1;
    if (op == kLike) return result(Like(field->TextForm(element, row), values[0].text));
    // -2 for a NULL value, else the order of the row's value and the literal.
    const bool number = HoldsNumber(field), text = field->Kind() == 's' || field->Kind() == 'c';
    long double have = 0;
    NString form;
    if (number)
        have = field->Kind() == 'f' ? static_cast<long double>(static_cast<fNField*>(field)->Get(element, row))
                                    : static_cast<long double>(field->GetInt64(element, row)) /
                                          std::pow(10.0L, field->StoredDecimals());
    else form = field->TextForm(element, row);
    const auto order = [&](const Literal& v) {
        if (v.null) return -2;
        if (number) return have < v.number ? -1 : have > v.number ? 1 : 0;
        // Text fields compare with the unquoted literal, ignoring case; date and time fields
        // compare byte by byte with the converted form.
        const int c = text ? NString::CompareNoCase(form.View(), v.text.View()) : form.View().compare(v.form.View());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    switch (op) {
    case kBetween: {
        const int low = order(values[0]), high = order(values[1]);
        if (low == -2 || high == -2) return -1;
        // BETWEEN is inclusive at both ends and unknown when either bound is NULL.
        return result(low >= 0 && high <= 0);
    }
    case kIn: {
        bool unknown = false;
        for (const Literal& v : values) {
            const int c = order(v);
            if (c == 0) return result(true);
            unknown = unknown || c == -2;
        }
        // A match wins over a NULL in the list. Without a match, a NULL makes IN unknown, so x IN
        // (1, NULL) is unknown when x is 2.
        return unknown ? -1 : result(false);
    }
    default: break;
    }
    const int c = order(values[0]);
    if (c == -2) return -1;
    switch (op) {
    case kEq: return c == 0;
    case kNe: return c != 0;
    case kLt: return c < 0;
    case kLe: return c <= 0;
    case kGt: return c > 0;
    case kGe: return c >= 0;
    default: return 0;
    }
}

} // namespace gateway
