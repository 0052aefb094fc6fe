// The ROWID clause of UPDATE, DELETE and UNDELETE: record numbers that limit
// the records a statement visits.
//
//   ROWID = n | ROWID [NOT] IN (n, m ...) | ROWID [NOT] BETWEEN n AND m
//   | ROWID [NOT] WITHIN (n .. m)
//
// A clause gives a term list: one term for =, a chain for IN, the lower and
// the upper bound for the ranges.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct RowIdRange;

struct RowIdTerm {
    int32_t kind;      // EQ, IN, NOTIN, BETWEEN, NOTBETWEEN, WITHIN, NOTWITHIN
    int64_t record;    // the number as a 32-bit decimal integer
    RowIdTerm *next;   // next IN term, or a range's upper bound
};

// A zeroed term from the statement object's heap, or NULL.
RowIdTerm *NewRowIdTerm(VELQUOR_OBJECT *obj);

// The current token's text is "rowid" (any case): reads the operator with
// GetWhereToken and the clause that follows it into *terms. An operator of
// no clause leaves *terms NULL and the token current. 1, or 0 after a report
// (the terms made are given back). On success the token after the clause is
// current.
int ParseRowIdClause(VELQUOR_OBJECT *obj, RowIdTerm **terms);
int ParseRowIdEqual(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind);
int ParseRowIdIn(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind);
int ParseRowIdBetween(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind);
int ParseRowIdWithin(VELQUOR_OBJECT *obj, RowIdTerm **terms, int32_t kind);
void FreeRowIdTerms(VELQUOR_OBJECT *obj, RowIdTerm **terms);

// Whether record n is visited: every record without a term list.
bool RowIdAllows(const RowIdTerm *terms, int64_t n);

// The range the lock table and the rights checks see: the first term's
// number and the last one's (the same term for ROWID = n); NULL without a
// clause. out has two slots.
const RowIdRange *RowIdLockRange(const RowIdTerm *terms, RowIdRange out[2]);
