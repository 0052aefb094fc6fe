// Small readers shared by the login, rights and lock modules: every row they
// look at is read whatever its state, and only live rows count.
#pragma once
#include <cstddef>
#include <cstdint>

struct TABLEOBJECT;
struct recordinfo;

// Reads record n whatever its state into the table's record list. The list,
// or NULL when the record cannot be read.
recordinfo *ReadAnyRow(TABLEOBJECT *table, int64_t n);
// True when the list holds a record that is neither deleted nor removed.
bool IsLiveRow(const recordinfo *list);
// The named field's value trimmed of blanks on both sides, copied into out
// (cut to size - 1). false, with out empty, when the list has no such field.
bool CopyTrimmedField(recordinfo *list, const char *field, char *out, size_t size);
// A whole decimal number of the field's trimmed text; an empty text, a field
// that is missing or holds anything else reads as 0. *blank tells whether the
// text was empty.
int64_t ReadNumberField(recordinfo *list, const char *field, bool *blank);
// The table file name part of a path: the text after the last '\' or '/'.
const char *BareTableName(const char *path);
