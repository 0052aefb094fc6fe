/*
 * Turns a ROWID clause into a chain of RowIdTerm and answers questions about that chain.
 * ParseRowIdClause reads the operator and hands its token code to one of four parsers, which store
 * it as the kind of each term; RowIdAllows and RowIdLockRange later choose their rule by the first
 * term's kind. The parsers share the object's token state, so the order of token reads matters: a
 * parser that succeeds has read one token past its clause. One that fails has reported the error,
 * freed its terms and left the list null.
 */
#include "exec/rowid_clause.h"

#include <cstring>

#include "core/object_heap.h"
#include "core/platform/text.h"
#include "core/reporter.h"
#include "core/statement.h"
#include "security/lock_table.h"
#include "sql/lexer.h"
#include "sql/tokens.h"
#include "sql/where_compiler.h"

namespace {

// Gives back the whole chain built so far and returns 0, so a parser can report, clean up and fail
// in one return; ReadNumberTerm turns that 0 into false.
int Fail(VELQUOR_OBJECT *obj, RowIdTerm **terms, const char *message)
{
    ReportMessage(obj, nullptr, message, kTitleSql, kMsgError);
    FreeRowIdTerms(obj, terms);
    return 0;
}

// The number of the current token, as a 32-bit decimal integer.
int64_t TokenRecordNumber(const char *text)
{
    int64_t n = ReadDecimalInteger(text);
    // Numbers outside the 32-bit range are clamped rather than wrapped: 3000000000 becomes
    // 2147483647.
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return n;
}

// Appends a term for the number text behind *last (or as the list's head).
RowIdTerm *AddTerm(VELQUOR_OBJECT *obj, RowIdTerm **terms, RowIdTerm **last, int32_t kind, const char *text)
{
    // On failure the chain is left as it was, still reachable from *terms, so the caller's Fail
    // can free it. The new term's next needs no setting because the term comes zeroed.
    RowIdTerm *term = NewRowIdTerm(obj);
    if (term == nullptr)
        return nullptr;
    term->kind = kind;
    term->record = TokenRecordNumber(text);
    if (*last == nullptr)
        *terms = term;
    else
        (*last)->next = term;
    *last = term;
    return term;
}

// The next token must be a number, which becomes the next term.
bool ReadNumberTerm(VELQUOR_OBJECT *obj, RowIdTerm **terms, RowIdTerm **last, int32_t kind)
{
    if (GetWhereToken(obj) != NUMBER)
        return Fail(obj, terms, "Missing record number") != 0;
    if (AddTerm(obj, terms, last, kind, obj->locals.TokenText) == nullptr)
        return Fail(obj, terms, "Not enough memory!!") != 0;
    return true;
}

bool IsNegated(int32_t kind) { return kind == NOTIN || kind == NOTBETWEEN || kind == NOTWITHIN; }

}  // namespace

RowIdTerm *NewRowIdTerm(VELQUOR_OBJECT *obj)
{
    return static_cast<RowIdTerm *>(QRV_ObjectMalloc(obj, 1, sizeof(RowIdTerm)));
}

void FreeRowIdTerms(VELQUOR_OBJECT *obj, RowIdTerm **terms)
{
    while (terms != nullptr && *terms != nullptr) {
        // The link is read before its term is freed, and the head moves along with it, so the
        // caller's pointer ends null and a second call does nothing.
        RowIdTerm *next = (*terms)->next;
        QRV_ObjectFree(obj, *terms);
        *terms = next;
    }
}

int ParseRowIdEqual(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind)
{
    *terms = nullptr;
    RowIdTerm *last = nullptr;
    if (!ReadNumberTerm(obj, terms, &last, kind))
        return 0;
    GetSqlToken(obj);
    return 1;
}

int ParseRowIdIn(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind)
{
    *terms = nullptr;
    RowIdTerm *last = nullptr;
    if (GetWhereToken(obj) != LPAREN)
        return Fail(obj, terms, "Missing '('");
    do {
        // At least one number is required, so "()" fails with a missing record number. The loop
        // condition reads the token after each number: for "(3, 7)" the comma goes round again,
        // and the closing parenthesis ends the loop while still current, which is why the check
        // below reads no new token.
        if (!ReadNumberTerm(obj, terms, &last, kind))
            return 0;
    } while (GetWhereToken(obj) == COMMA);
    if (obj->locals.Token != RPAREN)
        return Fail(obj, terms, "Missing ')'");
    GetSqlToken(obj);
    return 1;
}

int ParseRowIdBetween(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind)
{
    *terms = nullptr;
    RowIdTerm *last = nullptr;
    if (!ReadNumberTerm(obj, terms, &last, kind))
        return 0;
    if (GetWhereToken(obj) != AND)
        return Fail(obj, terms, "Missing 'AND' ");
    if (!ReadNumberTerm(obj, terms, &last, kind))
        return 0;
    GetSqlToken(obj);
    return 1;
}

int ParseRowIdWithin(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind)
{
    *terms = nullptr;
    RowIdTerm *last = nullptr;
    if (GetWhereToken(obj) != LPAREN)
        return Fail(obj, terms, "Missing '('");
    if (!ReadNumberTerm(obj, terms, &last, kind))
        return 0;
    if (GetWhereToken(obj) != DOT)
        return Fail(obj, terms, "Missing '.'");
    // "..5" arrives as a DOT and the number ".5"; ".. 5" as two DOTs and 5.
    TOKENCODE token = GetWhereToken(obj);
    const char *upper;
    if (token == NUMBER && obj->locals.TokenText[0] == '.') {
        // Skipping the leading point turns ".5" into "5", so "1..5" and "1 .. 5" give the same
        // bounds, 1 and 5.
        upper = obj->locals.TokenText + 1;
    } else if (token == DOT) {
        if (GetWhereToken(obj) != NUMBER)
            return Fail(obj, terms, "Missing record number");
        upper = obj->locals.TokenText;
    } else {
        return Fail(obj, terms, "Missing '.'");
    }
    // A further point means a fraction, not a record number: "1..5.2" is refused. The text must be
    // turned into a term before the next token is read, since upper points into the token buffer.
    if (std::strchr(upper, '.') != nullptr)
        return Fail(obj, terms, "Invalid rowid");
    if (AddTerm(obj, terms, &last, kind, upper) == nullptr)
        return Fail(obj, terms, "Not enough memory!!");
    if (GetWhereToken(obj) != RPAREN)
        return Fail(obj, terms, "Missing ')'");
    GetSqlToken(obj);
    return 1;
}

int ParseRowIdClause(VELQUOR_OBJECT *obj, RowIdTerm **terms)
{
    *terms = nullptr;
    TOKENCODE op = GetWhereToken(obj);
    switch (op) {
    case EQ:
        return ParseRowIdEqual(obj, terms, op);
    case IN:
    case NOTIN:
        return ParseRowIdIn(obj, terms, op);
    case BETWEEN:
    case NOTBETWEEN:
        return ParseRowIdBetween(obj, terms, op);
    case WITHIN:
    case NOTWITHIN:
        return ParseRowIdWithin(obj, terms, op);
    default:
        return 1;
    }
}

bool RowIdAllows(const RowIdTerm *terms, int64_t n)
{
    // An operator that belongs to no clause also leaves a null list, and then no record is held
    // back.
    if (terms == nullptr)
        return true;
    switch (terms->kind) {
    case EQ:
        return n == terms->record;
    case IN:
    case NOTIN: {
        bool listed = false;
        for (const RowIdTerm *t = terms; t != nullptr && !listed; t = t->next)
            listed = n == t->record;
        return terms->kind == IN ? listed : !listed;
    }
    case BETWEEN:
    case WITHIN:
    case NOTBETWEEN:
    case NOTWITHIN: {
        // Both bounds are inclusive: BETWEEN 3 AND 5 admits 3, 4 and 5. Bounds are not reordered,
        // so BETWEEN 5 AND 3 admits nothing and NOT BETWEEN 5 AND 3 admits everything.
        int64_t upper = terms->next != nullptr ? terms->next->record : terms->record;
        bool inside = n >= terms->record && n <= upper;
        return IsNegated(terms->kind) ? !inside : inside;
    }
    default:
        return false;
    }
}

const RowIdRange *RowIdLockRange(const RowIdTerm *terms, RowIdRange out[2])
{
    // A negated clause may visit any record: the lock and the rights cover the
    // whole table then.
    if (terms == nullptr || IsNegated(terms->kind))
        return nullptr;
    // IN numbers come in any order, so the whole chain is searched for its extremes: IN (7, 3, 5)
    // gives 3 to 7. That range also covers records 4 and 6, which RowIdAllows still turns away.
    // For ROWID = n both ends are n.
    int64_t lowest = terms->record;
    int64_t highest = terms->record;
    if (terms->kind == IN) {
        for (const RowIdTerm *t = terms; t != nullptr; t = t->next) {
            lowest = t->record < lowest ? t->record : lowest;
            highest = t->record > highest ? t->record : highest;
        }
    } else if (terms->next != nullptr) {
        highest = terms->next->record;
    }
    out[0].record = lowest;
    // The result links the caller's two slots together and must not outlive that array.
    out[0].next = &out[1];
    out[1].record = highest;
    out[1].next = nullptr;
    return &out[0];
}
