// MATCH ( pattern ) IN ( text ) and MATCH ( pattern ) NOT IN ( text ): an
// exact, case-sensitive substring search (Boyer-Moore) inside a condition.
// No trimming: a pattern or text taken from a field keeps its padding blanks.
// The operands are field references (name, t.f, 't'.f, with an optional
// '@host') or quoted texts.
//
// The search tables of a MATCH node are built once and kept in the node:
// for a constant pattern once per statement, for a pattern taken from a
// field again only when the field's value changed.
#pragma once
#include <cstdint>

struct VELQUOR_OBJECT;
struct POSTFIXLINK;
struct FROMLISTENTRY;
struct QUERYRESULT;

// The entries of the good-suffix and work tables: the longest pattern.
constexpr int64_t kMatchTableSize = 65356;

// Compiles "( pattern ) IN ( text )" after the word MATCH into the argument
// link at *args (the pattern's node first); NOT IN turns matchNode's kind
// into NOT_MATCH. On return the current token is the one after the last ')'.
// False after a report.
bool ParseMatchExpression(VELQUOR_OBJECT *obj, POSTFIXLINK **args, POSTFIXLINK *matchNode);
// One operand (its first token is current), appended to the link at *head.
bool ParseMatchFactor(VELQUOR_OBJECT *obj, POSTFIXLINK **head);

// Resolves the two operands (mode 1: names looked up in the FROM list and
// remembered in the nodes) and, in mode 0, searches and stores 1 or 0
// (inverted for NOT_MATCH) in the value of the MATCH node (first's parent).
// 1, or 255 after a report (unknown or ambiguous field, a field that is no
// text, a pattern longer than the tables).
int EvalMatchExpression(VELQUOR_OBJECT *obj, POSTFIXLINK *first, FROMLISTENTRY *from, int mode, int64_t kind,
                        QUERYRESULT *query = nullptr);

// 1 when pattern occurs in text, 0 when not or when either is NULL (or the
// pattern is longer than the tables).
int MatchText(VELQUOR_OBJECT *obj, const char *pattern, const char *text);

// Fills the bad-character table delta1 (256 entries, by byte value) and the
// good-suffix table delta2 (with work, tableSize entries each) for the
// pattern. Returns the pattern's length, -1 when it is longer than tableSize.
int64_t BuildBoyerMooreTables(const char *pattern, int32_t *delta1, int32_t *delta2, int32_t *work,
                              int64_t tableSize);
// The position of the first occurrence of pattern in the text's first
// textLength bytes, -1 when none; an empty pattern is found at 0.
int64_t BoyerMooreSearch(const char *pattern, const char *text, int64_t textLength, int32_t *delta1,
                         int32_t *delta2, int32_t *work, int64_t tableSize);
